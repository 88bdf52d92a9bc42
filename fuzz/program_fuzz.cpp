// Fuzz target: the whole programmer over an arbitrary program file, as
// `flashkiln run` loads one: the file's bytes at the load address 0xc0100000
// and its image table into the firmware's table object, then the reset path
// and main: bring-up, every image the table names (slot bounds, length
// checks, validation, programming into a small-page chip of 16 MB),
// partition table, meta record, report.
//
// The input is the image table (its first bytes, the table's size) and
// then the embedded images: the file holds the table at offset 0 and the
// images from the start of the image area (offset 0x100000, where a packer
// puts them), with zeros in between, so that short inputs reach every
// check. Begin and end words in the table are offsets in that file.
//
// The result record must carry its magic when main returns.
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h); the table object is loaded afresh.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/arch/host/host_binding.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/main_flow.h"

namespace {

constexpr const char* kChip = "k9f2808";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < sizeof(fw_image_table))
        return 0;
    sim::BoardConfig config;
    config.nand.chip = kChip;
    sim::Board board(config);
    board.time_limit = 20000 * sim::kMillisecond;
    const size_t table = sizeof(fw_image_table);
    std::vector<uint8_t> file(FW_IMAGES_OFFSET + (size - table), 0);
    std::memcpy(file.data(), data, table);
    std::memcpy(file.data() + FW_IMAGES_OFFSET, data + table, size - table);
    host_attach_board(&board);
    const bool loaded = host_load_program(file.data(), file.size(), 0);
    host_attach_board(nullptr);
    if (!loaded)
        return 0;
    run_firmware_start(board);
    const prog_result_t* result = reinterpret_cast<const prog_result_t*>(board.dram.at(FLPROG_RESULT_ADDR));
    if (result->magic != FLPROG_RESULT_MAGIC && result->magic != FLPROG_RESULT_NO_DEVICE_MAGIC)
        fuzz_fail("main returned without the result record's magic");
    return 0;
}
