// The sectors of a card. Sparse: a sector that was never written, or was
// last written or erased to all zeros, costs no memory, so a 32 GB card
// with a few files on it stays small. Such sectors read as zeros (what
// these cards give for erased data).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <unordered_map>

namespace sim {

class SdStorage {
public:
    static constexpr uint32_t kSectorSize = 512;
    using Sector = std::array<uint8_t, kSectorSize>;

    explicit SdStorage(uint64_t sectors) : sectors_(sectors) {}

    uint64_t sectors() const { return sectors_; }

    // Sector n (n < sectors()): kSectorSize bytes.
    void read(uint64_t n, uint8_t* out) const;
    void write(uint64_t n, const uint8_t* in);
    void erase(uint64_t first, uint64_t count);

    // Raw image, sector 0 first. write_image writes every sector; to a
    // file, save_image leaves holes where sectors are zero (a sparse file
    // on file systems that have them) and gives the file the card's size.
    void write_image(std::ostream& out) const;
    bool save_image(const std::string& path, std::string& error) const;
    // Loads an image file from sector 0 on; a shorter image leaves the rest
    // as it is. False with error set, nothing loaded, for an image larger
    // than the card or ending inside a sector. Only the sectors that hold
    // data are read and kept: a sparse file's holes are skipped unread.
    // Throws OutOfMemory, naming the file, when the host cannot hold them.
    bool load_image(const std::string& path, std::string& error);

    size_t stored_sectors() const { return data_.size(); }
    size_t memory_bytes() const { return data_.size() * (sizeof(Sector) + 32); }

private:
    uint64_t sectors_;
    std::unordered_map<uint64_t, Sector> data_;
};

}  // namespace sim
