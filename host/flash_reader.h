// An independent reader of the programmer's records in a NAND dump: the
// spare layout and bad-block markers, the bad block tables, the partition
// table and the meta record, decoded from their on-flash formats without
// any of the firmware's code. The summary and the tests read flash through
// it, so that a firmware fault cannot hide behind its own reader.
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

    uint32_t raw_page() const { return main_size + spare_size; }
    uint32_t blocks() const { return blocks_per_chip * chips; }
    uint64_t block_bytes() const { return uint64_t(raw_page()) * pages_per_block; }
    uint64_t device_bytes() const { return block_bytes() * blocks(); }
};

NandGeometry geometry_of(const sim::FlashIo& flash);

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

    // The main ("Bbt0") or mirror ("1tbB") table of the first chip: the
    // highest block carrying the signature in page 0's spare, decoded from
    // as many pages from page 0 on as the chip's blocks take.
    std::optional<BbtCopy> bad_block_table(bool mirror);

    // The meta record: the first block, in ascending order, whose record
    // carries the magic and a matching CRC and whose ptb entry covers it.
    std::optional<MetaRecord> meta();
    // The partition table in the block that holds the meta record.
    std::optional<PartTable> part_table(uint32_t block);
    // Without a meta record to say where: the first block, in ascending
    // order, whose table carries the device-area magic.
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
    NandGeometry g_;
    PageSource& src_;
    bool ok_ = true;
};

}  // namespace host
