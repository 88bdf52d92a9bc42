/*
 * Opens a file, proves that it is a regular one whose stated size matches what reading gives, and
 * hands it out as an object that owns the descriptor. Reading is a separate step, so a caller can
 * refuse a file by its size before allocating memory for it. The reads name their offset and never
 * move a file position, so the probes and read_all do not disturb each other. Failures come back
 * as an empty result or false, with a message that starts with the path.
 */
#include "host/image_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

std::string kind_of(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "a special file";
}

// pread that goes on after a signal; the bytes read, or -1.
ssize_t read_at(int fd, uint8_t* out, size_t len, uint64_t offset)
{
    // May return fewer bytes than asked for, and 0 at the end of the file. Callers either loop or
    // ask for a single byte.
    ssize_t r;
    do
        r = pread(fd, out, len, static_cast<off_t>(offset));
    while (r < 0 && errno == EINTR);
    return r;
}

}  // namespace

std::optional<InputFile> InputFile::open(const std::string& path, std::string& error)
{
    // Non-blocking: opening a FIFO that has no writer would otherwise wait
    // for one. It changes nothing for a regular file.
    int fd;
    // O_NOCTTY keeps a terminal named by mistake from becoming the process's controlling terminal,
    // and O_CLOEXEC keeps the descriptor out of programs started later.
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    // From here on the object owns the descriptor, so each early return below closes it. The size
    // stays 0 until fstat has given it.
    InputFile file(fd, 0, path);
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": is " + kind_of(st.st_mode) + ", not a regular file";
        return std::nullopt;
    }
    file.size_ = static_cast<uint64_t>(st.st_size);
    // Files of /proc and /sys say a size that reading does not keep to:
    // the last byte must be there and nothing behind it.
    uint8_t probe = 0;
    // Size 0 is taken first because size_ - 1 would wrap. A file that states 0 bytes but yields
    // text fails the probe behind the end; one that states 4096 and yields 10 fails the probe of
    // the last byte.
    const bool last_byte = file.size_ == 0 || read_at(fd, &probe, 1, file.size_ - 1) == 1;
    const ssize_t behind = read_at(fd, &probe, 1, file.size_);
    if (!last_byte || behind != 0) {
        error = path + ": its size (" + std::to_string(file.size_) +
                " bytes) is not what reading it gives (a file of /proc or /sys?)";
        return std::nullopt;
    }
    return file;
}

InputFile::InputFile(InputFile&& other) noexcept : fd_(other.fd_), size_(other.size_), path_(std::move(other.path_))
{
    // Leaves the source without a descriptor, so that its destructor does not close the one just
    // taken over.
    other.fd_ = -1;
}

InputFile& InputFile::operator=(InputFile&& other) noexcept
{
    // Without this test, assigning an object to itself would close its own descriptor and then
    // lose it.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.fd_;
        size_ = other.size_;
        path_ = std::move(other.path_);
        other.fd_ = -1;
    }
    return *this;
}

InputFile::~InputFile()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Needs room for size() bytes at out. It starts at offset 0 on each call, and after a failure out
// may be partly filled.
bool InputFile::read_all(uint8_t* out, std::string& error)
{
    uint64_t done = 0;
    while (done < size_) {
        // Caps a single request at 1 GiB, which keeps the count within what one read can return; a
        // file of 2.5 GiB takes at least three rounds.
        const size_t chunk = static_cast<size_t>(std::min<uint64_t>(size_ - done, 1u << 30));
        const ssize_t r = read_at(fd_, out + done, chunk, done);
        if (r < 0) {
            error = path_ + ": read error: " + std::strerror(errno);
            return false;
        }
        // An early end has to stop the loop, as done would not advance any more.
        if (r == 0) {
            error = path_ + ": ended after " + std::to_string(done) + " of its " + std::to_string(size_) +
                    " bytes (it changed while it was read)";
            return false;
        }
        done += static_cast<uint64_t>(r);
    }
    uint8_t probe = 0;
    // Finds growth since the file was opened. For an empty file this probe is the only read.
    if (read_at(fd_, &probe, 1, size_) != 0) {
        error = path_ + ": holds more than its " + std::to_string(size_) + " bytes (it changed while it was read)";
        return false;
    }
    return true;
}

std::optional<InputFile> open_image_file(const std::string& path, size_t max_size, std::string& error)
{
    auto file = InputFile::open(path, error);
    if (!file)
        return std::nullopt;
    // A file of exactly max_size bytes is accepted.
    if (file->size() > max_size) {
        error = path + ": the image (" + std::to_string(file->size()) + " bytes) is too large: at most " +
                std::to_string(max_size) + " bytes fit into DRAM behind the load address";
        return std::nullopt;
    }
    if (file->size() == 0) {
        error = path + ": the image file is empty";
        return std::nullopt;
    }
    return file;
}

std::optional<std::vector<uint8_t>> read_image_file(const std::string& path, size_t max_size, std::string& error)
{
    auto file = open_image_file(path, max_size, error);
    if (!file)
        return std::nullopt;
    // The size has already been held to max_size, itself a size_t, so the cast loses nothing and
    // the allocation is bounded.
    std::vector<uint8_t> bytes(static_cast<size_t>(file->size()));
    if (!file->read_all(bytes.data(), error))
        return std::nullopt;
    return bytes;
}

}  // namespace host
