/*
 * Turns the options of the pack subcommand into a packed file on disk. Small parsers check the
 * version, date and NAME=VALUE texts, image_args collects them into one entry per partition, and
 * pack_command plans the layout from file sizes, reads the payloads into a single buffer and
 * writes it out. The helpers report bad input by throwing BadArg, which pack_command catches and
 * turns into a message and an exit code. Headers are written only after the payloads are in the
 * buffer, since they contain checksums of them.
 */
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

// Holds the message without the command's prefix, which the handler in pack_command adds.
struct BadArg {
    std::string what;
};

// Accepts decimal or 0x-prefixed hex and requires the whole text to be used up, so signs, spaces,
// trailing characters and values above 32 bits are refused. A leading zero does not mean octal:
// "010" is 10.
std::optional<uint32_t> parse_u32(const std::string& s)
{
    // A bare "0x" is not counted as hex; it is then read as decimal, stops at the x and is
    // refused.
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
    // The split is at the first '=', so the value may contain more of them: "bld=a=b.bin" names
    // the file a=b.bin.
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size())
        throw BadArg{std::string(option) + " " + arg + ": expected NAME=VALUE"};
    const std::string name = arg.substr(0, eq);
    const auto id = partition_id(name);
    if (!id)
        throw BadArg{std::string(option) + " " + arg + ": unknown partition name '" + name + "'"};
    // Names such as raw or all are known to partition_id but lie beyond the ids that carry images,
    // and ptb is excluded by itself.
    if (*id >= kImagePartitions || *id == kPtbId)
        throw BadArg{std::string(option) + " " + arg + ": partition " + name + " takes no image"};
    return {*id, arg.substr(eq + 1)};
}

uint32_t version_of(const std::string& s)
{
    // Without a dot the whole text is the major number and the minor is 0. The minor is a number
    // and not a decimal fraction: "1.10" gives 0x0001000a. "1." and "1.2.3" fail because the text
    // after the first dot must parse completely.
    const auto dot = s.find('.');
    const auto major = parse_u32(s.substr(0, dot));
    const auto minor = dot == std::string::npos ? std::optional<uint32_t>(0) : parse_u32(s.substr(dot + 1));
    if (!major || !minor || *major > 0xffff || *minor > 0xffff || (*major == 0 && *minor == 0))
        throw BadArg{"--version " + s + ": expected MAJOR.MINOR, each 0 to 65535, not 0.0"};
    return header_version(*major, *minor);
}

bool leap_year(uint32_t y)
{
    // Century years count only when divisible by 400: 2000 is a leap year, 1900 is not.
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

// m must be 1 to 12, since it indexes the table; date_of checks that before it calls here.
uint32_t days_in_month(uint32_t y, uint32_t m)
{
    constexpr uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

uint32_t date_of(const std::string& s)
{
    if (s.empty()) {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        // UTC keeps the default date independent of the machine's time zone. tm_year counts from
        // 1900 and tm_mon from 0, hence the corrections below.
        gmtime_r(&now, &utc);
        return header_date(uint32_t(utc.tm_year + 1900), uint32_t(utc.tm_mon + 1), uint32_t(utc.tm_mday));
    }
    // Each field is parsed only if the one before it succeeded, so a value in d means that y and m
    // hold one too. That is why the test below looks at d alone before dereferencing all three.
    const auto y = s.size() == 10 && s[4] == '-' && s[7] == '-' ? parse_u32(s.substr(0, 4)) : std::nullopt;
    const auto m = y ? parse_u32(s.substr(5, 2)) : std::nullopt;
    const auto d = m ? parse_u32(s.substr(8, 2)) : std::nullopt;
    if (!d || *y == 0 || *m < 1 || *m > 12 || *d < 1)
        throw BadArg{"--date " + s + ": expected YYYY-MM-DD"};
    // A header date is what a user reads back from the partition table;
    // one that no calendar has is a typing error, not a date.
    if (*d > days_in_month(*y, *m))
        throw BadArg{"--date " + s + ": " + s.substr(0, 7) + " has only " + std::to_string(days_in_month(*y, *m)) +
                     " days"};
    // The packed word for 2024-02-29 is 0x07e8021d; 2024-02-30 does not get this far.
    return header_date(*y, *m, *d);
}

// One --image option: its partition, its files (variant 0 first) and the
// header words given for it.
struct ImageArg {
    std::vector<std::string> files;
    HeaderFields fields;
    // A value of 0 given by the user looks the same as the default, so a repeated option can be
    // detected only with a separate mark.
    bool has_mem_addr = false;
    bool has_flag = false;
};

// Every image starts from the common version and date in fields; the per-partition words are then
// laid over them. The map is keyed by partition id, so a second image for the same id is easy to
// refuse.
std::map<int, ImageArg> image_args(const PackArgs& args, const HeaderFields& fields)
{
    std::map<int, ImageArg> images;
    for (const std::string& arg : args.images) {
        auto [id, files] = named(arg, "--image");
        if (images.count(id))
            throw BadArg{"--image " + arg + ": partition " + std::string(partition_name(id)) + " has an image already"};
        ImageArg image;
        image.fields = fields;
        // Splits at each comma, in order, so the first file becomes variant 0. For the last piece
        // comma is npos and the huge count makes substr stop at the end of the text. A path that
        // itself contains a comma cannot be given.
        for (size_t at = 0;;) {
            const auto comma = files.find(',', at);
            image.files.push_back(files.substr(at, comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
        if (image.files.size() > 1 && id != kBstId)
            throw BadArg{"--image " + arg + ": only the boot-strap (bst) takes several variant files"};
        images[id] = std::move(image);
    }
    // A header word given twice for one partition: which of the two the
    // user meant is anybody's guess.
    const auto header_word = [&images](const std::vector<std::string>& list, const std::string& option,
                                       bool ImageArg::*given, uint32_t HeaderFields::*field) {
        // The member pointers choose which mark and which header word to set, so one loop serves
        // both options.
        for (const std::string& arg : list) {
            const auto [id, value] = named(arg, option.c_str());
            const auto v = parse_u32(value);
            if (!v)
                throw BadArg{option + " " + arg + ": '" + value + "' is not a 32-bit number"};
            const auto image = images.find(id);
            if (image == images.end())
                throw BadArg{option + " " + arg + ": no --image for " + std::string(partition_name(id))};
            if (image->second.*given)
                throw BadArg{option + " " + arg + ": " + option + " for " + std::string(partition_name(id)) +
                             " is given twice"};
            image->second.*given = true;
            image->second.fields.*field = *v;
        }
    };
    // Both calls must follow the --image loop, as they look up entries it created. The options may
    // therefore stand in any order on the command line.
    header_word(args.mem_addrs, "--mem-addr", &ImageArg::has_mem_addr, &HeaderFields::mem_addr);
    header_word(args.flags, "--flag", &ImageArg::has_flag, &HeaderFields::flag);
    return images;
}

// Turns a failed open into BadArg, so callers always receive an open file.
InputFile open_input(const std::string& path)
{
    std::string error;
    auto file = InputFile::open(path, error);
    if (!file)
        throw BadArg{error};
    return std::move(*file);
}

}  // namespace

int pack_command(const PackArgs& args, std::ostream& out, std::ostream& err)
{
    try {
        HeaderFields fields;
        // Version, date and option texts are checked before any file is opened.
        fields.ver_num = version_of(args.version);
        fields.ver_date = date_of(args.date);
        const std::map<int, ImageArg> images = image_args(args, fields);

        // Sizes first: what cannot fit is refused before a payload is read,
        // and the packed file is then the one buffer that holds them.
        InputFile program_file = open_input(args.program);
        // plan_pack makes the same check, but doing it here refuses an overlong file before memory
        // is allocated for it and its bytes are read.
        if (const std::string problem = program_length_problem(program_file.size()); !problem.empty())
            throw BadArg{args.program + ": " + problem};
        std::vector<uint8_t> program(static_cast<size_t>(program_file.size()));
        std::string error;
        if (!program_file.read_all(program.data(), error))
            throw BadArg{error};

        std::vector<ImagePlan> plans;
        for (const auto& [id, image] : images) {
            ImagePlan plan;
            plan.id = id;
            plan.fields = image.fields;
            // Each file is closed again at once: thousands of variants must
            // not take as many descriptors.
            for (const std::string& file : image.files)
                plan.variant_sizes.push_back(open_input(file).size());
            plans.push_back(std::move(plan));
        }
        const auto plan = plan_pack(program, std::move(plans), error);
        if (!plan)
            throw BadArg{args.program + ": " + error};

        std::vector<uint8_t> packed = packed_frame(program, *plan);
        // The plan's order and the map's are both by id, yet the lookup goes by id and does not
        // depend on that. at() finds every entry because the plans were made from this map.
        for (const ImagePlan& p : plan->images) {
            const ImageArg& image = images.at(p.id);
            for (size_t v = 0; v < image.files.size(); ++v) {
                InputFile file = open_input(image.files[v]);
                // The layout was fixed from the size seen earlier. A file that has grown since
                // would be read over the next variant or past the buffer's end, and a shorter one
                // would leave zeros in its place.
                if (file.size() != p.variant_sizes[v])
                    throw BadArg{file.path() + ": changed while it was packed (" + std::to_string(p.variant_sizes[v]) +
                                 " bytes, now " + std::to_string(file.size()) + ")"};
                if (!file.read_all(packed.data() + p.variant_offset(v), error))
                    throw BadArg{error};
            }
        }
        write_headers(packed, *plan);

        // Warnings do not stop the packing; the file is still written and the exit code is still
        // kExitOk.
        for (const std::string& w : plan->warnings)
            err << "flashkiln pack: warning: " << w << "\n";
        // The output is opened, and an existing file truncated, only after every input has been
        // read, so bad input leaves an earlier packed file untouched.
        std::ofstream file(args.output, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(packed.data()), static_cast<std::streamsize>(packed.size()));
        // Flushing pushes buffered bytes out now, so that a late write error shows in the test
        // below. That test covers a failed open as well.
        file.flush();
        if (!file)
            throw BadArg{"cannot write the packed file " + args.output};
        out << "flashkiln pack: " << args.output << ": " << packed.size() << " bytes, " << plan->images.size()
            << " image(s), image table at offset " << hex(plan->table_offset) << "\n";
        return kExitOk;
    } catch (const BadArg& e) {
        err << "flashkiln pack: " << e.what << "\n";
        return kExitBadInput;
    }
}

// The options are bound to the fields of args by reference, so args must outlive the parsing. A
// field whose option is absent keeps its default, such as version "1.0".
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
