// Small pieces every NAND operation uses: the record in use, polls,
// commands, the status read, the argument check and the write-protect line.
#include "firmware/arch/io.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_db.h"
#include "firmware/nand/nand_priv.h"
#include "firmware/peripherals/uart.h"
#include "firmware/src/bld/gpio.h"

const nand_db_entry* nand_record_in_use()
{
    // nand_db_id is 0 at load, so an operation before bring-up follows the
    // first listed record, as it always has; a missing entry (an emptied
    // list) falls back to the built-in profile rather than a null record.
    if (nand_db_id < 0 || nand_db_id >= NAND_DB_LIST_LEN)
        return &nand_builtin_profile;
    const nand_db_entry* rec = G_nand_db[nand_db_id];
    return rec ? rec : &nand_builtin_profile;
}

int nand_ecc_enabled()
{
    return nand_record_in_use()->ecc_enable != 0;
}

// Every poll gets the whole limit: one slow or lost operation says nothing
// about the next one, which must not fail for want of time.
uint32_t nand_poll_budget()
{
    return NAND_POLL_LIMIT;
}

int nand_poll_expired()
{
    return -1;
}

int nand_wait_bit(uint32_t reg, uint32_t bit)
{
    const uint32_t budget = nand_poll_budget();
    for (uint32_t pass = 0; pass < budget; pass++) {
        if (readl(reg) & bit)
            return 0;
    }
    return nand_poll_expired();
}

int nand_command(uint32_t word)
{
    writel(NAND_CMD, word);
    const int r = nand_wait_bit(NAND_DONE, NAND_DONE_BIT);
    writel(NAND_DONE, 0);
    return r;
}

int nand_read_status()
{
    if (nand_command(NAND_CMD_READ_STATUS) < 0)
        return -1;
    return (readl(NAND_STATUS) & NAND_STATUS_FAIL) ? -1 : 0;
}

int nand_check_args(const char* name, uint32_t page, uint32_t count, const void* buf)
{
    const uint32_t ppb = flnand.pages_per_block;
    // page < ppb and count <= ppb keep page + count from wrapping.
    if (page >= ppb || count == 0 || count > ppb || page + count > ppb || buf == nullptr) {
        uart_putstr("ERR: parameter error in ");
        uart_putstr(name);
        uart_putstr("()");
        return -1;
    }
    return 0;
}

void nand_wp_release()
{
    gpio_set(NAND_GPIO_WP);
}

void nand_wp_assert()
{
    gpio_clr(NAND_GPIO_WP);
}
