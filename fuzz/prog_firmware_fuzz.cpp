// Fuzz target: prog_firmware over an arbitrary blob: the check of the
// blob's begin/end table (begin words at 0x00, end words at 0x80, one per
// partition id), then the length checks, validation and programming of every
// image the table names, into a small-page chip (16 MB, 1024 blocks of 32
// pages of 512 + 16 bytes) brought up first as the main flow does.
//
// The blob is the input, placed at the very end of the board's DRAM: the
// firmware may read it (and hand it to DMA) anywhere inside, and a read past
// its end leaves the host mapping and faults.
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/partition.h"

namespace {

constexpr const char* kChip = "k9f2808";

struct Blob {
    const uint8_t* bytes;
    uint32_t size;
};

void program_blob(void* arg)
{
    const Blob& blob = *static_cast<const Blob*>(arg);
    // No flash I/O reset pulse: see nand_bring_up_fuzz.cpp.
    enable_fio_dma();
    fio_exit_random_mode();
    uart_init();
    set_part_dev();
    nand_dev_init();
    prog_firmware(blob.bytes, blob.size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0 || size > (1u << 20))
        return 0;
    sim::BoardConfig config;
    config.nand.chip = kChip;
    sim::Board board(config);
    board.time_limit = 10000 * sim::kMillisecond;
    uint8_t* at = board.dram.at(sim::Dram::kBusBase + sim::Dram::kSize - static_cast<uint32_t>(size));
    std::memcpy(at, data, size);
    Blob blob{at, static_cast<uint32_t>(size)};
    run_firmware(board, program_blob, &blob);
    return 0;
}
