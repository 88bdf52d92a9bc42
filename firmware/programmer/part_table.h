// The partition table kept at the start of partition 1, the programming log
// kept in memory (and, on request, in flash behind the meta record), and the
// usable-block test of their readers and writers.
#pragma once

#include <stdint.h>

#include "firmware/programmer/flprog.h"
#include "firmware/programmer/partition.h"

#define PART_TABLE_SIZE 4096u
#define PART_META_SIZE 2048u
#define FW_PROG_LOG_SIZE 2048u

// Byte offsets of the three records within the block of partition 1 that
// holds them; the page numbers follow from the page size.
#define PART_TABLE_OFFSET 0u
#define PART_META_OFFSET 4096u
#define FW_PROG_LOG_OFFSET 6144u

#define FLPROG_CMDLINE_SIZE 1024u

// The first six words of an image header, plus the entry's own magic.
struct part_entry {
    uint32_t crc32;
    uint32_t ver_num;
    uint32_t ver_date;
    uint32_t img_len;
    uint32_t mem_addr;
    uint32_t flag;
    uint32_t magic;  // FLPROG_PTB_MAGIC, else the entry is invalid
};
static_assert(sizeof(part_entry) == 28, "partition table entry is 28 bytes");

// Device-information area. Byte fields only: its magic is unaligned.
struct dev_info {
    uint8_t sn[32];                        // serial number text; kept
    uint8_t usbdl_mode;                    // kept
    uint8_t auto_boot;                     // 1 whenever the command line is set
    uint8_t cmdline[FLPROG_CMDLINE_SIZE];  // NUL-terminated
    uint8_t settings[232];                 // network settings of the firmware; kept
    uint8_t magic[4];                      // FLPROG_PTB_MAGIC, little-endian
    uint8_t reserved[6];
};
static_assert(sizeof(dev_info) == 1300, "device area is 1300 bytes");

struct part_table {
    part_entry entry[PART_IMAGE_NUM];  // one per partition id 0..14
    uint8_t reserved0[476];
    dev_info dev;  // at 0x380
    uint8_t reserved1[1900];
};
static_assert(sizeof(part_table) == PART_TABLE_SIZE, "partition table is 4 KB");

struct prog_log_entry {
    uint32_t last_prog;     // 1 once programming of the partition started
    int32_t status;         // 0 or a negative result code
    uint32_t failed_count;  // failed attempts since the last success
    uint8_t name[8];        // g_part_str text, zero padded, no terminator
};
static_assert(sizeof(prog_log_entry) == 20, "log entry is 20 bytes");

struct fw_prog_log_t {
    uint32_t pba_prog_flag;
    uint8_t last_fw_programmed[128];
    uint8_t last_fw_message[128];
    prog_log_entry entry[PART_NUM];  // at 0x104, one per partition id 0..19
    uint8_t reserved[1388];
};
static_assert(sizeof(fw_prog_log_t) == FW_PROG_LOG_SIZE, "log is 2 KB");

// The programming log of this run: zero at load, zeroed again by the main
// flow before the first image.
extern fw_prog_log_t fw_prog_log;

// 0 or more with the table read; -7 with table filled with 0xff.
int flprog_get_part_table(uint8_t* table);
// Repairs the table in place, writes it and then the meta record: -8 when
// the table write fails, else the meta writer's result (0 or -19).
int flprog_set_part_table(uint8_t* table);
// auto_boot = 1 and the default command line in the table's device area.
void flprog_get_dev_param(uint8_t* table);
// Stores fw_prog_log behind the meta record (NAND only): 0 or -21.
int flprog_set_fw_prog_log();
// 0 or more with log read; -22 with log zeroed.
int flprog_get_fw_prog_log(uint8_t* log);

// The medium that holds the records, from the boot-media mask read afresh:
// any sector-media bit, else the NAND bit, else none.
#define FLPROG_MEDIUM_NONE 0
#define FLPROG_MEDIUM_NAND 1
#define FLPROG_MEDIUM_SM 2
int flprog_record_medium();

// Nonzero once the sector-media card has been set up far enough to be read.
int flprog_sm_card_ready();

// Reads len bytes from byte offset of the first block of partition 1 that is
// usable and reads back without error, one page at a time with the ECC check,
// staged in page_data. 0, or -1 when no block reads.
int flprog_read_ptb_record(uint32_t offset, uint32_t len, uint8_t* out);

// Usable-block test of the records' readers and writers: only a block the
// bad block table holds as good, or without a table one whose four marker
// pages are all unmarked.
int flprog_block_usable(uint32_t block);
// First usable block of partition 1, or -1 when there is none.
int32_t flprog_first_ptb_block();
