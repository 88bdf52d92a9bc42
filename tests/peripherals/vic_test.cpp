// Interrupt controllers and the processor's interrupt mask.
#include "firmware/peripherals/vic.h"

#include "access_log.h"
#include "firmware/arch/io.h"
#include "board_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Sources 0 to 31 belong to the controller at this base and 32 to 63 to the one below; the
// source's number modulo 32 is its bit in either.
constexpr uint32_t kVic0 = 0x60003000;
constexpr uint32_t kVic1 = 0x60010000;

using VicTest = BoardTest;

// One type number and the state its source's bit must end in, whether it was set or clear before.
struct TypeCase {
    uint32_t type;
    bool sense, both, event;  // the source's bit in +0x24, +0x28, +0x2c
};

// VicTest is already a test fixture, so only the parameter interface is added; TestWithParam would
// bring in a second testing::Test base.
class VicTypeTest : public VicTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(VicTypeTest, EachTypeIsOnePatternOfTheSourcesBit)
{
    const TypeCase c = GetParam();
    // Source 33 is bit 1 of the second controller; start from both
    // all-zero and all-one neighbours so stray changes show.
    for (uint32_t start : {0u, 0xffffffffu}) {
        board.vic[1].sense = board.vic[1].both_edges = board.vic[1].event = start;
        board.vic[0].sense = board.vic[0].both_edges = board.vic[0].event = 0x12345678;
        vic_set_type(33, c.type);
        // With start 0xffffffff this is 0xfffffffd, so type 0 must clear bit 1 in the first two
        // words and leave it set in the event word. Starting from 0, the same type has to set it
        // there.
        const uint32_t others = start & ~2u;
        EXPECT_EQ(board.vic[1].sense, others | (c.sense ? 2u : 0u)) << "start " << start;
        EXPECT_EQ(board.vic[1].both_edges, others | (c.both ? 2u : 0u)) << "start " << start;
        EXPECT_EQ(board.vic[1].event, others | (c.event ? 2u : 0u)) << "start " << start;
        EXPECT_EQ(board.vic[0].sense, 0x12345678u);
        EXPECT_EQ(board.vic[0].both_edges, 0x12345678u);
        EXPECT_EQ(board.vic[0].event, 0x12345678u);
    }
}

INSTANTIATE_TEST_SUITE_P(Types, VicTypeTest,
                         ::testing::Values(TypeCase{0, false, false, true}, TypeCase{1, false, false, false},
                                           TypeCase{2, false, true, false}, TypeCase{3, true, false, false},
                                           TypeCase{4, true, false, true}),
                         [](const ::testing::TestParamInfo<TypeCase>& info) {
                             return "Type" + std::to_string(info.param.type);
                         });

TEST_F(VicTest, SetTypeReachesBit31OfTheFirstControllerOnly)
{
    vic_set_type(31, 2);
    EXPECT_EQ(board.vic[0].both_edges, 0x80000000u);
    EXPECT_EQ(board.vic[0].sense, 0u);
    EXPECT_EQ(board.vic[0].event, 0u);
    EXPECT_EQ(board.vic[1].both_edges, 0u);
    // Exact comparison with 1 also proves that type 2 left bit 31 clear in sense and event for
    // source 31.
    vic_set_type(0, 4);
    EXPECT_EQ(board.vic[0].sense, 1u);
    EXPECT_EQ(board.vic[0].event, 1u);
    // 63 - 32 = 31, the top bit of the second controller.
    vic_set_type(63, 3);
    EXPECT_EQ(board.vic[1].sense, 0x80000000u);
}

TEST_F(VicTest, UnknownTypeRewritesTheWordsUnchangedInOrder)
{
    // Three different values expose a mix-up between registers. Source 4 is mask 0x10, set in 0x11
    // but clear in 0x22 and 0x44, so an unknown type must neither clear nor set the bit.
    board.vic[0].sense = 0x11;
    board.vic[0].both_edges = 0x22;
    board.vic[0].event = 0x44;
    AccessLog log(board);
    log.watch(kVic0, board.vic[0]);
    vic_set_type(4, 7);
    EXPECT_THAT(log.entries(),
                ElementsAre(AccessLog::read(kVic0 + 0x24), AccessLog::read(kVic0 + 0x28), AccessLog::read(kVic0 + 0x2c),
                            AccessLog::write(kVic0 + 0x24, 0x11), AccessLog::write(kVic0 + 0x28, 0x22),
                            AccessLog::write(kVic0 + 0x2c, 0x44)));
}

TEST_F(VicTest, SourcesFrom64OnTouchNoRegister)
{
    AccessLog log(board);
    log.watch(kVic0, board.vic[0]);
    log.watch(kVic1, board.vic[1]);
    // Reduced modulo 32 these would hit bits 0, 1, 0 and 31, so a missing range check would show
    // up as a logged access.
    for (uint32_t source : {64u, 65u, 96u, 0xffffffffu}) {
        vic_set_type(source, 0);
        vic_enable(source);
        vic_disable(source);
        vic_ackint(source);
    }
    EXPECT_THAT(log.entries(), IsEmpty());
}

TEST_F(VicTest, EnableDisableAndAcknowledgeWriteTheSourcesBit)
{
    AccessLog log(board);
    log.watch(kVic0, board.vic[0]);
    log.watch(kVic1, board.vic[1]);
    // Set directly in the model, not over the bus, so these values leave no entries in the log.
    board.vic[0].enable = 0x00000021;
    board.vic[1].enable = 0x00000001;

    // Source 40 is bit 8 of the second controller: 0x001 is read and 0x101 written back, which
    // keeps source 32 enabled. Source 5 writes just its mask 0x20, and the model takes that bit
    // out of 0x21. Source 45 is bit 13, hence 0x2000.
    vic_enable(40);
    vic_disable(5);
    vic_ackint(45);
    EXPECT_THAT(log.entries(),
                ElementsAre(AccessLog::read(kVic1 + 0x10), AccessLog::write(kVic1 + 0x10, 0x00000101),
                            AccessLog::write(kVic0 + 0x14, 0x20),  // no read first
                            AccessLog::write(kVic1 + 0x38, 0x00002000)));
    EXPECT_EQ(board.vic[0].enable, 0x00000001u);
    EXPECT_EQ(board.vic[1].enable, 0x00000101u);
    EXPECT_EQ(board.vic[1].acknowledged, 0x00002000u);
}

TEST_F(VicTest, InitMasksResetsBothControllersAndUnmasksNormalInterrupts)
{
    board.cpu.cpsr = 0x6000001f;  // System mode, flags set, nothing masked
    // Every source starts enabled, so the zeros checked at the end must come from vic_init.
    board.vic[0].enable = board.vic[1].enable = 0xffffffff;
    AccessLog log(board);
    log.watch(kVic0, board.vic[0]);
    log.watch(kVic1, board.vic[1]);
    // The trace is compared as a whole, so it must hold nothing from before the call.
    board.cpu.trace.clear();

    vic_init();

    std::vector<std::string> expected;
    // Two separate loops because order counts: the three type words of both controllers are
    // cleared before either controller's remaining registers are written.
    for (uint32_t base : {kVic0, kVic1})
        for (uint32_t off : {0x24u, 0x28u, 0x2cu})
            expected.push_back(AccessLog::write(base + off, 0));
    for (uint32_t base : {kVic0, kVic1}) {
        expected.push_back(AccessLog::write(base + 0x0c, 0));
        expected.push_back(AccessLog::write(base + 0x10, 0));
        expected.push_back(AccessLog::write(base + 0x14, 0xffffffff));
        expected.push_back(AccessLog::write(base + 0x38, 0xffffffff));
    }
    EXPECT_THAT(log.entries(), ElementsAreArray(expected));
    // Masked before the first controller write, normal ones back after.
    EXPECT_THAT(board.cpu.trace, ElementsAre("write_cpsr 0x600000df", "write_cpsr 0x6000005f"));
    EXPECT_EQ(board.vic[0].enable, 0u);
    EXPECT_EQ(board.vic[1].enable, 0u);
}

// Bit 0x80 masks normal interrupts (IRQ) and 0x40 fast ones (FIQ). Enabling clears 0x80 alone,
// disabling sets both: 0xb1 becomes 0x31 or 0xf1, with the mode bits untouched.
struct MaskCase {
    uint32_t before;
    uint32_t after_enable;
    uint32_t after_disable;
};

class InterruptMaskTest : public VicTest, public ::testing::WithParamInterface<MaskCase> {};

TEST_P(InterruptMaskTest, OnlyTheMaskBitsChange)
{
    const MaskCase c = GetParam();
    board.cpu.cpsr = c.before;
    enable_interrupts();
    EXPECT_EQ(board.cpu.cpsr, c.after_enable);
    // Reloaded because enable_interrupts may have changed the word; each function is judged from
    // the same start.
    board.cpu.cpsr = c.before;
    disable_interrupts();
    EXPECT_EQ(board.cpu.cpsr, c.after_disable);
}

INSTANTIATE_TEST_SUITE_P(StatusWords, InterruptMaskTest,
                         ::testing::Values(MaskCase{0x000001d3, 0x00000153, 0x000001d3},  // SVC, both masked
                                           MaskCase{0x6000001f, 0x6000001f, 0x600000df},  // SYS, none masked
                                           MaskCase{0x80000052, 0x80000052, 0x800000d2},  // IRQ, FIQ masked
                                           MaskCase{0x000000b1, 0x00000031, 0x000000f1}),  // FIQ, IRQ masked
                         [](const ::testing::TestParamInfo<MaskCase>& info) {
                             // Named by position in the list, not by status word.
                             return "Cpsr" + std::to_string(info.index);
                         });

TEST_F(VicTest, ModelRecordsReadsOfWriteOnlyRegisters)
{
    (void)readl(kVic0 + 0x14);
    (void)readl(kVic1 + 0x38);
    // The third recorded error comes from this write to +0x40; each of the three accesses adds
    // one.
    writel(kVic0 + 0x40, 1);
    EXPECT_EQ(board.errors().size(), 3u);
    board.bus.clear_errors();
}

}  // namespace
