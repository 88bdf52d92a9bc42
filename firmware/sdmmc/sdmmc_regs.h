// Register map of the SD host controllers (the standard SD host layout) and
// the values this driver writes. 16-bit registers take 16-bit stores, 8-bit
// ones byte stores.
#pragma once

#include <stdint.h>

#define SDMMC_BASE_0 0x60002000u  // slot codes 3 and 11
#define SDMMC_BASE_1 0x6000c000u  // slot code 4

// Slot codes (also the sector-media types).
#define SDMMC_SLOT_SD 3     // first controller, FIO_CTRL bit 0 cleared
#define SDMMC_SLOT_SD2 4    // second controller
#define SDMMC_SLOT_SDIO 11  // first controller, FIO_CTRL bit 0 set

// Offsets from the controller base.
#define SD_DMA_ADDR_OFFSET 0x00u  // 32: SDMA system address
#define SD_BLK_SZ_OFFSET 0x04u    // 16: block size and SDMA buffer boundary
#define SD_BLK_CNT_OFFSET 0x06u   // 16
#define SD_ARG_OFFSET 0x08u       // 32
#define SD_XFR_OFFSET 0x0cu       // 16: transfer mode
#define SD_CMD_OFFSET 0x0eu       // 16: writing it starts the command
#define SD_RSP0_OFFSET 0x10u      // 32 each, response 0 to 3
#define SD_RSP1_OFFSET 0x14u
#define SD_RSP2_OFFSET 0x18u
#define SD_RSP3_OFFSET 0x1cu
#define SD_STA_OFFSET 0x24u    // 32: present state
#define SD_HOST_OFFSET 0x28u   // 8: host control
#define SD_PWR_OFFSET 0x29u    // 8: power control
#define SD_CLK_OFFSET 0x2cu    // 16: clock control
#define SD_TMO_OFFSET 0x2eu    // 8: timeout control
#define SD_RESET_OFFSET 0x2fu  // 8: software reset
#define SD_NIS_OFFSET 0x30u    // 16: normal interrupt status
#define SD_EIS_OFFSET 0x32u    // 16: error interrupt status
#define SD_NISEN_OFFSET 0x34u  // 16: normal interrupt status enable
#define SD_EISEN_OFFSET 0x36u  // 16: error interrupt status enable
#define SD_NIXEN_OFFSET 0x38u  // 16: normal interrupt signal enable
#define SD_EIXEN_OFFSET 0x3au  // 16: error interrupt signal enable

// Present state.
#define SD_STA_CMD_INHIBIT_CMD 0x1u
#define SD_STA_CMD_INHIBIT_DAT 0x2u

// Host control: bus width.
#define SD_HOST_1BIT 0x00u
#define SD_HOST_4BIT 0x02u
#define SD_HOST_8BIT 0x08u

#define SD_PWR_3V3_ON 0x09u
#define SD_TMO_VALUE 0x0eu

// Clock control.
#define SD_CLK_IDENT 0x8005u  // frequency select 0x80, SD and internal clock on
#define SD_CLK_ICLK_EN 0x0001u
#define SD_CLK_ICLK_STABLE 0x0002u
#define SD_CLK_SDCLK_EN 0x0004u
#define SD_CLK_RUN 0x0005u

// Software reset.
#define SD_RESET_ALL 0x01u
#define SD_RESET_CMD 0x02u
#define SD_RESET_DAT 0x04u

// Normal interrupt status.
#define SD_NIS_CMD_DONE 0x0001u
#define SD_NIS_XFR_DONE 0x0002u
#define SD_NIS_DMA 0x0008u
#define SD_NIS_ERROR 0x8000u

#define SD_NIS_ENABLE_VALUE 0x01cfu
#define SD_EIS_ENABLE_VALUE 0x01ffu

// Block size: 512-byte blocks, SDMA buffer boundary 512 KB.
#define SD_BLK_SZ_512_BOUNDARY_512K 0x7200u

// Transfer mode.
#define SD_XFR_WRITE_SINGLE 0x01u
#define SD_XFR_READ_SINGLE 0x11u
#define SD_XFR_WRITE_MULTI 0x27u
#define SD_XFR_READ_MULTI 0x37u

// Command words: index in bits 15-8, response type and checks in bits 7-0.
#define SD_CMD_GO_IDLE_STATE 0x0000u         // CMD0
#define SD_CMD_SEND_OP_COND 0x0102u          // CMD1
#define SD_CMD_ALL_SEND_CID 0x0209u          // CMD2
#define SD_CMD_RELATIVE_ADDR 0x031au         // CMD3
#define SD_ACMD_SET_BUS_WIDTH 0x061au        // ACMD6
#define SD_CMD_SWITCH 0x061bu                // CMD6
#define SD_CMD_SELECT_CARD 0x071bu           // CMD7
#define SD_CMD_SEND_IF_COND 0x081au          // CMD8 (SD)
#define SD_CMD_SEND_EXT_CSD 0x083au          // CMD8 (MMC)
#define SD_CMD_SEND_CSD 0x0909u              // CMD9
#define SD_CMD_SEND_STATUS 0x0d1au           // CMD13
#define SD_CMD_SET_BLOCKLEN 0x101au          // CMD16
#define SD_CMD_READ_SINGLE 0x113au           // CMD17
#define SD_CMD_READ_MULTI 0x123au            // CMD18
#define SD_CMD_WRITE_SINGLE 0x183au          // CMD24
#define SD_CMD_WRITE_MULTI 0x193au           // CMD25
#define SD_CMD_ERASE_START 0x201au           // CMD32
#define SD_CMD_ERASE_END 0x211au             // CMD33
#define SD_CMD_ERASE_GROUP_START 0x231au     // CMD35
#define SD_CMD_ERASE_GROUP_END 0x241au       // CMD36
#define SD_CMD_ERASE 0x261bu                 // CMD38
#define SD_ACMD_SD_SEND_OP_COND 0x2902u      // ACMD41
#define SD_ACMD_SET_CLR_CARD_DETECT 0x2a1bu  // ACMD42
#define SD_CMD_APP_CMD 0x371au               // CMD55

// CMD6 arguments: HS_TIMING = 1, BUS_WIDTH = 8 bits, BUS_WIDTH = 4 bits.
#define MMC_SWITCH_HS_TIMING 0x03b90101u
#define MMC_SWITCH_BUS_WIDTH_8 0x03b70200u
#define MMC_SWITCH_BUS_WIDTH_4 0x03b70100u

#define SD_IF_COND_ARG 0x1aau
#define SD_OCR_DEFAULT 0x00ff0000u
#define MMC_OCR_SECTOR 0x40ff0000u
#define SD_OCR_BUSY_DONE 0x80000000u
#define SD_OCR_CCS 0x40000000u

// Card state in bits 12-9 of an R1 status.
#define SD_R1_STATE_SHIFT 9
#define SD_R1_STATE_MASK 0xfu
#define SD_STATE_PRG 7u

// Extended CSD: SEC_COUNT, little-endian u32.
#define MMC_EXT_CSD_SEC_COUNT 212
