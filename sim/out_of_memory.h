// An allocation that failed while a board took on what it was given (a
// NAND dump, a card image), with what it was doing. It is a bad_alloc, so
// that whoever handles running out of memory handles this too, and it
// names the file, so that the user learns which input asked for too much.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace sim {

class OutOfMemory : public std::bad_alloc {
public:
    explicit OutOfMemory(const std::string& what) : what_(what) {}
    const char* what() const noexcept override { return what_.what(); }

private:
    std::runtime_error what_;  // holds the text; copying it cannot throw
};

}  // namespace sim
