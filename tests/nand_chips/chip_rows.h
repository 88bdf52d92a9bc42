// The chip table as the tests expect it: list index (-1: compiled in but
// not listed), record name, record, name text and ID word.
#pragma once

#include <cstdint>
#include <vector>

#include "firmware/nand/nand_db.h"

struct ChipRow {
    int list_index;
    const char* record;
    const nand_db_entry* entry;
    const char* name_text;
    uint32_t id;
};

const std::vector<ChipRow>& chip_rows();

uint32_t record_id(const nand_db_entry& e);
