// Storage for the pages of one NAND chip: fixed-size pieces carved from
// large chunks, handed back on erase and reused. A programming run stores
// tens of thousands of pages; one allocation (and one host page fault) per
// page was most of what the model cost beyond copying the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace sim {

class PageArena {
public:
    explicit PageArena(size_t piece_bytes) : piece_bytes_(piece_bytes) {}
    ~PageArena();
    PageArena(PageArena&& other) noexcept
        : piece_bytes_(other.piece_bytes_), chunks_(std::move(other.chunks_)), free_(std::move(other.free_)),
          next_(other.next_), left_(other.left_)
    {
        other.chunks_.clear();
        other.left_ = 0;
    }
    PageArena(const PageArena&) = delete;
    PageArena& operator=(const PageArena&) = delete;
    PageArena& operator=(PageArena&&) = delete;

    // A piece of piece_bytes, contents undefined; valid until given back or
    // the arena goes.
    uint8_t* take();
    void give_back(uint8_t* piece) { free_.push_back(piece); }

private:
    struct Chunk {
        uint8_t* bytes;
        size_t size;
    };
    size_t piece_bytes_;
    std::vector<Chunk> chunks_;
    std::vector<uint8_t*> free_;
    uint8_t* next_ = nullptr;  // the rest of the newest chunk
    size_t left_ = 0;          // pieces left there
};

}  // namespace sim
