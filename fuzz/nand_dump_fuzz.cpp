// Fuzz target: the raw NAND dump reader (a board's initial dump is a file
// the user hands over). Byte 0 picks where the rest of the input goes:
//
//   even   one chip of a tiny made-up geometry (bit 1: 2048 + 64-byte pages,
//          else 512 + 16; two blocks of two pages), so that inputs reach the
//          dump's end and run past it; whatever it reads must come back
//          unchanged from the chip and from its own dump, and the unread
//          pages stay erased;
//   odd    the whole device of a default board, through the board's reader.
//
// Deterministic: the models hold no state outside the objects made here.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "sim/board.h"
#include "firmware_run.h"
#include "sim/nand/nand_chip.h"

namespace {

sim::ChipModelSpec tiny_part(bool large_page)
{
    sim::ChipModelSpec s{};
    s.name = "tiny";
    s.main_size = large_page ? 2048 : 512;
    s.spare_size = large_page ? 64 : 16;
    s.pages_per_block = 2;
    s.blocks_per_chip = 2;
    s.chips = 1;
    s.max_partial_programs = 4;
    return s;
}

void check_chip(const uint8_t* data, size_t size)
{
    sim::NandChip chip(tiny_part(data[0] & 2u));
    const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream in(bytes);
    std::string error;
    const uint32_t pages = chip.read_dump(in, error);

    const size_t raw = chip.raw_page_size();
    const size_t whole = bytes.size() / raw;
    const uint32_t expected = static_cast<uint32_t>(whole < chip.pages() ? whole : chip.pages());
    if (pages != expected)
        fuzz_fail("the reader counted the wrong number of whole pages");
    const bool partial = whole < chip.pages() && bytes.size() % raw != 0;
    if (partial != !error.empty())
        fuzz_fail("a trailing partial page and the reader's error disagree");

    std::ostringstream out;
    chip.write_dump(out);
    const std::string dump = out.str();
    if (dump.size() != raw * chip.pages())
        fuzz_fail("the chip's dump has the wrong size");
    for (uint32_t p = 0; p < chip.pages(); p++) {
        const std::vector<uint8_t> stored = chip.page(p);
        for (size_t i = 0; i < raw; i++) {
            const uint8_t want = p < pages ? static_cast<uint8_t>(bytes[p * raw + i]) : 0xff;
            if (stored[i] != want || static_cast<uint8_t>(dump[p * raw + i]) != want)
                fuzz_fail("a page does not hold what the dump gave it");
        }
    }
}

void check_board(const uint8_t* data, size_t size)
{
    sim::Board board;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
    std::string error;
    const bool ok = board.flash_io.read_dump(in, error);
    const size_t raw = board.flash_io.part().main_size + board.flash_io.part().spare_size;
    if (ok != ((size - 1) % raw == 0))
        fuzz_fail("the board's reader took a partial page or refused whole ones");
    if (!ok && error.empty())
        fuzz_fail("a refused dump without a message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    if (data[0] & 1u)
        check_board(data, size);
    else
        check_chip(data, size);
    return 0;
}
