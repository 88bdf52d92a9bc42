// A small firmware program for the runners' tests of the SPI master and the
// console input, not part of the programmer. It reads a command line, a
// plain line and a block from the console, sends the line through a
// loop-back plug on chip select 0, reads, programs and reads back a serial
// flash on chip select 2 in full duplex, transmit-only, receive-only (chip
// select held on its pin) and Microwire transfers, and prints everything it
// got, so that its native run and its emulated run can be compared byte for
// byte. The board it expects: a loop-back plug on chip select 0 and a
// serial flash on chip select 2; console input of a command line, a plain
// line and eight bytes.
#include <stdint.h>

#include "firmware/peripherals/spi.h"
#include "firmware/peripherals/uart.h"
#include "firmware/src/bld/gpio.h"

namespace {

const uint8_t DEMO_LOOP_CS = 0;
const uint8_t DEMO_FLASH_CS = 2;
const uint32_t DEMO_FLASH_PIN = 48;

// A result that may be negative, in decimal with its sign.
void put_result_line(const char* label, int v)
{
    uart_putstr(label);
    if (v < 0) {
        uart_putstr("-");
        uart_putdec(static_cast<uint32_t>(-static_cast<int64_t>(v)));
    } else {
        uart_putdec(static_cast<uint32_t>(v));
    }
    uart_putstr("\r\n");
}

// "label result: f0 f1 ...\r\n" with each frame as two or four digits.
void put_frames(const char* label, int result, const uint16_t* frames, uint32_t n)
{
    uart_putstr(label);
    uart_putstr(result == 0 ? " ok:" : " failed:");
    for (uint32_t i = 0; i < n; i++) {
        uart_putstr(" ");
        if (frames[i] > 0xffu)
            uart_putbyte(frames[i] >> 8);
        uart_putbyte(frames[i]);
    }
    uart_putstr("\r\n");
}

char demo_line[32];
uint16_t demo_tx[40];
uint16_t demo_rx[40];

void demo_console_input()
{
    uart_putstr("command> ");
    const int n = uart_getcmd(demo_line, sizeof demo_line, 0);
    put_result_line("getcmd ", n);
    uart_putstr("line [");
    uart_putstr(demo_line);
    uart_putstr("]\r\n");

    char word[8];
    const int m = uart_getstr(word, sizeof word, 0);
    put_result_line("getstr ", m);
    uart_putstr("word [");
    uart_putstr(word);
    uart_putstr("]\r\n");

    char block[8];
    const int b = uart_getblock(block, sizeof block, 0);
    put_result_line("getblock ", b);
    uart_putstr("block");
    for (int i = 0; i < b; i++) {
        uart_putstr(" ");
        uart_putbyte(static_cast<uint8_t>(block[i]));
    }
    uart_putstr("\r\n");
    put_result_line("poll ", uart_poll());
    put_result_line("read ", uart_read());
    put_result_line("wait_escape ", uart_wait_escape(0));
}

void demo_loopback()
{
    spi_master_config(0, DEMO_LOOP_CS, 1, 0x07, 1000000);
    uint32_t n = 0;
    while (demo_line[n] != '\0' && n < sizeof demo_tx / sizeof demo_tx[0]) {
        demo_tx[n] = static_cast<uint8_t>(demo_line[n]);
        n++;
    }
    const int r = spi_master_write_read(0, DEMO_LOOP_CS, demo_tx, demo_rx, static_cast<uint16_t>(n),
                                        static_cast<uint16_t>(n + 2));
    put_frames("loopback", r, demo_rx, n + 2);
}

void demo_flash()
{
    // 16-bit frames: read command and address 0x000020, then 18 frames of data.
    spi_master_config(0, DEMO_FLASH_CS, 0, 0x0f, 2000000);
    demo_tx[0] = 0x0300;
    demo_tx[1] = 0x0020;
    int r = spi_master_write_read(0, DEMO_FLASH_CS, demo_tx, demo_rx, 2, 20);
    put_frames("flash read", r, demo_rx + 2, 18);

    // Program the command line at 0x000100 with 8-bit frames.
    spi_master_config(0, DEMO_FLASH_CS, 3, 0x07, 4000000);
    uint16_t n = 0;
    demo_tx[n++] = 0x02;
    demo_tx[n++] = 0x00;
    demo_tx[n++] = 0x01;
    demo_tx[n++] = 0x00;
    for (uint32_t i = 0; demo_line[i] != '\0' && n < 36; i++)
        demo_tx[n++] = static_cast<uint8_t>(demo_line[i]);
    r = spi_master_write(0, DEMO_FLASH_CS, demo_tx, n);
    put_result_line("flash program ", r);

    // Read it back: command in one transfer, data in a receive-only one,
    // with the chip select held low on its pin in between.
    gpio_config_sw_out(DEMO_FLASH_PIN);
    gpio_clr(DEMO_FLASH_PIN);
    const uint16_t cmd[4] = {0x03, 0x00, 0x01, 0x00};
    r = spi_master_write(0, DEMO_FLASH_CS, cmd, 4);
    const uint16_t len = static_cast<uint16_t>(n - 4 + 2);
    const int r2 = spi_master_read(0, DEMO_FLASH_CS, demo_rx, len);
    gpio_set(DEMO_FLASH_PIN);
    put_frames("flash read back", r | r2, demo_rx, len);

    // Microwire: sequential from 0x10, then one control word per frame.
    spi_master_config(0, DEMO_FLASH_CS, 6, 0x77, 1000000);
    demo_rx[0] = 0x80 | 0x10;
    r = spi_master_read(0, DEMO_FLASH_CS, demo_rx, 6);
    put_frames("microwire sequential", r, demo_rx, 6);
    spi_master_config(0, DEMO_FLASH_CS, 5, 0x77, 1000000);
    for (uint16_t i = 0; i < 18; i++)
        demo_rx[i] = static_cast<uint16_t>(0x80 | ((i * 5) & 0x3f));
    r = spi_master_read(0, DEMO_FLASH_CS, demo_rx, 18);
    put_frames("microwire", r, demo_rx, 18);

    // Refused: full duplex on a Microwire row, a chip select past the table.
    put_result_line("microwire duplex ", spi_master_write_read(0, DEMO_FLASH_CS, demo_tx, demo_rx, 1, 1));
    put_result_line("cs 8 ", spi_master_write(0, 8, demo_tx, 1));
}

}  // namespace

int main()
{
    uart_init();
    uart_putstr("flashkiln spi demo\r\n");
    spi_init(0);
    demo_console_input();
    demo_loopback();
    demo_flash();
    uart_putstr("end of spi demo\r\n");
    return 0;
}
