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
// What the run leaves must agree with the input's table and with the
// flash (landed_check.h): the result record carries its magic, every slot's
// embedded length and code as the table and the fail mask say, and every
// image it reports programmed is in the partition table and its partition,
// read back by the host's own reader. The table in force is the input's
// own (run_program).
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h); the table object is loaded afresh
// after that.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/main_flow.h"
#include "host/emulator.h"
#include "host/pack.h"
#include "host/summary.h"
#include "landed_check.h"

namespace {

constexpr const char* kChip = "k9f2808";

// The image of an image slot as it lies in DRAM after the run, or null when
// the slot does not frame a header inside the image area.
const uint8_t* slot_image(const sim::Board& board, const host::ImageTable& table, int id)
{
    const uint32_t begin = table.begin[id], end = table.end[id];
    if (begin < host::kImageAreaOffset || begin > end || end - begin < host::kImageHeaderSize ||
        end > host::kImageAreaEnd)
        return nullptr;
    return board.dram.at(host::kImageLoadAddress + begin);
}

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
    if (!run_program(board, file.data(), file.size(), 0))
        return 0;

    const host::ResultRecord record = host::read_result_record(board);
    if (!host::result_record_found(record))
        fuzz_fail("main returned without the result record's magic");
    const host::LoadedImages loaded = host::loaded_images_at(file.data(), 0);
    check_result_record(record, loaded);

    const host::ImageTable slots = host::read_image_table(file.data(), 0);
    std::vector<PassImage> images;
    for (int id = 0; id < host::kImagePartitions; id++) {
        if (!loaded.present[id])
            continue;
        PassImage x;
        x.id = id;
        x.image = slot_image(board, slots, id);
        x.programmed = record.magic() == host::kResultMagic && record.part_result(id) >> 24 == 0;
        if (x.programmed && !x.image)
            fuzz_fail("an image outside the image area is reported programmed");
        images.push_back(x);
    }
    check_programmed(board, images);
    return 0;
}
