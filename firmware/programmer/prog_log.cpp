// The programming log: the run's record in memory, and its writer and reader
// in flash behind the meta record (NAND only).
#include <string.h>

#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/scratch.h"

fw_prog_log_t fw_prog_log;

int flprog_set_fw_prog_log()
{
    for (uint32_t i = 0; i < PART_NUM; i++) {
        uint8_t* name = fw_prog_log.entry[i].name;
        memset(name, 0, sizeof fw_prog_log.entry[i].name);
        memcpy(name, g_part_str[i], strlen(g_part_str[i]));
    }
    memset(page_data, 0, FLPROG_SCRATCH_SIZE);
    memcpy(page_data, &fw_prog_log, FW_PROG_LOG_SIZE);

    const uint32_t page_size = flnand.main_size;
    const int32_t block =
        flprog_record_medium() == FLPROG_MEDIUM_NAND && page_size != 0 ? flprog_first_ptb_block() : -1;
    if (block < 0) {
        uart_putstr("Set log failed.\r\n");
        return FLPROG_ERR_LOG_SET;
    }

    // The read-back compare decides; the program and read results add
    // nothing to it.
    const uint32_t first_page = FW_PROG_LOG_OFFSET / page_size;
    const uint32_t pages = FW_PROG_LOG_SIZE / page_size;
    nand_prog_pages(static_cast<uint32_t>(block), first_page, pages, page_data);
    memset(page_data, 0, FLPROG_SCRATCH_SIZE);
    nand_read_pages(static_cast<uint32_t>(block), first_page, pages, page_data, 1);
    if (memcmp(page_data, &fw_prog_log, FW_PROG_LOG_SIZE) != 0) {
        uart_putstr("Set log failed.\r\n");
        return FLPROG_ERR_LOG_SET;
    }
    return 0;
}

int flprog_get_fw_prog_log(uint8_t* log)
{
    if (flprog_record_medium() == FLPROG_MEDIUM_NAND &&
        flprog_read_ptb_record(FW_PROG_LOG_OFFSET, FW_PROG_LOG_SIZE, log) == 0)
        return 0;
    uart_putstr("Get log failed.\r\n");
    memset(log, 0, FW_PROG_LOG_SIZE);
    return FLPROG_ERR_LOG_GET;
}
