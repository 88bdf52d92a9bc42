// Partition ids and names, the compiled-in partition sizes and the
// partition-to-device map.
#pragma once

#include <stdint.h>

// Partition ids. 0..14 carry images, 15..19 are media partitions placed at
// run time, 20 names the whole device (erase only).
#define PART_ID_BST 0
#define PART_ID_PTB 1
#define PART_ID_BLD 2
#define PART_ID_HAL 3
#define PART_ID_PBA 4
#define PART_ID_PRI 5
#define PART_ID_SEC 6
#define PART_ID_BAK 7
#define PART_ID_RMD 8
#define PART_ID_ROM 9
#define PART_ID_DSP 10
#define PART_ID_LNX 11
#define PART_ID_SWP 12
#define PART_ID_ADD 13
#define PART_ID_ADC 14
#define PART_ID_RAW 15
#define PART_ID_STG2 16
#define PART_ID_STG 17
#define PART_ID_PRF 18
#define PART_ID_CAL 19
#define PART_ID_ALL 20

#define PART_IMAGE_NUM 15  // ids 0..14 carry images
#define PART_NUM 20        // ids 0..19 have a device, a range and a log record
#define PART_NAME_NUM 21   // ids 0..20 have a name

// Compiled-in maximum byte size of the image partitions; 0 = no space.
#define PART_SIZE_BST 0x00000800u
#define PART_SIZE_PTB 0x00040000u
#define PART_SIZE_BLD 0x00040000u
#define PART_SIZE_HAL 0x00040000u
#define PART_SIZE_PBA 0x00000000u
#define PART_SIZE_PRI 0x01400000u
#define PART_SIZE_SEC 0x00000000u
#define PART_SIZE_BAK 0x00000000u
#define PART_SIZE_RMD 0x00000000u
#define PART_SIZE_ROM 0x01a00000u
#define PART_SIZE_DSP 0x00480000u
#define PART_SIZE_LNX 0x00000000u
#define PART_SIZE_SWP 0x00000000u
#define PART_SIZE_ADD 0x00000000u
#define PART_SIZE_ADC 0x00000000u

// Device codes of the partition-to-device map.
#define PART_DEV_DEFAULT 0u  // none assigned yet
#define PART_DEV_NAND 1u
#define PART_DEV_NOR 2u      // never assigned in this build
#define PART_DEV_SM 3u       // sector media (SD/MMC/eMMC)
#define PART_DEV_ONENAND 4u
#define PART_DEV_SNOR 5u

// Names printed in every message about a partition, indexed by id 0..20.
extern const char* const g_part_str[PART_NAME_NUM];

// Fills out[0..PART_IMAGE_NUM-1] with the compiled-in partition sizes.
void get_part_size(uint32_t* out);

// Device code of ids 0..19; zero at load, filled once by set_part_dev.
extern uint32_t g_part_dev[PART_NUM];

// Gives every still unassigned id the device that the boot medium names.
// A mask that names no device (serial PROM, or no medium) assigns nothing.
void set_part_dev();

// Device code of id 0..19; PART_DEV_DEFAULT for any other id.
uint32_t get_part_dev(uint32_t id);
