// Files that a user names as input (programs, packed files, payloads, board
// files, dumps, card images). Only regular files are taken: a FIFO with no
// writer would block a read for ever, and a device or a /proc file has no
// size that reading keeps to. A file is sized before a byte of it is read,
// so that a caller can refuse what will not fit, and is then read at
// exactly that size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace host {

class InputFile {
public:
    // The file at path, opened for reading; nothing with a message that
    // names it in error when it cannot be opened, is no regular file (a
    // FIFO, a device, a socket, a directory) or its size is not where
    // reading it ends. Opening never blocks, whatever path names.
    static std::optional<InputFile> open(const std::string& path, std::string& error);

    InputFile(InputFile&& other) noexcept;
    InputFile& operator=(InputFile&& other) noexcept;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    const std::string& path() const { return path_; }
    uint64_t size() const { return size_; }

    // Reads the whole file, size() bytes, into out. False with a message
    // when the file gives fewer bytes or more (it changed since it was
    // opened).
    bool read_all(uint8_t* out, std::string& error);

private:
    InputFile(int fd, uint64_t size, std::string path) : fd_(fd), size_(size), path_(std::move(path)) {}

    int fd_ = -1;
    uint64_t size_ = 0;
    std::string path_;
};

// A program image file, opened and sized, or nothing with a message in
// error (not a readable regular file, empty, more than max_size bytes): a
// file that is too large is refused by its size, before anything is read.
std::optional<InputFile> open_image_file(const std::string& path, size_t max_size, std::string& error);

// The same file read whole.
std::optional<std::vector<uint8_t>> read_image_file(const std::string& path, size_t max_size, std::string& error);

}  // namespace host
