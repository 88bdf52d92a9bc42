/*
 * Turns NAND operations into the register writes and polls that drive them, and collects what they
 * leave as an Outcome. Page transfers load DMA channel 0 first and start the flash controller
 * last. Spare transfers do the same through a descriptor in DRAM, whose report word is polled as
 * well. Each sequence saves the controller status before clearing the status and done registers,
 * because the next operation polls the same bits. The chip status is a further command, so it runs
 * only after that clean-up, and it replaces the zero in the Outcome.
 */
#include "nand_sim_fixture.h"

#include <cstring>

namespace nand_sim {

sim::Board& NandSimTest::boot(const sim::BoardConfig& config)
{
    // The host binding is detached before the old board is destroyed, so register accesses never
    // reach a dead object. References from an earlier board() or chip() call dangle after this.
    host_attach_board(nullptr);
    board_.reset();
    board_ = std::make_unique<sim::Board>(config);
    host_attach_board(board_.get());
    write_protect(false);
    return *board_;
}

std::vector<std::string> NandSimTest::take_errors()
{
    std::vector<std::string> errors = board().errors();
    board().bus.clear_errors();
    return errors;
}

void NandSimTest::write_protect(bool low)
{
    sim::GpioBank& bank = board().gpio.bank[1];  // pins 32-63
    bank.dir |= 1u << 7;                         // GPIO 39
    bank.data = low ? bank.data & ~(1u << 7) : bank.data | (1u << 7);
}

void NandSimTest::route_chip_enables(bool ext_ce, bool pin47, bool pin52, bool pin53)
{
    writel(NAND_EXT_CE, ext_ce ? 4 : 0);
    sim::GpioBank& bank = board().gpio.bank[1];
    // Assigns the whole word, so every other pin of bank 1 loses its hardware function. Pin 47 is
    // bit 47 - 32 = 15.
    bank.afsel = (pin47 ? 1u << 15 : 0) | (pin52 ? 1u << 20 : 0) | (pin53 ? 1u << 21 : 0);
}

bool NandSimTest::wait(uint32_t addr, uint32_t bit)
{
    for (int i = 0; i < 1000; ++i) {
        if (readl(addr) & bit)
            return true;
    }
    // A timeout marks the test failed but does not stop it; the callers ignore the result and
    // carry on with their sequence.
    ADD_FAILURE() << std::hex << "bit 0x" << bit << " of 0x" << addr << " never set";
    return false;
}

void NandSimTest::command(uint32_t word)
{
    writel(NAND_CMD, word);
    wait(NAND_DONE, 1);
    writel(NAND_DONE, 0);
}

uint32_t NandSimTest::read_id(uint32_t address, uint32_t ctrl)
{
    writel(NAND_CTRL, ctrl);
    command(address | 0x0a);
    return readl(NAND_ID);
}

uint32_t NandSimTest::chip_status()
{
    writel(NAND_STATUS, 0);
    command(0x0c);
    return readl(NAND_STATUS);
}

Outcome NandSimTest::erase(uint32_t address)
{
    writel(FIO_DMA_CTRL, 0x00800000);
    writel(FIO_CTRL, 1);
    writel(NAND_CTRL, control);
    writel(NAND_DONE, 0);
    writel(NAND_CMD, address | 9);
    wait(NAND_DONE, 1);
    Outcome o;
    o.dma_status = readl(FIO_DMA_STATUS);
    writel(NAND_DONE, 0);
    writel(FIO_DMA_STATUS, 0);
    // After a controller error no status command is sent, so chip_status stays 0 and a hung chip
    // is not polled a second time.
    if (!(o.dma_status & (kError | kEcc)))
        o.chip_status = chip_status();
    return o;
}

Outcome NandSimTest::finish_program()
{
    // Both engines must be finished: their done bits are set and the top bit of both control words
    // has dropped. Running out of polls records no failure here; it shows only in the returned
    // status.
    for (int i = 0; i < 1000; ++i) {
        if ((readl(NAND_DONE) & 1) && (readl(DMA_DONE) & 1) && !(readl(DMA_CH0_CTRL) & 0x80000000u) &&
            (readl(FIO_DMA_STATUS) & kDone) && !(readl(FIO_DMA_CTRL) & 0x80000000u))
            break;
    }
    Outcome o;
    o.dma_status = readl(FIO_DMA_STATUS);
    writel(NAND_DONE, 0);
    writel(FIO_DMA_STATUS, 0);
    writel(DMA_DONE, 0);
    writel(DMA_CH0_STATUS, 0);
    if (!(o.dma_status & (kError | kEcc)))
        o.chip_status = chip_status();
    return o;
}

Outcome NandSimTest::page_program(uint32_t address, const uint8_t* buf, uint32_t n, bool ecc)
{
    writel(FIO_DMA_CTRL, 0x00800000);
    writel(FIO_CTRL, ecc ? 0x11 : 1);
    writel(NAND_CTRL, ecc ? control | 0x04020000 : control);
    writel(DMA_CH0_STATUS, 0);
    writel(DMA_CH0_SRC, dma_address(buf));
    writel(DMA_CH0_DST, DATA_PORT);
    // The byte count is ORed into the control word, so it must stay below the constant's lowest
    // set bit, bit 23.
    writel(DMA_CH0_CTRL, n | 0x9e800000);
    writel(FIO_DMA_ADDR, address);
    writel(FIO_DMA_CTRL, n | 0xc6800000);
    return finish_program();
}

Outcome NandSimTest::page_read(uint32_t address, uint8_t* buf, uint32_t n, bool ecc)
{
    writel(FIO_DMA_CTRL, 0x00800000);
    writel(FIO_CTRL, ecc ? 0x15 : 1);
    writel(NAND_CTRL, ecc ? control | 0x04080400 : control | 0x400);
    writel(DMA_CH0_STATUS, 0);
    writel(DMA_CH0_SRC, DATA_PORT);
    writel(DMA_CH0_DST, dma_address(buf));
    writel(DMA_CH0_CTRL, n | 0xae800000);
    writel(FIO_DMA_ADDR, address);
    writel(FIO_DMA_CTRL, n | 0x86800000);
    wait(DMA_DONE, 1);
    writel(DMA_DONE, 0);
    writel(DMA_CH0_STATUS, 0);
    Outcome o;
    o.dma_status = readl(FIO_DMA_STATUS);
    writel(FIO_DMA_STATUS, 0);
    // A failed transfer returns before the wait for NAND_DONE. An ECC error does not, so a read
    // with kEcc still carries a chip status.
    if (o.dma_status & kError)
        return o;
    wait(NAND_DONE, 1);
    writel(NAND_DONE, 0);
    o.chip_status = chip_status();
    return o;
}

Outcome NandSimTest::descriptor_transfer(bool program, uint32_t address, uint8_t* buf, uint32_t n)
{
    uint32_t* d = descriptor();
    // Clears twelve words, which covers the report word d[8]. Otherwise bit 22 left by the
    // previous transfer would satisfy the poll below.
    std::memset(d, 0, 48);
    d[0] = program ? dma_address(buf) : DATA_PORT;
    d[1] = program ? DATA_PORT : dma_address(buf);
    d[2] = 0;
    d[3] = dma_address(&d[8]);
    d[4] = n;
    d[5] = program ? 0x01710003 : 0x01b10003;
    writel(FIO_CTRL, program ? 0x10 : 0x11);
    writel(NAND_CTRL, control | 0x0c000000);
    writel(DMA_CH0_DESC, dma_address(d));
    writel(DMA_CH0_CTRL, 0xc0000000);
    writel(FIO_DMA_ADDR, address);
    writel(FIO_DMA_CTRL, n | (program ? 0xc1800000 : 0x81800000));
    for (int i = 0; i < 1000; ++i) {
        if ((readl(NAND_DONE) & 1) && readl(FIO_DMA_STATUS) != 0 && (d[8] & (1u << 22)) && (readl(DMA_DONE) & 1))
            break;
    }
    report = d[8];
    Outcome o;
    o.dma_status = readl(FIO_DMA_STATUS);
    writel(NAND_DONE, 0);
    writel(FIO_DMA_STATUS, 0);
    writel(DMA_DONE, 0);
    writel(DMA_CH0_STATUS, 0);
    if (!(o.dma_status & (kError | kEcc)))
        o.chip_status = chip_status();
    return o;
}

Outcome NandSimTest::spare_program(uint32_t address, const uint8_t* buf, uint32_t n)
{
    return descriptor_transfer(true, address, const_cast<uint8_t*>(buf), n);
}

Outcome NandSimTest::spare_read(uint32_t address, uint8_t* buf, uint32_t n)
{
    return descriptor_transfer(false, address, buf, n);
}

uint8_t* NandSimTest::buffer(uint32_t slot, uint32_t n, uint8_t fill)
{
    // Slots are 256 KB apart. Slot 4 would start at 0xc1b00000 + 0x100000 = 0xc1c00000, which is
    // the descriptor, so only slots 0 to 3 are usable. Asking for a slot again refills the same
    // memory.
    auto* p = static_cast<uint8_t*>(dram_ptr(0xc1b00000u + slot * 0x40000u));
    std::memset(p, fill, n);
    return p;
}

uint32_t* NandSimTest::descriptor() { return static_cast<uint32_t*>(dram_ptr(0xc1c00000u)); }

}  // namespace nand_sim
