// The embedded image table, the result record the host reads, and the two
// drivers of a programming pass: main and the blob-driven prog_firmware.
#pragma once

#include <stdint.h>

#define FW_IMAGE_SLOTS 32
#define FW_MP_PARAMS 10
#define FW_CMDLINE_SIZE 1024

// The image table. begin/end are offsets from the program's load address;
// a packer fills them in the program file, the firmware never writes them.
struct fw_image_table {
    uint32_t begin[FW_IMAGE_SLOTS];
    uint32_t end[FW_IMAGE_SLOTS];
    uint32_t magic;  // FLPROG_META_MAGIC
    uint32_t size[FW_IMAGE_SLOTS];
    uint32_t mp_zonet[FW_MP_PARAMS];
    uint32_t mp_rb_pzt[FW_MP_PARAMS];
    uint32_t mp_mrb_pz[FW_MP_PARAMS];
    uint32_t mp_trlb[FW_MP_PARAMS];
    char cmdline[FW_CMDLINE_SIZE];
    char model_name[4];  // empty in this build
};
static_assert(__builtin_offsetof(fw_image_table, magic) == 0x100, "magic at 0x100");
static_assert(__builtin_offsetof(fw_image_table, cmdline) == 0x224, "cmdline at 0x224");
static_assert(__builtin_offsetof(fw_image_table, model_name) == 0x624, "model_name at 0x624");

// The table object of the program (section .flashkiln_image_table). Not
// const, so that the compiler never folds its zero begin/end words.
extern fw_image_table __END_FIRMWARE_IMAGE__;

// The program's load address (0xc0100000), base of begin/end.
extern const uint32_t firmware_start;

// Default firmware command line of the image table and partition table.
#define FLPROG_DEFAULT_CMDLINE "emergency_type=lock_file memrunout_ctrl=pause osd=tv_full"

// The result record at 0xc1a00000, read by the host after the run.
#define FLPROG_RESULT_ADDR 0xc1a00000u
#define FLPROG_COMMAND_ADDR 0xc1a10000u
#define FLPROG_RESULT_MAGIC 0xb0329ac3u
// The record's magic when the boot medium named no device: nothing was
// brought up or programmed, which the host must not take for success.
#define FLPROG_RESULT_NO_DEVICE_MAGIC 0xb0329a00u

#define FLPROG_RESULT_NUM 20
struct prog_result_t {
    uint32_t magic;
    uint32_t prog_fail_mask;                  // bit i: partition i failed with -6
    uint32_t part_result[FLPROG_RESULT_NUM];  // length & 0xffffff | |code| << 24
};
static_assert(sizeof(prog_result_t) == 88, "result record is 88 bytes");

// The result record at its fixed DRAM place.
prog_result_t* prog_result();

// part_result word of one partition.
uint32_t flprog_result_word(uint32_t embedded_len, int code);

// Programs a blob that carries its own begin/end table at its start.
// 0 after a pass, or minus the number of refused table slots.
int prog_firmware(const uint8_t* fw, uint32_t size);
