// Page program and page read of the main area: one direct DMA transfer
// between the caller's buffer and the controller's data port.
#include "firmware/arch/io.h"
#include "firmware/cache/cache.h"
#include "firmware/nand/ecc.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_priv.h"

void nand_clear_transfer()
{
    writel(NAND_DONE, 0);
    writel(FIO_DMA_STATUS, 0);
    writel(DMA_DONE, 0);
    writel(DMA_CH0_STATUS, 0);
}

// Program: both engines and the chip must have finished, seen in one pass.
static int wait_program_done()
{
    const uint32_t budget = nand_poll_budget();
    for (uint32_t pass = 0; pass < budget; pass++) {
        if ((readl(NAND_DONE) & NAND_DONE_BIT) && (readl(DMA_DONE) & DMA_DONE_BIT) &&
            !(readl(DMA_CH0_CTRL) & DMA_CH0_CTRL_BUSY) && (readl(FIO_DMA_STATUS) & FIO_DMA_STATUS_DONE) &&
            !(readl(FIO_DMA_CTRL) & FIO_DMA_CTRL_BUSY))
            return 0;
    }
    return nand_poll_expired();
}

int nand_prog_pages(uint32_t block, uint32_t page, uint32_t count, const uint8_t* buf)
{
    const int ecc = nand_ecc_enabled();
    if (nand_check_args("nand_prog_pages", page, count, buf) < 0)
        return -1;
    const uint32_t addr = addr_from_block_page(block, page);
    if (addr == 0xffffffffu)
        return -1;

    const uint32_t n = flnand.main_size * count;
    writel(FIO_DMA_CTRL, FIO_DMA_CTRL_IDLE);
    // The engine reads memory: the data must be out of the cache first.
    clean_d_cache(const_cast<uint8_t*>(buf), n);
    nand_wp_release();

    writel(FIO_CTRL, ecc ? FIO_CTRL_PROG_ECC : FIO_CTRL_PLAIN);
    writel(NAND_CTRL, ecc ? (flnand.control | NAND_CTRL_PROG_ECC) : flnand.control);

    writel(DMA_CH0_STATUS, 0);
    writel(DMA_CH0_SRC, dma_address(buf));
    writel(DMA_CH0_DST, FIO_DATA_PORT);
    writel(DMA_CH0_CTRL, n | DMA_CH0_CTRL_TO_FIO);

    writel(FIO_DMA_ADDR, addr);
    writel(FIO_DMA_CTRL, n | FIO_DMA_CTRL_PAGE_PROG);

    const int waited = wait_program_done();
    const uint32_t s = readl(FIO_DMA_STATUS);
    nand_clear_transfer();
    nand_wp_assert();

    if (waited < 0 || (s & (FIO_DMA_STATUS_ERR | FIO_DMA_STATUS_ECC)))
        return -1;
    writel(NAND_STATUS, 0);
    return nand_read_status();
}

int nand_read_pages(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf, int ecc)
{
    const int use_ecc = nand_ecc_enabled() && ecc != 0;
    if (nand_check_args("nand_read_pages", page, count, buf) < 0)
        return -1;
    const uint32_t addr = addr_from_block_page(block, page);
    if (addr == 0xffffffffu)
        return -1;

    const uint32_t n = flnand.main_size * count;
    writel(FIO_DMA_CTRL, FIO_DMA_CTRL_IDLE);
    // The engine writes memory: no dirty line may later overwrite it, and
    // no stale line may hide it.
    clean_flush_d_cache(buf, n);

    writel(FIO_CTRL, use_ecc ? FIO_CTRL_READ_ECC : FIO_CTRL_PLAIN);
    writel(NAND_CTRL, flnand.control | (use_ecc ? NAND_CTRL_READ_ECC : NAND_CTRL_READ));

    writel(DMA_CH0_STATUS, 0);
    writel(DMA_CH0_SRC, FIO_DATA_PORT);
    writel(DMA_CH0_DST, dma_address(buf));
    writel(DMA_CH0_CTRL, n | DMA_CH0_CTRL_FROM_FIO);

    writel(FIO_DMA_ADDR, addr);
    writel(FIO_DMA_CTRL, n | FIO_DMA_CTRL_PAGE_READ);

    const int waited = nand_wait_bit(DMA_DONE, DMA_DONE_BIT);
    writel(DMA_DONE, 0);
    writel(DMA_CH0_STATUS, 0);
    const uint32_t s = readl(FIO_DMA_STATUS);
    writel(FIO_DMA_STATUS, 0);

    if (waited < 0) {
        writel(NAND_DONE, 0);
        return -1;
    }
    if (s & FIO_DMA_STATUS_ERR)
        return -1;

    // The controller's part of the read ends after the engine's; the ECC
    // check below starts transfers of its own, so the read must be over
    // (and its done flag taken) before it runs.
    const int done = nand_wait_bit(NAND_DONE, NAND_DONE_BIT);
    writel(NAND_DONE, 0);
    if (done < 0)
        return -1;
    // The flag is looked at whatever the ECC setting; the pages are never
    // corrected, an accepted read is returned as read.
    if ((s & FIO_DMA_STATUS_ECC) && ecc_parity_err_chk(block, page, count, buf) == 0)
        return -1;

    writel(NAND_DONE, 0);
    writel(NAND_STATUS, 0);
    return nand_read_status();
}

int nand_read_pages_ecc(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf)
{
    return nand_read_pages(block, page, count, buf, 1);
}
