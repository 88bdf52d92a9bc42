// The driver's state as the program loads it.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "firmware/sdmmc/sdmmc.h"

namespace {

// A plain TEST with no fixture: no board is built and sdmmc_init() is not called here, so these
// are the globals' static initial values.
TEST(DriverStateTest, LoadTimeValuesAndBufferAlignment)
{
    EXPECT_EQ(sd_base, 0x60002000u);
    EXPECT_EQ(G_bld_mmc_rca, 1u);
    EXPECT_EQ(sector_mode, 0u);
    // safe_buf never straddles a 512 KB region; ext_csd is whole cache lines.
    EXPECT_EQ(sizeof(safe_buf), 1024u);
    // 512 KB is 512 times 1024, so a 1024-byte buffer that starts on a multiple of 1024 ends at or
    // before the next region boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(safe_buf) % 1024u, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(card.ext_csd) % 32u, 0u);
    EXPECT_EQ(sizeof(card.ext_csd), 512u);
}

TEST(DriverStateTest, CardRecordFieldsInOrder)
{
    const size_t offsets[] = {
        offsetof(sdmmc_card, hcs),    offsetof(sdmmc_card, rca),         offsetof(sdmmc_card, ocr),
        offsetof(sdmmc_card, ccs),    offsetof(sdmmc_card, resp),        offsetof(sdmmc_card, capacity),
        offsetof(sdmmc_card, clock),  offsetof(sdmmc_card, attempt),     offsetof(sdmmc_card, is_mmc),
        offsetof(sdmmc_card, slot),   offsetof(sdmmc_card, spec_vers),   offsetof(sdmmc_card, read_bl_len),
        offsetof(sdmmc_card, c_size), offsetof(sdmmc_card, c_size_mult), offsetof(sdmmc_card, ext_csd)};
    // Starts at 1 because each offset is compared with the one before it. This fixes the order but
    // not the gaps, and a failure prints the index of the later field.
    for (size_t i = 1; i < sizeof(offsets) / sizeof(offsets[0]); i++)
        EXPECT_LT(offsets[i - 1], offsets[i]) << i;
}

}  // namespace
