// A tiny assembler for the test programs of the emulator: register writes
// and polls as short ARM sequences with a literal pool, so that a test
// reads as the register sequence it performs. Uses r0 and r1 as scratch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ArmProgram {
public:
    static constexpr uint32_t kLoad = 0xc0100000u;

    // A raw instruction word.
    ArmProgram& emit(uint32_t insn);
    // ldr rd, =value
    ArmProgram& set(unsigned rd, uint32_t value);
    // *(uint32_t*)addr = value
    ArmProgram& store(uint32_t addr, uint32_t value);
    // Loops until (*(uint32_t*)addr & bit) != 0 (bit below 0x100).
    ArmProgram& wait_bit(uint32_t addr, uint32_t bit);
    // bl to the address
    ArmProgram& call(uint32_t target);
    ArmProgram& bkpt() { return emit(0xe1200070u); }

    // Places the literal pool here (after code that never falls into it).
    ArmProgram& pool();
    // Zero bytes up to the image offset.
    ArmProgram& align_to(uint32_t offset);

    uint32_t here() const { return kLoad + static_cast<uint32_t>(words_.size() * 4); }
    std::vector<uint8_t> bytes() const;

private:
    struct Literal {
        size_t insn;  // index of the ldr
        uint32_t value;
    };
    std::vector<uint32_t> words_;
    std::vector<Literal> pending_;
};

// A flat section map of the whole address space in a first-level table at
// table (16 KB aligned), DRAM from 0xc0100000 on write-back cacheable; then
// the MMU and the data cache on.
void enable_mmu_and_data_cache(ArmProgram& p, uint32_t table);

// Register sequences of the flash I/O controller and its DMA engine: one
// page of the built-in 2048-byte part moved between the chip and memory
// without ECC, waiting for the engine to finish.
void nand_page_read(ArmProgram& p, uint32_t nand_address, uint32_t memory);
void nand_page_program(ArmProgram& p, uint32_t nand_address, uint32_t memory);
