// What `flashkiln emulate` says about a stop of the core: the stop line,
// the summary's stop and the exit status of aborts and hints.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "arm_program.h"
#include "cli_run.h"
#include "demo_image.h"
#include "host/cli.h"
#include "host/hex.h"

namespace {

using ::testing::HasSubstr;

TEST(StopReportTest, TheStopLineAndTheSummaryNameWhatStoppedTheCore)
{
    // The MMU on over one section, the program's own megabyte; then a store
    // to the UART, which that leaves unmapped.
    ArmProgram store_to_uart;
    store_to_uart.set(0, 0xc0200000 + 0xc01 * 4).set(1, 0xc0100c02).emit(0xe5801000);  // str r1, [r0]
    store_to_uart.set(0, 0xc0200000).emit(0xee020f10);                                 // TTBR0
    store_to_uart.set(0, 0xffffffff).emit(0xee030f10);                                 // domains: manager
    store_to_uart.emit(0xee110f10).emit(0xe3800001).emit(0xee010f10);                  // MMU on
    const uint32_t store = store_to_uart.here() + 4;
    store_to_uart.set(1, 0x70005000).emit(0xe5811000).bkpt().pool();  // str r1, [r1]

    ArmProgram hints;
    hints.emit(0xe320f001).emit(0xe320f004).emit(0xe320f002).bkpt();  // yield; sev; wfe
    ArmProgram wait;
    wait.emit(0xe320f001).emit(0xe320f002).bkpt();  // yield; wfe

    const struct {
        const char* name;
        std::vector<uint8_t> image;
        int status;
        const char* reason;
        std::string detail;
    } cases[] = {
        {"data abort", store_to_uart.bytes(), host::kExitRunFailed, "exception",
         "data abort at " + host::hex(store) + ", address 0x70005000"},
        {"hints that go on", hints.bytes(), host::kExitOk, "breakpoint", "breakpoint at 0xc010000c"},
        {"wait for no event", wait.bytes(), host::kExitRunFailed, "wait_for_event",
         "wait for event (WFE) at 0xc0100004 with no event pending"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string image = temp_path("image.bin"), json = temp_path("summary.json");
        write_file(image, c.image);
        const Cli r = flashkiln({"emulate", image, "--json", json});
        EXPECT_EQ(r.status, c.status) << r.err;
        if (c.status != host::kExitOk) {
            EXPECT_THAT(r.err, HasSubstr("run failed (" + std::string(c.reason) + "): " + c.detail));
        }
        std::ifstream in(json);
        const auto summary = nlohmann::json::parse(in, nullptr, false);
        EXPECT_EQ(summary["stop"]["reason"], c.reason);
        EXPECT_THAT(summary["stop"]["detail"].get<std::string>(), HasSubstr(c.detail));
    }
}

}  // namespace
