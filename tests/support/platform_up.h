// What the main flow does before it brings up the NAND: flash I/O DMA on and
// out of reset, random mode left, console, partition-to-device map. For
// tests that run the firmware's start-up steps against an attached board.
#pragma once

#include "firmware/hal/util.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"

inline void platform_up()
{
    enable_fio_dma();
    rct_reset_fio();
    fio_exit_random_mode();
    uart_init();
    set_part_dev();
}
