/*
 * Holds the simulated NAND device: it builds the chips from the board configuration, then tells
 * the controller which chip an address reaches, whether writes are enabled and which injected
 * fault applies. Block numbers in marks and faults count across the whole device, so dividing by
 * blocks_per_chip gives the chip and the remainder gives the block inside it. Set-up errors go to
 * the board's error list and the simulation carries on with what remains usable. Dumps come in by
 * stream or by file, and both fill the chips one after the other.
 */
#include "sim/flash_io.h"

#include <istream>
#include <new>
#include <ostream>

#include "sim/board.h"
#include "sim/nand/spare_layout.h"
#include "sim/out_of_memory.h"
#include "sim/sparse_file.h"

namespace sim {

namespace {

constexpr uint32_t kNandExtCe = 0x4c;  // in the flash I/O glue block at 0x6000b000
constexpr uint32_t kExtCeRoute = 1u << 2;
constexpr unsigned kWriteProtectPin = 39;
// Indexed by chip number minus one, since chip 0 needs no routed pin.
constexpr unsigned kChipEnablePins[3] = {47, 52, 53};  // CE1, CE2, CE3

// Picks the part by find_chip's rules, so a hex ID works as well as a record name. An unknown one
// records an error and yields the default part, which keeps the board buildable.
const ChipModelSpec& part_of(Board& board, const NandConfig& config)
{
    if (config.chip.empty())
        return default_chip();
    if (const ChipModelSpec* spec = find_chip(config.chip))
        return *spec;
    board.error("NAND config: unknown chip '" + config.chip + "', using the default part");
    return default_chip();
}

// Zero means all dies of the part. For a two-die part such as k9wag08, a request of 0 gives 2, 1
// gives 1, and 4 records an error and gives 2.
unsigned count_of(Board& board, const NandConfig& config, const ChipModelSpec& part)
{
    if (config.chip_count == 0)
        return part.chips;
    if (config.chip_count > part.chips) {
        board.error("NAND config: " + part.name + " carries at most " + std::to_string(part.chips) + " chips");
        return part.chips;
    }
    return config.chip_count;
}

}  // namespace

// The controller and the DMA engine receive *this before board_, part_ and chips_ are initialised,
// so their constructors must not call back into this object.
FlashIo::FlashIo(Board& board) : controller(*this), dma(*this), board_(board), part_(part_of(board, board.config.nand))
{
    const NandConfig& config = board.config.nand;
    const unsigned count = count_of(board, config, part_);
    // The chips must exist before the steps below, because chip_count() and blocks() are derived
    // from chips_ and the range checks rely on them.
    for (unsigned k = 0; k < count; ++k)
        chips_.emplace_back(part_);
    if (!config.initial_dump.empty()) {
        // The name only as far as a file name goes: a config that carries
        // dump bytes here instead of a path must not flood the error list.
        const std::string name = config.initial_dump.substr(0, 256);
        std::string error;
        // A refused dump is recorded as an error and construction goes on; OutOfMemory is not
        // caught here and leaves the constructor.
        if (!load_dump(config.initial_dump, error))
            board.error("NAND config: dump file '" + name + "': " + error);
    }
    for (const NandBadBlock& bad : config.factory_bad)
        mark_factory_bad(bad.block, bad.page);
    for (const NandFault& fault : config.faults)
        add_fault(fault);
}

void FlashIo::mark_factory_bad(uint32_t block, uint32_t marker_page)
{
    if (block >= blocks() || marker_page > 1) {
        board_.error("NAND: factory-bad block " + std::to_string(block) + " (marker page " +
                     std::to_string(marker_page) + ") is outside the device");
        return;
    }
    // With 8192 blocks per chip, device block 9000 is block 808 of chip 1.
    chips_[block / part_.blocks_per_chip].mark_factory_bad(block % part_.blocks_per_chip, marker_page);
}

void FlashIo::add_fault(const NandFault& fault)
{
    // A hang is a flag on the chip and is not kept in faults_, so clear_faults() does not end it.
    if (fault.kind == NandFaultKind::chip_hang) {
        if (fault.chip < chip_count())
            chips_[fault.chip].hung = true;
        else
            board_.error("NAND: hung chip " + std::to_string(fault.chip) + " is not fitted");
        return;
    }
    // A negative page stands for any page of the block, so only page numbers from 0 up are checked
    // against the block size.
    if (fault.block >= blocks() || (fault.page >= 0 && static_cast<uint32_t>(fault.page) >= part_.pages_per_block)) {
        board_.error("NAND: fault at block " + std::to_string(fault.block) + " is outside the device");
        return;
    }
    if (fault.kind == NandFaultKind::bit_flip && (fault.bit > 7 || !flip_offset(fault))) {
        board_.error("NAND: bit flip at offset " + std::to_string(fault.offset) + ", bit " + std::to_string(fault.bit) +
                     " is outside the page");
        return;
    }
    // The controller looks up erase faults with page 0, so one kept at page 5 would never match.
    NandFault added = fault;
    // An erase takes the whole block, whatever page the fault names.
    if (added.kind == NandFaultKind::erase_fail)
        added.page = -1;
    faults_.push_back(added);
}

std::optional<NandFault> FlashIo::take_fault(NandFaultKind kind, uint32_t block, uint32_t page)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != kind || it->block != block || (it->page >= 0 && static_cast<uint32_t>(it->page) != page))
            continue;
        // Copied before the erase, which invalidates the iterator.
        const NandFault fault = *it;
        if (fault.once)
            faults_.erase(it);
        return fault;
    }
    return std::nullopt;
}

// Offsets count from the start of their own area. With 2048 main bytes, spare offset 5 becomes raw
// byte 2053.
std::optional<uint32_t> FlashIo::flip_offset(const NandFault& fault) const
{
    uint64_t offset = fault.offset;
    switch (fault.area) {
    case NandArea::main:
        if (offset >= part_.main_size)
            return std::nullopt;
        break;
    case NandArea::spare:
        if (offset >= part_.spare_size)
            return std::nullopt;
        offset += part_.main_size;
        break;
    case NandArea::ecc:
        // Only the sectors the page has: one code behind a 512-byte page.
        if (offset >= uint64_t(part_.main_size / kEccSectorSize) * kEccCodeSize)
            return std::nullopt;
        // The quotient picks the sector's code, the remainder the byte within it; the codes'
        // places in the spare come from ecc_offset().
        offset = part_.main_size + ecc_offset(part_.main_size, fault.offset / kEccCodeSize) +
                 fault.offset % kEccCodeSize;
        break;
    }
    return static_cast<uint32_t>(offset);
}

void FlashIo::flip_after_program(unsigned chip_index, uint32_t chip_page)
{
    // With 64 pages per block and 8192 blocks per chip, page 130 of chip 1 is device block 8194,
    // page 2.
    const uint32_t block = chip_index * part_.blocks_per_chip + chip_page / part_.pages_per_block;
    const uint32_t page = chip_page % part_.pages_per_block;
    for (auto it = faults_.begin(); it != faults_.end();) {
        if (it->kind != NandFaultKind::bit_flip || it->block != block ||
            (it->page >= 0 && static_cast<uint32_t>(it->page) != page)) {
            ++it;
            continue;
        }
        // add_fault took only flips that land inside the page.
        chips_[chip_index].flip_bit(chip_page, *flip_offset(*it), it->bit);
        // Erasing returns the next element, so the iterator must not be advanced again. A fault
        // without the once flag stays and flips its bit after later programs too.
        it = it->once ? faults_.erase(it) : it + 1;
    }
}

FlashIo::Target FlashIo::target(uint32_t nand_ctrl, uint32_t address)
{
    // The controller decodes the chip from the chip size in NAND_CTRL.
    const unsigned size_code = (nand_ctrl >> 4) & 7;
    // Size code 4 gives 2^27 bytes, a chip of 128 MB.
    const uint64_t chip_bytes = uint64_t(1) << (size_code + 23);
    const uint64_t linear = (uint64_t(nand_ctrl >> 28) << 32) | address;
    Target t;
    // With 256 MB chips, address 0x10000010 is chip 1, offset 0x10. The offset is filled in even
    // when no chip answers, so callers must test the index first.
    const uint64_t k = linear / chip_bytes;
    t.offset = linear % chip_bytes;
    if (k < chip_count() && reachable(static_cast<unsigned>(k), nand_ctrl))
        t.index = static_cast<int>(k);
    return t;
}

bool FlashIo::reachable(unsigned k, uint32_t nand_ctrl)
{
    if (k == 0)
        return true;
    const unsigned mode = (nand_ctrl >> 2) & 3;
    // Modes 2 and 3 both give four enables.
    const unsigned enables = mode == 0 ? 1 : mode == 1 ? 2 : 4;
    if (k >= enables)
        return false;
    if ((board_.fio_glue.b.word(kNandExtCe) & kExtCeRoute) == 0)
        return false;
    // Chip 0 returned above, so k - 1 starts at 0; k is at most 3 here, which keeps it inside the
    // table.
    return board_.gpio.hardware_function(kChipEnablePins[k - 1]);
}

bool FlashIo::write_enabled()
{
    // The data bit alone is not enough: a pin that is not an output does not drive the line.
    return board_.gpio.is_output(kWriteProtectPin) && board_.gpio.level(kWriteProtectPin);
}

void FlashIo::write_dump(std::ostream& out) const
{
    for (const NandChip& chip : chips_)
        chip.write_dump(out);
}

bool FlashIo::read_dump(std::istream& in, std::string& error)
{
    for (NandChip& chip : chips_) {
        // A chip's failure is known from error alone, so the caller must pass in an empty string.
        const uint32_t pages = chip.read_dump(in, error);
        if (!error.empty())
            return false;
        // A partly filled chip means the stream has ended; the chips after it keep their contents.
        if (pages < chip.pages())
            return true;
    }
    // Every chip is full here, so one more byte means the dump is too large. By then the chips
    // have already been loaded.
    if (in.peek() != std::char_traits<char>::eof()) {
        error = "raw dump is larger than the device";
        return false;
    }
    return true;
}

bool FlashIo::load_dump(const std::string& path, std::string& error)
{
    SparseFile file;
    if (!file.open(path, error))
        return false;
    const uint32_t raw = part_.main_size + part_.spare_size;
    const uint64_t chip_pages = uint64_t(part_.pages_per_block) * part_.blocks_per_chip;
    // Size checks come before any page is loaded. For 2048 + 64 byte pages the size must be a
    // multiple of 2112.
    if (file.size() % raw != 0) {
        error = "raw dump ends inside a page";
        return false;
    }
    if (file.size() / raw > chip_pages * chip_count()) {
        error = "raw dump is larger than the device";
        return false;
    }
    const auto load = [&](uint64_t page, const uint8_t* bytes) {
        chips_[page / chip_pages].load_page(static_cast<uint32_t>(page % chip_pages), bytes);
    };
    // One zero page serves all holes. Zeros are programmed bits, unlike the 0xff of an erased
    // page, so these pages must be loaded and cannot be skipped.
    const std::vector<uint8_t> zeros(raw, 0x00);
    try {
        return file.read_units(
            raw,
            [&](uint64_t first, const uint8_t* bytes, size_t count) {
                for (size_t i = 0; i < count; ++i)
                    load(first + i, bytes + i * raw);
            },
            [&](uint64_t first, uint64_t count) {
                for (uint64_t page = first; page < first + count; ++page)
                    load(page, zeros.data());
            },
            error);
    } catch (const std::bad_alloc&) {
        // Counting the stored pages tells the user how far the load got before memory ran out.
        size_t stored = 0;
        for (const NandChip& chip : chips_)
            stored += chip.stored_pages();
        throw OutOfMemory("the NAND dump '" + path.substr(0, 256) + "' (" + std::to_string(file.size() / raw) +
                          " pages) needs more memory than the host gives (it ran out after storing " +
                          std::to_string(stored) + " pages)");
    }
}

size_t FlashIo::memory_bytes() const
{
    size_t total = 0;
    for (const NandChip& chip : chips_)
        total += chip.memory_bytes();
    return total;
}

}  // namespace sim
