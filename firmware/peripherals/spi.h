// SPI master on the synchronous serial controller: a settings row per chip
// select, filled by spi_master_config, and three polled transfers (transmit
// only, receive only, full duplex) that reprogram the controller from the
// row every time. Frames are 16-bit words in memory.
#pragma once

#include <stdint.h>

// Controller 0, the only one with registers and settings here.
#define SPI0_BASE 0x70002000u
#define SPI_FRAME_CTRL_OFFSET 0x00u   // transfer set-up word (below)
#define SPI_FRAME_COUNT_OFFSET 0x04u  // frames to receive minus 1 (receive only)
#define SPI_ENABLE_OFFSET 0x08u
#define SPI_MW_CTRL_OFFSET 0x0cu    // Microwire: bit 0 sequential, 1 direction, 2 mw_bit2
#define SPI_CS_ENABLE_OFFSET 0x10u  // bit n selects chip select n
#define SPI_BAUD_OFFSET 0x14u
#define SPI_TX_THRESHOLD_OFFSET 0x18u
#define SPI_RX_THRESHOLD_OFFSET 0x1cu
#define SPI_TX_LEVEL_OFFSET 0x20u
#define SPI_RX_LEVEL_OFFSET 0x24u
#define SPI_STATUS_OFFSET 0x28u
#define SPI_INT_MASK_OFFSET 0x2cu
#define SPI_INT_STATUS_OFFSET 0x30u
#define SPI_INT_CLEAR_OFFSET 0x48u  // read once to clear the error bits
#define SPI_DATA_OFFSET 0x60u

#define SPI_STATUS_BUSY 0x01u
#define SPI_STATUS_TX_NOT_FULL 0x02u
#define SPI_STATUS_RX_NOT_EMPTY 0x08u

// Frame control word fields.
#define SPI_FRAME_FORMAT_SHIFT 4
#define SPI_CLK_PHA_SHIFT 6
#define SPI_CLK_POL_SHIFT 7
#define SPI_TRANSFER_MODE_SHIFT 8
#define SPI_CTRL_FRAME_SIZE_SHIFT 12

#define SPI_TRANSFER_TX_RX 0u
#define SPI_TRANSFER_TX 1u
#define SPI_TRANSFER_RX 2u

#define SPI_FORMAT_MOTOROLA 0u
#define SPI_FORMAT_TI 1u
#define SPI_FORMAT_MICROWIRE 2u

#define SPI_CS_COUNT 8u
#define SPI_MODE_COUNT 9u
#define SPI_FIFO_DEPTH 16u

// Interrupt masks written at set-up and the error bits each transfer tests.
#define SPI_INT_MASK_TX 0x3u
#define SPI_INT_MASK_RX 0x1cu
#define SPI_ERR_TX_OVERFLOW 0x2u
#define SPI_ERR_RX 0x1cu

// Polls of an idle wait, and empty polls before a receive wait gives up.
#define SPI_IDLE_POLLS 0x10000000u
#define SPI_RX_IDLE_POLLS 0xffffffffu

// A baud of this value asks for the SSI clock undivided.
#define SPI_BAUD_NO_DIVIDER 0xffffffffu

struct spi_ctrl_entry {
    uint8_t mode;
    uint8_t clk_pol;
    uint8_t clk_pha;
    uint8_t frm_format;
    uint8_t data_frm_size;
    uint8_t ctrl_frm_size;
    uint16_t baud_div;
    uint32_t baud;
    uint8_t mw_bit2;
    uint8_t mw_direction;
    uint8_t mw_sequential;
};

// Settings of chip selects 0-7 of controller 0; zero until configured.
extern spi_ctrl_entry spi_ctrl_info[SPI_CS_COUNT];
// Frame format of each mode 0-8.
extern const uint8_t spi_frm_format[SPI_MODE_COUNT];
// GPIO pin of each chip select.
extern const uint8_t spi_gpio_map[SPI_CS_COUNT];

// The baud divider register value for a bit rate of baud from an SSI clock
// of clock_hz: the quotient rounded up to even, low 16 bits; 0 (clock
// undivided) for SPI_BAUD_NO_DIVIDER. baud must not be 0.
uint16_t spi_baud_divider(uint32_t clock_hz, uint32_t baud);

// Fills the row of chip select cs (mode 0-8, frame sizes: high nibble
// control, low nibble data; baud in Hz) and hands its pin to the
// controller. Touches no controller register. A controller other than 0,
// a chip select above 7, a mode above 8 or a baud of 0 is refused: nothing
// is written.
void spi_master_config(uint8_t ctrl, uint8_t cs, uint8_t mode, uint8_t frm_sizes, uint32_t baud);

// Sends len frames. 0, or -1 on a transmit overflow, a controller that
// stays busy, frames the controller leaves unsent in its transmit FIFO (a
// Microwire control word without its data frame), or a controller or chip
// select that does not exist.
int spi_master_write(uint8_t ctrl, uint8_t cs, const uint16_t* buf, uint16_t len);

// Receives len frames into buf. In Microwire mode buf holds the control
// words to send on entry (one in sequential mode, len otherwise) and the
// received frames overwrite them. 0 or -1.
int spi_master_read(uint8_t ctrl, uint8_t cs, uint16_t* buf, uint16_t len);

// Clocks max(tx_len, rx_len) frames: tx, then frames of 0; stores the
// first rx_len frames received. Refused (-1, nothing touched) on a
// Microwire row. 0 or -1.
int spi_master_write_read(uint8_t ctrl, uint8_t cs, const uint16_t* tx, uint16_t* rx, uint16_t tx_len, uint16_t rx_len);

// Called by main on a serial-PROM boot; nothing to set up.
void spi_init(uint32_t boot_media_mask);
// The controller is only ever a master here.
void spi_slave_handler();
void spi_config_ena_pin_polarity();
