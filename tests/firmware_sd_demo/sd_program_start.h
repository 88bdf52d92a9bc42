// The start of the SD test programs: clocks and console as the programmer
// brings them up, the program's first line, the partition-to-device map,
// then the card of slot 3 through the sector-media layer. Returns what
// sm_dev_init_flprog returned.
#pragma once

#include "firmware/hal/util.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"
#include "firmware/sdmmc/sm.h"

inline int sd_program_start(const char* banner)
{
    rct_boot_from();
    clock_source_select(0);
    rct_set_sd_pll(48000000u);
    enable_fio_dma();
    rct_reset_fio();
    fio_exit_random_mode();
    uart_init();
    uart_putstr(banner);
    set_part_dev();
    return sm_dev_init_flprog(3);
}
