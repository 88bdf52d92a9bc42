#include "firmware_run.h"

#include <cstdio>
#include <cstdlib>

#include "firmware_state.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/nand/nand.h"

// Before the first input, while every global still holds its load-time
// value; each run's restore then starts from it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    firmware_state_snapshot();
    return 0;
}

void fuzz_fail(const char* what)
{
    std::fprintf(stderr, "fuzz: %s\n", what);
    std::abort();
}

void check_run(const sim::Board& board, bool finished)
{
    // For reading what a finding did: FUZZ_CONSOLE=1 prints every run's console.
    if (std::getenv("FUZZ_CONSOLE"))
        std::fprintf(stderr, "%s\n", board.uart.output().c_str());
    for (const std::string& e : board.errors())
        std::fprintf(stderr, "board error: %s\n", e.c_str());
    if (!finished)
        fuzz_fail("the firmware ran past the board's time limit");
    if (!board.errors().empty())
        fuzz_fail("the run left board errors");
}

void run_firmware(sim::Board& board, void (*fn)(void*), void* arg)
{
    firmware_state_restore();
    host_attach_board(&board);
    const bool finished = host_run_on_dram_stack(fn, arg);
    host_attach_board(nullptr);
    check_run(board, finished);
}

void check_partition_ranges()
{
    const uint64_t total = uint64_t(flnand.banks) * flnand.blocks_per_bank;
    for (uint32_t id = 0; id < NAND_PART_NUM; id++) {
        if (flnand.nblk[id] != 0 && uint64_t(flnand.sblk[id]) + flnand.nblk[id] > total)
            fuzz_fail("a partition reaches past the device end");
    }
}
