// Console output on the first UART: polled, one byte at a time, no
// buffering and no newline translation.
#include "firmware/peripherals/uart.h"

#include "firmware/arch/io.h"
#include "firmware/hal/util.h"

uint32_t uart_divisor(uint32_t uart_hz)
{
    // Nearest integer of f / (16 x 115200), a remainder of exactly one half
    // going up. q is tenths of the divisor; f / 184320 equals
    // (10 x f) / 1843200 without the 32-bit product, which would wrap for
    // clocks of 429496730 Hz and more.
    const uint32_t q = uart_hz / (16u * UART_BAUD_RATE / 10u);
    uint32_t divisor = q / 10u;
    if (q % 10u > 4u)
        divisor++;
    // A divisor of 0 stops a 16550's baud generator; the slowest rate is
    // the closest the UART can get to a clock that slow.
    if (divisor == 0)
        divisor = 1;
    return divisor;
}

void uart_init()
{
    rct_set_uart_pll();
    const uint32_t divisor = uart_divisor(get_uart_freq_hz());

    writeb(UART0_BASE + UART_LCR_OFFSET, UART_LCR_DLAB);
    writeb(UART0_BASE + UART_DLL_OFFSET, static_cast<uint8_t>(divisor & 0xffu));
    // The high byte is 0 for every clock below about 470 MHz, the 24 MHz
    // console clock included; a faster clock still gets its full divisor.
    writeb(UART0_BASE + UART_DLH_OFFSET, static_cast<uint8_t>((divisor >> 8) & 0xffu));
    writeb(UART0_BASE + UART_LCR_OFFSET, UART_LCR_8N1);
}

void uart_putchar(char c)
{
    // Wait until holding and shift register are both empty, so every byte
    // has left the line before the next one is handed over.
    while ((readl(UART0_BASE + UART_LSR_OFFSET) & UART_LSR_TEMT) == 0) {
    }
    writeb(UART0_BASE + UART_THR_OFFSET, static_cast<uint8_t>(c));
}

int uart_putstr(const char* s)
{
    if (!s)
        return 0;
    int n = 0;
    while (s[n] != '\0') {
        uart_putchar(s[n]);
        n++;
    }
    return n;
}

static void uart_putnibbles(uint32_t v, int digits)
{
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        const uint32_t nibble = (v >> shift) & 0xfu;
        uart_putchar(static_cast<char>(nibble < 10u ? '0' + nibble : 'a' + (nibble - 10u)));
    }
}

void uart_puthex(uint32_t v) { uart_putnibbles(v, 8); }

void uart_putbyte(uint32_t v) { uart_putnibbles(v & 0xffu, 2); }

void uart_putdec(uint32_t v)
{
    if (v > 1000000000u) {
        uart_putchar('?');
        return;
    }
    // Digits by repeated addition, which keeps the division routine out of
    // the console path. No sum can wrap: the value is at most 10^9, and
    // after each digit what remains is below the current power of ten.
    static const uint32_t powers[10] = {1000000000u, 100000000u, 10000000u, 1000000u, 100000u,
                                        10000u,      1000u,      100u,      10u,      1u};
    bool printed = false;
    for (int i = 0; i < 10; i++) {
        const uint32_t d = powers[i];
        uint32_t digit = 0;
        uint32_t sum = d;
        while (sum <= v) {
            digit++;
            sum += d;
        }
        v -= sum - d;
        if (digit != 0 || printed || d == 1u) {
            uart_putchar(static_cast<char>('0' + digit));
            printed = true;
        }
    }
}
