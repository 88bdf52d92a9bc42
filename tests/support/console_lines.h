// Labelled number lines on the console ("label 123\r\n", "label 0x0000007b\r\n"),
// for the small firmware test programs whose native and emulated consoles
// the runners compare.
#pragma once

#include <stdint.h>

#include "firmware/peripherals/uart.h"

inline void put_dec_line(const char* label, uint32_t v)
{
    uart_putstr(label);
    uart_putdec(v);
    uart_putstr("\r\n");
}

inline void put_hex_line(const char* label, uint32_t v)
{
    uart_putstr(label);
    uart_putstr("0x");
    uart_puthex(v);
    uart_putstr("\r\n");
}
