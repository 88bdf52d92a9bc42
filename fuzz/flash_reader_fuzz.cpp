// Fuzz target: the host's own reader of the programmer's records in a NAND
// dump (bad block tables, meta record, partition table, partition data), as
// the run summary reads a dump, and the packer's search for the image table
// over the same bytes taken as a program. Byte 0 picks a small geometry, so
// that short inputs reach every block; the rest is the raw dump (each page's
// main bytes, then its spare), shorter than the device or not: pages behind
// its end read erased. Any dump must decode into a summary without a crash,
// a hang or a read outside the dump.
//
//   bit 0      0: 512 + 16-byte pages, 32 a block; 1: 2048 + 64, 64 a block
//   bits 1-2   blocks per chip: 8, 16, 32 or 64
//   bit 3      two chips
//   bit 4      tall tables instead: 4 + 16-byte pages, 4 a block, 16, 32, 64
//              or 128 blocks per chip (bits 1-2), so that a bad block table
//              takes 16 blocks a page, up to all the pages of its block (and
//              more than the block holds at 128), as the tables of 512-byte
//              pages take 2048 a page on parts of up to 8192 blocks; the
//              dump starts at the last block of the first chip, where the
//              tables lie, and the blocks before it read erased
//
// Deterministic: a pure function of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "firmware_run.h"
#include "host/flash_reader.h"
#include "host/pack.h"
#include "host/summary.h"

namespace {

// The dump's pages from first_page of the device on; erased before it.
class OffsetSource : public host::PageSource {
public:
    OffsetSource(host::PageSource& dump, uint64_t first_page, uint32_t raw_page)
        : dump_(dump), first_(first_page), raw_page_(raw_page)
    {
    }
    bool read(uint64_t page_index, uint8_t* out) override
    {
        if (page_index >= first_)
            return dump_.read(page_index - first_, out);
        std::fill(out, out + raw_page_, uint8_t(0xff));
        return true;
    }

private:
    host::PageSource& dump_;
    uint64_t first_;
    uint32_t raw_page_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    host::NandGeometry g;
    const bool large = data[0] & 1u;
    const bool tall = data[0] & 16u;
    g.main_size = tall ? 4 : large ? 2048 : 512;
    g.spare_size = tall ? 16 : large ? 64 : 16;
    g.pages_per_block = tall ? 4 : large ? 64 : 32;
    g.blocks_per_chip = (tall ? 16u : 8u) << ((data[0] >> 1) & 3u);
    g.chips = (data[0] & 8u) ? 2 : 1;
    const uint64_t first_page = tall ? uint64_t(g.blocks_per_chip - 1) * g.pages_per_block : 0;
    const std::vector<uint8_t> dump(
        data + 1, data + 1 + std::min<uint64_t>(size - 1, g.device_bytes() - first_page * g.raw_page()));
    host::MemorySource memory(dump, g);
    OffsetSource source(memory, first_page, g.raw_page());
    host::FlashReader reader(g, source);
    // Written as the program writes its summary: text from flash need not be
    // UTF-8, and the program replaces what is not.
    const nlohmann::json summary = host::flash_json(reader);
    (void)summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    for (uint32_t b = 0; b < g.blocks(); b++)
        reader.block_state(b);
    if (reader.partition_data(0, 0xffffffffu, 64 * 1024).size() > 64 * 1024)
        fuzz_fail("partition data longer than asked for");
    if (const auto meta = reader.meta()) {
        for (const host::MetaEntry& e : meta->parts) {
            if (reader.partition_data(e.first_block, e.blocks, 1u << 20).size() > (1u << 20))
                fuzz_fail("partition data longer than asked for");
        }
    }
    (void)host::find_image_tables(data, size);
    return 0;
}
