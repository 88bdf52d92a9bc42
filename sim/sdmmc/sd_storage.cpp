/*
 * Keeps a card's sectors in a map that holds only those with a non-zero byte, and moves them to
 * and from raw image files. Writing keeps that rule by dropping a sector of zeros, and reading
 * fills in zeros for what the map lacks. Saving puts out the stored sectors and lets the file's
 * size stand for the rest, while loading clears the image's range and then writes what the file
 * holds.
 */
#include "sim/sdmmc/sd_storage.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <ostream>
#include <vector>

#include "sim/out_of_memory.h"
#include "sim/sparse_file.h"

namespace sim {

namespace {

bool all_zero(const uint8_t* p)
{
    return std::all_of(p, p + SdStorage::kSectorSize, [](uint8_t b) { return b == 0; });
}

}  // namespace

void SdStorage::read(uint64_t n, uint8_t* out) const
{
    auto it = data_.find(n);
    if (it == data_.end())
        std::memset(out, 0, kSectorSize);
    else
        std::memcpy(out, it->second.data(), kSectorSize);
}

void SdStorage::write(uint64_t n, const uint8_t* in)
{
    // Zeros read back the same without an entry, so the old entry goes and stored_sectors() counts
    // only sectors with data.
    if (all_zero(in)) {
        data_.erase(n);
        return;
    }
    std::memcpy(data_[n].data(), in, kSectorSize);
}

void SdStorage::erase(uint64_t first, uint64_t count)
{
    // Walk whichever is smaller: the range or the stored sectors.
    if (count > data_.size()) {
        // The test subtracts instead of forming first + count, which could wrap. With first 10 and
        // count 5, sector 14 gives 4 and goes, while sector 15 gives 5 and stays.
        for (auto it = data_.begin(); it != data_.end();)
            it = (it->first >= first && it->first - first < count) ? data_.erase(it) : std::next(it);
        return;
    }
    for (uint64_t i = 0; i < count; ++i)
        data_.erase(first + i);
}

void SdStorage::write_image(std::ostream& out) const
{
    Sector s;
    for (uint64_t n = 0; n < sectors_ && out; ++n) {
        read(n, s.data());
        out.write(reinterpret_cast<const char*>(s.data()), kSectorSize);
    }
}

bool SdStorage::save_image(const std::string& path, std::string& error) const
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        error = "cannot create '" + path + "'";
        return false;
    }
    std::vector<uint64_t> order;
    order.reserve(data_.size());
    for (const auto& kv : data_)
        order.push_back(kv.first);
    // The map has no order; sorted, the file is written front to back, and a seek past its end
    // leaves a gap that reads as zeros.
    std::sort(order.begin(), order.end());
    for (uint64_t n : order) {
        out.seekp(static_cast<std::streamoff>(n * kSectorSize));
        out.write(reinterpret_cast<const char*>(data_.at(n).data()), kSectorSize);
    }
    // Closing flushes the last buffered bytes, so a full disk shows in the check below and the
    // resize finds the data in place.
    out.close();
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
    std::error_code ec;
    // Covers the zero sectors after the last stored one: with only sector 2 stored on a card of
    // 1000 sectors, the file grows from 1536 to 512000 bytes.
    std::filesystem::resize_file(path, sectors_ * kSectorSize, ec);
    if (ec) {
        error = "cannot size '" + path + "': " + ec.message();
        return false;
    }
    return true;
}

bool SdStorage::load_image(const std::string& path, std::string& error)
{
    SparseFile file;
    if (!file.open(path, error)) {
        error = "'" + path + "' " + error;
        return false;
    }
    const uint64_t image_sectors = file.size() / kSectorSize;
    if (file.size() % kSectorSize != 0) {
        error = "card image ends inside sector " + std::to_string(image_sectors);
        return false;
    }
    if (image_sectors > sectors_) {
        error = "card image is larger than the card (" + std::to_string(sectors_) + " sectors)";
        return false;
    }
    // The image's sectors replace what the card held there: cleared first,
    // so that its holes (zeros, which this storage keeps by keeping
    // nothing) need no work.
    erase(0, image_sectors);
    try {
        // When reading fails midway the result is false, but the sectors already handed over stay
        // stored.
        return file.read_units(
            kSectorSize,
            [this](uint64_t first, const uint8_t* bytes, size_t count) {
                for (size_t i = 0; i < count; ++i)
                    write(first + i, bytes + i * kSectorSize);
            },
            nullptr, error);
    } catch (const std::bad_alloc&) {
        throw OutOfMemory("the card image '" + path.substr(0, 256) + "' (" + std::to_string(image_sectors) +
                          " sectors) needs more memory than the host gives (it ran out after storing " +
                          std::to_string(data_.size()) + " sectors)");
    }
}

}  // namespace sim
