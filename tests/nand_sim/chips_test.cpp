// Several chips behind the controller: which chip an address reaches, and
// when the extra chip enables are routed to it.
#include "nand_sim_fixture.h"

namespace nand_sim {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ChipsTest : public NandSimTest {
protected:
    // Four chips of 1 GB answering 0xecd35195.
    void boot_chips(uint32_t count)
    {
        sim::BoardConfig config;
        config.nand.chip = "k9nbg08";
        config.nand.chip_count = count;
        boot(config);
        control = kControl2k1g;
    }
    // The IDs the four chip positions answer with in chip-enable mode 2.
    std::vector<uint32_t> probe()
    {
        std::vector<uint32_t> ids;
        for (uint32_t k = 0; k < 4; ++k)
            ids.push_back(read_id(k << 30, (control | 0x00800000 | 0x8)));
        return ids;
    }
    static constexpr uint32_t kId = 0xecd35195;
};

TEST_F(ChipsTest, ExtraChipsAnswerOnlyWhenTheirChipEnableIsRouted)
{
    boot_chips(4);
    EXPECT_THAT(probe(), ElementsAre(kId, 0u, 0u, 0u));  // after reset nothing is routed
    route_chip_enables(true, true, true, true);
    EXPECT_THAT(probe(), ElementsAre(kId, kId, kId, kId));
    route_chip_enables(false, true, true, true);
    EXPECT_THAT(probe(), ElementsAre(kId, 0u, 0u, 0u));
    route_chip_enables(true, true, false, true);
    EXPECT_THAT(probe(), ElementsAre(kId, kId, 0u, kId));
    route_chip_enables(true, false, true, false);
    EXPECT_THAT(probe(), ElementsAre(kId, 0u, kId, 0u));

    // Chip-enable mode 1 (value 4) drives CE0 and CE1 only; mode 0 only CE0.
    route_chip_enables(true, true, true, true);
    EXPECT_EQ(read_id(1u << 30, control | 0x4), kId);
    EXPECT_EQ(read_id(2u << 30, control | 0x4), 0u);
    EXPECT_EQ(read_id(1u << 30, control), 0u);
}

TEST_F(ChipsTest, ChipsThatAreNotFittedDoNotAnswer)
{
    boot_chips(3);
    route_chip_enables(true, true, true, true);
    EXPECT_THAT(probe(), ElementsAre(kId, kId, kId, 0u));
    // NAND_CTRL bits 28-31 carry address bits 32 and up: 4 GB and more
    // lies beyond every chip.
    EXPECT_EQ(read_id(0, control | 0x8 | 0x10000000), 0u);
    EXPECT_TRUE(board().errors().empty());
}

TEST_F(ChipsTest, TransfersReachTheChipOfTheirAddressAndStatusFollowsIt)
{
    boot_chips(2);
    route_chip_enables(true, true, false, false);
    control |= 0x4;
    uint8_t* out = buffer(0, 2048, 0xa5);
    const uint32_t chip1_block2 = (1u << 30) + page_address(2, 0);
    ASSERT_EQ(erase(chip1_block2).chip_status & 1, 0u);
    EXPECT_EQ(page_program(chip1_block2, out, 2048, true).dma_status, kDone);
    EXPECT_EQ(chip(1).main(2 * 64)[0], 0xa5);
    EXPECT_TRUE(chip(0).is_erased(2 * 64));
    EXPECT_EQ(board().flash_io.chip(1).stored_pages(), 1u);

    // A program that fails on chip 1 is reported by chip 1's status.
    board().flash_io.add_fault(sim::NandFault::program_fail(8192 + 5));
    EXPECT_EQ(page_program((1u << 30) + page_address(5, 0), out, 2048, true).chip_status & 1, 1u);
    EXPECT_EQ(page_program(page_address(5, 0), out, 2048, true).chip_status & 1, 0u);
}

TEST_F(ChipsTest, TransferToAChipThatIsNotRoutedIsABoardError)
{
    boot_chips(2);
    control |= 0x4;
    uint8_t* out = buffer(0, 2048);
    EXPECT_EQ(page_program(1u << 30, out, 2048, true).dma_status, kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("reaches no chip")));
    EXPECT_EQ(erase(1u << 30).dma_status, kDone | kError);
    EXPECT_THAT(take_errors(), ElementsAre(HasSubstr("reaches no chip")));
    EXPECT_EQ(chip(1).stored_pages(), 0u);
}

}  // namespace
}  // namespace nand_sim
