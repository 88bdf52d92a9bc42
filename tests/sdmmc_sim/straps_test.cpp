// The board's boot straps for SD/MMC: the system configuration word that
// makes the firmware's boot-media mask the SD/MMC bit.
#include "firmware/hal/util.h"
#include "sd_sim_fixture.h"

namespace sd_sim {
namespace {

using StrapsTest = SdSimTest;

TEST_F(StrapsTest, SdmmcStrapsGiveTheSdmmcBootMedium)
{
    sim::BoardConfig config;
    config.system_config = sim::kStrapsBootSdmmc;
    boot(config);
    EXPECT_EQ(rct_boot_from(), BOOT_FROM_SDMMC);
    boot(sim::BoardConfig{});
    EXPECT_EQ(rct_boot_from(), BOOT_FROM_NAND);
}

}  // namespace
}  // namespace sd_sim
