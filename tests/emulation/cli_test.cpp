// The flashkiln command line: exit status, console on stdout, status on
// stderr and the JSON summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "sim/bus.h"
#include "host/cli.h"
#include "host/pack.h"
#include "cli_run.h"
#include "demo_image.h"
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
    // run reads the packed file into DRAM up to the result record, no further.
    const std::string past_record = temp_path("past_record.bin");
    write_file(past_record, {});
    std::filesystem::resize_file(past_record, uint64_t{host::kImageAreaEnd} + 1);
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
        {{"run", past_record}, "(26214401 bytes) reaches past the result record at offset 0x01900000"},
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

TEST(CliTest, TheSummaryNeverTakesAnEmptyPathOrTheImage)
{
    const auto bytes = image_of({0xe1200070});  // bkpt #0
    const std::string image = temp_path("image.bin");
    write_file(image, bytes);
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"emulate", image, "--json", ""}, "empty path"},
        {{"emulate", image, "--json", image}, "would overwrite the image"},
        {{"run", "--json", ""}, "empty path"},
    };
    for (const auto& c : cases) {
        const Cli r = flashkiln(c.args);
        EXPECT_EQ(r.status, host::kExitBadInput) << c.message;
        EXPECT_THAT(r.err, HasSubstr(c.message));
        EXPECT_THAT(r.out, IsEmpty());  // refused before the run
    }
    std::ifstream in(image, std::ios::binary);
    EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}), bytes);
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

// The native firmware runs once per process (it starts from the program's
// load-time state), so this is the only test here that runs it.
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
