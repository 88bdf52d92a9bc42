#include "host/pack_command.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>

#include "host/cli.h"
#include "host/hex.h"
#include "host/image_file.h"
#include "host/pack.h"

namespace host {

namespace {

struct BadArg {
    std::string what;
};

std::optional<uint32_t> parse_u32(const std::string& s)
{
    const bool is_hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    const char* first = s.data() + (is_hex ? 2 : 0);
    const char* last = s.data() + s.size();
    uint32_t v = 0;
    const auto r = std::from_chars(first, last, v, is_hex ? 16 : 10);
    if (first == last || r.ec != std::errc() || r.ptr != last)
        return std::nullopt;
    return v;
}

// "NAME=VALUE" with a partition name that takes an image.
std::pair<int, std::string> named(const std::string& arg, const char* option)
{
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
        throw BadArg{std::string(option) + " " + arg + ": expected NAME=VALUE"};
    const std::string name = arg.substr(0, eq);
    const auto id = partition_id(name);
    if (!id)
        throw BadArg{std::string(option) + " " + arg + ": unknown partition name '" + name + "'"};
    if (*id >= kImagePartitions || *id == kPtbId)
        throw BadArg{std::string(option) + " " + arg + ": partition " + name + " takes no image"};
    return {*id, arg.substr(eq + 1)};
}

uint32_t version_of(const std::string& s)
{
    const auto dot = s.find('.');
    const auto major = parse_u32(s.substr(0, dot));
    const auto minor = dot == std::string::npos ? std::optional<uint32_t>(0) : parse_u32(s.substr(dot + 1));
    if (!major || !minor || *major > 0xffff || *minor > 0xffff || (*major == 0 && *minor == 0))
        throw BadArg{"--version " + s + ": expected MAJOR.MINOR, each 0 to 65535, not 0.0"};
    return header_version(*major, *minor);
}

uint32_t date_of(const std::string& s)
{
    if (s.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        return header_date(uint32_t(utc.tm_year + 1900), uint32_t(utc.tm_mon + 1), uint32_t(utc.tm_mday));
    }
    const auto y = s.size() == 10 && s[4] == '-' && s[7] == '-' ? parse_u32(s.substr(0, 4)) : std::nullopt;
    const auto m = y ? parse_u32(s.substr(5, 2)) : std::nullopt;
    const auto d = m ? parse_u32(s.substr(8, 2)) : std::nullopt;
    if (!d || *y == 0 || *m < 1 || *m > 12 || *d < 1 || *d > 31)
        throw BadArg{"--date " + s + ": expected YYYY-MM-DD"};
    return header_date(*y, *m, *d);
}

std::vector<uint8_t> read_payload(const std::string& path)
{
    std::string error;
    auto bytes = read_image_file(path, kImageAreaEnd - kImageAreaOffset, error);
    if (!bytes) {
        // A payload can be empty; the reader refuses that only for programs.
        if (error.find("is empty") != std::string::npos)
            return {};
        throw BadArg{error};
    }
    return std::move(*bytes);
}

}  // namespace

int pack_command(const PackArgs& args, std::ostream& out, std::ostream& err)
{
    try {
        std::string error;
        const auto program = read_image_file(args.program, kImageAreaEnd, error);
        if (!program)
            throw BadArg{error};
        HeaderFields fields;
        fields.ver_num = version_of(args.version);
        fields.ver_date = date_of(args.date);

        std::map<int, PackImage> images;
        for (const std::string& arg : args.images) {
            auto [id, files] = named(arg, "--image");
            if (images.count(id))
                throw BadArg{"--image " + arg + ": partition " + std::string(partition_name(id)) +
                             " has an image already"};
            PackImage image;
            image.id = id;
            image.fields = fields;
            size_t at = 0;
            while (true) {
                const auto comma = files.find(',', at);
                image.variants.push_back(read_payload(files.substr(at, comma - at)));
                if (comma == std::string::npos)
                    break;
                at = comma + 1;
            }
            if (image.variants.size() > 1 && id != kBstId)
                throw BadArg{"--image " + arg + ": only the boot-strap (bst) takes several variant files"};
            images[id] = std::move(image);
        }
        for (const std::string& arg : args.mem_addrs) {
            const auto [id, value] = named(arg, "--mem-addr");
            const auto v = parse_u32(value);
            if (!v)
                throw BadArg{"--mem-addr " + arg + ": '" + value + "' is not a 32-bit number"};
            if (!images.count(id))
                throw BadArg{"--mem-addr " + arg + ": no --image for " + std::string(partition_name(id))};
            images[id].fields.mem_addr = *v;
        }
        for (const std::string& arg : args.flags) {
            const auto [id, value] = named(arg, "--flag");
            const auto v = parse_u32(value);
            if (!v)
                throw BadArg{"--flag " + arg + ": '" + value + "' is not a 32-bit number"};
            if (!images.count(id))
                throw BadArg{"--flag " + arg + ": no --image for " + std::string(partition_name(id))};
            images[id].fields.flag = *v;
        }

        std::vector<PackImage> list;
        for (auto& [id, image] : images)
            list.push_back(std::move(image));
        const auto packed = pack_program(*program, list, error);
        if (!packed)
            throw BadArg{args.program + ": " + error};
        for (const std::string& w : packed->warnings)
            err << "flashkiln pack: warning: " << w << "\n";
        std::ofstream file(args.output, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(packed->bytes.data()),
                   static_cast<std::streamsize>(packed->bytes.size()));
        file.flush();
        if (!file)
            throw BadArg{"cannot write the packed file " + args.output};
        out << "flashkiln pack: " << args.output << ": " << packed->bytes.size() << " bytes, " << list.size()
            << " image(s), image table at offset " << hex(packed->table_offset) << "\n";
        return kExitOk;
    } catch (const BadArg& e) {
        err << "flashkiln pack: " << e.what << "\n";
        return kExitBadInput;
    }
}

CLI::App* add_pack_subcommand(CLI::App& app, PackArgs& args)
{
    CLI::App* pack = app.add_subcommand("pack", "Pack partition images behind the programmer's ARM image");
    pack->add_option("program", args.program, "The programmer's ARM image (flashkiln_programmer.bin)")->required();
    pack->add_option("-o,--output", args.output, "The packed file to write")->required();
    pack->add_option("--image", args.images,
                     "NAME=FILE: the payload of partition NAME (bst, bld, hal, pba, pri, sec, bak, rmd, rom, dsp, "
                     "lnx, swp, add, adc); bst=FILE,FILE,... packs boot-strap variants, variant 0 first");
    pack->add_option("--version", args.version, "Image version MAJOR.MINOR of every header (default 1.0)");
    pack->add_option("--date", args.date, "Image date YYYY-MM-DD of every header (default: today, UTC)");
    pack->add_option("--mem-addr", args.mem_addrs, "NAME=ADDRESS: the load address in NAME's header");
    pack->add_option("--flag", args.flags,
                     "NAME=VALUE: the flag word in NAME's header (bit 3: the payload carries spare bytes; bit 4: "
                     "erase add and adc after it)");
    return pack;
}

}  // namespace host
