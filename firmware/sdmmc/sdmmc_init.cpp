// Card identification and set-up: controller reset, the SD version 1 /
// version 2 / high-capacity and MMC / eMMC branches, the CSD and extended
// CSD, the bus width, the clock change and the test reads, over at most
// four attempts.
#include "firmware/arch/io.h"
#include "firmware/cache/cache.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/timer.h"
#include "firmware/peripherals/uart.h"
#include "firmware/sdmmc/sdmmc.h"
#include "firmware/sdmmc/sdmmc_priv.h"
#include "firmware/sdmmc/sdmmc_regs.h"

#define SDMMC_CMD_MS 1000u
#define SDMMC_SLOW_CMD_MS 12288u
#define SDMMC_BUS_SWITCH_MS 20480u
#define SDMMC_SD_READY_TRIES 3000
#define SDMMC_MMC_READY_TRIES 1000
#define SDMMC_IDENT_CLOCK_HZ 400000u
#define SDMMC_SD_CLOCK_HZ 24000000u
#define SDMMC_MMC_CLOCK_HZ 48000000u
#define SDMMC_CLOCK_STEP_HZ 2000000u
#define SDMMC_DMA_REGION_MASK 0xfff80000u

// Reset of the whole controller, power, time-out, identification clock and
// the status enables. 0, or -1 when the controller never finishes its reset
// or its clock never becomes stable.
static int sdmmc_setup_controller()
{
    sd_writeb(SD_RESET_OFFSET, SD_RESET_ALL);
    if (sdmmc_wait_reg8(SD_RESET_OFFSET, 0xffu, 0, SDMMC_WAIT_RESET_MS) < 0)
        return -1;
    sd_writeb(SD_PWR_OFFSET, SD_PWR_3V3_ON);
    sd_writeb(SD_TMO_OFFSET, SD_TMO_VALUE);
    sd_writew(SD_CLK_OFFSET, SD_CLK_IDENT);
    if (sdmmc_wait_reg16(SD_CLK_OFFSET, SD_CLK_ICLK_STABLE, SD_CLK_ICLK_STABLE, SDMMC_WAIT_CLOCK_MS) < 0)
        return -1;
    sd_writew(SD_NISEN_OFFSET, SD_NIS_ENABLE_VALUE);
    sd_writew(SD_NIXEN_OFFSET, SD_NIS_ENABLE_VALUE);
    sd_writew(SD_EISEN_OFFSET, SD_EIS_ENABLE_VALUE);
    sd_writew(SD_EIXEN_OFFSET, SD_EIS_ENABLE_VALUE);
    return 0;
}

static void sdmmc_copy_csd()
{
    const uint32_t r0 = sd_readl(SD_RSP0_OFFSET);
    const uint32_t r1 = sd_readl(SD_RSP1_OFFSET);
    const uint32_t r2 = sd_readl(SD_RSP2_OFFSET);
    const uint32_t r3 = sd_readl(SD_RSP3_OFFSET);
    // The controller drops the CRC byte: the CSD's bits 127-8 arrive in
    // bits 119-0 of the four registers.
    card.resp[0] = r3 << 8 | r2 >> 24;
    card.resp[1] = r2 << 8 | r1 >> 24;
    card.resp[2] = r1 << 8 | r0 >> 24;
    card.resp[3] = r0 << 8;

    card.spec_vers = static_cast<uint8_t>(sdmmc_resp_bits(122, 4));
    card.read_bl_len = static_cast<uint8_t>(sdmmc_resp_bits(80, 4));
    if (card.ccs) {
        card.c_size = sdmmc_resp_bits(48, 22);
        card.capacity = (static_cast<uint64_t>(card.c_size) + 1u) * 524288u;
    } else {
        card.c_size = sdmmc_resp_bits(62, 12);
        card.c_size_mult = static_cast<uint8_t>(sdmmc_resp_bits(47, 3));
        card.capacity = (static_cast<uint64_t>(card.c_size) + 1u) << (card.c_size_mult + 2u + card.read_bl_len);
    }
}

// CMD13 until the card has left the programming state. The polls restart
// timer 3 with every command, so their own durations are summed.
static void sdmmc_wait_not_programming()
{
    const uint32_t bound = SDMMC_WAIT_PROGRAMMING_MS * sdmmc_timer_ticks_per_ms();
    uint32_t spent = 0;
    for (;;) {
        if (sdmmc_command(SD_CMD_SEND_STATUS, card.rca << 16, SDMMC_CMD_MS) != 0)
            return;
        // Every measurement loads the count with 0xffffffff, so the count
        // now tells how long this command took.
        spent += sdmmc_timer_elapsed_ticks(0xffffffffu);
        const uint32_t state = (sd_readl(SD_RSP0_OFFSET) >> SD_R1_STATE_SHIFT) & SD_R1_STATE_MASK;
        if (state != SD_STATE_PRG)
            return;
        if (spent >= bound) {
            uart_putstr("sdmmc_command( 0x");
            uart_puthex(SD_CMD_SEND_STATUS);
            uart_putstr(" ) timeout\r\n");
            return;
        }
    }
}

static int sdmmc_read_ext_csd()
{
    const uint32_t addr = dma_address(card.ext_csd);
    if ((addr & SDMMC_DMA_REGION_MASK) != ((addr + sizeof(card.ext_csd) - 1u) & SDMMC_DMA_REGION_MASK)) {
        uart_putstr("WARNING: crosses 512KB DMA boundary!\r\n");
        return -1;
    }
    // The set-up zeroed the card record through the cache: these lines go
    // before the DMA writes, so that no later write-back of them lands
    // over the extended CSD the card sends.
    clean_flush_d_cache(card.ext_csd, sizeof(card.ext_csd));
    if (sdmmc_wait_reg32(SD_STA_OFFSET, SD_STA_CMD_INHIBIT_CMD | SD_STA_CMD_INHIBIT_DAT, 0, SDMMC_WAIT_DAT_LINE_MS) < 0)
        return -1;
    sdmmc_clear_stale_transfer_status();
    sd_writel(SD_DMA_ADDR_OFFSET, addr);
    sd_writel(SD_ARG_OFFSET, 0);
    sd_writew(SD_BLK_SZ_OFFSET, SD_BLK_SZ_512_BOUNDARY_512K);
    sd_writew(SD_BLK_CNT_OFFSET, 0);
    sd_writew(SD_XFR_OFFSET, SD_XFR_READ_SINGLE);
    sd_writew(SD_CMD_OFFSET, SD_CMD_SEND_EXT_CSD);

    sdmmc_wait_command_done();
    const bool done = sdmmc_wait_transfer_done();
    const uint16_t e = sdmmc_clear_status();
    flush_d_cache(card.ext_csd, sizeof(card.ext_csd));
    if (e != 0 || !done) {
        uart_putstr("mmc_send_ext_csd() failed (0x");
        uart_puthex(e);
        uart_putstr(")\r\n");
        return -1;
    }
    const uint8_t* sec = &card.ext_csd[MMC_EXT_CSD_SEC_COUNT];
    const uint32_t sec_count = static_cast<uint32_t>(sec[0]) | static_cast<uint32_t>(sec[1]) << 8 |
                               static_cast<uint32_t>(sec[2]) << 16 | static_cast<uint32_t>(sec[3]) << 24;
    card.capacity = static_cast<uint64_t>(sec_count) * 512u;
    return 0;
}

static void sdmmc_set_bus_width(int select_result)
{
    if (!card.is_mmc) {
        sdmmc_command(SD_CMD_APP_CMD, card.rca << 16, SDMMC_CMD_MS);
        sdmmc_command(SD_ACMD_SET_CLR_CARD_DETECT, 0, SDMMC_SLOW_CMD_MS);
        sdmmc_command(SD_CMD_APP_CMD, card.rca << 16, SDMMC_CMD_MS);
        sdmmc_command(SD_ACMD_SET_BUS_WIDTH, 2, SDMMC_SLOW_CMD_MS);
        sd_writeb(SD_HOST_OFFSET, SD_HOST_4BIT);
        return;
    }
    if (card.spec_vers < 4)
        return;
    if (card.clock >= SDMMC_SD_CLOCK_HZ) {
        sdmmc_command(SD_CMD_SWITCH, MMC_SWITCH_HS_TIMING, SDMMC_SLOW_CMD_MS);
        if (select_result != 0)
            return;
    }
    if (card.attempt == 0) {
        if (sdmmc_command(SD_CMD_SWITCH, MMC_SWITCH_BUS_WIDTH_8, SDMMC_BUS_SWITCH_MS) == 0)
            sd_writeb(SD_HOST_OFFSET, SD_HOST_8BIT);
    } else {
        const int r = sdmmc_command(SD_CMD_SWITCH, MMC_SWITCH_BUS_WIDTH_4, SDMMC_BUS_SWITCH_MS);
        sd_writeb(SD_HOST_OFFSET, r == 0 ? SD_HOST_4BIT : SD_HOST_1BIT);
    }
}

// The MMC branch up to a ready card (steps of the MMC identification).
// slower: what failed test reads took off the data clock so far.
static int sdmmc_mmc_ready(uint32_t slower)
{
    card.is_mmc = 1;
    if (card.attempt == 0)
        rct_set_sd_pll(SDMMC_MMC_CLOCK_HZ);
    card.clock = SDMMC_MMC_CLOCK_HZ - slower;
    int r = sdmmc_command(SD_CMD_GO_IDLE_STATE, 0, SDMMC_SLOW_CMD_MS);
    if (r < 0)
        return r;
    for (int i = 0; i < SDMMC_MMC_READY_TRIES; i++) {
        r = sdmmc_command(SD_CMD_SEND_OP_COND, MMC_OCR_SECTOR, SDMMC_SLOW_CMD_MS);
        if (r < 0)
            return r;
        const uint32_t ocr = sd_readl(SD_RSP0_OFFSET);
        if (ocr & SD_OCR_BUSY_DONE) {
            if (ocr & SD_OCR_CCS)
                sector_mode = 1;
            return 0;
        }
    }
    return -1;
}

// The SD ready loop; 0 once the card reports power-up done.
static int sdmmc_sd_ready()
{
    for (int i = 0; i < SDMMC_SD_READY_TRIES; i++) {
        sdmmc_command(SD_CMD_APP_CMD, card.rca << 16, SDMMC_CMD_MS);
        const int r = sdmmc_command(SD_ACMD_SD_SEND_OP_COND, card.ocr | card.hcs << 30, SDMMC_CMD_MS);
        if (r < 0)
            return r;
        const uint32_t ocr = sd_readl(SD_RSP0_OFFSET);
        if (ocr & SD_OCR_BUSY_DONE) {
            card.ccs = (ocr & SD_OCR_CCS) ? 1u : 0u;
            sector_mode = card.ccs;
            return 0;
        }
    }
    return -1;
}

// Identification by kind up to a ready card: 0 or the failing result.
static int sdmmc_identify(uint32_t kind, uint32_t slower)
{
    enum { PROBE, SD_READY, MMC } entry = PROBE;
    if (kind == 1) {
        sector_mode = 0;
        card.hcs = 0;
        card.ocr = SD_OCR_DEFAULT;
        entry = SD_READY;
    } else if (kind == 2) {
        card.hcs = 1;
        sector_mode = 1;
    } else if (kind == 3) {
        sector_mode = 0;
        entry = MMC;
    } else if (kind == 4) {
        card.ocr = MMC_OCR_SECTOR;
        sector_mode = 1;
        entry = MMC;
    }

    if (entry == PROBE) {
        if (sdmmc_command(SD_CMD_SEND_IF_COND, SD_IF_COND_ARG, SDMMC_CMD_MS) == 0) {
            card.hcs = 1;
            sector_mode = 1;
        } else {
            const int r = sdmmc_command(SD_CMD_GO_IDLE_STATE, 0, SDMMC_CMD_MS);
            if (r < 0)
                return r;
        }
        entry = MMC;
        if (sdmmc_command(SD_CMD_APP_CMD, card.rca << 16, SDMMC_CMD_MS) == 0) {
            const int r = sdmmc_command(SD_ACMD_SD_SEND_OP_COND, card.ocr | card.hcs << 30, SDMMC_CMD_MS);
            card.ocr = sd_readl(SD_RSP0_OFFSET);
            if (r == 0)
                entry = SD_READY;
        }
    }
    return entry == SD_READY ? sdmmc_sd_ready() : sdmmc_mmc_ready(slower);
}

// One attempt from CMD0 to the extended CSD: 0 or the failing result.
// Retries are there for errors that pass, so each attempt starts from what
// a first attempt finds: the card family, its addressing (also after another
// card that took block addresses) and its clock are found anew; only the
// slowing down for failed test reads (slower, in Hz) carries over. A failed
// test read adds its step to slower.
static int sdmmc_attempt(uint32_t kind, uint32_t* slower)
{
    card.hcs = 0;
    card.rca = 0;
    card.ocr = SD_OCR_DEFAULT;
    card.ccs = 0;
    card.is_mmc = 0;
    card.clock = SDMMC_SD_CLOCK_HZ - *slower;
    sector_mode = 0;
    int r = sdmmc_command(SD_CMD_GO_IDLE_STATE, 0, SDMMC_CMD_MS);
    sd_writeb(SD_RESET_OFFSET, SD_RESET_DAT);
    if (sdmmc_wait_reg32(SD_STA_OFFSET, SD_STA_CMD_INHIBIT_DAT, 0, SDMMC_WAIT_DAT_LINE_MS) < 0)
        return -1;
    if (r < 0)
        return r;

    r = sdmmc_identify(kind, *slower);
    if (r < 0)
        return r;

    r = sdmmc_command(SD_CMD_ALL_SEND_CID, 0, SDMMC_CMD_MS);
    if (r < 0)
        return r;
    if (card.is_mmc) {
        card.rca = G_bld_mmc_rca;
        G_bld_mmc_rca += 1;
    }
    r = sdmmc_command(SD_CMD_RELATIVE_ADDR, card.rca << 16, SDMMC_CMD_MS);
    if (r < 0)
        return r;
    if (card.rca == 0)
        card.rca = sd_readl(SD_RSP0_OFFSET) >> 16;

    r = sdmmc_command(SD_CMD_SEND_CSD, card.rca << 16, SDMMC_CMD_MS);
    if (r < 0)
        return r;
    sdmmc_copy_csd();

    sd_writeb(SD_HOST_OFFSET, SD_HOST_1BIT);
    sdmmc_wait_not_programming();
    const int s = sdmmc_command(SD_CMD_SELECT_CARD, card.rca << 16, SDMMC_CMD_MS);
    sdmmc_set_bus_width(s);
    sdmmc_command(SD_CMD_SET_BLOCKLEN, 512, SDMMC_CMD_MS);

    sd_writew(SD_CLK_OFFSET, sd_readw(SD_CLK_OFFSET) & ~(SD_CLK_ICLK_EN | SD_CLK_SDCLK_EN));
    rct_set_sd_pll(card.clock);
    sd_writew(SD_CLK_OFFSET, SD_CLK_RUN);
    if (sdmmc_wait_reg16(SD_CLK_OFFSET, SD_CLK_ICLK_STABLE, SD_CLK_ICLK_STABLE, SDMMC_WAIT_CLOCK_MS) < 0)
        return -1;
    sd_writew(SD_BLK_SZ_OFFSET, SD_BLK_SZ_512_BOUNDARY_512K);

    r = sdmmc_read_sector(0, 1, safe_buf);
    if (r == 0)
        r = sdmmc_read_sector(0, 2, safe_buf);
    if (r < 0) {
        card.clock -= SDMMC_CLOCK_STEP_HZ;
        *slower += SDMMC_CLOCK_STEP_HZ;
        return r;
    }

    if (card.is_mmc && card.spec_vers >= 4)
        return sdmmc_read_ext_csd();
    return 0;
}

int sdmmc_init(int slot, uint32_t kind)
{
    writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) & ~TIMER3_CTRL_FIELD);
    writel(TIMER3_COUNT_REG, 0xffffffffu);
    writel(TIMER3_RELOAD_REG, 0xffffffffu);
    writel(TIMER3_MATCH1_REG, 0);
    writel(TIMER3_MATCH2_REG, 0);
    writel(TIMER_CTRL_REG, readl(TIMER_CTRL_REG) | (TIMER_CTRL_RUN << 8));

    uint32_t base;
    if (slot == SDMMC_SLOT_SD || slot == SDMMC_SLOT_SDIO)
        base = SDMMC_BASE_0;
    else if (slot == SDMMC_SLOT_SD2)
        base = SDMMC_BASE_1;
    else
        return -1;
    sd_base = base;
    // The set-up's reset takes the card's power away: whatever card is
    // there starts afresh.
    sdmmc_dat_stuck = 0;
    rct_set_sd_pll(SDMMC_IDENT_CLOCK_HZ);
    sdmmc_set_fio(static_cast<uint32_t>(slot));

    // Power-up time of the card.
    const uint32_t start = sdmmc_timer_start();
    while (sdmmc_timer_elapsed_ms(start) <= 2u) {
    }

    if (sdmmc_setup_controller() < 0) {
        uart_putstr("sdmmc init fail\r\n");
        return -1;
    }

    uint8_t* bytes = reinterpret_cast<uint8_t*>(&card);
    for (uint32_t i = 0; i < sizeof(card); i++)
        bytes[i] = 0;
    card.clock = SDMMC_SD_CLOCK_HZ;
    card.slot = static_cast<uint32_t>(slot);
    card.attempt = 0;

    uint32_t slower = 0;
    for (;;) {
        int r = sdmmc_attempt(kind, &slower);
        if (r == 0)
            return 0;
        if (card.attempt > 2) {
            uart_putstr("sdmmc init fail\r\n");
            return r;
        }
        card.attempt += 1;
        // A controller that no longer resets ends the retries.
        if (sdmmc_setup_controller() < 0) {
            uart_putstr("sdmmc init fail\r\n");
            return -1;
        }
    }
}
