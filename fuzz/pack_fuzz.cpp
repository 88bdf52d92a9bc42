// Fuzz target: `flashkiln pack` with what a user hands it: the program file,
// the payload files and the option strings (image lists, version, date,
// load addresses, flags). The input is split by libFuzzer's data provider:
// option strings from fixed partition names and free text, three payload
// files, and the program, which carries the programmer's own image table at
// a chosen offset when the input asks for one (so that packing gets past
// the table search). The files live in one temporary directory per process;
// the file names an input can reach are those three and a missing one.
//
// A packed file must hold every image as the programmer reads it: begin and
// end in the table inside the file, each image on a 32-byte boundary, the
// header's magic and img_len, and a CRC-32 (computed here, bit by bit) that
// matches the payload. Taken apart again by its table, it must give back
// each partition's files, variant after variant, byte for byte, and the
// firmware's own header checks (img_len against the embedded length, then
// magic, version, date and CRC-32) must accept every image in it.
//
// Deterministic: the files are rewritten for every input and an empty date
// is replaced (the command would take today's).
#include <fuzzer/FuzzedDataProvider.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "firmware_run.h"
#include "reference_crc32.h"
#include "host/pack.h"
#include "host/pack_command.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/main_flow.h"

namespace {

const std::string& work_dir()
{
    // Never destroyed, so that the exit handler below can still name it.
    static const std::string* const dir = [] {
        char tmpl[] = "/tmp/flashkiln-pack-fuzz-XXXXXX";
        if (!mkdtemp(tmpl))
            fuzz_fail("cannot make a temporary directory");
        // Gone again when libFuzzer exits (a crash leaves it for a look).
        std::atexit([] { std::filesystem::remove_all(work_dir()); });
        return new std::string(tmpl);
    }();
    return *dir;
}

void write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

uint32_t le32(const std::string& s, size_t at)
{
    return host::get_le32(reinterpret_cast<const uint8_t*>(s.data()) + at);
}

const char* const kNames[] = {"bst", "ptb", "bld", "hal", "pri", "rom", "dsp", "adc", "raw", "all", "BLD", ""};

std::string name(FuzzedDataProvider& in)
{
    return in.ConsumeBool() ? in.ConsumeRandomLengthString(8) : in.PickValueInArray(kNames);
}

struct HeaderCheck {
    const uint8_t* image;
    uint32_t len;
    int verdict;
};

void firmware_header_check(void* arg)
{
    HeaderCheck& c = *static_cast<HeaderCheck*>(arg);
    uart_init();  // the validation prints
    c.verdict = flprog_check_img_len(c.image, c.len);
    if (c.verdict == FLPROG_OK)
        c.verdict = flprog_validate_image(c.image);
}

// packed: the packed file; table: where its image table is; files: the
// payload each partition was given, its variants back to back.
void check_packed(const std::string& packed, size_t table, const std::map<int, std::string>& files)
{
    if (packed.size() > host::kImageAreaEnd || table + sizeof(fw_image_table) > packed.size())
        fuzz_fail("the packed file is too long or lost its table");
    for (int id = 0; id < host::kImagePartitions; id++) {
        const uint32_t begin = le32(packed, table + 4 * id);
        const uint32_t end = le32(packed, table + 0x80 + 4 * id);
        const auto given = files.find(id);
        if (begin == 0 && end == 0) {
            if (given != files.end())
                fuzz_fail("a partition's image is missing from the table");
            continue;
        }
        if (given == files.end())
            fuzz_fail("the table lists an image nobody gave");
        if (begin < host::kImageAreaOffset || end > packed.size() || end < begin ||
            end - begin < host::kImageHeaderSize)
            fuzz_fail("an image's begin and end do not frame it inside the file");
        if (begin % 32 != 0)
            fuzz_fail("an image does not start on a 32-byte boundary");
        const uint32_t img_len = le32(packed, begin + host::kHdrImgLen);
        if (le32(packed, begin + host::kHdrMagic) != host::kImageMagic ||
            img_len != end - begin - host::kImageHeaderSize)
            fuzz_fail("an image header's magic or img_len is wrong");
        const auto* payload = reinterpret_cast<const uint8_t*>(packed.data()) + begin + host::kImageHeaderSize;
        if (le32(packed, begin + host::kHdrCrc) != reference_crc32(payload, img_len))
            fuzz_fail("an image header's CRC-32 does not match its payload");
        if (packed.compare(begin + host::kImageHeaderSize, img_len, given->second) != 0)
            fuzz_fail("an image's payload is not the files it was packed from");

        // The embedded image alone, so that the checks cannot read past it.
        const std::vector<uint8_t> image(packed.begin() + begin, packed.begin() + end);
        HeaderCheck check{image.data(), end - begin, 1};
        sim::Board board;
        run_firmware(board, firmware_header_check, &check);
        if (check.verdict != FLPROG_OK)
            fuzz_fail("the firmware's header checks refuse a packed image");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string dir = work_dir();
    const std::string files[] = {dir + "/p0", dir + "/p1", dir + "/p2", dir + "/missing"};

    host::PackArgs args;
    args.program = dir + "/program";
    args.output = dir + "/packed";
    args.version = in.ConsumeRandomLengthString(12);
    args.date = in.ConsumeRandomLengthString(12);
    if (args.date.empty())
        args.date = "2026-12-18";
    const int images = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < images; i++) {
        std::string list;
        const int variants = in.ConsumeIntegralInRange(1, 3);
        for (int v = 0; v < variants; v++)
            list += (v ? "," : "") + files[in.ConsumeIntegralInRange(0, 3)];
        args.images.push_back(name(in) + "=" + list);
    }
    const int mems = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < mems; i++)
        args.mem_addrs.push_back(name(in) + "=" + in.ConsumeRandomLengthString(12));
    const int flags = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < flags; i++)
        args.flags.push_back(name(in) + "=" + in.ConsumeRandomLengthString(12));
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 3; i++) {
        contents[files[i]] = in.ConsumeRandomLengthString(4096);
        write_file(files[i], contents[files[i]]);
    }

    const bool with_table = in.ConsumeBool();
    const size_t table_at = in.ConsumeIntegralInRange<size_t>(0, 1024) & ~size_t(3);
    std::string program = in.ConsumeRemainingBytesAsString();
    if (with_table) {
        if (program.size() < table_at)
            program.resize(table_at);
        program.insert(table_at, reinterpret_cast<const char*>(&__END_FIRMWARE_IMAGE__), sizeof(fw_image_table));
    }
    write_file(args.program, program);
    std::remove(args.output.c_str());

    std::ostringstream out, err;
    const int rc = host::pack_command(args, out, err);
    if (rc != 0) {
        if (err.str().empty())
            fuzz_fail("pack refused without a message");
        return 0;
    }
    const auto tables = host::find_image_tables(reinterpret_cast<const uint8_t*>(program.data()), program.size());
    if (tables.size() != 1)
        fuzz_fail("pack succeeded without exactly one image table in the program");
    // Every --image was taken, so each names a partition and files that exist.
    std::map<int, std::string> payloads;
    for (const std::string& arg : args.images) {
        const size_t eq = arg.find('=');
        const auto id = host::partition_id(arg.substr(0, eq));
        if (!id)
            fuzz_fail("pack took an image for a name that is no partition");
        std::string& payload = payloads[*id];
        for (size_t at = eq + 1;;) {
            const size_t comma = arg.find(',', at);
            payload += contents.at(arg.substr(at, comma - at));
            if (comma == std::string::npos)
                break;
            at = comma + 1;
        }
    }
    check_packed(read_file(args.output), tables.front(), payloads);
    return 0;
}
