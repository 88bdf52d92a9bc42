// Block erase.
#include "firmware/arch/io.h"
#include "firmware/nand/bbt.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_priv.h"

int nand_erase_block(uint32_t block)
{
    const uint32_t addr = addr_from_block_page(block, 0);
    // Without a known page size there is no address to erase; a command
    // word of all ones would be anything but an erase.
    if (addr == 0xffffffffu)
        return -1;

    nand_wp_release();
    writel(FIO_DMA_CTRL, FIO_DMA_CTRL_IDLE);
    writel(FIO_CTRL, FIO_CTRL_PLAIN);
    writel(NAND_CTRL, flnand.control);
    writel(NAND_DONE, 0);
    writel(NAND_CMD, addr | NAND_CMD_ERASE);

    const int waited = nand_wait_bit(NAND_DONE, NAND_DONE_BIT);
    const uint32_t s = readl(FIO_DMA_STATUS);
    writel(NAND_DONE, 0);
    writel(FIO_DMA_STATUS, 0);
    nand_wp_assert();

    if (waited < 0 || (s & (FIO_DMA_STATUS_ERR | FIO_DMA_STATUS_ECC)))
        return -1;
    if (nand_read_status() < 0) {
        // Leave the chip in a known state for the next operation.
        nand_command(NAND_CMD_RESET);
        return -1;
    }
    // A block that erases cleanly is usable again, whatever the table said.
    if (nand_is_bad_block(block) && nand_has_bbt())
        nand_update_bbt(0, block, 0);
    return 0;
}
