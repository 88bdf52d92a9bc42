// The main programming pass: bring-up, the embedded images in partition
// order, the report.
#include <string.h>

#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/main_flow.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/partition.h"

#define FLASHKILN_LOGO                                                                                                 \
    "\r\n"                                                                                                             \
    "------------------------------------------------------\r\n"                                                       \
    "In-memory Firmware Flash Programming Utility\r\n"                                                                 \
    "------------------------------------------------------\r\n"

#define BST_SINGLE_MAX 2048u

// Mask bits on which the bst goes to a flash (raw kinds, serial PROM and the
// first sector-media bit); other sector-media boots keep their boot-strap.
#define BST_PROG_MASK 0x10307u

enum flprog_slot { SLOT_ABSENT, SLOT_OUT_OF_BOUNDS, SLOT_PRESENT };

void flprog_console_init()
{
    clock_source_select(0);
    rct_set_sd_pll(48000000u);
    enable_fio_dma();
    rct_reset_fio();
    fio_exit_random_mode();
    uart_init();
    uart_putstr("\x1b[4l\r\n");
    uart_putstr(FLASHKILN_LOGO);
}

int flprog_mask_names_device(uint32_t mask)
{
    return (mask & (BOOT_FROM_NAND | BOOT_FROM_NAND2 | BOOT_FROM_SM_MASK | BOOT_FROM_ONENAND | BOOT_FROM_SNOR)) != 0;
}

int32_t flprog_embedded_len(uint32_t begin, uint32_t end)
{
    return static_cast<int32_t>(end - begin);
}

// Slot id of the linked image table. An image must hold at least its header
// and lie inside the image area: nothing past the loaded program is ever
// read, and the boot-strap's in-place header change never reaches the
// running program's own bytes.
static flprog_slot flprog_slot_image(uint32_t id, uint8_t** image, uint32_t* len)
{
    const uint32_t begin = __END_FIRMWARE_IMAGE__.begin[id];
    const uint32_t end = __END_FIRMWARE_IMAGE__.end[id];
    const int32_t n = flprog_embedded_len(begin, end);
    if (id == PART_ID_PTB || n <= 0)
        return SLOT_ABSENT;
    *len = static_cast<uint32_t>(n);
    // A begin beyond its end can still give a positive length by wrapping.
    if (*len < FW_IMAGE_HEADER_SIZE || begin < FW_IMAGES_OFFSET || begin > end || end > FW_IMAGE_AREA_SIZE)
        return SLOT_OUT_OF_BOUNDS;
    *image = static_cast<uint8_t*>(dram_ptr(firmware_start + begin));
    return SLOT_PRESENT;
}

static void flprog_print_found(uint32_t id)
{
    if (id != PART_ID_BST)
        uart_putstr("\r\n");
    uart_putstr(g_part_str[id]);
    uart_putstr(" code found in firmware!\r\n");
}

static void flprog_print_out_of_bounds()
{
    uart_putstr("image lies outside the image area or is shorter than its header\r\n");
}

int flprog_check_img_len(const uint8_t* image, uint32_t embedded_len)
{
    if (fw_header_word(image, FW_HDR_IMG_LEN) <= embedded_len - FW_IMAGE_HEADER_SIZE)
        return FLPROG_OK;
    uart_putstr("img_len reaches beyond the embedded image\r\n");
    return FLPROG_ERR_LENGTH;
}

void flprog_no_device()
{
    uart_putstr("\r\nThe boot medium names no flash device: nothing is programmed!\r\n");
    prog_result_t* result = prog_result();
    memset(result, 0, sizeof *result);
    result->magic = FLPROG_RESULT_NO_DEVICE_MAGIC;
    for (uint32_t id = 0; id < PART_IMAGE_NUM; id++) {
        uint8_t* image = nullptr;
        uint32_t len = 0;
        if (flprog_slot_image(id, &image, &len) != SLOT_ABSENT)
            result->part_result[id] = flprog_result_word(len, FLPROG_ERR_MAGIC);
    }
    flprog_print_report(result, PART_ID_ADC);
    uart_putstr("\r\n\t- Program Terminated -\r\n");
}

void flprog_clear_records()
{
    prog_result_t* result = prog_result();
    memset(result, 0, sizeof *result);
    memset(&fw_prog_log, 0, sizeof fw_prog_log);
    result->magic = FLPROG_RESULT_MAGIC;
}

// A multi-variant boot-strap: variant 0 (the first part of the payload)
// takes the header's place when its CRC-32 and length words are set.
// Returns -2 when the resulting img_len does not fit the embedded image.
static int flprog_reduce_bst(uint8_t* image, uint32_t embedded_len)
{
    const uint32_t variant_crc = fw_header_word(image, FW_HDR_BST_VARIANT0_CRC);
    const uint32_t variant_len = fw_header_word(image, FW_HDR_BST_VARIANT0_LEN);
    if (variant_crc != 0 && variant_len != 0) {
        fw_header_set_word(image, FW_HDR_CRC32, variant_crc);
        fw_header_set_word(image, FW_HDR_IMG_LEN, variant_len);
    }
    const int r = flprog_check_img_len(image, embedded_len);
    if (r < 0)
        return r;

    const uint32_t img_len = fw_header_word(image, FW_HDR_IMG_LEN);
    const uint32_t c = crc32(image + FW_IMAGE_HEADER_SIZE, img_len);
    uart_putstr("choose target bst image ");
    uart_putdec(0);
    uart_putstr(" in ");
    uart_putdec(fw_header_word(image, FW_HDR_BST_VARIANTS));
    uart_putstr("\r\n\tcrc32:\t\t0x");
    uart_puthex(c);
    uart_putstr("\r\n\timg_len:\t");
    uart_putdec(img_len);
    uart_putstr("\r\n");
    return FLPROG_OK;
}

static int flprog_program_bst(uint32_t mask, uint8_t* image, uint32_t len)
{
    if (mask & BST_PROG_MASK) {
        output_header(image);
        int r = flprog_check_img_len(image, len);
        if (r == 0 && fw_header_word(image, FW_HDR_IMG_LEN) > BST_SINGLE_MAX)
            r = flprog_reduce_bst(image, len);
        if (r == 0)
            r = flprog_prog(PART_ID_BST, image);
        return r;
    }
    if (mask & BOOT_FROM_SM_MASK)
        return FLPROG_OK;  // the card's boot area keeps its boot-strap
    return FLPROG_ERR_MAGIC;
}

void flprog_program_embedded(uint32_t mask)
{
    prog_result_t* result = prog_result();
    for (uint32_t id = 0; id < PART_IMAGE_NUM; id++) {
        uint8_t* image = nullptr;
        uint32_t len = 0;
        const flprog_slot slot = flprog_slot_image(id, &image, &len);
        if (slot == SLOT_ABSENT)
            continue;

        flprog_print_found(id);
        int r;
        if (slot == SLOT_OUT_OF_BOUNDS) {
            flprog_print_out_of_bounds();
            r = FLPROG_ERR_LENGTH;
        } else if (id == PART_ID_BST) {
            r = flprog_program_bst(mask, image, len);
        } else {
            output_header(image);
            r = flprog_check_img_len(image, len);
            if (r == 0)
                r = flprog_prog(static_cast<int>(id), image);
        }
        result->part_result[id] = flprog_result_word(len, r);
        if (r == FLPROG_ERR_PROG_IMG)
            result->prog_fail_mask |= 1u << id;
        output_failure(r);
    }
}

void flprog_print_report(const prog_result_t* result, uint32_t last_id)
{
    uart_putstr("\r\n------ Report ------\r\n");
    for (uint32_t id = 0; id <= last_id; id++) {
        if (id != PART_ID_PTB)
            output_report(g_part_str[id], result->part_result[id]);
    }
}

void flprog_print_media_line()
{
    for (uint32_t id = PART_ID_RAW; id <= PART_ID_CAL; id++) {
        if (fw_prog_log.entry[id].status < 0) {
            uart_putstr("\r\n");
            uart_putstr(g_part_str[id]);
            uart_putstr(":\tfailed!!\n");
            return;
        }
    }
}
