// Programming a complete firmware blob that carries its own begin/end table
// at its start. The whole table is checked before anything is written; the
// devices are expected to be up already.
#include <string.h>

#include "firmware/hal/util.h"
#include "firmware/nand/bbt.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/main_flow.h"
#include "firmware/programmer/partition.h"
#include "firmware/sdmmc/sm.h"

#define BLOB_END_TABLE 0x80u
#define BOOT_PARAM_BUF_SIZE 512u
#define BST_FLASH_MASK 0x307u

alignas(32) static uint8_t boot_param_buf[BOOT_PARAM_BUF_SIZE];

static uint32_t blob_begin(const uint8_t* fw, uint32_t id)
{
    return fw_header_word(fw, 4u * id);
}
static uint32_t blob_end(const uint8_t* fw, uint32_t id)
{
    return fw_header_word(fw, BLOB_END_TABLE + 4u * id);
}

// Every image slot must hold more than a header's worth of bytes that end
// inside the blob. A begin beyond its end is refused too: the difference
// wraps and would otherwise pass for a length.
static int blob_refused_slots(const uint8_t* fw, uint32_t size)
{
    int refused = 0;
    for (uint32_t id = 0; id < PART_IMAGE_NUM; id++) {
        if (id == PART_ID_PTB)
            continue;
        uart_putstr(g_part_str[id]);
        uart_putstr(" code found in firmware!\r\n");
        const uint32_t begin = blob_begin(fw, id);
        const uint32_t end = blob_end(fw, id);
        if (end - begin <= 255u || end > size || begin > end) {
            uart_putstr(g_part_str[id]);
            uart_putstr(" code is not correct!\r\n");
            refused++;
        }
    }
    return refused;
}

// The boot-strap: to a raw flash or the PROM route, or on a sector-media
// boot the boot-parameter record in its place.
static int blob_program_bst(uint32_t mask, const uint8_t* image, uint32_t len)
{
    if (mask & BST_FLASH_MASK) {
        output_header(image);
        const int r = flprog_check_img_len(image, len);
        return r < 0 ? r : flprog_prog(PART_ID_BST, image);
    }
    if (!(mask & BOOT_FROM_SM_MASK))
        return FLPROG_ERR_MAGIC;
    int r = create_parameter(PART_ID_BLD, boot_param_buf);
    if (r != 0)
        return r;
    uart_putstr("program sm boot parameters\r\n");
    // Only a card with a completed layout is written: the record names
    // bld's sectors, and on a card that never came up, or whose layout
    // failed (too small), sector 1 is no boot area of ours but whatever the
    // card holds there.
    r = sm_is_init() ? sm_write_sector(1, boot_param_buf, BOOT_PARAM_BUF_SIZE) : -1;
    uart_putstr(r == 0 ? "done\r\n" : "failed\r\n");
    // The layer's -1 would read "wrong magic number" in the report; a
    // failed write is reported as one, as for every image.
    return r < 0 ? FLPROG_ERR_PROG_IMG : r;
}

int prog_firmware(const uint8_t* fw, uint32_t size)
{
    const uint32_t mask = rct_boot_from();
    memset(boot_param_buf, 0, sizeof boot_param_buf);
    prog_result_t result;
    memset(&result, 0, sizeof result);
    result.magic = FLPROG_RESULT_MAGIC;
    uint32_t part_size[PART_IMAGE_NUM];
    get_part_size(part_size);

    uart_putstr("\x1b[4l");
    // The table must be readable before it can be checked.
    if (size < 2u * BLOB_END_TABLE)
        return -(PART_IMAGE_NUM - 1);
    const int refused = blob_refused_slots(fw, size);
    if (refused != 0)
        return -refused;

    nand_scan_bbt();

    const int32_t bst_len = flprog_embedded_len(blob_begin(fw, PART_ID_BST), blob_end(fw, PART_ID_BST));
    if (bst_len > 0) {
        const int r = blob_program_bst(mask, fw + blob_begin(fw, PART_ID_BST), static_cast<uint32_t>(bst_len));
        result.part_result[PART_ID_BST] = flprog_result_word(static_cast<uint32_t>(bst_len), r);
        output_failure(r);
    }

    for (uint32_t id = PART_ID_BLD; id < PART_IMAGE_NUM; id++) {
        const int32_t n = flprog_embedded_len(blob_begin(fw, id), blob_end(fw, id));
        if (n <= 0)
            continue;
        const uint32_t len = static_cast<uint32_t>(n);
        const uint8_t* image = fw + blob_begin(fw, id);
        int r;
        if (len > part_size[id]) {
            r = FLPROG_ERR_LENGTH;
        } else {
            output_header(image);
            r = flprog_check_img_len(image, len);
            if (r == 0)
                r = flprog_prog(static_cast<int>(id), image);
        }
        result.part_result[id] = flprog_result_word(len, r);
        output_failure(r);
    }

    flprog_print_report(&result, PART_ID_ADC);
    flprog_print_media_line();
    uart_putstr("\r\n\t- Program Terminated -\r\n");
    return 0;
}
