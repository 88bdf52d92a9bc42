/*
 * Turns a fuzz input into flash contents and runs firmware on a board that holds them.
 * run_on_sparse_flash picks the part, decodes the input with that part's geometry, then puts bad
 * blocks into the config before the board is built and pages on the board afterwards. Reader
 * consumes the input front to back.
 */
#include "sparse_dump.h"

#include "firmware_run.h"

namespace {

struct Reader {
    const uint8_t* p;
    size_t left;
    bool has(size_t n) const { return left >= n; }
    // Does no bounds check: callers ask has() first or cut their count to left.
    uint32_t u8()
    {
        left--;
        return *p++;
    }
    uint32_t u16()
    {
        // The low byte is read in its own statement because the operands of | have no fixed order
        // of evaluation.
        const uint32_t lo = u8();
        return lo | (u8() << 8);
    }
};

}  // namespace

const char* chip_of(const uint8_t* data, size_t size)
{
    return size > 0 && (data[0] & 4u) ? "hy27u1g8f2b" : "k9f2808";
}

SparseDump decode_sparse_dump(const uint8_t* data, size_t size, const sim::ChipModelSpec& part)
{
    SparseDump dump;
    if (size == 0)
        return dump;
    Reader in{data, size};
    const uint32_t blocks = part.blocks_per_chip;
    const uint32_t bad_count = in.u8() & 3u;
    for (uint32_t i = 0; i < bad_count && in.has(2); i++)
        dump.factory_bad.push_back(in.u16() % blocks);

    // Pages are put together first and stored once each, so that a page
    // the input names twice is still a single program for the model.
    const uint32_t raw_size = part.main_size + part.spare_size;
    // Six bytes are a record's header (2 + 1 + 2 + 1); a shorter tail is ignored.
    while (in.has(6)) {
        const uint32_t block = in.u16() % blocks;
        const uint32_t page = block * part.pages_per_block + in.u8() % part.pages_per_block;
        const uint32_t offset = in.u16() % raw_size;
        uint32_t len = in.u8();
        if (len > in.left)
            len = static_cast<uint32_t>(in.left);
        // With 528 raw bytes and offset 500, a length of 100 becomes 28; the other 72 bytes are
        // then read as the next record.
        if (len > raw_size - offset)
            len = raw_size - offset;
        std::vector<uint8_t>& raw = dump.pages.try_emplace(page, raw_size, 0xff).first->second;
        for (uint32_t i = 0; i < len; i++)
            raw[offset + i] = static_cast<uint8_t>(in.u8());
    }
    return dump;
}

void add_factory_bad(sim::BoardConfig& config, const SparseDump& dump)
{
    for (uint32_t block : dump.factory_bad)
        config.nand.factory_bad.push_back({block, 0});
}

void store_pages(sim::Board& board, const SparseDump& dump)
{
    for (const auto& [page, raw] : dump.pages)
        board.flash_io.chip(0).store_page(page, raw.data());
}

void run_on_sparse_flash(const uint8_t* data, size_t size, void (*fn)(void*), void (*check)(const sim::Board&))
{
    const char* chip = chip_of(data, size);
    const SparseDump dump = decode_sparse_dump(data, size, *sim::find_chip(chip));
    sim::BoardConfig config;
    config.nand.chip = chip;
    add_factory_bad(config, dump);
    sim::Board board(config);
    board.time_limit = 2000 * sim::kMillisecond;
    store_pages(board, dump);
    run_firmware(board, fn, nullptr);
    check(board);
}
