// SPI master: polled transfers on the synchronous serial controller.
//
// Every transfer waits for the controller to go idle, programs it whole
// from the chip select's row, primes the 16-frame transmit FIFO, selects
// the chip, keeps the FIFOs moving by polling, waits for idle again and
// reports the error bits of the interrupt status.
#include "firmware/peripherals/spi.h"

#include "firmware/arch/io.h"
#include "firmware/hal/util.h"
#include "firmware/src/bld/gpio.h"

spi_ctrl_entry spi_ctrl_info[SPI_CS_COUNT];

const uint8_t spi_frm_format[SPI_MODE_COUNT] = {
    SPI_FORMAT_MOTOROLA,  SPI_FORMAT_MOTOROLA,  SPI_FORMAT_MOTOROLA,  SPI_FORMAT_MOTOROLA,  SPI_FORMAT_TI,
    SPI_FORMAT_MICROWIRE, SPI_FORMAT_MICROWIRE, SPI_FORMAT_MICROWIRE, SPI_FORMAT_MICROWIRE,
};

const uint8_t spi_gpio_map[SPI_CS_COUNT] = {5, 6, 48, 49, 88, 89, 90, 91};

#define SPI_FIRST_MICROWIRE_MODE 5u

static uint32_t spi_read_reg(uint32_t offset)
{
    return readl(SPI0_BASE + offset);
}

static void spi_write_reg(uint32_t offset, uint32_t value)
{
    writel(SPI0_BASE + offset, value);
}

uint16_t spi_baud_divider(uint32_t clock_hz, uint32_t baud)
{
    if (baud == SPI_BAUD_NO_DIVIDER)
        return 0;
    // The divider register takes even values only: round up to even and
    // keep the low 16 bits (a quotient of 65535 or more wraps to 0).
    const uint32_t q = clock_hz / baud;
    return static_cast<uint16_t>((q + 1u) & 0xfffeu);
}

void spi_master_config(uint8_t ctrl, uint8_t cs, uint8_t mode, uint8_t frm_sizes, uint32_t baud)
{
    // Only controller 0 has a settings table; a chip select or mode past
    // the tables and a baud of 0 (no clock to divide by) have no row to
    // fill either.
    if (ctrl != 0 || cs >= SPI_CS_COUNT || mode >= SPI_MODE_COUNT || baud == 0)
        return;

    spi_ctrl_entry* row = &spi_ctrl_info[cs];
    row->mode = mode;
    row->clk_pol = static_cast<uint8_t>((mode >> 1) & 1u);
    row->clk_pha = static_cast<uint8_t>(mode & 1u);
    row->frm_format = spi_frm_format[mode];
    row->data_frm_size = static_cast<uint8_t>(frm_sizes & 0xfu);
    row->ctrl_frm_size = static_cast<uint8_t>(frm_sizes >> 4);
    row->baud = baud;
    if (mode >= SPI_FIRST_MICROWIRE_MODE) {
        row->mw_sequential = static_cast<uint8_t>((mode - SPI_FIRST_MICROWIRE_MODE) & 1u);
        row->mw_bit2 = static_cast<uint8_t>((mode - SPI_FIRST_MICROWIRE_MODE) >> 1);
    }

    row->baud_div = spi_baud_divider(get_ssi_freq_hz(), baud);

    gpio_config_hw(spi_gpio_map[cs]);
}

// A transfer names a controller and chip select that have registers and a
// row; anything else would reach past the settings table.
static bool spi_target_exists(uint8_t ctrl, uint8_t cs)
{
    return ctrl == 0 && cs < SPI_CS_COUNT;
}

// Waits until the transmit FIFO is empty and the controller idle. Returns
// 0 once it is, -1 when it is still busy after the last poll, and 1 when it
// is idle then but frames are left in the transmit FIFO: the controller
// will not send them (a Microwire write waits for a control word's data
// frame), and the end of a transfer that finds them has not sent all it
// was given.
//
// The level is read before the status in every poll: a controller may start
// shifting a little after the chip select, and until then it is idle with
// the frame still in the FIFO. A frame that leaves the FIFO between the two
// reads is on the wire when the status is read, so an empty FIFO and a clear
// busy bit together mean that every frame has gone out.
static int spi_wait_idle()
{
    uint32_t level = 0;
    uint32_t status = 0;
    for (uint32_t polls = 0; polls < SPI_IDLE_POLLS; polls++) {
        level = spi_read_reg(SPI_TX_LEVEL_OFFSET);
        status = spi_read_reg(SPI_STATUS_OFFSET);
        if (level == 0 && (status & SPI_STATUS_BUSY) == 0)
            return 0;
    }
    if ((status & SPI_STATUS_BUSY) != 0)
        return -1;
    return level != 0 ? 1 : 0;
}

static uint32_t spi_frame_ctrl(const spi_ctrl_entry* row, uint32_t transfer_mode)
{
    return (row->data_frm_size & 0xfu) | (static_cast<uint32_t>(row->frm_format & 0x3u) << SPI_FRAME_FORMAT_SHIFT) |
           (static_cast<uint32_t>(row->clk_pha & 1u) << SPI_CLK_PHA_SHIFT) |
           (static_cast<uint32_t>(row->clk_pol & 1u) << SPI_CLK_POL_SHIFT) |
           ((transfer_mode & 0x3u) << SPI_TRANSFER_MODE_SHIFT) |
           (static_cast<uint32_t>(row->ctrl_frm_size & 0xfu) << SPI_CTRL_FRAME_SIZE_SHIFT);
}

static void spi_setup(spi_ctrl_entry* row, uint32_t transfer_mode, uint32_t tx_threshold, uint32_t rx_threshold,
                      uint32_t int_mask)
{
    spi_write_reg(SPI_ENABLE_OFFSET, 0);
    spi_write_reg(SPI_FRAME_CTRL_OFFSET, spi_frame_ctrl(row, transfer_mode));
    if (row->mode >= SPI_FIRST_MICROWIRE_MODE) {
        row->mw_direction = transfer_mode == SPI_TRANSFER_TX ? 1u : 0u;
        spi_write_reg(SPI_MW_CTRL_OFFSET, static_cast<uint32_t>(row->mw_sequential) |
                                              static_cast<uint32_t>(row->mw_direction) << 1 |
                                              static_cast<uint32_t>(row->mw_bit2) << 2);
    }
    spi_write_reg(SPI_BAUD_OFFSET, row->baud_div);
    spi_write_reg(SPI_TX_THRESHOLD_OFFSET, tx_threshold);
    spi_write_reg(SPI_RX_THRESHOLD_OFFSET, rx_threshold);
    spi_write_reg(SPI_INT_MASK_OFFSET, int_mask);
    spi_write_reg(SPI_ENABLE_OFFSET, 1);
}

// Collects the error bits, leaves the controller disabled with no chip
// selected, and gives the transfer's result. failed: the transfer already
// knows it went wrong (a controller that stayed busy, frames it never sent,
// a receive wait that gave up).
static int spi_end(uint32_t err_bits, bool failed)
{
    const uint32_t err = spi_read_reg(SPI_INT_STATUS_OFFSET) & err_bits;
    (void)spi_read_reg(SPI_INT_CLEAR_OFFSET);
    spi_write_reg(SPI_CS_ENABLE_OFFSET, 0);
    spi_write_reg(SPI_ENABLE_OFFSET, 0);
    return (err != 0 || failed) ? -1 : 0;
}

static void spi_wait_tx_room()
{
    while ((spi_read_reg(SPI_STATUS_OFFSET) & SPI_STATUS_TX_NOT_FULL) == 0) {
    }
}

int spi_master_write(uint8_t ctrl, uint8_t cs, const uint16_t* buf, uint16_t len)
{
    if (!spi_target_exists(ctrl, cs))
        return -1;
    spi_ctrl_entry* row = &spi_ctrl_info[cs];

    // A controller still busy from before cannot be set up; stop it.
    if (spi_wait_idle() < 0)
        return spi_end(SPI_ERR_TX_OVERFLOW, true);

    const uint32_t first = len < SPI_FIFO_DEPTH ? len : SPI_FIFO_DEPTH;
    spi_setup(row, SPI_TRANSFER_TX, (first - 1u) & 0xffu, 7, SPI_INT_MASK_TX);
    for (uint32_t i = 0; i < first; i++)
        spi_write_reg(SPI_DATA_OFFSET, buf[i]);
    spi_write_reg(SPI_CS_ENABLE_OFFSET, 1u << cs);

    for (uint32_t i = first; i < len; i++) {
        spi_wait_tx_room();
        spi_write_reg(SPI_DATA_OFFSET, buf[i]);
    }

    const bool unfinished = spi_wait_idle() != 0;
    return spi_end(SPI_ERR_TX_OVERFLOW, unfinished);
}

// Receive only, Motorola SPI and TI formats: one frame written starts the
// controller clocking frame count + 1 frames in.
static int spi_read_frames(spi_ctrl_entry* row, uint8_t cs, uint16_t* buf, uint16_t len)
{
    spi_write_reg(SPI_FRAME_COUNT_OFFSET, static_cast<uint32_t>(len) - 1u);
    if (spi_wait_idle() < 0)
        return spi_end(SPI_ERR_RX, true);

    spi_setup(row, SPI_TRANSFER_RX, 15, 0, SPI_INT_MASK_RX);
    spi_write_reg(SPI_DATA_OFFSET, 0);
    spi_write_reg(SPI_CS_ENABLE_OFFSET, 1u << cs);

    uint32_t got = 0;
    uint32_t idle = 0;
    bool gave_up = false;
    while (got < len) {
        if ((spi_read_reg(SPI_STATUS_OFFSET) & SPI_STATUS_RX_NOT_EMPTY) != 0) {
            if (spi_read_reg(SPI_RX_LEVEL_OFFSET) != 0) {
                buf[got] = static_cast<uint16_t>(spi_read_reg(SPI_DATA_OFFSET));
                got++;
                idle = 0;
            }
        } else {
            idle++;
            if (idle == SPI_RX_IDLE_POLLS) {
                gave_up = true;
                break;
            }
        }
    }

    const bool unfinished = spi_wait_idle() != 0;
    return spi_end(SPI_ERR_RX, unfinished || gave_up);
}

// Receive only, Microwire: control words go out of buf, data frames come
// back into it over the control words already sent.
static int spi_read_microwire(spi_ctrl_entry* row, uint8_t cs, uint16_t* buf, uint16_t len)
{
    spi_write_reg(SPI_FRAME_COUNT_OFFSET, static_cast<uint32_t>(len) - 1u);
    if (spi_wait_idle() < 0)
        return spi_end(SPI_ERR_TX_OVERFLOW, true);

    spi_setup(row, SPI_TRANSFER_RX, 15, 0, SPI_INT_MASK_TX);

    // Sequential: one control word, then len frames from consecutive
    // places; otherwise one control word per frame.
    const uint32_t n = row->mw_sequential ? 1u : len;
    const uint32_t first = n < SPI_FIFO_DEPTH ? n : SPI_FIFO_DEPTH;
    for (uint32_t k = 0; k < first; k++)
        spi_write_reg(SPI_DATA_OFFSET, buf[k]);
    spi_write_reg(SPI_CS_ENABLE_OFFSET, 1u << cs);

    uint32_t got = 0;
    for (uint32_t k = first; k < n; k++) {
        spi_wait_tx_room();
        spi_write_reg(SPI_DATA_OFFSET, buf[k]);
        if (got < len) {
            if (spi_read_reg(SPI_RX_LEVEL_OFFSET) != 0) {
                buf[got] = static_cast<uint16_t>(spi_read_reg(SPI_DATA_OFFSET));
                got++;
            }
        } else {
            (void)spi_read_reg(SPI_DATA_OFFSET);
        }
    }

    // Empty polls over the whole loop: a frame that arrives does not
    // restart the count. Running out is no error of its own.
    uint32_t idle = 0;
    while (got < len) {
        if (spi_read_reg(SPI_RX_LEVEL_OFFSET) != 0) {
            buf[got] = static_cast<uint16_t>(spi_read_reg(SPI_DATA_OFFSET));
            got++;
        } else {
            idle++;
            if (idle == SPI_RX_IDLE_POLLS)
                break;
        }
    }

    const bool unfinished = spi_wait_idle() != 0;
    return spi_end(SPI_ERR_TX_OVERFLOW, unfinished);
}

int spi_master_read(uint8_t ctrl, uint8_t cs, uint16_t* buf, uint16_t len)
{
    if (!spi_target_exists(ctrl, cs))
        return -1;
    spi_ctrl_entry* row = &spi_ctrl_info[cs];
    if (row->frm_format == SPI_FORMAT_MICROWIRE)
        return spi_read_microwire(row, cs, buf, len);
    return spi_read_frames(row, cs, buf, len);
}

int spi_master_write_read(uint8_t ctrl, uint8_t cs, const uint16_t* tx, uint16_t* rx, uint16_t tx_len, uint16_t rx_len)
{
    if (!spi_target_exists(ctrl, cs))
        return -1;
    spi_ctrl_entry* row = &spi_ctrl_info[cs];
    // Microwire has no full-duplex form.
    if (row->frm_format == SPI_FORMAT_MICROWIRE)
        return -1;

    if (spi_wait_idle() < 0)
        return spi_end(SPI_ERR_TX_OVERFLOW, true);

    spi_setup(row, SPI_TRANSFER_TX_RX, 15, 0, SPI_INT_MASK_TX);

    // Frames past tx_len are 0: they only clock the answer in.
    const uint32_t total = tx_len > rx_len ? tx_len : rx_len;
    const uint32_t fill = total < SPI_FIFO_DEPTH ? total : SPI_FIFO_DEPTH;
    for (uint32_t i = 0; i < fill; i++)
        spi_write_reg(SPI_DATA_OFFSET, i < tx_len ? tx[i] : 0u);
    spi_write_reg(SPI_CS_ENABLE_OFFSET, 1u << cs);

    uint32_t got = 0;
    for (uint32_t i = fill; i < total; i++) {
        spi_wait_tx_room();
        spi_write_reg(SPI_DATA_OFFSET, i < tx_len ? tx[i] : 0u);
        if (got < rx_len) {
            if (spi_read_reg(SPI_RX_LEVEL_OFFSET) != 0) {
                rx[got] = static_cast<uint16_t>(spi_read_reg(SPI_DATA_OFFSET));
                got++;
            }
        } else {
            (void)spi_read_reg(SPI_DATA_OFFSET);
        }
    }

    // Drain: never more than rx_len frames stored, the rest read and dropped.
    uint32_t idle = 0;
    while (got < rx_len) {
        const uint32_t level = spi_read_reg(SPI_RX_LEVEL_OFFSET);
        if (level == 0) {
            idle++;
            if (idle == SPI_RX_IDLE_POLLS)
                break;
            continue;
        }
        for (uint32_t j = 0; j < level; j++) {
            const uint16_t frame = static_cast<uint16_t>(spi_read_reg(SPI_DATA_OFFSET));
            if (got < rx_len) {
                rx[got] = frame;
                got++;
            }
        }
        idle = 0;
    }

    const bool unfinished = spi_wait_idle() != 0;
    return spi_end(SPI_ERR_TX_OVERFLOW, unfinished);
}

void spi_init(uint32_t) {}

void spi_slave_handler() {}

void spi_config_ena_pin_polarity() {}
