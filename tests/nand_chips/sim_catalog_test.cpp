// The simulator's own catalogue and the firmware's table are written apart;
// they must describe the same parts.
#include <gtest/gtest.h>

#include "chip_rows.h"
#include "sim/nand/chip_catalog.h"

namespace {

// Checks the simulator's part catalogue against the firmware's records, then the lookup that finds
// parts in it. The first test takes each firmware row, looks its name up with find_chip and
// compares ID and geometry. The second fixes the default part and which strings find_chip accepts.
TEST(SimCatalog, AgreesWithTheFirmwareTableOnIdAndGeometry)
{
    // The loop visits only the firmware's rows, so an extra simulator part shows up just here.
    EXPECT_EQ(sim::chip_catalog().size(), chip_rows().size());
    for (const auto& r : chip_rows()) {
        SCOPED_TRACE(r.record);
        const sim::ChipModelSpec* c = sim::find_chip(r.record);
        ASSERT_NE(c, nullptr);
        const nand_db_entry& e = *r.entry;
        // Several parts share an ID, so a matching ID alone would not prove the right part was
        // found.
        EXPECT_EQ(c->name, r.record);
        EXPECT_EQ(c->id_word(), record_id(e));
        EXPECT_EQ(c->main_size, e.main_size);
        EXPECT_EQ(c->spare_size, e.spare_size);
        EXPECT_EQ(c->pages_per_block, e.pages_per_block);
        EXPECT_EQ(c->blocks_per_chip, e.blocks_per_bank);
        EXPECT_EQ(c->chips, e.chips);
        EXPECT_EQ(c->max_partial_programs, e.main_size == 512 ? 3u : 4u);
        EXPECT_GT(c->t_prog_us, 0u);
        EXPECT_GT(c->t_read_us, 0u);
        EXPECT_GT(c->t_erase_us, 0u);
    }
}

TEST(SimCatalog, LooksUpByNameOrHexIdAndCarriesTheBuiltinPart)
{
    const sim::ChipModelSpec& d = sim::default_chip();
    EXPECT_EQ(d.name, "hy27u1g8f2b");
    EXPECT_EQ(d.id_word() >> 16, 0xadf1u);  // identification falls back to the built-in profile
    EXPECT_EQ(d.main_size, 2048u);
    EXPECT_EQ(d.pages_per_block, 64u);
    EXPECT_EQ(d.blocks_per_chip, 1024u);
    EXPECT_EQ(d.chips, 1u);
    // Compares addresses: both calls must return the same object, not an equal copy.
    EXPECT_EQ(sim::find_chip("builtin"), &d);

    ASSERT_NE(sim::find_chip("0xecd35195"), nullptr);
    EXPECT_EQ(sim::find_chip("0xecd35195")->name, "k9k8g08");  // first of the shared ID
    ASSERT_NE(sim::find_chip("ad760000"), nullptr);
    EXPECT_EQ(sim::find_chip("ad760000")->name, "hy27us08121b");
    EXPECT_EQ(sim::find_chip("0x12345678"), nullptr);
    // Seven digits: a shortened ID must not match by prefix.
    EXPECT_EQ(sim::find_chip("0xecd3519"), nullptr);
    EXPECT_EQ(sim::find_chip("k9zzz"), nullptr);
    EXPECT_EQ(sim::find_chip(""), nullptr);
}

}  // namespace
