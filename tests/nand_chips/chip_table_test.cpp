// The chip table as identification sees it: every record once, with the
// name text and ID of its part, listed in order, the unlisted ones absent.
#include "chip_rows.h"

#include <cstddef>
#include <set>

#include <gtest/gtest.h>

// Checks the compiled-in chip records against a hand-written list of expected names, ID words and
// list positions. The rows are built on the first call and shared by reference afterwards; they
// hold pointers to the real records, so the tests can compare identity as well as content. One
// test goes through every row, a second checks the null-terminated list that lookups scan, and the
// others cover shared IDs and the record's memory layout. A new record needs a row here and new
// totals in the tests below.
const std::vector<ChipRow>& chip_rows()
{
    static const std::vector<ChipRow> rows = {
    {0, "hy27uf081g2a", &hy27uf081g2a, "HYNIX HY27UF081G2A_128MB_PG2K", 0xadf1801du},
    {1, "hy27uf082g2a", &hy27uf082g2a, "HYNIX HY27UF082G2A_256MB_PG2K", 0xadda801du},
    {2, "hy27uf082g2b", &hy27uf082g2b, "HYNIX HY27UF082G2B_256MB_PG2K", 0xadda1095u},
    {3, "h27u2g8f2c", &h27u2g8f2c, "Hynix_H27U2G8F2C_256MB_PG2K", 0xadda9095u},
    {4, "hy27uf084g2b", &hy27uf084g2b, "HYNIX HY27UF084G2B_512MB_PG2K", 0xaddc1095u},
    {5, "hy27uf084g2m", &hy27uf084g2m, "HYNIX HY27UF084G2M_512MB_PG2K", 0xaddc8095u},
    {6, "hy27us08121b", &hy27us08121b, "HYNIX HY27US08121B_64MB_PG512", 0xad760000u},
    {7, "hy27us08281a", &hy27us08281a, "HYNIX HY27US08281A_16MB_PG512", 0xad730000u},
    {8, "hy27us08561a", &hy27us08561a, "HYNIX HY27US08561A_32MB_PG512", 0xad750000u},
    {9, "hy27ua081g1m", &hy27ua081g1m, "HYNIX HY27UA081G1M_128MB_PG512", 0xad790000u},
    {10, "hy27u1g8f2b", &hy27u1g8f2b, "HYNIX HY27U1G8F2B_128MB_PG2K", 0xadf1001du},
    {11, "hy27u1g8f2c", &hy27u1g8f2c, "HYNIX HY27U1G8F2C_128MB_PG2K", 0xadf1801du},
    {12, "h27u518s2c", &h27u518s2c, "HYNIX H27U518S2C_64MB_PG512", 0xad760000u},
    {13, "hy27us4g86f2d", &hy27us4g86f2d, "HYNIX HY27US4G86F2D_512MB_PG2K", 0xaddc9095u},
    {14, "k9f1208", &k9f1208, "SAMSUNG K9F1208_64MB_PG512", 0xec76a5c0u},
    {15, "k9f1208x0c", &k9f1208x0c, "SAMSUNG K9F1208X0C_64MB_PG512", 0xec765a3fu},
    {16, "k9f1g08", &k9f1g08, "SAMSUNG K9F1G08_128MB_PG2K", 0xecf10000u},
    {17, "k9f1g08u0b", &k9f1g08u0b, "SAMSUNG K9F1G08U0B_128MB_PG2K", 0xecf10095u},
    {18, "k9f2808", &k9f2808, "SAMSUNG K9F2808_16MB_PG512", 0xec730000u},
    {19, "k9f2g08", &k9f2g08, "SAMSUNG K9F2G08_256MB_PG2K", 0xecda0000u},
    {20, "k9f2g08u0c", &k9f2g08u0c, "SAMSUNG K9F2G08u0c_256MB_PG2K", 0xecda1015u},
    {21, "k9f4g08u0a", &k9f4g08u0a, "SAMSUNG K9f4G08U0A_512MB_PG2K", 0xecdc1095u},
    {22, "k9f5608", &k9f5608, "SAMSUNG K9F5608_32MB_PG512", 0xec750000u},
    {23, "k9k4g08", &k9k4g08, "SAMSUNG K9K4G08_512MB_PG2K", 0xecdcc115u},
    {24, "k9k8g08", &k9k8g08, "SAMSUNG K9K8G08_1GB_PG2K", 0xecd35195u},
    {25, "k9nbg08", &k9nbg08, "SAMSUNG K9NBG08_4GB_PG2K", 0xecd35195u},
    {26, "k9w8g08", &k9w8g08, "SAMSUNG K9W8G08_1GB_PG2K", 0xecdcc115u},
    {27, "k9wag08", &k9wag08, "SAMSUNG K9WAG08_2GB_PG2K", 0xecd35195u},
    {28, "st01gw3a", &st01gw3a, "STMicroelectronics ST01GW3A_128MB_PG512", 0x20790000u},
    {29, "st01gw3b", &st01gw3b, "STMicroelectronics ST01GW3B_128MB_PG2K", 0x20f1001du},
    {30, "st02gw3b", &st02gw3b, "STMicroelectronics ST02GW3B2C_256MB_PG2K", 0x20da8000u},
    {31, "st128w3a", &st128w3a, "STMicroelectronics ST128W3A_16MB_PG512", 0x20730000u},
    {32, "st256w3a", &st256w3a, "STMicroelectronics ST256W3A_32MB_PG512", 0x20750000u},
    {33, "st512w3a", &st512w3a, "STMicroelectronics ST512W3A_64MB_PG512", 0x20760000u},
    {34, "tc58dvm72a", &tc58dvm72a, "TOSHIBA TC58DVM72A_16MB_PG512", 0x98730000u},
    {35, "tc58dvm82a", &tc58dvm82a, "TOSHIBA TC58DVM82A_32MB_PG512", 0x98750000u},
    {36, "tc58dvm92a", &tc58dvm92a, "TOSHIBA TC58DVM92A_64MB_PG512", 0x98760000u},
    {37, "tc58nvg0s3c", &tc58nvg0s3c, "TOSHIBA TC58NVG0S3C_128MB_PG2K", 0x98f19095u},
    {38, "tc58nvg0s3e", &tc58nvg0s3e, "TOSHIBA TC58NVG0S3E_128MB_PG2K", 0x98d19015u},
    {39, "tc58nvg1s3e", &tc58nvg1s3e, "TOSHIBA TC58NVG1S3E_256MB_PG2K", 0x98da9515u},
    {40, "tc58nvg2s3e", &tc58nvg2s3e, "TOSHIBA TC58NVG2S3E_512MB_PG2K", 0x98dc9015u},
    {41, "tc58nvm9s3c", &tc58nvm9s3c, "TOSHIBA TC58NVM9S3C_64MB_PG2K", 0x98f08095u},
    {42, "tc58dvg02d", &tc58dvg02d, "TOSHIBA TC58DVG02D_128MB_PG2K", 0x98f10015u},
    {43, "mt29f1g08abada", &mt29f1g08abada, "Micron MT29F1G08ABADA_128MB_PG2K", 0x2cf10095u},
    {44, "mt29f2g08aac", &mt29f2g08aac, "Micron MT29F2G08", 0x2cda0000u},
    {45, "mt29f8g08daa", &mt29f8g08daa, "Micron MT29F8G08DAA_1GB_PG2K", 0x2cdc0000u},
    {46, "mst5d08g16gth", &mst5d08g16gth, "ATO MST5D08G16GTH_128MB_PG2K", 0x9bf1001du},
    {47, "mx30lf1g08aa", &mx30lf1g08aa, "MXIC MX30LF1G08AA_128MB_PG2K", 0xc2f1801du},
    {48, "mx30lf1208aa", &mx30lf1208aa, "MXIC MX30LF1208AA_64MB_PG2K", 0xc2f0801du},
    {49, "numonyx01gw3b2c", &numonyx01gw3b2c, "NUMONYX NAND01GW3B2C_128MB_PG2K", 0x20f1001du},
    {50, "numonyx02gw3b2d", &numonyx02gw3b2d, "NUMONYX NAND02GW3B2D_256MB_PG2K", 0x20da1095u},
    {51, "asu1ga30ht", &asu1ga30ht, "PF ASU1GA30HT, ESMT F59L1G81A, EON EN27LN1G08 128MB_PG2K", 0x92f18095u},
    {52, "s34ml01g1", &s34ml01g1, "Spansion S34ML01G1_128MB_PG2K", 0x01f1001du},
    {53, "s34ml02g1", &s34ml02g1, "Spansion S34ML02G1_256MB_PG2K", 0x01da9095u},
    {54, "s34ml04g1", &s34ml04g1, "Spansion S34ML04G1_512MB_PG2K", 0x01dc9095u},
    {55, "w29n01gv", &w29n01gv, "Winbond W29N01GV_128MB_PG2K", 0xeff18095u},
    {56, "f59l1g81la", &f59l1g81la, "ESMT F59L1G81LA_128MB_PG2K", 0xc8d18595u},
    {-1, "hy27us08121m", &hy27us08121m, "HYNIX HY27US08121M_64MB_PG512", 0xad760000u},
    {-1, "hy27us08561m", &hy27us08561m, "HYNIX HY27US08561M_32MB_PG512", 0xad750000u},
    {-1, "mt29f2g08aba", &mt29f2g08aba, "Micron MT29F2G08ABA_256MB_PG2K", 0x2cda9095u},
    {-1, "mt29f4g08abada", &mt29f4g08abada, "Micron MT29F4G08ABADA_512MB_PG2K", 0x2cdc0095u},
    {-1, "ct48248ns486g1", &ct48248ns486g1, "Chipsip CT48248NS486G1_64MB_PG2K", 0xecf10000u},
    };
    return rows;
}

// Packs the four ID fields into one word with the maker in the top byte: 0xad, 0xf1, 0x80 and 0x1d
// give 0xadf1801d. Nothing is masked, so the result is unambiguous only while each field fits in
// eight bits.
uint32_t record_id(const nand_db_entry& e)
{
    return (e.id_maker << 24) | (e.id_device << 16) | (e.id_3rd << 8) | e.id_4th;
}

namespace {

TEST(ChipTable, EveryRecordCarriesItsNameTextAndId)
{
    // Collects record addresses, not IDs, because different parts may legitimately share an ID
    // word.
    std::set<const nand_db_entry*> seen;
    for (const auto& r : chip_rows()) {
        SCOPED_TRACE(r.record);
        EXPECT_TRUE(seen.insert(r.entry).second) << "record listed twice";
        EXPECT_STREQ(r.entry->name, r.name_text);
        EXPECT_EQ(record_id(*r.entry), r.id);
        // The word comparison alone can miss an oversized field, since its extra bits are ORed
        // into the neighbouring byte. With device 0xf1, a third byte of 0x180 packs to the same
        // word as 0x80, because the extra bit lands on one that is already set.
        EXPECT_LE(r.entry->id_maker, 0xffu);
        EXPECT_LE(r.entry->id_device, 0xffu);
        EXPECT_LE(r.entry->id_3rd, 0xffu);
        EXPECT_LE(r.entry->id_4th, 0xffu);
    }
    // 57 listed records plus the 5 with index -1.
    EXPECT_EQ(seen.size(), 62u);
}

TEST(ChipTable, ListHoldsTheListedRecordsInOrderThenNull)
{
    std::set<const nand_db_entry*> in_list;
    for (const auto& r : chip_rows()) {
        if (r.list_index < 0)
            continue;
        SCOPED_TRACE(r.record);
        // This must abort the test instead of just recording a failure, because the index is used
        // on the array in the next statement.
        ASSERT_LT(r.list_index, NAND_DB_LIST_LEN);
        EXPECT_EQ(G_nand_db[r.list_index], r.entry);
        in_list.insert(r.entry);
    }
    // The set drops repeated records, so reaching the full length means that many different
    // records were matched. As each was compared with its own slot, no slot of the list is left
    // unchecked.
    EXPECT_EQ(in_list.size(), std::size_t(NAND_DB_LIST_LEN));
    EXPECT_EQ(NAND_DB_LIST_LEN, 57);
    // Scans such as the one in the shared-ID test have no other stop condition than this null
    // entry, which is why the array has 58 elements for 57 parts.
    EXPECT_EQ(G_nand_db[NAND_DB_LIST_LEN], nullptr);
    EXPECT_EQ(sizeof G_nand_db / sizeof G_nand_db[0], 58u);

    // The five unlisted parts are compiled in but can never be chosen.
    for (const nand_db_entry* e : {&hy27us08121m, &hy27us08561m, &mt29f2g08aba, &mt29f4g08abada, &ct48248ns486g1}) {
        // Compares addresses because an ID check would not do: hy27us08121m, for example, has the
        // same ID word as the listed hy27us08121b.
        for (int i = 0; i < NAND_DB_LIST_LEN; ++i)
            EXPECT_NE(G_nand_db[i], e) << e->name << " at list index " << i;
    }
}

// Parts sharing an ID are told apart by their chip count; the first listed
// part of a shared ID is the one a full-ID match takes.
TEST(ChipTable, SharedIdsResolveByChipCountAndListOrder)
{
    // These counts are the only thing that separates the records within a shared ID: three parts
    // carry 0xecd35195 with 1, 2 and 4 chips, and two carry 0xecdcc115 with 1 and 2.
    EXPECT_EQ(k9k8g08.chips, 1u);
    EXPECT_EQ(k9wag08.chips, 2u);
    EXPECT_EQ(k9nbg08.chips, 4u);
    EXPECT_EQ(k9k4g08.chips, 1u);
    EXPECT_EQ(k9w8g08.chips, 2u);
    EXPECT_EQ(mt29f8g08daa.chips, 2u);

    // Scans the list from the front and returns the index of the first record whose ID and chip
    // count both match, or -1 at the null entry. A count of 0 accepts any number of chips, leaving
    // list order to decide.
    auto first_with = [](uint32_t id, uint32_t chips) -> int {
        for (int i = 0; G_nand_db[i]; ++i) {
            if (record_id(*G_nand_db[i]) == id && (chips == 0 || G_nand_db[i]->chips == chips))
                return i;
        }
        return -1;
    };
    EXPECT_EQ(first_with(0xecd35195u, 1), 24);
    EXPECT_EQ(first_with(0xecd35195u, 2), 27);
    // The four-chip part sits at 25, ahead of the two-chip part at 27, so the count decides here
    // and not the position.
    EXPECT_EQ(first_with(0xecd35195u, 4), 25);
    // A known ID with a chip count that no record has must find nothing, not fall back to the
    // first part with that ID.
    EXPECT_EQ(first_with(0xecd35195u, 3), -1);
    EXPECT_EQ(first_with(0xecdcc115u, 1), 23);
    EXPECT_EQ(first_with(0xecdcc115u, 2), 26);
    // With the count ignored, the lower index wins: 6 over 12 for this ID, and 29 over 49 for the
    // next. Reordering the list would change which part is picked.
    EXPECT_EQ(first_with(0xad760000u, 0), 6);
    EXPECT_EQ(first_with(0x20f1001du, 0), 29);
}

// The total is one pointer, 28 words up to the timing array and 23 words inside it: 1 + 28 + 23 =
// 52. On a 64-bit host the pointer takes two words, so the parts are checked separately and not as
// one total size.
TEST(ChipTable, RecordIsFiftyTwoWordsApartFromThePointerWidth)
{
    EXPECT_EQ(offsetof(nand_db_entry, aux1), sizeof(const char*));
    // Taking the difference of two offsets cancels the pointer's width, so the same number holds
    // on 32-bit and 64-bit builds.
    EXPECT_EQ(offsetof(nand_db_entry, timing_ns) - offsetof(nand_db_entry, aux1), 28 * sizeof(uint32_t));
    EXPECT_EQ(sizeof(nand_db_entry::timing_ns), 23 * sizeof(uint32_t));
}

}  // namespace
