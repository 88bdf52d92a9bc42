// NAND controller driver: the device record, identification and bring-up,
// and the data operations (erase, page and spare program/read by DMA).
//
// Every operation is synchronous and returns 0 or -1 unless said otherwise.
// Blocks are numbered without gaps across the chips: chip k holds blocks
// k * blocks_per_bank to (k + 1) * blocks_per_bank - 1.
#pragma once

#include <stdint.h>

// The chip record type lives with the chip table (nand/nand_db.h).
struct nand_db_entry;

// ---------------------------------------------------------------------------
// Flash I/O controller registers
// ---------------------------------------------------------------------------
#define FIO_CTRL 0x60001000u
#define FIO_DMA_CTRL 0x60001080u
#define FIO_DMA_ADDR 0x60001084u
#define FIO_DMA_STATUS 0x6000108cu
#define NAND_CTRL 0x60001120u
#define NAND_CMD 0x60001124u
#define NAND_TIM0 0x60001128u
#define NAND_TIM1 0x6000112cu
#define NAND_TIM2 0x60001130u
#define NAND_TIM3 0x60001134u
#define NAND_TIM4 0x60001138u
#define NAND_TIM5 0x6000113cu
#define NAND_STATUS 0x60001140u
#define NAND_ID 0x60001144u
#define NAND_DONE 0x60001150u

// Flash I/O glue: bit 2 routes the extra chip enables to the controller.
#define NAND_EXT_CE 0x6000b04cu
#define NAND_EXT_CE_ROUTE 0x4u

// The controller's data port: source or destination of every transfer.
#define FIO_DATA_PORT 0x60000000u

// DMA engine, channel 0.
#define DMA_CH0_CTRL 0x60012300u
#define DMA_CH0_SRC 0x60012304u
#define DMA_CH0_DST 0x60012308u
#define DMA_CH0_STATUS 0x6001230cu
#define DMA_CH0_DESC 0x60012380u
#define DMA_DONE 0x600123f0u

// Command codes (ORed with a byte address where one is needed).
#define NAND_CMD_RESET 0x2u
#define NAND_CMD_ERASE 0x9u
#define NAND_CMD_READ_ID 0xau
#define NAND_CMD_READ_STATUS 0xcu

// FIO_CTRL operation modes.
#define FIO_CTRL_RANDOM_MODE 0x2u
#define FIO_CTRL_PLAIN 0x1u         // erase; page program/read without ECC
#define FIO_CTRL_PROG_ECC 0x11u     // page program with ECC; spare read
#define FIO_CTRL_READ_ECC 0x15u     // page read with ECC
#define FIO_CTRL_SPARE_PROG 0x10u
#define FIO_CTRL_SPARE_READ 0x11u

// FIO_DMA_CTRL values (byte count ORed in).
#define FIO_DMA_CTRL_IDLE 0x00800000u
#define FIO_DMA_CTRL_SD_BITS 0x30000000u  // set by the SD/MMC driver only
#define FIO_DMA_CTRL_PAGE_PROG 0xc6800000u
#define FIO_DMA_CTRL_PAGE_READ 0x86800000u
#define FIO_DMA_CTRL_SPARE_PROG 0xc1800000u
#define FIO_DMA_CTRL_SPARE_READ 0x81800000u
#define FIO_DMA_CTRL_BUSY 0x80000000u

// FIO_DMA_STATUS bits.
#define FIO_DMA_STATUS_DONE 0x01000000u
#define FIO_DMA_STATUS_ERR 0x02000000u
#define FIO_DMA_STATUS_ECC 0x04000000u

// NAND_CTRL bits ORed onto flnand.control.
#define NAND_CTRL_ID_MODE 0x00800000u   // set while identifying and probing
#define NAND_CTRL_PROG_ECC 0x04020000u
#define NAND_CTRL_READ_ECC 0x04080400u
#define NAND_CTRL_READ 0x00000400u
#define NAND_CTRL_SPARE 0x0c000000u
#define NAND_CTRL_CE_MASK 0x0000000cu  // chip-enable mode, bits 3:2
#define NAND_CTRL_ADDR_HI_MASK 0xf0000000u
#define NAND_CTRL_ADDR_HI_SHIFT 28

// DMA_CH0_CTRL values.
#define DMA_CH0_CTRL_TO_FIO 0x9e800000u
#define DMA_CH0_CTRL_FROM_FIO 0xae800000u
#define DMA_CH0_CTRL_DESC 0xc0000000u
#define DMA_CH0_CTRL_BUSY 0x80000000u

// Descriptor attributes and the report's done bit.
#define FIO_DESC_ATTR_TO_FIO 0x01710003u
#define FIO_DESC_ATTR_FROM_FIO 0x01b10003u
#define FIO_DESC_REPORT_DONE 0x00400000u

#define NAND_DONE_BIT 0x1u
#define DMA_DONE_BIT 0x1u
#define NAND_STATUS_FAIL 0x1u

// GPIO lines of the NAND: chip enables of chips 1 to 3 (hardware function)
// and the chip's write-protect input (low protects).
#define NAND_GPIO_CE1 47u
#define NAND_GPIO_CE2 52u
#define NAND_GPIO_CE3 53u
#define NAND_GPIO_WP 39u

// Interrupt source of the flash controller: only its trigger type is set.
#define NAND_IRQ 33u
#define NAND_IRQ_TYPE 4u

// Partition ids 0..19 have a block range.
#define NAND_PART_NUM 20

// ---------------------------------------------------------------------------
// Device record
// ---------------------------------------------------------------------------
struct flnand_t {
    uint32_t control;          // NAND_CTRL value; bits 3:2 from banks
    uint32_t timing[6];        // NAND_TIM0..NAND_TIM5
    uint32_t reserved[4];
    uint32_t banks;            // chips that answered the probe, 0..4
    uint32_t blocks_per_bank;  // blocks of one chip
    uint32_t main_size;        // 512 or 2048
    uint32_t spare_size;       // 16 or 64
    uint32_t pages_per_block;  // 32 or 64
    uint32_t block_size;       // main_size * pages_per_block
    uint32_t sblk[NAND_PART_NUM];
    uint32_t nblk[NAND_PART_NUM];
    uint32_t image_has_oob;
};
static_assert(sizeof(flnand_t) == 58 * 4, "device record is 58 words");

extern flnand_t flnand;
// List index of the chip record in use; -1 for the built-in profile.
extern int nand_db_id;
extern uint32_t flag_flnand_init;

// ---------------------------------------------------------------------------
// DMA descriptor of the spare transfers (read by the engine)
// ---------------------------------------------------------------------------
struct alignas(32) fio_dma_desc {
    uint32_t src_addr;
    uint32_t dst_addr;
    uint32_t next_desc;
    uint32_t report_addr;
    uint32_t xfer_count;
    uint32_t attr;
    uint32_t reserved0[2];
    uint32_t report;
    uint32_t reserved1[3];
};
static_assert(sizeof(fio_dma_desc) == 64, "descriptor padded to its alignment");

extern fio_dma_desc G_fio_dmadesc;

// ---------------------------------------------------------------------------
// Bring-up
// ---------------------------------------------------------------------------
int nand_dev_init();
int nand_init();
int nand_reset();
int nand_probe_banks(uint32_t id, const nand_db_entry* rec);
int nand_set_timing();
int nand_is_init();
int nand_update_bb_info();

// ---------------------------------------------------------------------------
// Data operations
// ---------------------------------------------------------------------------
int nand_erase_block(uint32_t block);
int nand_prog_pages(uint32_t block, uint32_t page, uint32_t count, const uint8_t* buf);
int nand_read_pages(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf, int ecc);
int nand_read_pages_ecc(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf);
int nand_prog_spare(uint32_t block, uint32_t page, uint32_t count, const uint8_t* buf);
int nand_read_spare(uint32_t block, uint32_t page, uint32_t count, uint8_t* buf);
uint32_t addr_from_block_page(uint32_t block, uint32_t page);
// Returns the number of bad blocks passed over, or -1.
int nand_read(uint32_t block, uint32_t page, uint32_t pages, uint8_t* buf);
// Returns the number of bytes copied.
int nand_read_data(uint8_t* dst, uint32_t offset, uint32_t len);
