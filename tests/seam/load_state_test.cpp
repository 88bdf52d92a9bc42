// The firmware's load-time state as every test meets it: the restore puts
// initialised globals back to their initial values and zeroes the rest,
// and leaves the host program's own data alone.
#include <gtest/gtest.h>

#include "firmware_state.h"
#include "firmware/hal/util.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/programmer/image_table.h"

namespace {

uint32_t g_test_word = 5;

TEST(LoadState, RestorePutsBackInitialisedAndZeroedGlobalsAndNothingElse)
{
    BBT_EXIST = 1;
    bbt_main_descr.block = 12;
    bbt_mirror_descr.version = 3;
    g_haladdr = 0x1234;
    flnand.main_size = 4096;
    // The image table, which a loaded program fills in.
    __END_FIRMWARE_IMAGE__.begin[2] = 0x100100;
    __END_FIRMWARE_IMAGE__.size[2] = 1;
    g_test_word = 7;

    firmware_state_restore();

    EXPECT_EQ(BBT_EXIST, -1);
    EXPECT_EQ(bbt_main_descr.block, -1);
    EXPECT_EQ(bbt_mirror_descr.version, 0);
    EXPECT_EQ(g_haladdr, 0u);
    EXPECT_EQ(flnand.main_size, 0u);
    EXPECT_EQ(__END_FIRMWARE_IMAGE__.begin[2], 0u);
    EXPECT_EQ(__END_FIRMWARE_IMAGE__.size[2], 0x40000u);
    EXPECT_EQ(g_test_word, 7u);
}

}  // namespace
