// Absolute addresses of the flash I/O controller and DMA engine registers,
// for programs that drive the NAND model directly (model tests, the
// benchmark) from the register table rather than through the driver.
#pragma once

#include <cstdint>

namespace fio_registers {

constexpr uint32_t FIO_CTRL = 0x60001000;
constexpr uint32_t FIO_DMA_CTRL = 0x60001080;
constexpr uint32_t FIO_DMA_ADDR = 0x60001084;
constexpr uint32_t FIO_DMA_STATUS = 0x6000108c;
constexpr uint32_t NAND_CTRL = 0x60001120;
constexpr uint32_t NAND_CMD = 0x60001124;
constexpr uint32_t NAND_STATUS = 0x60001140;
constexpr uint32_t NAND_ID = 0x60001144;
constexpr uint32_t NAND_DONE = 0x60001150;
constexpr uint32_t NAND_EXT_CE = 0x6000b04c;
constexpr uint32_t DMA_CH0_CTRL = 0x60012300;
constexpr uint32_t DMA_CH0_SRC = 0x60012304;
constexpr uint32_t DMA_CH0_DST = 0x60012308;
constexpr uint32_t DMA_CH0_STATUS = 0x6001230c;
constexpr uint32_t DMA_CH0_DESC = 0x60012380;
constexpr uint32_t DMA_DONE = 0x600123f0;
constexpr uint32_t DATA_PORT = 0x60000000;

}  // namespace fio_registers
