// The image header check: magic, version and date, then the payload's CRC-32.
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"

// Reads and writes 32-bit header words byte by byte, lowest byte first, so neither the buffer's
// alignment nor the CPU's byte order matters. The image check reads its fields through the same
// helper, runs from the cheap tests to the CRC and returns the code of the first one that fails.
uint32_t fw_header_word(const uint8_t* p, uint32_t offset)
{
    p += offset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// 0x12345678 is stored as 78 56 34 12, which fw_header_word reads back unchanged.
void fw_header_set_word(uint8_t* p, uint32_t offset, uint32_t v)
{
    p += offset;
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

int flprog_validate_image(const uint8_t* header)
{
    if (fw_header_word(header, FW_HDR_MAGIC) != FLPROG_IMAGE_MAGIC) {
        uart_putstr("wrong magic!\r\n");
        return FLPROG_ERR_MAGIC;
    }
    if (fw_header_word(header, FW_HDR_VER_NUM) == 0) {
        uart_putstr("invalid version!\r\n");
        return FLPROG_ERR_VER_NUM;
    }
    if (fw_header_word(header, FW_HDR_VER_DATE) == 0) {
        uart_putstr("invalid date!\r\n");
        return FLPROG_ERR_VER_DATE;
    }

    uart_putstr("verifying image crc ... ");
    const uint32_t expected = fw_header_word(header, FW_HDR_CRC32);
    // The length comes from the header itself, so that many bytes must be readable behind it.
    const uint32_t c = crc32(header + FW_IMAGE_HEADER_SIZE, fw_header_word(header, FW_HDR_IMG_LEN));
    if (c == expected) {
        uart_putstr("done\r\n");
        return FLPROG_OK;
    }
    uart_putstr("0x");
    uart_puthex(c);
    uart_putstr(" != 0x");
    uart_puthex(expected);
    uart_putstr(" failed!\r\n");
    return FLPROG_ERR_CRC;
}
