// Spare-area program and read: one descriptor DMA transfer that moves the
// spare areas of consecutive pages back to back.
#include "firmware/arch/io.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_priv.h"
#include "firmware/src/bld/armcache.h"

fio_dma_desc G_fio_dmadesc;

// The engine writes the report word behind the compiler's back.
static uint32_t desc_report()
{
    return *static_cast<volatile uint32_t*>(&G_fio_dmadesc.report);
}

static int spare_transfer(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf, bool program)
{
    const uint32_t addr = addr_from_block_page(block, page);
    if (addr == 0xffffffffu)
        return -1;

    const uint32_t n = flnand.spare_size * count;
    G_fio_dmadesc.src_addr = program ? dma_address(buf) : FIO_DATA_PORT;
    G_fio_dmadesc.dst_addr = program ? FIO_DATA_PORT : dma_address(buf);
    G_fio_dmadesc.report_addr = dma_address(&G_fio_dmadesc.report);
    G_fio_dmadesc.attr = program ? FIO_DESC_ATTR_TO_FIO : FIO_DESC_ATTR_FROM_FIO;
    G_fio_dmadesc.report = 0;
    G_fio_dmadesc.next_desc = 0;
    G_fio_dmadesc.xfer_count = n;

    // The whole cache, so that the engine sees the descriptor and the data.
    if (program) {
        _clean_d_cache();
        nand_wp_release();
    } else {
        _clean_flush_d_cache();
    }

    writel(FIO_CTRL, program ? FIO_CTRL_SPARE_PROG : FIO_CTRL_SPARE_READ);
    writel(NAND_CTRL, flnand.control | NAND_CTRL_SPARE);
    writel(DMA_CH0_DESC, dma_address(&G_fio_dmadesc));
    writel(DMA_CH0_CTRL, DMA_CH0_CTRL_DESC);
    writel(FIO_DMA_ADDR, addr);
    writel(FIO_DMA_CTRL, n | (program ? FIO_DMA_CTRL_SPARE_PROG : FIO_DMA_CTRL_SPARE_READ));

    // Each pass drops the cached copies so the report word and the bytes
    // received are read from memory.
    int waited = -1;
    const uint32_t budget = nand_poll_budget();
    for (uint32_t pass = 0; pass < budget; pass++) {
        _clean_flush_d_cache();
        if ((readl(NAND_DONE) & NAND_DONE_BIT) && readl(FIO_DMA_STATUS) != 0 &&
            (desc_report() & FIO_DESC_REPORT_DONE) && (readl(DMA_DONE) & DMA_DONE_BIT)) {
            waited = 0;
            break;
        }
    }
    if (waited < 0)
        nand_poll_expired();

    const uint32_t s = readl(FIO_DMA_STATUS);
    nand_clear_transfer();
    if (program)
        nand_wp_assert();

    if (waited < 0 || (s & (FIO_DMA_STATUS_ERR | FIO_DMA_STATUS_ECC)))
        return -1;
    writel(NAND_STATUS, 0);
    return nand_read_status();
}

int nand_prog_spare(uint32_t block, uint32_t page, uint32_t count, const uint8_t* buf)
{
    if (nand_check_args("nand_prog_spare", page, count, buf) < 0)
        return -1;
    // The engine only reads the buffer of a program.
    return spare_transfer(block, page, count, const_cast<uint8_t*>(buf), true);
}

int nand_read_spare(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf)
{
    if (nand_check_args("nand_read_spare", page, count, buf) < 0)
        return -1;
    return spare_transfer(block, page, count, buf, false);
}
