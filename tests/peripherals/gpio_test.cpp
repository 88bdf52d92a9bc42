// GPIO: the default configuration written at start-up and the single-pin
// operations, against the bank and pad models.
#include "firmware/src/bld/gpio.h"

#include <algorithm>

#include "access_log.h"
#include "firmware/arch/io.h"
#include "board_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The banks are not evenly spaced: the pad block at 0x7000d000 sits between banks 1 and 2.
// Addresses must come from this table and not from a stride.
constexpr uint32_t kBankBase[4] = {0x70009000, 0x7000a000, 0x7000e000, 0x7001e000};

class GpioTest : public BoardTest {
protected:
    // Covers the four banks and the pad block; accesses elsewhere are not recorded. The log puts
    // the original mappings back when it is destroyed, so it must not outlive the board.
    void watch_all(AccessLog& log)
    {
        for (int i = 0; i < 4; i++)
            log.watch(kBankBase[i], board.gpio.bank[i]);
        log.watch(0x7000d000, board.gpio.pad);
    }
};

TEST_F(GpioTest, InitWritesEveryDefaultWordInOrderWithoutReading)
{
    AccessLog log(board);
    watch_all(log);
    gpio_init();

    std::vector<std::string> expected;
    // A cleared afsel bit makes a software pin: 0xfffff2ff has bits 8, 10 and 11 clear, which are
    // pins 40, 42 and 43. Data 0x500 sets bits 8 and 10, so pins 40 and 42 start high and 43 low.
    const uint32_t words[4][4] = {// afsel, dir, mask, data
                                  {0xfffdc1ff, 0, 0, 0},
                                  {0xfffff2ff, 0x00000d00, 0x00000d00, 0x00000500},
                                  {0xffffffff, 0, 0, 0},
                                  {0x3fffffff, 0, 0, 0}};
    for (int b = 0; b < 4; b++) {
        expected.push_back(AccessLog::write(kBankBase[b] + 0x18, words[b][0]));
        expected.push_back(AccessLog::write(kBankBase[b] + 0x04, words[b][1]));
        // The mask has to come before the data word, because data bits land only where the mask is
        // already set.
        expected.push_back(AccessLog::write(kBankBase[b] + 0x28, words[b][2]));
        expected.push_back(AccessLog::write(kBankBase[b] + 0x00, words[b][3]));
        expected.push_back(AccessLog::write(kBankBase[b] + 0x2c, 0xffffffff));
    }
    for (uint32_t off : {0x80u, 0x94u, 0x84u, 0x98u, 0x88u, 0x9cu, 0x8cu, 0xa0u, 0x90u, 0xa4u, 0x54u, 0x58u})
        expected.push_back(AccessLog::write(0x7000d000 + off, 0));
    // Compares the full list, 4 * 5 bank writes and 12 pad writes. A single read or an extra write
    // would also fail it.
    EXPECT_THAT(log.entries(), ElementsAreArray(expected));
}

TEST_F(GpioTest, DefaultConfigurationAsPins)
{
    // Start from a board whose pad words, masks and data latches are not
    // already the defaults, so that the defaults visibly land.
    for (auto& bank : board.gpio.bank) {
        bank.mask = 0xffffffff;
        bank.data = 0xffffffff;
    }
    writel(0x7000d054, 0x1234);
    writel(0x7000d0a4, 0x5678);
    gpio_init();

    EXPECT_EQ(gpio_get(40), 1);
    EXPECT_EQ(gpio_get(42), 1);
    // The strongest of the three: the latch was preset to 1, so a 0 here means the default data
    // word really reached the pin.
    EXPECT_EQ(gpio_get(43), 0);
    EXPECT_EQ(board.gpio.pad.word(0x54), 0u);
    EXPECT_EQ(board.gpio.pad.word(0xa4), 0u);

    // The software pins that are not outputs, 9-13, 17, 126 and 127, are left as inputs.
    const std::vector<unsigned> software = {9, 10, 11, 12, 13, 17, 40, 42, 43, 126, 127};
    const std::vector<unsigned> outputs = {40, 42, 43};
    for (unsigned pin = 0; pin < 128; pin++) {
        const bool sw = std::find(software.begin(), software.end(), pin) != software.end();
        const bool out = std::find(outputs.begin(), outputs.end(), pin) != outputs.end();
        EXPECT_EQ(board.gpio.hardware_function(pin), !sw) << "pin " << pin;
        EXPECT_EQ(board.gpio.is_output(pin), out) << "pin " << pin;
        // Data writes land only on masked (software) pins; of those, the
        // outputs drive their default level.
        if (out) {
            EXPECT_EQ(board.gpio.level(pin), pin == 40 || pin == 42) << "pin " << pin;
        }
        const unsigned b = pin / 32, bit = pin % 32;
        EXPECT_EQ((board.gpio.bank[b].mask >> bit) & 1u, out ? 1u : 0u) << "pin " << pin;
    }
    for (const auto& bank : board.gpio.bank)
        EXPECT_EQ(bank.enable, 0xffffffffu);
}

// The expected location of a pin, written out by hand so that the test does not repeat the
// driver's arithmetic. It follows pin = 32 * bank + bit, as in 95 = 32 * 2 + 31.
struct PinPlace {
    uint32_t pin;
    int bank;
    uint32_t bit;
};

class GpioPinTest : public GpioTest, public ::testing::WithParamInterface<PinPlace> {};

TEST_P(GpioPinTest, EachOperationTouchesOnlyItsBankAndBit)
{
    const PinPlace p = GetParam();
    const uint32_t bit = 1u << p.bit;

    gpio_config_sw_out(p.pin);
    gpio_set(p.pin);
    // Looks at all four banks, so a write that strays into a neighbour is caught. The fresh board
    // starts with these words at zero, which makes the single bit the entire expected value.
    for (int b = 0; b < 4; b++) {
        const uint32_t want = b == p.bank ? bit : 0;
        EXPECT_EQ(board.gpio.bank[b].dir, want) << "bank " << b;
        EXPECT_EQ(board.gpio.bank[b].mask, want) << "bank " << b;
        EXPECT_EQ(board.gpio.bank[b].data, want) << "bank " << b;
        EXPECT_EQ(board.gpio.bank[b].afsel, 0u) << "bank " << b;
    }
    // Returning the masked word without shifting it down would give 0x80000000 for bit 31.
    EXPECT_EQ(gpio_get(p.pin), 1);  // exactly 1, also for bit 31
    EXPECT_TRUE(board.gpio.level(p.pin));

    gpio_clr(p.pin);
    EXPECT_EQ(gpio_get(p.pin), 0);
    EXPECT_EQ(board.gpio.bank[p.bank].data, 0u);

    gpio_config_hw(p.pin);
    EXPECT_EQ(board.gpio.bank[p.bank].afsel, bit);
    EXPECT_EQ(board.gpio.bank[p.bank].mask, 0u);
    EXPECT_EQ(board.gpio.bank[p.bank].dir, bit);  // dir stays as it was

    gpio_config_sw_in(p.pin);
    EXPECT_EQ(board.gpio.bank[p.bank].afsel, 0u);
    EXPECT_EQ(board.gpio.bank[p.bank].mask, bit);
    EXPECT_EQ(board.gpio.bank[p.bank].dir, 0u);
}

// The first and last pin of each bank, where a wrong division or shift would show.
INSTANTIATE_TEST_SUITE_P(BankBoundaries, GpioPinTest,
                         ::testing::Values(PinPlace{0, 0, 0}, PinPlace{31, 0, 31}, PinPlace{32, 1, 0},
                                           PinPlace{63, 1, 31}, PinPlace{64, 2, 0}, PinPlace{95, 2, 31},
                                           PinPlace{96, 3, 0}, PinPlace{127, 3, 31}),
                         [](const ::testing::TestParamInfo<PinPlace>& info) {
                             return "Pin" + std::to_string(info.param.pin);
                         });

// The start patterns mix set and clear bits, so an operation that overwrote a whole word would be
// noticed. The expected values build on each other: each step starts from what the one before left
// in the registers.
TEST_F(GpioTest, ConfigurationStepsComeInTheirOrderAndKeepOtherBits)
{
    for (auto& bank : board.gpio.bank) {
        bank.dir = 0x5a5a5a5a;
        bank.afsel = 0xa5a5a5a5;
        bank.mask = 0x0f0f0f0f;
    }
    AccessLog log(board);
    watch_all(log);
    const uint32_t b1 = 0x7000a000;

    // Direction goes first, then the function select, then the mask. In the low byte, setting bit
    // 7 turns 0x5a into 0xda, clearing it turns 0xa5 into 0x25, and setting it turns 0x0f into
    // 0x8f.
    gpio_config_sw_out(39);  // bit 7 of bank 1
    EXPECT_THAT(log.entries(),
                ElementsAre(AccessLog::read(b1 + 0x04), AccessLog::write(b1 + 0x04, 0x5a5a5ada),
                            AccessLog::read(b1 + 0x18), AccessLog::write(b1 + 0x18, 0xa5a5a525),
                            AccessLog::read(b1 + 0x28), AccessLog::write(b1 + 0x28, 0x0f0f0f8f)));
    log.clear();

    // Bit 18 is already clear in dir and already set in mask, yet both words are still written
    // back. Only afsel really changes, from 0xa5a5a525 to 0xa5a1a525.
    gpio_config_sw_in(50);  // bit 18 of bank 1
    EXPECT_THAT(log.entries(),
                ElementsAre(AccessLog::read(b1 + 0x04), AccessLog::write(b1 + 0x04, 0x5a5a5ada & ~(1u << 18)),
                            AccessLog::read(b1 + 0x18), AccessLog::write(b1 + 0x18, 0xa5a5a525 & ~(1u << 18)),
                            AccessLog::read(b1 + 0x28), AccessLog::write(b1 + 0x28, 0x0f0f0f8f | (1u << 18))));
    log.clear();

    // The direction register is not accessed at all. Both other words already hold the wanted bit
    // 15, so this step checks the order and the write-back, not a change of value.
    gpio_config_hw(47);  // bit 15 of bank 1
    EXPECT_THAT(log.entries(),
                ElementsAre(AccessLog::read(b1 + 0x18),
                            AccessLog::write(b1 + 0x18, (0xa5a5a525 & ~(1u << 18)) | (1u << 15)),
                            AccessLog::read(b1 + 0x28),
                            AccessLog::write(b1 + 0x28, (0x0f0f0f8f | (1u << 18)) & ~(1u << 15))));
}

TEST_F(GpioTest, WriteProtectPinStaysLowUntilSet)
{
    gpio_init();
    gpio_config_sw_out(39);
    EXPECT_TRUE(board.gpio.is_output(39));
    EXPECT_FALSE(board.gpio.hardware_function(39));
    // Making the pin an output writes no data, so it drives what the latch already holds, which is
    // 0 after gpio_init(). Nothing goes high before gpio_set().
    EXPECT_FALSE(board.gpio.level(39));
    gpio_set(39);
    EXPECT_TRUE(board.gpio.level(39));
    gpio_clr(39);
    EXPECT_FALSE(board.gpio.level(39));
    // The other software outputs of the bank keep their levels throughout.
    EXPECT_TRUE(board.gpio.level(40));
    EXPECT_TRUE(board.gpio.level(42));
    EXPECT_FALSE(board.gpio.level(43));
}

TEST_F(GpioTest, SetAndClearOnAHardwarePinWriteOnlyTheDataWord)
{
    gpio_init();
    // Created after gpio_init(), so the start-up writes do not appear in the list.
    AccessLog log(board);
    watch_all(log);
    gpio_set(47);
    gpio_clr(47);
    const uint32_t data = 0x7000a000;
    // The set writes 0x500 | 1 << 15 = 0x8500. The pin is not in the mask, so the model drops that
    // bit and the data word stays 0x500.
    EXPECT_THAT(log.entries(), ElementsAre(AccessLog::read(data), AccessLog::write(data, 0x00008500),
                                           AccessLog::read(data), AccessLog::write(data, 0x00000500)));
    // The pin is the controller's: its masked-off data bit does not take
    // the written level.
    EXPECT_FALSE(board.gpio.level(47));
    EXPECT_TRUE(board.gpio.hardware_function(47));
}

TEST_F(GpioTest, PinsAbove127TouchNoRegister)
{
    AccessLog log(board);
    watch_all(log);
    // Reducing the number modulo 128 instead of rejecting it would hit real pins: 128 would become
    // pin 0 and 0xffffffff pin 127.
    for (uint32_t pin : {128u, 159u, 1000u, 0xffffffffu}) {
        gpio_config_hw(pin);
        gpio_config_sw_in(pin);
        gpio_config_sw_out(pin);
        gpio_set(pin);
        gpio_clr(pin);
        EXPECT_EQ(gpio_get(pin), 0);
    }
    EXPECT_THAT(log.entries(), IsEmpty());
}

TEST_F(GpioTest, ModelDataWritesLandOnlyOnMaskedPins)
{
    // Bank 2, with the mask at offset 0x28. The first write reaches bits 8-15 only; after the mask
    // moves to bits 0-7, writing zero can no longer clear them, and the last write adds 0x0f
    // beside them.
    writel(0x7000e028, 0x0000ff00);
    writel(0x7000e000, 0xffffffff);
    EXPECT_EQ(readl(0x7000e000), 0x0000ff00u);
    writel(0x7000e028, 0x000000ff);
    writel(0x7000e000, 0x00000000);
    EXPECT_EQ(readl(0x7000e000), 0x0000ff00u);  // bits 8-15 no longer software's
    writel(0x7000e000, 0x0000000f);
    EXPECT_EQ(readl(0x7000e000), 0x0000ff0fu);
}

TEST_F(GpioTest, ModelRecordsAccessesItDoesNotKnow)
{
    writel(0x70009008, 1);
    (void)readb(0x7000a000);
    writel(0x7000d060, 1);
    // One error for each access: an unknown bank offset, a byte-sized read and an unknown pad
    // offset.
    EXPECT_EQ(board.errors().size(), 3u);
    board.bus.clear_errors();
}

}  // namespace
