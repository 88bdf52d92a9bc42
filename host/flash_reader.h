// An independent reader of the programmer's records in a NAND dump: the
// spare layout and bad-block markers, the bad block tables, the partition
// table and the meta record, decoded from their on-flash formats without
// any of the firmware's code. The summary and the tests read flash through
// it, so that a firmware fault cannot hide behind its own reader.
//
// It takes the records the programmer itself would take: the table copies
// its search finds, the table and meta record in the first block of the
// table partition that its bad block table calls good and whose pages pass
// the controller's ECC check, as the programmer's reads of them do. A record
// the programmer would pass over is never shown in its place.
//
// The dump is untrusted: every read is bounded by the geometry, every
// search by the device's block count, and a record that does not decode is
// reported as missing rather than trusted.
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sim {
class FlashIo;
}

namespace host {

struct NandGeometry {
    uint32_t main_size = 2048;
    uint32_t spare_size = 64;
    uint32_t pages_per_block = 64;
    uint32_t blocks_per_chip = 1024;
    uint32_t chips = 1;
    // Pages are programmed and read with the controller's ECC, as the
    // programmer's chip record for the part says (its Micron part with ECC
    // of its own runs without).
    bool ecc = true;

    uint32_t raw_page() const { return main_size + spare_size; }
    uint32_t blocks() const { return blocks_per_chip * chips; }
    uint64_t block_bytes() const { return uint64_t(raw_page()) * pages_per_block; }
    uint64_t device_bytes() const { return block_bytes() * blocks(); }
};

NandGeometry geometry_of(const sim::FlashIo& flash);

struct BlockRange {
    uint32_t first = 0;
    uint32_t count = 0;
};

// Where the raw pages come from: a dump file, bytes in memory, or the
// board's chips as they stand.
class PageSource {
public:
    virtual ~PageSource() = default;
    // The raw page (main then spare); false when it cannot be read.
    virtual bool read(uint64_t page_index, uint8_t* out) = 0;
};

class DumpFileSource : public PageSource {
public:
    // Nothing with a message when the file is not a dump of that geometry
    // (its size must be whole pages, at most the device; pages behind a
    // short dump read erased).
    static std::unique_ptr<DumpFileSource> open(const std::string& path, const NandGeometry& g, std::string& error);
    bool read(uint64_t page_index, uint8_t* out) override;

private:
    std::ifstream in_;
    NandGeometry g_;
    uint64_t pages_ = 0;
};

class MemorySource : public PageSource {
public:
    MemorySource(const std::vector<uint8_t>& bytes, const NandGeometry& g) : bytes_(bytes), g_(g) {}
    bool read(uint64_t page_index, uint8_t* out) override;

private:
    const std::vector<uint8_t>& bytes_;
    NandGeometry g_;
};

class BoardSource : public PageSource {
public:
    explicit BoardSource(const sim::FlashIo& flash) : flash_(flash) {}
    bool read(uint64_t page_index, uint8_t* out) override;

private:
    const sim::FlashIo& flash_;
};

// Bad-block answers as the markers give them.
enum class BlockState { good, factory_bad, worn };
const char* block_state_name(BlockState s);

struct BbtCopy {
    uint32_t block = 0;
    uint8_t version = 0;
    // State of every block of the first chip as the table records it.
    std::vector<BlockState> states;
};

struct MetaEntry {
    uint32_t first_block = 0;
    uint32_t blocks = 0;
    std::string name;
    uint32_t device = 0;
};

struct MetaRecord {
    uint32_t block = 0;  // where it was found
    uint32_t magic = 0;
    uint32_t crc32 = 0;
    bool crc_ok = false;
    MetaEntry parts[20];
};

struct TableEntry {
    uint32_t crc32 = 0, ver_num = 0, ver_date = 0, img_len = 0, mem_addr = 0, flag = 0, magic = 0;
    bool valid() const { return magic == 0x8732dfe6u; }
};

struct PartTable {
    uint32_t block = 0;
    TableEntry entries[15];
    std::string sn;
    uint8_t usbdl_mode = 0;
    uint8_t auto_boot = 0;
    std::string cmdline;
    uint32_t dev_magic = 0;
};

constexpr uint32_t kPtbMagic = 0x8732dfe6u;
constexpr uint32_t kMetaMagic = 0x33219fbdu;

class FlashReader {
public:
    FlashReader(const NandGeometry& g, PageSource& source) : g_(g), src_(source) {}

    const NandGeometry& geometry() const { return g_; }
    // Raw page, main area and spare area; an unreadable page is all 0xff
    // with ok cleared.
    std::vector<uint8_t> raw(uint32_t block, uint32_t page);
    std::vector<uint8_t> main(uint32_t block, uint32_t page);
    std::vector<uint8_t> spare(uint32_t block, uint32_t page);
    bool ok() const { return ok_; }

    // The marker byte of a page: spare byte 5 of a 512-byte page, else 0.
    uint32_t marker_offset() const { return g_.main_size == 512 ? 5 : 0; }
    // Markers of pages 0 and 1 set: factory bad; of pages 2 or 3: worn.
    BlockState block_state(uint32_t block);

    // Where the programmer's search finds the main ("Bbt0") or mirror
    // ("1tbB") table of the first chip: the first block carrying the
    // signature in page 0's spare, from the highest block whose markers are
    // all clear downward, 128 blocks at most.
    std::optional<uint32_t> find_bad_block_table(bool mirror);
    // The copy in block, when page 0 carries that copy's signature: decoded
    // from as many pages from page 0 on as the chip's blocks take. Nothing
    // when a page fails the ECC check or the table does not fit the block,
    // as the programmer's load fails then.
    std::optional<BbtCopy> bad_block_table_at(uint32_t block, bool mirror);
    // The copy the search finds, when it reads.
    std::optional<BbtCopy> bad_block_table(bool mirror);
    // The table the programmer takes into use: the main copy when it reads,
    // else the mirror; nothing when neither does (the markers decide then).
    std::optional<BbtCopy> table_in_use();

    // The range the programmer keeps its partition table and meta record
    // in: partition 1, placed behind the boot-strap's by both partitions'
    // compiled-in sizes (never moved or grown over bad blocks), cut at the
    // device end. A caller that knows the programmer held another range
    // (one it took from a meta record) sets it.
    BlockRange ptb_range() const;
    void set_ptb_range(const BlockRange& range) { ptb_range_ = range; }

    // The meta record the programmer reads: behind the table in the first
    // block of the ptb range that the table in use calls good and whose
    // record pages read; nothing when that record lacks the meta magic.
    // Its CRC is checked, not required: the programmer uses the record
    // either way.
    std::optional<MetaRecord> meta();
    // The partition table in a block; nothing when a page fails the ECC
    // check.
    std::optional<PartTable> part_table(uint32_t block);
    // The partition table the programmer reads, found as the meta record
    // is; nothing when it lacks the device-area magic.
    std::optional<PartTable> find_part_table();

    // Main bytes of a partition range in block order, skipping blocks that
    // carry any marker, up to len bytes (less when the range runs out).
    std::vector<uint8_t> partition_data(uint32_t first_block, uint32_t blocks, uint32_t len);
    // The same for a spare-data image: per page, the main bytes followed by
    // the user bytes of the spare's free ranges (10 behind a 512-byte page,
    // 40 behind a 2048-byte page), up to pages pages.
    std::vector<uint8_t> partition_pages_with_spare(uint32_t first_block, uint32_t blocks, uint32_t pages);
    // User bytes a page's spare carries: 10 or 40; 0 for other page sizes.
    uint32_t spare_user_bytes() const;

private:
    // The main bytes of a page as the programmer's ECC-checked read gives
    // them; nothing where that read fails.
    std::optional<std::vector<uint8_t>> checked_main(uint32_t block, uint32_t page);
    // The first block of the ptb range that the programmer's record reader
    // takes for a record of len bytes at offset, with the record's bytes.
    struct Record {
        uint32_t block = 0;
        std::vector<uint8_t> bytes;
    };
    std::optional<Record> ptb_record(uint32_t offset, uint32_t len);
    // The record's bytes from block; nothing when a page fails the ECC
    // check or the record does not fit the block.
    std::optional<std::vector<uint8_t>> record_at(uint32_t block, uint32_t offset, uint32_t len);

    NandGeometry g_;
    PageSource& src_;
    bool ok_ = true;
    std::optional<BlockRange> ptb_range_;
};

}  // namespace host
