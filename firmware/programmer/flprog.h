// The programming core's common vocabulary: result codes and their texts,
// the image header every embedded image starts with, its validation, the
// CRC-32, the console report helpers and the per-partition programming road.
#pragma once

#include <stdint.h>

// Result codes. Every operation of the programming core returns 0 or one of
// the negative codes; FLPROG_ERR_STR has texts for |code| 0..8 only.
#define FLPROG_OK 0
#define FLPROG_ERR_MAGIC (-1)
#define FLPROG_ERR_LENGTH (-2)
#define FLPROG_ERR_CRC (-3)
#define FLPROG_ERR_VER_NUM (-4)
#define FLPROG_ERR_VER_DATE (-5)
#define FLPROG_ERR_PROG_IMG (-6)
#define FLPROG_ERR_PTB_GET (-7)
#define FLPROG_ERR_PTB_SET (-8)
#define FLPROG_ERR_META_SET (-19)
#define FLPROG_ERR_META_GET (-20)
#define FLPROG_ERR_LOG_SET (-21)
#define FLPROG_ERR_LOG_GET (-22)
#define FLPROG_ERR_NO_RAW (-23)
#define FLPROG_ERR_NO_PRF (-25)
#define FLPROG_ERR_NO_CAL (-26)
// Only ever in bits 24-31 of a media partition's result word.
#define FLPROG_ERR_MEDIA_SPACE 11

#define FLPROG_ERR_STR_NUM 9
extern const char* const FLPROG_ERR_STR[FLPROG_ERR_STR_NUM];

// Magic numbers of the image header, the partition table entries and the
// meta record / image table.
#define FLPROG_IMAGE_MAGIC 0xa324eb90u
#define FLPROG_PTB_MAGIC 0x8732dfe6u
#define FLPROG_META_MAGIC 0x33219fbdu

// The 256-byte header in front of every embedded image. Its words are
// little-endian and read byte by byte (fw_header_word), so an image needs no
// particular alignment.
#define FW_IMAGE_HEADER_SIZE 256u
#define FW_HDR_CRC32 0x00u
#define FW_HDR_VER_NUM 0x04u
#define FW_HDR_VER_DATE 0x08u
#define FW_HDR_IMG_LEN 0x0cu
#define FW_HDR_MEM_ADDR 0x10u
#define FW_HDR_FLAG 0x14u
#define FW_HDR_MAGIC 0x18u
#define FW_HDR_BST_VARIANTS 0x1cu      // bst: number of variants in the payload
#define FW_HDR_BST_VARIANT0_CRC 0x20u  // bst: CRC-32 of variant 0
#define FW_HDR_BST_VARIANT0_LEN 0x24u  // bst: length of variant 0

#define FW_FLAG_HAS_OOB 0x08u        // payload carries spare bytes after every page
#define FW_FLAG_ERASE_ANDROID 0x10u  // erase add and adc after a good image

struct fw_image_header {
    uint32_t crc32;
    uint32_t ver_num;   // major in bits 16-31, minor in 0-15
    uint32_t ver_date;  // year in bits 16-31, month 8-15, day 0-7
    uint32_t img_len;   // payload bytes behind the header
    uint32_t mem_addr;
    uint32_t flag;
    uint32_t magic;
    uint32_t reserved[57];
};
static_assert(sizeof(fw_image_header) == FW_IMAGE_HEADER_SIZE, "image header is 256 bytes");

// Little-endian word of a byte buffer at any alignment.
uint32_t fw_header_word(const uint8_t* p, uint32_t offset);
void fw_header_set_word(uint8_t* p, uint32_t offset, uint32_t v);

// Magic, version, date, then the CRC-32 of img_len payload bytes: 0, -1, -4,
// -5 or -3. The caller makes sure the payload lies inside the loaded bytes.
int flprog_validate_image(const uint8_t* header);

// CRC-32 of IEEE 802.3 / zlib; 0 for an empty buffer.
uint32_t crc32(const void* buf, uint32_t len);

// Console report helpers.
void output_header(const uint8_t* header);
void output_failure(int code);
void output_report(const char* name, uint32_t word);
void output_bad_block(uint32_t block, int kind);
int output_progress(int percent, int second);

// Progress callback of the write loops: (percent 0..100, 0); may be null.
typedef int (*flprog_progress_fn)(int percent, int second);

// Programs the image at image (header and payload) into partition id.
// The whole image, img_len included, must lie in readable memory: the
// callers check img_len against the embedded length first.
int flprog_prog(int id, const uint8_t* image);
