// What a programming run leaves for the user besides the console: the
// result record decoded per partition, the NAND contents as a raw dump,
// and the records read back from flash (bad block tables, meta record,
// partition table), all for the JSON summary.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "host/flash_reader.h"
#include "host/pack.h"

namespace sim {
class Board;
}

namespace host {

constexpr uint32_t kResultRecordAddress = 0xc1a00000u;
constexpr uint32_t kResultRecordBytes = 88;
constexpr uint32_t kResultMagic = 0xb0329ac3u;
// The record of a run whose boot medium named no flash device: nothing was
// programmed, and every present image carries a failure code.
constexpr uint32_t kResultNoDeviceMagic = 0xb0329a00u;

struct ResultRecord {
    uint8_t bytes[kResultRecordBytes] = {};
    uint32_t magic() const;
    uint32_t fail_mask() const;
    uint32_t part_result(int id) const;  // ids 0..19
};

// The record as the program left it in the board's DRAM.
ResultRecord read_result_record(const sim::Board& board);
// Whether a record is there at all: the programmer's magic, or the one it
// leaves when the boot medium names no flash device.
bool result_record_found(const ResultRecord& record);

// The images that a program's image table lists, as the programmer reads
// them: ids 0 and 2 to 14, present when end - begin, taken as a signed
// value, is above 0.
struct LoadedImages {
    bool present[kImagePartitions] = {};
    uint32_t embedded_length[kImagePartitions] = {};
};
// The images of the one image table in a program image; nothing when it
// has none (no programmer) or several.
std::optional<LoadedImages> loaded_images(const uint8_t* bytes, size_t len);
// The same when the table's offset is known already.
LoadedImages loaded_images_at(const uint8_t* bytes, size_t table_offset);

// "success", "failed", "not reached" or "none" (no image) for partition
// id. Which images there were comes from the image table when the host
// loaded one: the record's length bits keep only the embedded length
// modulo 16 MiB. The code comes from the record, and the media partitions
// (ids 15 to 19), which have no image, count when the record names them.
// finished: the run ended on the programmer's breakpoint. The programmer
// zeroes the record before its first image, so a word of 0 means success
// only then; in a run stopped early (or one that left no record) it is an
// image the programmer never got to.
const char* outcome(const ResultRecord& record, int id, const std::optional<LoadedImages>& loaded, bool finished);

// The text the programmer prints for an absolute result code; empty for a
// code without a text.
std::string result_text(uint32_t code);

nlohmann::json result_json(const ResultRecord& record, const std::optional<LoadedImages>& loaded, bool finished);
nlohmann::json flash_json(FlashReader& reader);

// The board's NAND as a raw dump (each page's main bytes then its spare,
// chip after chip). False with a message when the file cannot be written.
bool write_nand_dump(const sim::Board& board, const std::string& path, std::string& error);

}  // namespace host
