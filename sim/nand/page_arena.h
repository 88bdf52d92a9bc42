// Storage for the pages of one NAND chip: fixed-size pieces carved from
// large chunks, handed back on erase and reused. A programming run stores
// tens of thousands of pages; one allocation (and one host page fault) per
// page was most of what the model cost beyond copying the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sim {

class PageArena {
public:
    explicit PageArena(size_t piece_bytes) : piece_bytes_(piece_bytes) {}

    // A piece of piece_bytes, contents undefined; valid until given back or
    // the arena goes.
    uint8_t* take();
    void give_back(uint8_t* piece) { free_.push_back(piece); }

private:
    struct ChunkFree {
        void operator()(uint8_t* p) const;
    };
    size_t piece_bytes_;
    std::vector<std::unique_ptr<uint8_t, ChunkFree>> chunks_;
    std::vector<uint8_t*> free_;
    uint8_t* next_ = nullptr;  // the rest of the newest chunk
    size_t left_ = 0;          // pieces left there
};

}  // namespace sim
