/*
 * Turns what a programming run leaves on the board into JSON and a raw dump. The result record is
 * copied out of DRAM by read_result_record(), and outcome() judges each partition from its word
 * together with the image table, if there is one; result_json() reports both the raw word and that
 * verdict. flash_json() works separately, through a FlashReader: bad block tables first, then the
 * meta record, then the partition table, which it can still find without the meta record.
 */
#include "host/summary.h"

#include <cstring>
#include <fstream>

#include "sim/board.h"
#include "host/hex.h"
#include "host/pack.h"

namespace host {

namespace {

// Indexed by result code in result_text(), so the order is fixed: code 3 is "invalid CRC32 code".
// The list ends at code 8, and code 11 is handled apart.
constexpr const char* kResultTexts[] = {"program ok",           "wrong magic number",     "invalid length",
                                        "invalid CRC32 code",   "invalid version number", "invalid version date",
                                        "program image failed", "get ptb failed",         "set ptb failed"};
constexpr uint32_t kMediaSpace = 11;

// The major number is in the upper half and the minor in the lower: 0x00010002 reads "1.2".
std::string version_text(uint32_t v)
{
    return std::to_string(v >> 16) + "." + std::to_string(v & 0xffff);
}

// The upper 16 bits come first, then one byte each for the other two numbers, all in decimal
// without leading zeros.
std::string date_text(uint32_t d)
{
    return std::to_string(d >> 16) + "/" + std::to_string((d >> 8) & 0xff) + "/" + std::to_string(d & 0xff);
}

// Gives null when the copy was not found. Otherwise only blocks in a state other than good are
// listed, so an empty list means that the table was read and marks none.
nlohmann::json bbt_json(const std::optional<BbtCopy>& copy)
{
    if (!copy)
        return nullptr;
    nlohmann::json bad = nlohmann::json::array();
    for (size_t b = 0; b < copy->states.size(); ++b)
        if (copy->states[b] != BlockState::good)
            bad.push_back({{"block", b}, {"state", block_state_name(copy->states[b])}});
    return {{"block", copy->block}, {"version", copy->version}, {"bad_blocks", bad}};
}

nlohmann::json part_table_json(const PartTable& table, const char* located_by)
{
    nlohmann::json entries = nlohmann::json::array();
    for (int i = 0; i < 15; ++i) {
        const TableEntry& e = table.entries[i];
        nlohmann::json x = {{"id", i}, {"name", partition_name(i)}, {"valid", e.valid()}};
        // Each of the 15 entries is listed with its id, name and validity, but the details need a
        // valid entry with the table magic and at least one nonzero length, CRC or version. A
        // valid entry with those three at zero thus appears without details.
        if (e.valid() && e.magic == kPtbMagic && (e.img_len || e.crc32 || e.ver_num)) {
            x["crc32"] = hex(e.crc32);
            x["version"] = version_text(e.ver_num);
            x["date"] = date_text(e.ver_date);
            x["img_len"] = e.img_len;
            x["mem_addr"] = hex(e.mem_addr);
            x["flag"] = hex(e.flag);
        }
        entries.push_back(x);
    }
    return {{"block", table.block},
            {"located_by", located_by},
            {"entries", entries},
            {"device_info",
             {{"magic_ok", table.dev_magic == kPtbMagic},
              {"serial_number", table.sn},
              {"usbdl_mode", table.usbdl_mode},
              {"auto_boot", table.auto_boot},
              {"cmdline", table.cmdline}}}};
}

}  // namespace

uint32_t ResultRecord::magic() const
{
    return get_le32(bytes);
}
uint32_t ResultRecord::fail_mask() const
{
    return get_le32(bytes + 4);
}
// The partition words follow the magic and the fail mask, so id 19 is read at offset 84 and ends
// exactly at the record's 88 bytes. The id is not checked here, and a larger one would read past
// the array.
uint32_t ResultRecord::part_result(int id) const
{
    return get_le32(bytes + 8 + 4 * id);
}

// Takes a snapshot without judging it: if the program wrote no record, the bytes are whatever DRAM
// held, and result_record_found() has to tell the two apart.
ResultRecord read_result_record(const sim::Board& board)
{
    ResultRecord r;
    std::memcpy(r.bytes, board.dram.at(kResultRecordAddress), kResultRecordBytes);
    return r;
}

std::string result_text(uint32_t code)
{
    if (code < std::size(kResultTexts))
        return kResultTexts[code];
    if (code == kMediaSpace)
        return "no space for the media partition";
    return "";
}

bool result_record_found(const ResultRecord& record)
{
    return record.magic() == kResultMagic || record.magic() == kResultNoDeviceMagic;
}

std::optional<LoadedImages> loaded_images(const uint8_t* bytes, size_t len)
{
    const std::vector<size_t> tables = find_image_tables(bytes, len);
    // With two or more tables it is not clear which one describes the program, so the answer is
    // the same as for none.
    if (tables.size() != 1)
        return std::nullopt;
    return loaded_images_at(bytes, tables.front());
}

LoadedImages loaded_images_at(const uint8_t* bytes, size_t table_offset)
{
    const ImageTable table = read_image_table(bytes, table_offset);
    LoadedImages loaded;
    for (int id = 0; id < kImagePartitions; ++id) {
        // The signed view makes an end before its begin count as absent: begin 0x600 and end 0x500
        // give -0x100, where an unsigned length would be almost 4 GB. The kPtbId slot is skipped
        // whatever its length, and skipped slots keep false and 0.
        const int32_t length = static_cast<int32_t>(table.end[id] - table.begin[id]);
        if (id == kPtbId || length <= 0)
            continue;
        loaded.present[id] = true;
        loaded.embedded_length[id] = static_cast<uint32_t>(length);
    }
    return loaded;
}

// A word holds the result code in its top byte and a length in the low 24 bits. Presence is
// settled first, then failure, and only then whether a zero word means success. For example
// 0x06000400 is code 6 with length 0x400, so a present image with that word has "failed".
const char* outcome(const ResultRecord& record, int id, const std::optional<LoadedImages>& loaded, bool finished)
{
    const uint32_t word = record.part_result(id);
    bool present;
    // Media partitions lie beyond the arrays of LoadedImages, so this test must come before
    // present[id] is used.
    if (id >= kImagePartitions)
        present = word != 0;
    else if (loaded)
        present = loaded->present[id];
    else
        present = (word & 0xffffff) != 0;  // the firmware's own report rule
    if (!present)
        return "none";
    if (word >> 24 != 0)
        return "failed";
    // An image of exactly 16 MiB that was programmed well has length bits 0 and code 0, so its
    // word is 0. With the image table loaded, a finished run and a record in place it counts as
    // "success"; without one of the last two it is "not reached".
    return word == 0 && !(finished && result_record_found(record)) ? "not reached" : "success";
}

nlohmann::json result_json(const ResultRecord& record, const std::optional<LoadedImages>& loaded, bool finished)
{
    nlohmann::json parts = nlohmann::json::array();
    for (int id = 0; id < 20; ++id) {
        const uint32_t word = record.part_result(id);
        const uint32_t code = word >> 24;
        nlohmann::json p = {{"id", id},
                            {"name", partition_name(id)},
                            {"word", hex(word)},
                            {"length", word & 0xffffff},
                            {"code", code},
                            {"text", result_text(code)},
                            {"outcome", outcome(record, id, loaded, finished)},
                            {"program_image_failed", ((record.fail_mask() >> id) & 1) != 0}};
        // Ids from kImagePartitions up have no slot in embedded_length.
        if (loaded && id < kImagePartitions)
            p["embedded_length"] = loaded->embedded_length[id];
        parts.push_back(p);
    }
    return {{"address", hex(kResultRecordAddress)},
            {"magic", hex(record.magic())},
            {"magic_ok", record.magic() == kResultMagic},
            {"no_device", record.magic() == kResultNoDeviceMagic},
            {"image_table", loaded.has_value()},
            {"prog_fail_mask", hex(record.fail_mask())},
            {"partitions", parts}};
}

nlohmann::json flash_json(FlashReader& reader)
{
    const NandGeometry& g = reader.geometry();
    nlohmann::json j;
    j["geometry"] = {{"main_size", g.main_size},
                     {"spare_size", g.spare_size},
                     {"pages_per_block", g.pages_per_block},
                     {"blocks_per_chip", g.blocks_per_chip},
                     {"chips", g.chips}};
    const auto main_bbt = reader.bad_block_table(false);
    const auto mirror_bbt = reader.bad_block_table(true);
    // The copies agree only when both were found and have equal states and versions; the blocks
    // they lie in are not compared.
    j["bad_block_tables"] = {{"main", bbt_json(main_bbt)},
                             {"mirror", bbt_json(mirror_bbt)},
                             {"copies_agree", main_bbt && mirror_bbt && main_bbt->states == mirror_bbt->states &&
                                                  main_bbt->version == mirror_bbt->version}};
    const auto meta = reader.meta();
    // The early return still sets both keys, so "meta" and "partition_table" are present in either
    // case, with null for what was not found.
    if (!meta) {
        // A meta record that did not survive leaves the table behind it
        // readable: worth showing, found by its own magic.
        j["meta"] = nullptr;
        const auto table = reader.find_part_table();
        j["partition_table"] = table ? part_table_json(*table, "device-area magic") : nlohmann::json(nullptr);
        return j;
    }
    nlohmann::json mparts = nlohmann::json::array();
    for (int i = 0; i < 20; ++i)
        mparts.push_back({{"id", i},
                          {"name", meta->parts[i].name},
                          {"first_block", meta->parts[i].first_block},
                          {"blocks", meta->parts[i].blocks},
                          {"device", meta->parts[i].device}});
    j["meta"] = {{"block", meta->block},
                 {"magic", hex(meta->magic)},
                 {"crc32", hex(meta->crc32)},
                 {"crc_ok", meta->crc_ok},
                 {"partitions", mparts}};
    // The programmer reads the table by the same rule as the record, but its
    // own pages decide: one that does not read in the record's block comes
    // from the next good block.
    const auto table = reader.find_part_table();
    // With the meta record in block 5, a table also read from block 5 is credited to the meta
    // record, and one from block 6 to its own magic.
    j["partition_table"] =
        table ? part_table_json(*table, table->block == meta->block ? "meta record" : "device-area magic")
              : nlohmann::json(nullptr);
    return j;
}

// Replaces an existing file. Opening and writing are tested separately so that the message says
// which one failed, and the flush makes errors in buffered data show before the second test.
bool write_nand_dump(const sim::Board& board, const std::string& path, std::string& error)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create the dump file " + path;
        return false;
    }
    board.flash_io.write_dump(out);
    out.flush();
    if (!out) {
        error = "cannot write the dump file " + path;
        return false;
    }
    return true;
}

}  // namespace host
