#include "sim/sparse_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

namespace sim {

namespace {

// Data goes through a buffer of about this size: few system calls for a
// large file, little memory beside what the device keeps of it.
constexpr size_t kChunkBytes = 1u << 20;

// The first byte of data at or after pos, or end when only a hole follows.
// A file system that keeps no holes calls everything data.
uint64_t next_data(int fd, uint64_t pos, uint64_t end)
{
    const off_t at = lseek(fd, static_cast<off_t>(pos), SEEK_DATA);
    if (at < 0)
        return errno == ENXIO ? end : pos;
    return std::min<uint64_t>(static_cast<uint64_t>(at), end);
}

// The end of the data that starts at pos (the next hole, or end).
uint64_t next_hole(int fd, uint64_t pos, uint64_t end)
{
    const off_t at = lseek(fd, static_cast<off_t>(pos), SEEK_HOLE);
    if (at < 0 || static_cast<uint64_t>(at) <= pos)
        return end;
    return std::min<uint64_t>(static_cast<uint64_t>(at), end);
}

bool read_at(int fd, uint8_t* out, size_t len, uint64_t pos, std::string& error)
{
    while (len > 0) {
        const ssize_t got = pread(fd, out, len, static_cast<off_t>(pos));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            error = got == 0 ? "the file ended early (it changed while it was read)"
                             : std::string("cannot read: ") + std::strerror(errno);
            return false;
        }
        out += got;
        len -= static_cast<size_t>(got);
        pos += static_cast<uint64_t>(got);
    }
    return true;
}

}  // namespace

SparseFile::~SparseFile()
{
    if (fd_ >= 0)
        close(fd_);
}

bool SparseFile::open(const std::string& path, std::string& error)
{
    if (fd_ >= 0)
        close(fd_);
    // Opening a FIFO must not wait for a writer; it is refused below.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
        error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "is not a regular file";
        return false;
    }
    size_ = static_cast<uint64_t>(st.st_size);
    return true;
}

bool SparseFile::read_units(size_t unit, const Data& data, const Holes& holes, std::string& error) const
{
    const uint64_t end = size_ / unit * unit;
    std::vector<uint8_t> buffer(std::max<size_t>(1, kChunkBytes / unit) * unit);
    uint64_t pos = 0;  // a unit boundary; every unit before it is handed over
    while (pos < end) {
        // A unit with a byte of data in it is read whole; the units before
        // it lie in a hole.
        const uint64_t data_at = next_data(fd_, pos, end);
        const uint64_t first = data_at / unit * unit;
        if (first > pos) {
            if (holes)
                holes(pos / unit, (first - pos) / unit);
            pos = first;
        }
        if (pos >= end)
            break;
        const uint64_t hole_at = next_hole(fd_, data_at, end);
        const uint64_t stop = std::min(end, (hole_at + unit - 1) / unit * unit);
        while (pos < stop) {
            const size_t len = static_cast<size_t>(std::min<uint64_t>(buffer.size(), stop - pos));
            if (!read_at(fd_, buffer.data(), len, pos, error))
                return false;
            data(pos / unit, buffer.data(), len / unit);
            pos += len;
        }
    }
    return true;
}

}  // namespace sim
