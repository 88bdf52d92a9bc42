// The flashkiln command line: exit status, console on stdout, status on
// stderr and the JSON summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "sim/bus.h"
#include "host/cli.h"
#include "host/pack.h"
#include "host/summary.h"
#include "cli_run.h"
#include "demo_image.h"
#include "firmware/programmer/image_table.h"
#include "host/emulator.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

nlohmann::json read_json(const std::string& path)
{
    std::ifstream in(path);
    return nlohmann::json::parse(in, nullptr, false);
}

TEST(CliTest, UnusableInputIsAClearMessageAndExitStatus2)
{
    const std::string empty = temp_path("empty.bin");
    write_file(empty, {});
    // Sparse: one byte more than fits behind the load address, without
    // taking that much disk or memory.
    const std::string oversized = temp_path("oversized.bin");
    write_file(oversized, {});
    std::filesystem::resize_file(oversized, uint64_t{host::kMaxImageSize} + 1);
    // Neither command takes a file that reaches the result record: one
    // that stops at once would otherwise report the record it brought.
    const std::string past_record = temp_path("past_record.bin");
    write_file(past_record, image_of({0xe1200070}));  // bkpt #0
    std::filesystem::resize_file(past_record, uint64_t{host::kImageAreaEnd} + host::kResultRecordBytes);
    {
        std::fstream record(past_record, std::ios::binary | std::ios::in | std::ios::out);
        record.seekp(host::kImageAreaEnd);
        const uint32_t magic = host::kResultMagic;
        record.write(reinterpret_cast<const char*>(&magic), sizeof magic);
    }
    const std::string stop = temp_path("stop.bin");
    write_file(stop, image_of({0xe1200070}));  // bkpt #0
    const std::string dir = ::testing::TempDir();
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"emulate", "/nonexistent/image.bin"}, "cannot open"},
        {{"emulate", dir}, "is a directory"},
        {{"emulate", empty}, "is empty"},
        {{"emulate", oversized}, "(267386881 bytes) is too large: at most 267386880 bytes fit"},
        {{"run", past_record},
         "past_record.bin: the file (26214488 bytes) reaches past the result record at offset 0x01900000"},
        {{"emulate", past_record},
         "past_record.bin: the file (26214488 bytes) reaches past the result record at offset 0x01900000"},
        {{"run", "/nonexistent/image.bin"}, "cannot open"},
        {{"run", empty}, "is empty"},
        {{"run", "--json", "/nonexistent/dir/summary.json"}, "cannot create the JSON summary"},
        // Opens, but the summary cannot be written once the run is over.
        {{"emulate", stop, "--json", "/dev/full"}, "cannot write the JSON summary to /dev/full"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1]);
        const Cli r = flashkiln(c.args);
        EXPECT_EQ(r.status, host::kExitBadInput);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.out, IsEmpty());
    }
    std::filesystem::remove(oversized);
    std::filesystem::remove(past_record);
    // A bad command line is an input error like the others, never a run.
    EXPECT_EQ(flashkiln({}).status, host::kExitBadInput);
    EXPECT_EQ(flashkiln({"emulate"}).status, host::kExitBadInput);
    EXPECT_EQ(flashkiln({"bogus"}).status, host::kExitBadInput);
    EXPECT_EQ(flashkiln({"emulate", stop, "--no-such-option"}).status, host::kExitBadInput);
    for (const char* option : {"--max-instructions", "--time-limit"}) {
        for (const char* number : {"0", "-5", "abc", "18446744073709551616"}) {
            const Cli r = flashkiln({"emulate", stop, option, number});
            EXPECT_EQ(r.status, host::kExitBadInput) << option << " " << number;
            EXPECT_THAT(r.err, HasSubstr(option)) << number;
        }
    }
    // Seconds beyond a year would take the deadline out of the clock's range.
    EXPECT_EQ(flashkiln({"emulate", stop, "--time-limit", "18446744073709551615"}).status, host::kExitBadInput);
    EXPECT_EQ(flashkiln({"emulate", stop, "--time-limit", "31536000", "-q"}).status, host::kExitOk);
}

TEST(CliTest, HelpAndVersionSucceedAndSayWhatTheDefaultsAndExitStatusesAre)
{
    const Cli version = flashkiln({"--version"});
    EXPECT_EQ(version.status, host::kExitOk);
    EXPECT_THAT(version.out, HasSubstr("flashkiln "));
    const Cli help = flashkiln({"emulate", "--help"});
    EXPECT_EQ(help.status, host::kExitOk);
    EXPECT_THAT(help.out, HasSubstr("--max-instructions UINT:POSITIVE=10000000000"));
    EXPECT_THAT(help.out, HasSubstr("--time-limit"));
    EXPECT_THAT(help.out, HasSubstr("Exit status: 0 "));
    EXPECT_THAT(help.out, HasSubstr("; 2 unusable"));
}

std::vector<uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Every output (--json, --dump, --console) is checked against every input
// and every other output, as files rather than names, before anything is
// written or run.
TEST(CliTest, NoOutputIsAnInputOrAnotherOutput)
{
    namespace fs = std::filesystem;
    const std::string image = temp_path("image.bin"), board = temp_path("board.json");
    const std::string dump = temp_path("start.nand"), card = temp_path("card.img");
    // The board names its files relative to its own folder.
    const std::string board_text = R"({"nand": {"initial_dump": ")" + fs::path(dump).filename().string() +
                                   R"("}, "sd": {"cards": [{"slot": 3, "initial_image": ")" +
                                   fs::path(card).filename().string() + R"("}]}})";
    const std::map<std::string, std::vector<uint8_t>> inputs = {
        {image, image_of({0xe1200070})},  // bkpt #0
        {dump, std::vector<uint8_t>(2048 + 64, 0xff)},
        {card, std::vector<uint8_t>(512, 0x5a)},
        {board, std::vector<uint8_t>(board_text.begin(), board_text.end())},
    };
    for (const auto& [path, bytes] : inputs)
        write_file(path, bytes);
    const std::string hard_link = temp_path("hard.bin"), symlink = temp_path("symlink.bin");
    const std::string dangling = temp_path("dangling.json"), target = temp_path("target.json");
    const std::string fresh = temp_path("fresh.out");
    for (const std::string& p : {hard_link, symlink, dangling, target, fresh})
        fs::remove(p);
    fs::create_hard_link(image, hard_link);
    fs::create_symlink(image, symlink);
    fs::create_symlink(fs::path(target).filename(), dangling);  // to a file not made yet
    const std::string relative = fs::relative(image).string();
    const auto respelt = [](const std::string& path) {  // dir/./name
        const fs::path p(path);
        return (p.parent_path() / "." / p.filename()).string();
    };

    const struct {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"emulate", image, "--dump", image}, "the NAND dump " + image + " would overwrite the image " + image},
        {{"run", image, "--dump", relative}, "the NAND dump " + relative + " would overwrite the packed file"},
        {{"emulate", image, "--json", hard_link}, "the JSON summary " + hard_link + " would overwrite the image"},
        {{"emulate", image, "--console", symlink}, "the console log " + symlink + " would overwrite the image"},
        {{"emulate", image, "--board", board, "--console", respelt(board)}, "would overwrite the board file"},
        {{"run", "--board", board, "--json", dump}, "would overwrite the board's initial NAND dump " + dump},
        {{"emulate", image, "--board", board, "--dump", card},
         "would overwrite the initial image of the card in slot 3 " + card},
        {{"emulate", image, "--json", fresh, "--dump", fresh},
         "the JSON summary " + fresh + " and the NAND dump " + fresh + " are one file"},
        {{"run", "--dump", fresh, "--console", respelt(fresh)}, "the NAND dump " + fresh + " and the console log"},
        {{"emulate", image, "--json", dangling, "--console", target}, "are one file"},
        {{"emulate", image, "--json", ""}, "the JSON summary needs a file name (--json was given an empty path)"},
        {{"run", "--json", ""}, "needs a file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Cli r = flashkiln(c.args);
        EXPECT_EQ(r.status, host::kExitBadInput);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.out, IsEmpty());  // refused before the run
        for (const auto& [path, bytes] : inputs)
            EXPECT_EQ(read_bytes(path), bytes) << path;
        EXPECT_FALSE(fs::exists(fresh));
        EXPECT_FALSE(fs::exists(target));
    }
    // Two outputs on one device keep nothing to overwrite.
    EXPECT_EQ(flashkiln({"emulate", image, "-q", "--json", "/dev/null", "--console", "/dev/null"}).status,
              host::kExitOk);
}

TEST(CliTest, AConsoleThatCannotBeWrittenFailsTheRun)
{
    REQUIRE_DEMO_IMAGE(demo);
    const std::string image = temp_path("demo.bin");
    write_file(image, demo->bytes);
    const char* argv[] = {"flashkiln", "emulate", image.c_str()};
    std::ostringstream out, err;
    out.setstate(std::ios::badbit);  // as std::cout on a closed or full stdout
    EXPECT_EQ(host::flashkiln_main(3, argv, out, err), host::kExitRunFailed);
    EXPECT_THAT(err.str(), HasSubstr("console could not be written"));
}

TEST(CliTest, TheStopLineAndSummaryShowInstructionsDeviceTimeAndCpuTime)
{
    const std::string image = temp_path("loop.bin");
    const std::string json = temp_path("summary.json");
    write_file(image, image_of({
                          0xe3a02064,  // mov  r2, #100
                          0xe2522001,  // loop: subs r2, r2, #1
                          0x1afffffd,  // bne  loop
                          0xe1200070,  // bkpt #0
                      }));
    const Cli r = flashkiln({"emulate", image, "--json", json});
    EXPECT_EQ(r.status, host::kExitOk) << r.err;
    // 202 instructions at the board's 216 MHz core clock: 935 ns on the
    // board's clock, and no device touched.
    EXPECT_THAT(r.err, HasSubstr("; 202 instructions; virtual time 0.000935 ms = device time 0.000000 ms + "
                                 "CPU time 0.000935 ms at 216 MHz"));
    const auto summary = read_json(json);
    EXPECT_EQ(summary["instructions"], 202);
    EXPECT_EQ(summary["core_clock_hz"], 216000000);
    EXPECT_EQ(summary["cpu_time_ps"], 935185);
    EXPECT_EQ(summary["device_time_ps"], 0);
    EXPECT_EQ(summary["virtual_duration_ps"], 935185);
    EXPECT_THAT(summary["virtual_duration_counts"].get<std::string>(), HasSubstr("CPU time (the instructions"));
}

TEST(CliTest, BoardErrorsBeyondTheKeptOnesAreCounted)
{
    const std::string image = temp_path("flood.bin");
    const std::string json = temp_path("summary.json");
    write_file(image, image_of({
                          0xe3a00206,  // mov r0, #0x60000000
                          0xe3800aff,  // orr r0, r0, #0xff000
                          0xe5901000,  // loop: ldr r1, [r0]
                          0xeafffffd,  // b loop
                      }));
    const Cli r = flashkiln({"emulate", image, "--json", json});
    EXPECT_EQ(r.status, host::kExitRunFailed);
    EXPECT_THAT(r.err, HasSubstr("run failed (error_limit)"));
    EXPECT_THAT(r.err, HasSubstr("and " + std::to_string(sim::Bus::kErrorLimit - sim::Bus::kKeptErrors) +
                                 " more board errors"));
    const auto summary = read_json(json);
    EXPECT_EQ(summary["board_errors"].size(), sim::Bus::kKeptErrors);
    EXPECT_EQ(summary["board_error_count"], sim::Bus::kErrorLimit);
}

TEST(CliTest, FaultsAndBoardErrorsFailTheRun)
{
    const struct {
        const char* name;
        std::vector<uint8_t> image;
        const char* reason;
        const char* message;
    } cases[] = {
        {"stray load",
         image_of({
             0xe3a00102,  // mov  r0, #0x80000000
             0xe5901000,  // ldr  r1, [r0]
             0xe1200070,  // bkpt #0
         }),
         "memory_fault", "read32 of unmapped address 0x80000000"},
        {"unclaimed register",
         image_of({
             0xe3a00206,  // mov  r0, #0x60000000
             0xe5901000,  // ldr  r1, [r0]
             0xe1200070,  // bkpt #0
         }),
         "breakpoint", "board error: read32 of unmapped address 0x60000000"},
        {"runaway",
         image_of({
             0xeafffffe,  // b .
         }),
         "budget_exhausted", "no breakpoint within 1000 instructions"},
        // Nothing would ever wake the core: a stop of its own, named.
        {"wfi",
         image_of({
             0xe3a00000,  // mov  r0, #0
             0xe320f003,  // wfi
             0xe1200070,  // bkpt #0
         }),
         "wait_for_interrupt", "run failed (wait_for_interrupt): wait for interrupt (WFI) at 0xc0100004"},
        {"wfi as a CP15 operation",
         image_of({
             0xe3a00000,  // mov  r0, #0
             0xee070f90,  // mcr  p15, 0, r0, c7, c0, 4
             0xe1200070,  // bkpt #0
         }),
         "wait_for_interrupt", "wait for interrupt (WFI) at 0xc0100004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = temp_path("image.bin");
        const std::string json = temp_path("summary.json");
        write_file(image, c.image);
        const Cli r = flashkiln({"emulate", image, "--json", json, "--max-instructions", "1000"});
        EXPECT_EQ(r.status, host::kExitRunFailed);
        EXPECT_THAT(r.err, HasSubstr(c.message));
        const auto summary = read_json(json);
        EXPECT_EQ(summary["ok"], false);
        EXPECT_EQ(summary["stop"]["reason"], c.reason);
    }
}

TEST(CliTest, AProgrammerThatLeavesNoResultRecordFailsWhateverTheStop)
{
    // A program with an image table is the programmer; one that ends on its
    // breakpoint without a result record did not do its job.
    std::vector<uint8_t> image = image_of({0xe1200070});  // bkpt #0
    image.resize(0x100, 0);
    fw_image_table table = __END_FIRMWARE_IMAGE__;  // its compiled-in settings identify it
    std::fill(std::begin(table.begin), std::end(table.begin), 0u);
    std::fill(std::begin(table.end), std::end(table.end), 0u);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&table);
    image.insert(image.end(), bytes, bytes + sizeof table);
    const std::string path = temp_path("programmer.bin"), json = temp_path("summary.json");
    write_file(path, image);

    const Cli r = flashkiln({"emulate", path, "--json", json});
    EXPECT_EQ(r.status, host::kExitRunFailed);
    EXPECT_THAT(r.err, HasSubstr("stopped on the breakpoint"));
    EXPECT_THAT(r.err, HasSubstr("no result record at 0xc1a00000: the programmer did not finish its job"));
    const auto summary = read_json(json);
    EXPECT_EQ(summary["ok"], false);
    EXPECT_EQ(summary["result_record_missing"], true);
    EXPECT_EQ(summary["result_record"]["image_table"], true);

    // The same stop without the table is a plain program's normal end.
    image.resize(4);
    write_file(path, image);
    EXPECT_EQ(flashkiln({"emulate", path}).status, host::kExitOk);
}

// Once the MMU is on, accesses go through the page tables the program
// built, but this Unicorn checks its own map by the virtual address. The
// program maps its own megabyte at 0xc0100000 and again at a second
// address, turns the MMU on, and loads from the address under test: the
// breakpoint when it read its own first word, else an undefined instruction.
std::vector<uint8_t> mmu_probe(uint32_t mapped, uint32_t loaded)
{
    return image_of({
        0xe59f0044,  // ldr  r0, =0xc0004000 (translation table)
        0xe59f1044,  // ldr  r1, =0xc0100c02 (section: the program's megabyte, read/write)
        0xe59f2044,  // ldr  r2, =the entry of 0xc0100000
        0xe5821000,  // str  r1, [r2]
        0xe59f2040,  // ldr  r2, =the entry of the mapped address
        0xe5821000,  // str  r1, [r2]
        0xe3a03003,  // mov  r3, #3 (domain 0: manager)
        0xee033f10,  // mcr  p15, 0, r3, c3, c0, 0
        0xee020f10,  // mcr  p15, 0, r0, c2, c0, 0
        0xee113f10,  // mrc  p15, 0, r3, c1, c0, 0
        0xe3833001,  // orr  r3, r3, #1
        0xee013f10,  // mcr  p15, 0, r3, c1, c0, 0 (MMU on)
        0xe59f4024,  // ldr  r4, =the loaded address
        0xe5945000,  // ldr  r5, [r4]
        0xe59f6020,  // ldr  r6, =this program's first word
        0xe1550006,  // cmp  r5, r6
        0x0a000000,  // beq  done
        0xe7f000f0,  // udf
        0xe1200070,  // done: bkpt #0
        0xc0004000, 0xc0100c02, 0xc0004000 + (0xc01u << 2), 0xc0004000 + ((mapped >> 20) << 2), loaded, 0xe59f0044,
    });
}

TEST(CliTest, TheEmulatorTranslatesThroughThePageTablesByVirtualAddress)
{
    const struct {
        const char* name;
        uint32_t mapped, loaded;
        const char* reason;
        const char* message;
    } cases[] = {
        // 0xc0200000 holds zeros; through the tables it reads the program.
        {"non-identity mapping inside DRAM", 0xc0200000, 0xc0200000, "breakpoint", "stopped on the breakpoint"},
        {"address the tables leave unmapped", 0xc0200000, 0xc0300000, "exception", "data abort at 0xc0100034"},
        {"mapped, but outside the emulator's own map", 0x80000000, 0x80000000, "memory_fault",
         "read32 of unmapped address 0x80000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = temp_path("mmu.bin"), json = temp_path("summary.json");
        write_file(image, mmu_probe(c.mapped, c.loaded));
        const Cli r = flashkiln({"emulate", image, "--json", json});
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_EQ(read_json(json)["stop"]["reason"], c.reason);
    }
}

TEST(CliTest, EmulateStreamsTheConsoleAndSummarisesTheRun)
{
    REQUIRE_DEMO_IMAGE(demo);
    const std::string image = temp_path("demo.bin");
    const std::string json = temp_path("summary.json");
    write_file(image, demo->bytes);

    const Cli r = flashkiln({"emulate", image, "--json", json});
    EXPECT_EQ(r.status, host::kExitOk) << r.err;
    EXPECT_THAT(r.out, HasSubstr("end of demo\r\n"));
    EXPECT_THAT(r.err, HasSubstr("stopped on the breakpoint"));

    const auto summary = read_json(json);
    ASSERT_FALSE(summary.is_discarded());
    EXPECT_EQ(summary["mode"], "emulate");
    EXPECT_EQ(summary["ok"], true);
    EXPECT_EQ(summary["stop"]["reason"], "breakpoint");
    EXPECT_EQ(summary["console"], r.out);
    EXPECT_THAT(summary["board_errors"], IsEmpty());
    EXPECT_GT(summary["virtual_duration_ps"].get<uint64_t>(), 0u);
    EXPECT_EQ(summary["memory_map"]["regions"].size(), 4u);

    // --quiet keeps the console off stdout, not out of the summary.
    const Cli quiet = flashkiln({"emulate", image, "--quiet", "--json", json});
    EXPECT_EQ(quiet.status, host::kExitOk);
    EXPECT_THAT(quiet.out, IsEmpty());
    EXPECT_EQ(read_json(json)["console"], r.out);
}

// The firmware linked into this program is the demo; `run` starts it from
// the load-time state the test main put back before this test.
TEST(CliTest, RunExecutesTheLinkedFirmwareNatively)
{
    const std::string json = temp_path("summary.json");
    const Cli r = flashkiln({"run", "--json", json});
    EXPECT_EQ(r.status, host::kExitOk) << r.err;
    EXPECT_THAT(r.out, HasSubstr("end of demo\r\n"));
    const auto summary = read_json(json);
    EXPECT_EQ(summary["mode"], "run");
    EXPECT_EQ(summary["stop"]["reason"], "breakpoint");
    EXPECT_EQ(summary["console"], r.out);
}

}  // namespace
