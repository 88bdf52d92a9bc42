// A controller that never answers in one way or another, standing in for
// the first SD host: every wait of the driver ends on its timer-3 bound
// with a message and a negative result.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "firmware/arch/io.h"
#include "board_fixture.h"
#include "firmware/peripherals/uart.h"
#include "firmware/sdmmc/sdmmc.h"

namespace {

constexpr uint32_t kBase = 0x60002000u;
constexpr sim::Picoseconds kMs = sim::kMillisecond;

struct DeadHost {
    uint32_t present_state = 0;  // inhibit bits that never clear
    uint16_t normal = 0;         // what the normal status always reads
    bool clock_stable = true;
    uint32_t response0 = 0;  // what response register 0 always reads
};

constexpr uint16_t kNothing = 0x0;
constexpr uint16_t kCommandDone = 0x1;  // never transfer complete
constexpr uint16_t kAllDone = 0x3;

// Registers as plain storage but for the status the case fixes. Each
// status read takes 100 us, so the driver's long bounds come after a few
// hundred thousand polls.
class DeadController : public sim::Device {
public:
    DeadController(sim::VirtualClock& clock, DeadHost how) : clock_(clock), how_(how) {}
    uint32_t read(uint32_t offset, unsigned size) override
    {
        switch (offset) {
        case 0x24:
            clock_.advance(100 * sim::kMicrosecond);
            return how_.present_state;
        case 0x2c:
            clock_.advance(100 * sim::kMicrosecond);
            return regs_.read(offset, size) | (how_.clock_stable ? 0x2u : 0u);
        case 0x2f:
            return 0;  // resets finish at once
        case 0x30:
            clock_.advance(100 * sim::kMicrosecond);
            return how_.normal;
        case 0x32:
            return 0;
        case 0x10:
            return how_.response0;
        default:
            return regs_.read(offset, size);
        }
    }
    void write(uint32_t offset, uint32_t value, unsigned size) override { regs_.write(offset, value, size); }

private:
    sim::VirtualClock& clock_;
    DeadHost how_;
    sim::RegisterFile regs_;
};

struct DeadCase {
    const char* name;
    DeadHost host;
    int (*operation)();
    int result;
    const char* console;
    uint32_t min_ms;  // virtual time the operation took, at least
    uint32_t max_ms;  // and at most
};

uint8_t* buffer()
{
    return static_cast<uint8_t*>(dram_ptr(0xc1100000u));
}

int command_op()
{
    return sdmmc_command(0x0d1a, 0, 1000);
}
int write_op()
{
    return sdmmc_write_sector(0, 1, buffer());
}
int erase_op()
{
    card.capacity = 1ull << 30;
    return sdmmc_erase_sector(0, 8);
}
int init_op()
{
    return sdmmc_init(3, 0);
}

const DeadCase kDeadCases[] = {
    {"command_never_completes",
     {0, kNothing, true},
     command_op,
     -1,
     "sdmmc_command( 0x00000d1a ) timeout\r\n",
     1000,
     1200},
    {"cmd_line_stays_inhibited",
     {1, kCommandDone, true},
     command_op,
     -1,
     "sdmmc_wait( 0x60002024 ) timeout\r\nsdmmc_command( 0x00000d1a ) timeout\r\n",
     1000,
     1200},
    // The data line never frees: the transfer fails, and so does the wait
    // after the DAT line's reset, which gives the card up.
    {"dat_line_stays_inhibited",
     {2, kCommandDone, true},
     write_op,
     -1,
     "sdmmc_wait( 0x60002024 ) timeout\r\nsdmmc_write_sector() failed (0x00000000)\r\n"
     "sdmmc_wait( 0x60002024 ) timeout\r\nsdmmc: the card keeps its data line busy, no further transfers\r\n",
     10000,
     10200},
    // No command complete: its bounded wait, then the 5000 ms of the data.
    {"write_command_never_completes",
     {0, kNothing, true},
     write_op,
     -1,
     "sdmmc_write_sector() failed (0x00000000)\r\n",
     6000,
     6200},
    {"write_never_completes",
     {0, kCommandDone, true},
     write_op,
     -1,
     "sdmmc_write_sector() failed (0x00000000)\r\n",
     5000,
     5200},
    {"erase_busy_never_ends", {0, kCommandDone, true}, erase_op, -1, "sdmmc_erase_sector() timeout\r\n", 30000, 30200},
    {"clock_never_stable",
     {0, kCommandDone, false},
     init_op,
     -1,
     "sdmmc_wait( 0x6000202c ) timeout\r\nsdmmc init fail\r\n",
     1000,
     1200},
    // A card that stays in the programming state (R1 state 7) through
    // every CMD13: the polls end after 5000 ms of the commands' own time
    // (here each command waits as long again for its CMD line), and the
    // initialisation goes on.
    {"card_stays_programming",
     {0, kAllDone, true, 0xc0000e00u},
     init_op,
     0,
     "sdmmc_command( 0x00000d1a ) timeout\r\n",
     5000,
     10200},
};

class DeadControllerTest : public BoardTest, public ::testing::WithParamInterface<DeadCase> {
protected:
    DeadControllerTest() : dead(board.clock, GetParam().host)
    {
        board.bus.unmap(kBase);
        board.bus.map(kBase, 0x1000, dead, "dead sd host");
        uart_init();
    }
    DeadController dead;
};

TEST_P(DeadControllerTest, WaitEndsOnItsBound)
{
    const DeadCase& c = GetParam();
    const sim::Picoseconds before = board.clock.now();
    EXPECT_EQ(c.operation(), c.result);
    const sim::Picoseconds spent = board.clock.now() - before;
    EXPECT_EQ(board.uart.output(), c.console);
    EXPECT_GE(spent, c.min_ms * kMs);
    // Ended by the driver's bound, not by the board's own time limit.
    EXPECT_LT(spent, c.max_ms * kMs);
}

INSTANTIATE_TEST_SUITE_P(Hosts, DeadControllerTest, ::testing::ValuesIn(kDeadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
