// A file that gives a device its starting contents (a raw NAND dump, a card
// image), read in whole units: pages, sectors. Such files are often sparse
// (a 2 TB card image with a few MB in it), so the units that lie in a hole
// are handed over as a count, unread, where the file system says where its
// holes are (SEEK_DATA/SEEK_HOLE), and data is read in large chunks: loading
// takes time with the data the file holds, not with its size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class SparseFile {
public:
    // count units from unit number first: unit x count bytes.
    using Data = std::function<void(uint64_t first, const uint8_t* bytes, size_t count)>;
    // count all-zero units from unit number first, which were not read.
    using Holes = std::function<void(uint64_t first, uint64_t count)>;

    SparseFile() = default;
    SparseFile(const SparseFile&) = delete;
    SparseFile& operator=(const SparseFile&) = delete;
    ~SparseFile();

    // Opens a regular file; false with a message (without the path, which
    // the caller names) in error.
    bool open(const std::string& path, std::string& error);
    uint64_t size() const { return size_; }

    // Hands over every whole unit of the file once, in order: data() for
    // units that were read (zeros among them where the file system keeps no
    // holes), holes() for units wholly inside a hole. A partial unit at the
    // end is left out. False with a message in error when reading fails.
    bool read_units(size_t unit, const Data& data, const Holes& holes, std::string& error) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

}  // namespace sim
