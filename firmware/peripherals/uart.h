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

#define UART_LCR_DLAB 0x80u     // opens the divisor latch
#define UART_LCR_8N1 0x03u      // 8 data bits, no parity, 1 stop bit
#define UART_LSR_DR 0x01u       // a received byte is waiting
#define UART_LSR_TEMT 0x40u     // holding and shift register empty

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
