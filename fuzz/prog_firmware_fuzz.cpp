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
// The pass keeps its result record to itself and reports it on the
// console: the report must name exactly the images of the blob's table, and
// every image it calls a success must be in the partition table and its
// partition, read back by the host's own reader (landed_check.h). The
// host's record at 0xc1a00000 is not this pass's: only the media layout's
// words of media partitions that do not fit may reach it.
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sim/board.h"
#include "firmware_run.h"
#include "host/pack.h"
#include "host/summary.h"
#include "landed_check.h"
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
    int result;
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
    static_cast<Blob*>(arg)->result = prog_firmware(blob.bytes, blob.size);
}

// The report's lines, one per image with a nonzero length word, in id
// order: each image of the blob gets its outcome from them.
std::vector<PassImage> reported_images(const std::string& console, const Blob& blob)
{
    const std::string heading = "\r\n------ Report ------\r\n";
    const size_t report = console.rfind(heading);
    if (report == std::string::npos)
        fuzz_fail("a pass without its report");
    size_t at = report + heading.size();
    std::vector<PassImage> images;
    for (int id = 0; id < host::kImagePartitions; id++) {
        const uint32_t begin = host::get_le32(blob.bytes + 4 * id);
        const uint32_t end = host::get_le32(blob.bytes + 0x80 + 4 * id);
        const int32_t len = static_cast<int32_t>(end - begin);
        if (id == host::kPtbId || len <= 0 || (len & 0xffffff) == 0)
            continue;
        const std::string name = std::string(host::partition_name(id)) + ":\t";
        const std::string success = name + "success\r\n", failed = name + "*** FAILED! ***\r\n";
        PassImage x;
        x.id = id;
        x.image = blob.bytes + begin;
        if (console.compare(at, success.size(), success) == 0) {
            x.programmed = true;
            at += success.size();
        } else if (console.compare(at, failed.size(), failed) == 0) {
            at += failed.size();
        } else {
            fuzz_fail("the report does not list the blob's images in order");
        }
        images.push_back(x);
    }
    if (console.compare(at, 2, "\r\n") != 0)
        fuzz_fail("the report lists more than the blob's images");
    return images;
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
    Blob blob{at, static_cast<uint32_t>(size), 1};
    run_firmware(board, program_blob, &blob);

    // Only the media layout, which every table write runs, writes into the
    // host's record: the words of media partitions that do not fit.
    const host::ResultRecord record = host::read_result_record(board);
    if (record.magic() != 0)
        fuzz_fail("the blob pass gave the host's result record a magic");
    check_result_record(record, host::LoadedImages{});
    if (blob.result < 0)
        return 0;  // the table was refused before anything was written
    if (blob.result != 0)
        fuzz_fail("a pass that ended with neither 0 nor a refused table");
    check_programmed(board, reported_images(board.uart.output(), blob));
    return 0;
}
