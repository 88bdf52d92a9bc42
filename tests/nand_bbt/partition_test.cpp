// Partition names, compiled-in sizes and the partition-to-device map.
#include <cstring>

#include "board_fixture.h"
#include "firmware/programmer/partition.h"

namespace {

TEST(Partition, NamesByIdAndCompiledInSizes)
{
    const char* const names[PART_NAME_NUM] = {"bst", "ptb", "bld", "hal", "pba", "pri", "sec",
                                              "bak", "rmd", "rom", "dsp", "lnx", "swp", "add",
                                              "adc", "raw", "stg2", "stg", "prf", "cal", "all"};
    for (int i = 0; i < PART_NAME_NUM; i++)
        EXPECT_STREQ(g_part_str[i], names[i]) << "id " << i;

    uint32_t sizes[PART_IMAGE_NUM + 1];
    sizes[PART_IMAGE_NUM] = 0xdeadbeef;  // the fill stops at id 14
    get_part_size(sizes);
    const uint32_t expected[PART_IMAGE_NUM] = {0x800, 0x40000, 0x40000, 0x40000, 0,
                                               0x1400000, 0, 0, 0, 0x1a00000,
                                               0x480000, 0, 0, 0, 0};
    for (int i = 0; i < PART_IMAGE_NUM; i++)
        EXPECT_EQ(sizes[i], expected[i]) << g_part_str[i];
    EXPECT_EQ(sizes[PART_IMAGE_NUM], 0xdeadbeefu);
}

struct DeviceMapCase {
    uint32_t system_config;  // boot straps
    uint32_t expected;       // code of every partition
};

class DeviceMap : public BoardTest, public ::testing::WithParamInterface<DeviceMapCase> {
protected:
    DeviceMap() : BoardTest(config_for(GetParam().system_config)) {}
    static sim::BoardConfig config_for(uint32_t straps)
    {
        sim::BoardConfig c;
        c.system_config = straps;
        return c;
    }
};

TEST_P(DeviceMap, EveryPartitionGetsTheBootMediumsDevice)
{
    // An id that already has a device keeps it; only unassigned ids are filled.
    g_part_dev[PART_ID_CAL] = PART_DEV_NOR;
    set_part_dev();
    for (uint32_t id = 0; id < PART_NUM; id++)
        EXPECT_EQ(get_part_dev(id), id == PART_ID_CAL ? PART_DEV_NOR : GetParam().expected) << "id " << id;
    // Past the map: no device, and no read outside it.
    EXPECT_EQ(get_part_dev(PART_NUM), PART_DEV_DEFAULT);
    EXPECT_EQ(get_part_dev(0xffffffffu), PART_DEV_DEFAULT);
}

INSTANTIATE_TEST_SUITE_P(BootStraps, DeviceMap,
                         ::testing::Values(DeviceMapCase{0x0, PART_DEV_NAND},
                                           DeviceMapCase{0x40000, PART_DEV_SM},
                                           // serial PROM: names no device
                                           DeviceMapCase{0x10000, PART_DEV_DEFAULT}));

}  // namespace
