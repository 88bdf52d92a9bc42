// The console: the first UART, polled, one byte at a time. Every message of
// the programmer goes through these operations.
#pragma once

#include <stdint.h>

// Console UART (16550-compatible, registers on 32-bit strides).
#define UART0_BASE 0x70005000u
#define UART_RBR_OFFSET 0x00u  // receive buffer (read) / transmit holding (write)
#define UART_THR_OFFSET 0x00u
#define UART_DLL_OFFSET 0x00u  // divisor latch low while LCR bit 7 is set
#define UART_DLH_OFFSET 0x04u  // divisor latch high while LCR bit 7 is set
#define UART_LCR_OFFSET 0x0cu
#define UART_LSR_OFFSET 0x14u

#define UART_LCR_DLAB 0x80u  // opens the divisor latch
#define UART_LCR_8N1 0x03u   // 8 data bits, no parity, 1 stop bit
#define UART_LSR_DR 0x01u    // a received byte is waiting
#define UART_LSR_TEMT 0x40u  // holding and shift register empty

#define UART_BAUD_RATE 115200u

// The baud-rate divisor for 115200 baud from a UART clock of uart_hz: the
// nearest integer of uart_hz / (16 x 115200), halves rounded up, at least 1.
uint32_t uart_divisor(uint32_t uart_hz);

// Sets the UART clock (24 MHz) and programs 115200 baud, 8N1. Called once,
// before the first message.
void uart_init();

// Writes one byte, after the previous one has left the transmitter.
void uart_putchar(char c);

// Writes a NUL-terminated string; returns the number of bytes written
// (0 for a null pointer or an empty string).
int uart_putstr(const char* s);

// Eight lower-case hexadecimal digits, leading zeros, no prefix.
void uart_puthex(uint32_t v);

// The low 8 bits of v as two lower-case hexadecimal digits.
void uart_putbyte(uint32_t v);

// Decimal without sign or leading zeros; a value above 1000000000 prints "?".
void uart_putdec(uint32_t v);

// Console input on the same UART (uart_input.cpp). Time-outs count the
// tick counters of timers 1 and 2, which advance only while their
// interrupts are served; nothing in the programmer serves them.

// Waits for a byte and stores it through c.
void uart_getchar(char* c);
// 1 when a received byte is waiting, else 0.
int uart_poll();
// The waiting byte, or -1 when none is waiting; never waits.
int uart_read();
// Reads and drops received bytes until none is waiting.
void uart_flush_input();
// Reads n bytes into buf; returns n, the count so far once timer 1 has
// counted more than 10 x timeout ticks (timeout > 0; 0 or less waits for
// ever), or a negative value from a read that found no byte.
int uart_getblock(char* buf, int n, int timeout);
// Reads a line with echo and backspace editing into buf (n bytes, at most
// n - 1 characters and a NUL). Returns the characters stored or a negative
// read result; n < 2 returns 0 without reading.
int uart_getcmd(char* buf, int n, int timeout);
// As uart_getcmd without echo: backspace is a character, and line ends
// before the first character are skipped.
int uart_getstr(char* buf, int n, int timeout);
// Waits for a line feed, carriage return or escape: 1, or 0 once timer 2
// has counted limit ticks (limit 0 returns 0 at once).
int uart_wait_escape(uint32_t limit);
