// Console input: single bytes, blocks, lines with and without echo, and the
// wait for a line end or escape. Polled like the output; the time-outs
// count timer ticks.
#include "firmware/arch/io.h"
#include "firmware/peripherals/timer.h"
#include "firmware/peripherals/uart.h"

#define UART_CHAR_BS 0x08
#define UART_CHAR_LF 0x0a
#define UART_CHAR_CR 0x0d
#define UART_CHAR_ESC 0x1b

// Timer 1 ticks every 100 ms: a time-out in seconds is ten ticks a second.
#define UART_TICKS_PER_SECOND 10u

int uart_poll()
{
    return (readl(UART0_BASE + UART_LSR_OFFSET) & UART_LSR_DR) != 0 ? 1 : 0;
}

int uart_read()
{
    if (!uart_poll())
        return -1;
    return static_cast<int>(readl(UART0_BASE + UART_RBR_OFFSET) & 0xffu);
}

void uart_getchar(char* c)
{
    while (!uart_poll()) {
    }
    *c = static_cast<char>(readl(UART0_BASE + UART_RBR_OFFSET) & 0xffu);
}

void uart_flush_input()
{
    while (uart_poll())
        (void)readl(UART0_BASE + UART_RBR_OFFSET);
}

// Waits for a received byte: true when one is waiting, false once timer 1
// has counted past the time-out (timeout > 0 only; otherwise no limit).
// The limit is taken in 64 bits so that a large time-out cannot wrap to a
// short one.
static bool uart_wait_input(int timeout)
{
    while (!uart_poll()) {
        if (timeout > 0 &&
            static_cast<uint64_t>(timer_get_count(1)) > UART_TICKS_PER_SECOND * static_cast<uint64_t>(timeout))
            return false;
    }
    return true;
}

int uart_getblock(char* buf, int n, int timeout)
{
    timer_reset_count(1);
    if (n <= 0)
        return 0;
    for (int i = 0; i < n; i++) {
        if (!uart_wait_input(timeout))
            return i;
        const int c = uart_read();
        if (c < 0)
            return c;
        buf[i] = static_cast<char>(c);
    }
    return n;
}

int uart_getcmd(char* buf, int n, int timeout)
{
    timer_reset_count(1);
    if (n <= 1)
        return 0;
    int count = 0;
    for (;;) {
        if (!uart_wait_input(timeout)) {
            buf[count] = '\0';
            return count;
        }
        const int c = uart_read();
        if (c < 0) {
            buf[count] = '\0';
            uart_putchar(UART_CHAR_LF);
            return c;
        }
        if (c == UART_CHAR_CR || c == UART_CHAR_LF) {
            buf[count] = '\0';
            uart_putstr("\r\n");
            return count;
        }
        if (c == UART_CHAR_BS) {
            // Rub the character out on the terminal too.
            if (count > 0) {
                uart_putstr("\b \b");
                count--;
            }
        } else {
            buf[count] = static_cast<char>(c);
            count++;
            uart_putchar(static_cast<char>(c));
        }
        if (count == n - 1) {
            buf[count] = '\0';
            return count;
        }
    }
}

int uart_getstr(char* buf, int n, int timeout)
{
    timer_reset_count(1);
    if (n <= 1)
        return 0;
    int count = 0;
    for (;;) {
        if (!uart_wait_input(timeout)) {
            buf[count] = '\0';
            return count;
        }
        const int c = uart_read();
        if (c < 0) {
            buf[count] = '\0';
            return c;
        }
        if (c == UART_CHAR_CR || c == UART_CHAR_LF) {
            // Line ends left over from an earlier line come first: skip them.
            if (count == 0)
                continue;
            buf[count] = '\0';
            return count;
        }
        buf[count] = static_cast<char>(c);
        count++;
        if (count == n - 1) {
            buf[count] = '\0';
            return count;
        }
    }
}

int uart_wait_escape(uint32_t limit)
{
    timer_reset_count(2);
    timer_enable(2);
    for (;;) {
        if (timer_get_count(2) >= limit) {
            timer_disable(2);
            return 0;
        }
        if (uart_poll()) {
            const int c = uart_read();
            if (c == UART_CHAR_LF || c == UART_CHAR_CR || c == UART_CHAR_ESC) {
                timer_disable(2);
                return 1;
            }
        }
    }
}
