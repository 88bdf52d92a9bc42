// The programmer's single job. Only main lives here: the firmware library
// is an archive, and programs with a main of their own (the demo, the
// tests) must never pull this object in.
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/spi.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/main_flow.h"
#include "firmware/programmer/partition.h"
#include "firmware/sdmmc/sm.h"

int main()
{
    // One reading of the straps serves the whole run.
    const uint32_t mask = rct_boot_from();
    flprog_console_init();
    set_part_dev();
    if (!flprog_mask_names_device(mask)) {
        flprog_no_device();
        return 0;
    }

    if (mask & BOOT_FROM_SPI_PROM)
        spi_init(mask);
    sm_dev_init_flprog(FLASHKILN_SM_TYPE);
    nand_dev_init();

    if (hook_pre_flashkiln) {
        uart_putstr("\r\nhook_pre_flashkiln\r\n");
        hook_pre_flashkiln(FLPROG_COMMAND_ADDR);
    }

    flprog_clear_records();
    flprog_program_embedded(mask);
    flprog_print_report(prog_result(), PART_ID_CAL);

    if (hook_post_flashkiln) {
        uart_putstr("\r\nhook_post_flashkiln\r\n");
        hook_post_flashkiln(FLPROG_COMMAND_ADDR);
    }

    flprog_print_media_line();
    uart_putstr("\r\n\t- Program Terminated -\r\n");
    return 0;
}
