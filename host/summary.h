// What a programming run leaves for the user besides the console: the
// result record decoded per partition, the NAND contents as a raw dump,
// and the records read back from flash (bad block tables, meta record,
// partition table), all for the JSON summary.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "host/flash_reader.h"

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

// The text the programmer prints for an absolute result code; empty for a
// code without a text.
std::string result_text(uint32_t code);

nlohmann::json result_json(const ResultRecord& record);
nlohmann::json flash_json(FlashReader& reader);

// The board's NAND as a raw dump (each page's main bytes then its spare,
// chip after chip). False with a message when the file cannot be written.
bool write_nand_dump(const sim::Board& board, const std::string& path, std::string& error);

}  // namespace host
