// Partition names, compiled-in sizes and the partition-to-device map's
// storage.
#include "firmware/programmer/partition.h"

const char* const g_part_str[PART_NAME_NUM] = {
    "bst", "ptb", "bld", "hal", "pba", "pri", "sec",  "bak", "rmd", "rom", "dsp",
    "lnx", "swp", "add", "adc", "raw", "stg2", "stg", "prf", "cal", "all",
};

static const uint32_t part_size_table[PART_IMAGE_NUM] = {
    PART_SIZE_BST, PART_SIZE_PTB, PART_SIZE_BLD, PART_SIZE_HAL, PART_SIZE_PBA,
    PART_SIZE_PRI, PART_SIZE_SEC, PART_SIZE_BAK, PART_SIZE_RMD, PART_SIZE_ROM,
    PART_SIZE_DSP, PART_SIZE_LNX, PART_SIZE_SWP, PART_SIZE_ADD, PART_SIZE_ADC,
};

// Every user fills a copy of its own, so nobody can change the settings.
void get_part_size(uint32_t* out)
{
    for (uint32_t i = 0; i < PART_IMAGE_NUM; i++)
        out[i] = part_size_table[i];
}

uint32_t g_part_dev[PART_NUM];
