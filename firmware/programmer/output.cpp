// The console report helpers of the programming core and the texts of the
// result codes.
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"

// Turns image header words, result codes, status words and bad-block kinds into UART text, holding
// no state between calls. The position in this table is the magnitude of the result code, so -6
// gives "program image failed" and the order must follow the codes. The printing functions are
// independent of one another; only the failure printer reads the table.
const char* const FLPROG_ERR_STR[FLPROG_ERR_STR_NUM] = {
    "program ok",           "wrong magic number",   "invalid length", "invalid CRC32 code", "invalid version number",
    "invalid version date", "program image failed", "get ptb failed", "set ptb failed",
};

static void put_hex_field(const char* label, uint32_t v)
{
    uart_putstr(label);
    uart_puthex(v);
    uart_putstr("\r\n");
}

void output_header(const uint8_t* header)
{
    put_hex_field("\tcrc32:\t\t0x", fw_header_word(header, FW_HDR_CRC32));

    // Major number in the upper half, minor in the lower: 0x00010002 prints as 1.2.
    const uint32_t ver = fw_header_word(header, FW_HDR_VER_NUM);
    uart_putstr("\tver_num:\t");
    uart_putdec(ver >> 16);
    uart_putstr(".");
    uart_putdec(ver & 0xffffu);
    uart_putstr("\r\n");

    // Year in the upper 16 bits, then a byte each for month and day: 0x07DA0C1F prints as
    // 2010/12/31.
    const uint32_t date = fw_header_word(header, FW_HDR_VER_DATE);
    uart_putstr("\tver_date:\t");
    uart_putdec(date >> 16);
    uart_putstr("/");
    uart_putdec((date >> 8) & 0xffu);
    uart_putstr("/");
    uart_putdec(date & 0xffu);
    uart_putstr("\r\n");

    uart_putstr("\timg_len:\t");
    uart_putdec(fw_header_word(header, FW_HDR_IMG_LEN));
    uart_putstr("\r\n");

    put_hex_field("\tmem_addr:\t0x", fw_header_word(header, FW_HDR_MEM_ADDR));
    put_hex_field("\tflag:\t\t0x", fw_header_word(header, FW_HDR_FLAG));
    put_hex_field("\tmagic:\t\t0x", fw_header_word(header, FW_HDR_MAGIC));
}

// The sign is dropped before the lookup, so -7 and 7 print the same text, while -19 lies past the
// table and prints as "error code 19".
void output_failure(int code)
{
    if (code == 0) {
        uart_putstr("\r\n");
        uart_putstr(FLPROG_ERR_STR[0]);
        uart_putstr("\r\n");
        return;
    }
    // Negated in unsigned arithmetic, so that no code overflows.
    const uint32_t index = code < 0 ? 0u - static_cast<uint32_t>(code) : static_cast<uint32_t>(code);
    uart_putstr("\r\nfailed: (");
    if (index < FLPROG_ERR_STR_NUM) {
        uart_putstr(FLPROG_ERR_STR[index]);
    } else {
        // Codes of the table, meta and log operations have no text.
        uart_putstr("error code ");
        uart_putdec(index);
    }
    uart_putstr(")!\r\n");
}

// The low 24 bits decide whether a line appears, the top byte which result: 0x00000001 prints
// success, 0x01000001 prints FAILED, and 0x01000000 prints nothing.
void output_report(const char* name, uint32_t word)
{
    if ((word & 0x00ffffffu) == 0)
        return;
    uart_putstr(name);
    uart_putstr(":\t");
    uart_putstr((word >> 24) != 0 ? "*** FAILED! ***\r\n" : "success\r\n");
}

// Bit 0 is tested first, so a kind of 3 is reported as an initial bad block.
void output_bad_block(uint32_t block, int kind)
{
    if (kind & 1)
        uart_putstr("initial bad block. <block ");
    else if (kind & 2)
        uart_putstr("late developed bad block. <block ");
    else
        uart_putstr("other bad block. <block ");
    uart_putdec(block);
    uart_putstr(">\r\nTry next block...\r\n");
}

int output_progress(int percent, int)
{
    // The line ends in a carriage return alone, so the next report overwrites it on a terminal.
    uart_putstr("progress: ");
    uart_putdec(static_cast<uint32_t>(percent));
    uart_putstr("%\r");
    return 0;
}
