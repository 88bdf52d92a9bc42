// What a programming pass claims, checked against what landed: the result
// record against the image table that was run, and every image it reports
// programmed against the NAND as the host's own reader (host/flash_reader.h,
// which shares no code with the firmware) finds it in the board's chips.
// A disagreement is a finding (fuzz_fail).
#pragma once

#include <cstdint>
#include <vector>

#include "host/summary.h"
#include "sim/board.h"

// The host's record of the run against the images the file's table lists
// (host::loaded_images_at): each image slot's low 24 bits are its embedded
// length, a slot without an image is 0, a fail-mask bit is set exactly for
// the images whose code is 6 (program image failed), and a media partition's
// word is 0 or its "no space" word.
void check_result_record(const host::ResultRecord& record, const host::LoadedImages& loaded);

// One image of the pass, as it lies in the board's DRAM after the run (a
// multi-variant boot-strap carries its reduced header); image is null for
// an image whose slot lies outside what was loaded.
struct PassImage {
    int id = 0;
    const uint8_t* image = nullptr;  // the 256-byte header, then the payload
    bool programmed = false;         // what the pass reports
};

// For every image the pass reports programmed: the meta record and the
// partition table read back, the table's entry of its id equal to the
// header's first six words with the entry magic, and the partition's blocks
// holding the payload (with its spare bytes, for a spare-data image) padded
// with 0xff to the end of the last block it reaches. An image whose header
// flag has bit 4 erases add and adc after it, so an add or adc image with
// such an image at or behind it is not looked for.
void check_programmed(const sim::Board& board, const std::vector<PassImage>& images);
