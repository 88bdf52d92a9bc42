// Model of the flash I/O controller (0x60001000) with its DMA engine
// (0x60012000) and the NAND chips behind it.
//
// The chips are all of one part (chip catalogue record), 1 to 4 of them on
// the chip enables CE0 to CE3. Chip k answers at byte addresses from k x chip
// size, NAND_CTRL bits 28-31 carrying the address bits from bit 32 up and its
// bits 4-6 the chip size; CE1 to CE3 reach the chips only in the chip-enable
// mode of NAND_CTRL bits 3:2 (value 4: two chips, 8: four), with NAND_EXT_CE
// (0x6000b04c) bit 2 set and GPIO 47, 52 or 53 in its hardware function. A
// chip that is not fitted or not reached does not answer: its ID reads 0,
// and a transfer or erase aimed at it is a board error.
//
// GPIO 39 is the chips' write-protect input: a program or erase while it is
// not driven high fails as on a protected chip (status fail, nothing
// changes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "sim/nand/chip_catalog.h"
#include "sim/nand/fio_controller.h"
#include "sim/nand/fio_dma.h"
#include "sim/nand/nand_chip.h"
#include "sim/nand_config.h"

namespace sim {

class Board;

class FlashIo {
public:
    explicit FlashIo(Board& board);
    FlashIo(const FlashIo&) = delete;
    FlashIo& operator=(const FlashIo&) = delete;

    FioController controller;  // mapped at 0x60001000
    FioDma dma;                // mapped at 0x60012000

    const ChipModelSpec& part() const { return part_; }
    unsigned chip_count() const { return static_cast<unsigned>(chips_.size()); }
    NandChip& chip(unsigned k) { return chips_.at(k); }
    const NandChip& chip(unsigned k) const { return chips_.at(k); }
    // Blocks of the whole device, numbered across the chips.
    uint32_t blocks() const { return part_.blocks_per_chip * chip_count(); }
    uint64_t device_bytes() const { return part_.chip_bytes() * chip_count(); }

    // Set-up by device-wide block number.
    void mark_factory_bad(uint32_t block, uint32_t marker_page = 0);
    void add_fault(const NandFault& fault);
    void clear_faults() { faults_.clear(); }

    // Raw dump of the whole device (each page's main bytes, then its spare),
    // chip after chip; streams page by page.
    void write_dump(std::ostream& out) const;
    // Loads a raw dump from the first page on; a shorter dump leaves the rest
    // as it is. False with error set when the dump does not fit the device.
    bool read_dump(std::istream& in, std::string& error);
    // The same from a file, refused whole (nothing loaded) when it does not
    // fit. A hole in a sparse file is pages of zeros, which are stored like
    // any page that is not erased. Throws OutOfMemory, naming the file,
    // when the host cannot hold its pages.
    bool load_dump(const std::string& path, std::string& error);

    // Heap bytes held by the page storage of all chips (approximate).
    size_t memory_bytes() const;

    // --- for the controller ---

    Board& board() { return board_; }
    // The chip an address reaches under the given NAND_CTRL value: index, and
    // byte offset within the chip. index -1: no chip answers there.
    struct Target {
        int index = -1;
        uint64_t offset = 0;
    };
    Target target(uint32_t nand_ctrl, uint32_t address);
    // Whether chip k answers with the current routing.
    bool reachable(unsigned k, uint32_t nand_ctrl);
    // GPIO 39 driven high: programs and erases are allowed.
    bool write_enabled();
    // The first fault of that kind on (device block, page); a once-fault is
    // used up.
    std::optional<NandFault> take_fault(NandFaultKind kind, uint32_t block, uint32_t page);
    // Applies the bit flips due after a program of that page.
    void flip_after_program(unsigned chip_index, uint32_t chip_page);

private:
    // Byte of the raw page (main then spare) that a bit flip lands on, or
    // nothing when its area and offset lie outside the part's page.
    std::optional<uint32_t> flip_offset(const NandFault& fault) const;

    Board& board_;
    ChipModelSpec part_;
    std::vector<NandChip> chips_;
    std::vector<NandFault> faults_;
};

}  // namespace sim
