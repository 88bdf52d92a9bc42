// Chip-control helpers: boot-media mask, flash timing, the flash I/O
// registers, and the calls into a separately loaded clock layer.
#include "firmware/hal/util.h"

#include <map>

#include "firmware/hal/trv_mini.h"
#include "hal_fixture.h"

namespace {

using ChipControlTest = ClockTest;

// The core PLL at 200 MHz: 24 MHz x 50 / 3 through the core's divider of 2.
constexpr uint32_t kCore200MHz = 49u << 24 | 2u << 16 | 0x100000u;

// The mask is worked out from the boot type. Types 0 and 1 both give NAND, 3 gives the SPI PROM
// and 4 gives SD/MMC. The other types in the table give an empty mask, among them 0xffffffff,
// which comes back when the straps match no known type.
TEST_F(ChipControlTest, BootMediaMaskFromTheStraps)
{
    const struct {
        uint32_t cfg;
        uint32_t type;
        uint32_t mask;
    } cases[] = {
        {0x0, 0, BOOT_FROM_NAND},       {0x400, 1, BOOT_FROM_NAND},      {0x401, 2, 0},
        {0x10000, 3, BOOT_FROM_SPI_PROM}, {0x40000, 4, BOOT_FROM_SDMMC}, {0x90400, 5, 0},
        {0x810400, 6, 0},               {0x20010400, 7, 0},              {0x40010400, 8, 0},
        {0x10400, 0xffffffff, 0},
    };
    for (const auto& c : cases) {
        board.rct.set_system_config(c.cfg);
        EXPECT_EQ(rct_get_boot_type(), c.type);
        EXPECT_EQ(rct_boot_from(), c.mask) << std::hex << c.cfg;
        EXPECT_EQ(rct_get_system_configuration(), c.cfg);
    }
}

// A cycle lasts 5 ns here. The time is divided by that and rounded up, a nonzero first argument
// takes one cycle off, and the result never drops below 1. So 12 ns gives 3 cycles, or 2 with the
// flag, and 5 ns with the flag gives 1 rather than 0.
TEST_F(ChipControlTest, FlashTimingAt200MHz)
{
    writel(kRct + 0x0, kCore200MHz);
    // The cycle counts below hold for a 5 ns period only, so a wrong PLL setting has to stop the
    // test here.
    ASSERT_EQ(get_core_bus_freq_hz(), 200000000u);
    // The case {7, 11} shows that the first argument is a flag and not a count: 11 ns rounds up to
    // 3 cycles and just one comes off. The 0xffffffff case catches rounding up by adding 4 before
    // the division, which would wrap in 32 bits instead of giving 4294967295 / 5 = 858993459.
    const struct {
        uint32_t minus_one, ns, cycles;
    } cases[] = {{0, 0, 1}, {1, 0, 1}, {0, 5, 1}, {1, 5, 1}, {0, 6, 2}, {1, 6, 1}, {0, 12, 3}, {1, 12, 2},
                 {0, 10, 2}, {1, 10, 1}, {0, 0xffffffff, 858993459}, {7, 11, 2}};
    for (const auto& c : cases)
        EXPECT_EQ(flash_timing(c.minus_one, c.ns), c.cycles) << c.minus_one << ", " << c.ns;
}

// The PLL is left at the fixture's 216 MHz. A cycle is really about 4.63 ns, but the period is cut
// to whole nanoseconds, 4, which makes the timings longer and not shorter.
TEST_F(ChipControlTest, FlashTimingAt216MHzTakesTheTruncatedPeriod)
{
    // The 25 ns case tells the two periods apart: 25 / 4 rounds up to 7 cycles, while 25 / 4.63
    // would round up to 6.
    const struct {
        uint32_t minus_one, ns, cycles;
    } cases[] = {{0, 10, 3}, {1, 10, 2}, {0, 8, 2}, {0, 25, 7}, {1, 0, 1}};
    for (const auto& c : cases)
        EXPECT_EQ(flash_timing(c.minus_one, c.ns), c.cycles) << c.minus_one << ", " << c.ns;
}

TEST_F(ChipControlTest, FlashTimingWithAStoppedOrTooFastClockIsSafe)
{
    // A core clock that reads 0 Hz (stopped PLL) or above 1 GHz would divide
    // by zero; both count 1 ns a cycle, the longest timing.
    writel(kRct + 0x0, 0x11100020);
    EXPECT_EQ(flash_timing(0, 20), 20u);
    // 24 MHz x 128 through the divider of 2 gives 1536 MHz, whose period in whole nanoseconds
    // truncates to 0.
    writel(kRct + 0x0, 127u << 24);  // 1.536 GHz
    EXPECT_EQ(flash_timing(1, 20), 19u);
}

// AHB runs at the core frequency and APB at half of it.
TEST_F(ChipControlTest, BusFrequencies)
{
    EXPECT_EQ(get_core_bus_freq_hz(), 216000000u);
    EXPECT_EQ(get_ahb_bus_freq_hz(), 216000000u);
    EXPECT_EQ(get_apb_bus_freq_hz(), 108000000u);
    EXPECT_EQ(rct_get_core_clock_frequency(), 216000000u);
    // A fraction of 400 x 2^-32 adds about 1.1 Hz: 216000001 Hz.
    writel(kRct + 0x4, 400);
    writel(kRct + 0x0, 17u << 24 | 0x8);
    const uint32_t core = get_core_bus_freq_hz();
    // The core frequency must be odd here, or the next check would not show that halving it for
    // APB rounds down.
    ASSERT_EQ(core % 2, 1u);
    EXPECT_EQ(get_apb_bus_freq_hz(), core / 2);
    EXPECT_EQ(get_ahb_bus_freq_hz(), core);
}

TEST_F(ChipControlTest, UartAndSdClocksReachTheBoard)
{
    // Starts the divider at a value other than the expected 1, so that the check after the call
    // proves a write took place.
    board.rct.set_reg(0x38, 5);
    EXPECT_EQ(rct_set_uart_pll(), 0);
    EXPECT_EQ(rct(0x38), 1u);
    EXPECT_EQ(get_uart_freq_hz(), 24000000u);
    EXPECT_EQ(board.rct.uart_hz(), 24000000u);

    EXPECT_EQ(rct_set_sd_pll(400000), 0);
    // The getters report what the firmware works out from the registers, while sd_hz() and
    // uart_hz() report what the simulated block puts out. Checking both catches a divider written
    // to the wrong place.
    EXPECT_EQ(board.rct.sd_hz(), 400000u);
    EXPECT_EQ(rct_set_sd_pll(48000000), 0);
    EXPECT_EQ(get_sd_freq_hz(), 48000000u);
    EXPECT_EQ(board.rct.sd_hz(), 48000000u);
    // A refused clock leaves the divider as it was.
    EXPECT_EQ(rct_set_sd_pll(0), -1);
    EXPECT_EQ(rct_set_sd_pll(500000000), -1);
    EXPECT_EQ(board.rct.sd_hz(), 48000000u);

    EXPECT_EQ(rct_set_ssi_pll(), 0);
    EXPECT_EQ(get_ssi_freq_hz(), 13500000u);
    EXPECT_EQ(rct_set_ssi2_pll(), 0);
    EXPECT_EQ(get_ssi2_freq_hz(), 13500000u);

    // These forwarders return unsigned words, so a refusal that is -1 in the calls above appears
    // as 0xffffffff. They share the dividers with those calls: after the refused 0 Hz, the SSI
    // getter still reports the 13.5 MHz set by rct_set_ssi_pll().
    EXPECT_EQ(rct_set_sd_clock_frequency(24000000), 0u);
    EXPECT_EQ(rct_get_sd_clock_frequency(), 24000000u);
    EXPECT_EQ(rct_set_uart_clock_frequency(12000000), 0u);
    EXPECT_EQ(rct_get_uart_clock_frequency(), 12000000u);
    EXPECT_EQ(rct_set_ssi_clock_frequency(0), 0xffffffffu);
    EXPECT_EQ(rct_get_ssi_clock_frequency(), 13500000u);
    EXPECT_EQ(rct_set_ssi2_clock_frequency(54000000), 0u);
    EXPECT_EQ(rct_get_ssi2_clock_frequency(), 54000000u);
}

TEST_F(ChipControlTest, ResetFioPulsesEveryPartFor3Milliseconds)
{
    const auto t0 = board.clock.now();
    EXPECT_EQ(rct_reset_fio(), 0);
    ASSERT_EQ(board.rct.fio_reset_pulses().size(), 1u);
    const auto& p = board.rct.fio_reset_pulses()[0];
    EXPECT_EQ(p.mask, 0xfu);
    // A counted wait may end up to one counter tick early.
    EXPECT_GE(p.released_at - p.asserted_at + kTick, 3000 * sim::kMicrosecond);
    EXPECT_GE(board.clock.now() - p.released_at + kTick, 3000 * sim::kMicrosecond);
    // Twice 3 ms, held and then settling, with 10 us left over for register accesses and polling.
    EXPECT_LT(board.clock.now() - t0, 6010 * sim::kMicrosecond);
    EXPECT_EQ(rct_reset_all(), 0u);
    EXPECT_EQ(board.rct.fio_reset_pulses().size(), 2u);
}

// The register already holds 0, so selecting 0 writes nothing. Of the two equal calls with 3 only
// the first writes.
TEST_F(ChipControlTest, ClockSourceSelectWritesOnlyAChange)
{
    clock_source_select(0);
    EXPECT_EQ(board.rct.write_count(0x2dc), 0u);
    clock_source_select(3);
    clock_source_select(3);
    EXPECT_EQ(board.rct.write_count(0x2dc), 1u);
    EXPECT_EQ(rct(0x2dc), 3u);
}

TEST_F(ChipControlTest, FlashIoGlueAndRandomModeKeepTheirOtherBits)
{
    // The start values have ones around the affected bits, so a plain overwrite would show.
    // Afterwards bits 8 and 9 are clear in the first register, bits 1 and 3 in the second and bit
    // 1 in the third, with the rest unchanged.
    writel(0x6000b054, 0xffffffff);
    writel(0x6000a050, 0x12345f5f);
    writel(0x60001000, 0x8000000f);
    enable_fio_dma();
    fio_exit_random_mode();
    EXPECT_EQ(readl(0x6000b054), 0xfffffcffu);
    EXPECT_EQ(readl(0x6000a050), 0x12345f55u);
    EXPECT_EQ(readl(0x60001000), 0x8000000du);
}

TEST_F(ChipControlTest, PllStartUpSequence)
{
    // Register +0x2dc starts at a nonzero value so that the switch back to source 0 causes a
    // write. These presets do not appear in the write log compared below.
    board.rct.set_reg(0x2dc, 1);
    board.rct.set_reg(0x14, 0x80000000);
    board.rct.set_reg(0x78, 1);
    board.rct.set_reg(0xfc, 0xffffffff);
    board.rct.set_reg(0x54, 0x3);
    rct_pll_init();
    EXPECT_EQ(rct(0x2dc), 0u);
    EXPECT_EQ(readl(0x60013700), 0x40u);
    EXPECT_EQ(rct(0xfc), 0xbfdfffffu);
    EXPECT_EQ(rct(0x54), 0x100003u);
    std::vector<std::pair<uint32_t, uint32_t>> seq;
    for (const auto& w : board.rct.writes())
        seq.emplace_back(w.offset, w.value);
    // Comparing the whole log fixes the order as well as the values. The write of 1 to +0x78 lies
    // between setting and clearing +0x260. Register +0xfc loses bits 30 and 21, and +0x54 first
    // drops bit 0, then gets it back together with bit 20.
    EXPECT_EQ(seq, (std::vector<std::pair<uint32_t, uint32_t>>{
                       {0x2dc, 0}, {0x260, 1}, {0x78, 1}, {0x260, 0}, {0xfc, 0xbfdfffff}, {0x54, 0x2}, {0x54, 0x100003}}));

    // Without bit 31 of +0x14 the +0x260 handshake is skipped.
    board.rct.set_reg(0x14, 0);
    // Drops the first run's writes, which would otherwise be counted below. Register +0x2dc is
    // still 0 from that run, so this time the source select has nothing to write.
    board.rct.clear_log();
    rct_pll_init();
    EXPECT_EQ(board.rct.write_count(0x260), 0u);
    EXPECT_EQ(board.rct.write_count(0x2dc), 0u);
}

TEST_F(ChipControlTest, SmallHelpers)
{
    // Both bounds are inclusive, and each failing case steps over one of them by a single byte.
    EXPECT_EQ(check_mem_access(0xc0000000, 0xcfffffff), 0);
    EXPECT_EQ(check_mem_access(0xbfffffff, 0xc0000000), -1);
    EXPECT_EQ(check_mem_access(0xc0000000, 0xd0000000), -1);
    // All three start at 1, so the 0 expected in c shows that it was really written.
    uint32_t a = 1, b = 1, c = 1;
    get_stepping_info(&a, &b, &c);
    EXPECT_EQ(a, 7u);
    EXPECT_EQ(b, 5u);
    EXPECT_EQ(c, 0u);
    EXPECT_EQ(get_host_freq_hz(), 0xffffffffu);
    EXPECT_EQ(rct_is_cf_trueide(), 0);
}

// A separately loaded clock layer placed at its fixed base: a table of
// entry offsets in a storage block, entries as host functions.
class LoadedClockLayerTest : public ChipControlTest {
protected:
    static constexpr uint32_t kBase = 0xfee00000;

    LoadedClockLayerTest() { board.bus.map(kBase, 0x1000, table_, "loaded clock layer"); }
    // Runs before table_ is destroyed, so the bus is not left with a mapping to a dead device.
    ~LoadedClockLayerTest() override { board.bus.unmap(kBase); }

    // Entry for slot at base + 0x10000 + slot x 4: every slot a distinct
    // address, so a wrong slot calls a wrong (or no) entry.
    void place(uint32_t slot, sim::Cpu::Entry entry)
    {
        // Slot 0x238 gives offset 0x108e0, so its entry is registered at 0xfee108e0. The offset
        // depends on the slot alone, which means that placing a slot a second time replaces its
        // entry.
        const uint32_t offset = 0x10000 + slot * 4;
        table_.regs.set(slot, offset);
        board.cpu.loaded_entries[kBase + offset] = std::move(entry);
    }
    // An entry that records its words and answers result.
    void place_recording(uint32_t slot, uint32_t result)
    {
        // The slot and result are captured by value because the entry runs long after this
        // function has returned.
        place(slot, [this, slot, result](uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3) {
            calls_.push_back({slot, a0, a1, a2, a3});
            return result;
        });
    }

    struct Call {
        uint32_t slot, a0, a1, a2, a3;
        bool operator==(const Call& o) const
        {
            return slot == o.slot && a0 == o.a0 && a1 == o.a1 && a2 == o.a2 && a3 == o.a3;
        }
    };
    std::vector<Call> calls_;
    sim::StorageDevice table_;
    uint32_t core_ = 0;
};

TEST_F(LoadedClockLayerTest, SelectedOnlyAtExactlyItsBase)
{
    place_recording(0x238, 4);  // boot type: SD/MMC
    place_recording(0x278, 100000000);
    // Near misses: no layer at all, one word past the base, a neighbouring address and the base
    // without its top bit.
    for (uint32_t addr : {0u, 0xfee00004u, 0xfed00000u, 0x7ee00000u}) {
        g_haladdr = addr;
        EXPECT_EQ(rct_boot_from(), BOOT_FROM_NAND) << std::hex << addr;
        EXPECT_EQ(get_core_bus_freq_hz(), 216000000u);
    }
    EXPECT_TRUE(calls_.empty());

    g_haladdr = kBase;
    EXPECT_EQ(rct_boot_from(), BOOT_FROM_SDMMC);
    // The same post-processing on the loaded path.
    EXPECT_EQ(get_apb_bus_freq_hz(), 50000000u);
    EXPECT_EQ(get_ahb_bus_freq_hz(), 100000000u);
    EXPECT_EQ(flash_timing(0, 12), 2u);  // 10 ns cycles
    // The built-in forwarders never go there.
    EXPECT_EQ(rct_get_boot_type(), 0u);
    EXPECT_EQ(rct_get_core_clock_frequency(), 216000000u);
    // One call each from rct_boot_from(), the APB and AHB getters and flash_timing(). The two
    // forwarders above added none.
    EXPECT_EQ(calls_.size(), 4u);
}

TEST_F(LoadedClockLayerTest, SelectingOperationsPassTheirWordsToTheirSlots)
{
    // Set and get slots in pairs, then the flash I/O reset at 0x500. The setters without an
    // argument supply their own frequency, 24 MHz for the UART and 13.5 MHz for both SSI clocks,
    // and the reset passes its 3000 us.
    const uint32_t slots[] = {0x470, 0x478, 0x3a8, 0x3b0, 0x410, 0x418, 0x428, 0x430, 0x500};
    for (uint32_t s : slots)
        place_recording(s, 0);
    g_haladdr = kBase;
    rct_set_sd_pll(48000000);
    get_sd_freq_hz();
    rct_set_uart_pll();
    get_uart_freq_hz();
    rct_set_ssi_pll();
    get_ssi_freq_hz();
    rct_set_ssi2_pll();
    get_ssi2_freq_hz();
    const auto t0 = board.clock.now();
    EXPECT_EQ(rct_reset_fio(), 0);
    EXPECT_LT(board.clock.now() - t0, sim::kMicrosecond);  // the layer did the waiting
    EXPECT_TRUE(board.rct.fio_reset_pulses().empty());
    EXPECT_EQ(calls_, (std::vector<Call>{{0x470, 48000000, 0, 0, 0},
                                         {0x478, 0, 0, 0, 0},
                                         {0x3a8, 24000000, 0, 0, 0},
                                         {0x3b0, 0, 0, 0, 0},
                                         {0x410, 13500000, 0, 0, 0},
                                         {0x418, 0, 0, 0, 0},
                                         {0x428, 13500000, 0, 0, 0},
                                         {0x430, 0, 0, 0, 0},
                                         {0x500, 3000, 0, 0, 0}}));
}

TEST_F(LoadedClockLayerTest, LayerOnlyOperationsAlwaysCallTheFixedBase)
{
    const uint32_t slots[] = {0x518, 0x3e0, 0x440, 0x3f8, 0x390, 0x368, 0x230, 0x2c0,
                              0x400, 0x3e8, 0x460, 0x350, 0x258, 0x298, 0x650};
    // Each entry answers with its own slot number, so the return value alone gives away a wrong
    // slot. Slot 0x230 answers 0x80 instead, because its caller reduces the word to 0 or 1.
    for (uint32_t s : slots)
        place_recording(s, s == 0x230 ? 0x80 : s);
    ASSERT_EQ(g_haladdr, 0u);  // not selected, and they go there all the same
    EXPECT_EQ(rct_reset_chip(), 0x518u);
    EXPECT_EQ(rct_set_motor_freq_hz(1000), 0x3e0u);
    EXPECT_EQ(rct_set_pwm_freq_hz(2000), 0x440u);
    EXPECT_EQ(rct_set_ir_pll(), 0x3f8u);
    EXPECT_EQ(rct_enable_usb(), 0x390u);
    EXPECT_EQ(rct_suspend_usb(), 0x390u);
    EXPECT_EQ(rct_usb_reset(), 0x368u);
    EXPECT_EQ(rct_is_eth_enabled(), 1u);
    EXPECT_EQ(get_so_freq_hz(), 0x2c0u);
    EXPECT_EQ(get_ir_freq_hz(), 0x400u);
    EXPECT_EQ(get_motor_freq_hz(), 0x3e8u);
    EXPECT_EQ(get_adc_freq_hz(), 0x460u);
    EXPECT_EQ(get_audio_freq_hz(), 0x350u);
    EXPECT_EQ(get_idsp_freq_hz(), 0x258u);
    EXPECT_EQ(get_ddr_freq_hz(), 0x298u);
    EXPECT_EQ(get_arm_bus_freq_hz(), 0x650u);
    // Fifteen slots but sixteen calls: enabling and suspending USB share slot 0x390 and differ in
    // the first word, 1 or 2.
    ASSERT_EQ(calls_.size(), 16u);
    EXPECT_EQ(calls_[1], (Call{0x3e0, 1000, 0, 0, 0}));
    EXPECT_EQ(calls_[2], (Call{0x440, 2000, 0, 0, 0}));
    EXPECT_EQ(calls_[3], (Call{0x3f8, 13000, 0, 0, 0}));
    EXPECT_EQ(calls_[4], (Call{0x390, 1, 0, 0, 0}));
    EXPECT_EQ(calls_[5], (Call{0x390, 2, 0, 0, 0}));

    // Has all the bits below bit 7 set, so the 0 expected next shows that they do not count as
    // enabled.
    place_recording(0x230, 0x7f);
    EXPECT_EQ(rct_is_eth_enabled(), 0u);
}

TEST_F(LoadedClockLayerTest, OperatingModeChangeRunsUnderTheWatchdog)
{
    bool armed_during_call = false;
    place(0x218, [&](uint32_t mode, uint32_t a1, uint32_t a2, uint32_t a3) {
        // Sampled inside the entry, since the watchdog is disarmed again by the time the call
        // returns.
        armed_during_call = board.watchdog.armed();
        EXPECT_EQ(mode, 5u);
        EXPECT_EQ(a1 | a2 | a3, 0u);
        return 0x1234u;
    });
    // Starts nonzero so that the 0 checked after the call must come from the mode change.
    board.rct.set_reg(0x78, 7);
    EXPECT_EQ(rct_set_operating_mode(5), 0x1234u);
    EXPECT_TRUE(armed_during_call);
    EXPECT_FALSE(board.watchdog.armed());
    EXPECT_EQ(rct(0x78), 0u);
    const auto& w = board.watchdog.control_writes();
    // One write arms the watchdog before the call and one disarms it afterwards.
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].reload, 1200000u);  // 1.5 s of the 108 MHz APB clock, capped
    EXPECT_EQ(w[0].restart, sim::Watchdog::kRestartKey);
    EXPECT_EQ(w[0].control, 3u);
    EXPECT_EQ(w[1].control, 0u);
}

TEST_F(LoadedClockLayerTest, WatchdogReloadFollowsASlowApbClock)
{
    place(0x218, [](uint32_t, uint32_t, uint32_t, uint32_t) { return 0u; });
    // The reload is 1.5 s of APB ticks, limited to 1200000. A 1599998 Hz core gives 799999 Hz on
    // APB and 1199998 ticks, rounded down. With a core of 1 Hz or 0 Hz the APB clock comes out as
    // 0, and the limit is used instead of a zero reload.
    const struct {
        uint32_t core_hz;
        uint32_t reload;
    } cases[] = {{1000000, 750000}, {1600000, 1200000}, {1599998, 1199998}, {1, 1200000}, {0, 1200000},
                 {0xffffffff, 1200000}};
    place(0x278, [&](uint32_t, uint32_t, uint32_t, uint32_t) { return core_; });
    // With the layer selected, the core frequency comes from slot 0x278 and follows core_.
    // Otherwise the built-in 216 MHz would give the capped value in each case.
    g_haladdr = kBase;
    for (const auto& c : cases) {
        core_ = c.core_hz;
        rct_set_operating_mode(1);
        // Each mode change logs an arming and a disarming write, so the second entry from the end
        // is the latest arming.
        EXPECT_EQ(board.watchdog.control_writes().rbegin()[1].reload, c.reload) << c.core_hz;
    }
}

}  // namespace
