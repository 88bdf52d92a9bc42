#include "arm_program.h"

#include <stdexcept>

#include "fio_registers.h"

ArmProgram& ArmProgram::emit(uint32_t insn)
{
    words_.push_back(insn);
    return *this;
}

ArmProgram& ArmProgram::set(unsigned rd, uint32_t value)
{
    pending_.push_back({words_.size(), value});
    return emit(0xe59f0000u | rd << 12);  // ldr rd, [pc, #offset] (patched by pool)
}

ArmProgram& ArmProgram::store(uint32_t addr, uint32_t value)
{
    set(0, addr).set(1, value);
    return emit(0xe5801000u);  // str r1, [r0]
}

ArmProgram& ArmProgram::wait_bit(uint32_t addr, uint32_t bit)
{
    set(0, addr);
    emit(0xe5901000u);         // loop: ldr r1, [r0]
    emit(0xe3110000u | bit);   // tst r1, #bit
    return emit(0x0afffffcu);  // beq loop
}

ArmProgram& ArmProgram::call(uint32_t target)
{
    const int32_t offset = static_cast<int32_t>(target - (here() + 8)) / 4;
    return emit(0xeb000000u | (static_cast<uint32_t>(offset) & 0x00ffffffu));
}

ArmProgram& ArmProgram::pool()
{
    for (const Literal& l : pending_) {
        const uint32_t offset = static_cast<uint32_t>((words_.size() - l.insn) * 4 - 8);
        if (offset >= 0x1000)
            throw std::logic_error("literal out of reach");
        words_[l.insn] |= offset;
        words_.push_back(l.value);
    }
    pending_.clear();
    return *this;
}

ArmProgram& ArmProgram::align_to(uint32_t offset)
{
    while (words_.size() * 4 < offset)
        words_.push_back(0);
    return *this;
}

std::vector<uint8_t> ArmProgram::bytes() const
{
    if (!pending_.empty())
        throw std::logic_error("literal pool not placed");
    std::vector<uint8_t> out;
    for (uint32_t w : words_)
        for (int i = 0; i < 4; i++)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

namespace {

using namespace fio_registers;

constexpr uint32_t kPage = 2048;
constexpr uint32_t kControl = 0x02e00140u;  // the built-in part

void finish_transfer(ArmProgram& p)
{
    p.wait_bit(DMA_DONE, 1);
    p.store(DMA_DONE, 0).store(DMA_CH0_STATUS, 0).store(FIO_DMA_STATUS, 0).store(NAND_DONE, 0);
}

}  // namespace

void nand_page_read(ArmProgram& p, uint32_t nand_address, uint32_t memory)
{
    p.store(FIO_DMA_CTRL, 0x00800000).store(FIO_CTRL, 1).store(NAND_CTRL, kControl | 0x400);
    p.store(DMA_CH0_STATUS, 0).store(DMA_CH0_SRC, DATA_PORT).store(DMA_CH0_DST, memory);
    p.store(DMA_CH0_CTRL, kPage | 0xae800000u);
    p.store(FIO_DMA_ADDR, nand_address).store(FIO_DMA_CTRL, kPage | 0x86800000u);
    finish_transfer(p);
}

void nand_page_program(ArmProgram& p, uint32_t nand_address, uint32_t memory)
{
    p.store(FIO_DMA_CTRL, 0x00800000).store(FIO_CTRL, 1).store(NAND_CTRL, kControl);
    p.store(DMA_CH0_STATUS, 0).store(DMA_CH0_SRC, memory).store(DMA_CH0_DST, DATA_PORT);
    p.store(DMA_CH0_CTRL, kPage | 0x9e800000u);
    p.store(FIO_DMA_ADDR, nand_address).store(FIO_DMA_CTRL, kPage | 0xc6800000u);
    finish_transfer(p);
}

void enable_mmu_and_data_cache(ArmProgram& p, uint32_t table)
{
    p.set(0, table).set(1, 0x00000c02);     // section, full access
    p.emit(0xe3a02a01);                     // mov  r2, #4096
    p.emit(0xe4801004);                     // loop: str r1, [r0], #4
    p.emit(0xe2811601);                     // add  r1, r1, #0x100000
    p.emit(0xe2522001);                     // subs r2, r2, #1
    p.emit(0x1afffffb);                     // bne  loop
    p.set(0, table + 0xc01 * 4);            // DRAM from 0xc0100000
    p.emit(0xe3a02c01);                     // mov  r2, #256
    p.emit(0xe2422001);                     // sub  r2, r2, #1
    p.emit(0xe5901000);                     // loop: ldr r1, [r0]
    p.emit(0xe381100c);                     // orr  r1, r1, #0xc     write-back
    p.emit(0xe4801004);                     // str  r1, [r0], #4
    p.emit(0xe2522001);                     // subs r2, r2, #1
    p.emit(0x1afffffa);                     // bne  loop
    p.set(0, table).emit(0xee020f10);       // mcr  p15, 0, r0, c2, c0, 0   TTBR0
    p.set(0, 0x55555555).emit(0xee030f10);  // mcr  p15, 0, r0, c3, c0, 0   domains: client
    p.emit(0xee110f10);                     // mrc  p15, 0, r0, c1, c0, 0
    p.emit(0xe3800005);                     // orr  r0, r0, #5   MMU, data cache
    p.emit(0xee010f10);                     // mcr  p15, 0, r0, c1, c0, 0
}
