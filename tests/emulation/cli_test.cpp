// The flashkiln command line: exit status, console on stdout, status on
// stderr and the JSON summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli.h"
#include "demo_image.h"
#include "emulator.h"

namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

struct Cli {
    int status = -1;
    std::string out;
    std::string err;
};

Cli flashkiln(std::vector<std::string> args)
{
    args.insert(args.begin(), "flashkiln");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    Cli r;
    r.status = host::flashkiln_main(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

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
    // A bad command line is CLI11's error, never a run.
    EXPECT_NE(flashkiln({}).status, host::kExitOk);
    EXPECT_NE(flashkiln({"emulate"}).status, host::kExitOk);
    for (const char* budget : {"0", "-5", "abc"}) {
        const Cli r = flashkiln({"emulate", stop, "--max-instructions", budget});
        EXPECT_NE(r.status, host::kExitOk) << budget;
        EXPECT_THAT(r.err, HasSubstr("--max-instructions")) << budget;
    }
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
