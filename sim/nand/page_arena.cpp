#include "sim/nand/page_arena.h"

#include <sys/mman.h>

#include <new>

namespace sim {

namespace {

// Chunks backed by host memory when they are made (one call instead of a
// fault every 4 KB), growing from a few pages to 2 MB: a chip with a few
// written pages stays small, one written whole costs few calls.
constexpr size_t kFirstChunkPieces = 16;
constexpr size_t kChunkBytes = 2u << 20;

}  // namespace

PageArena::~PageArena()
{
    for (const Chunk& c : chunks_)
        munmap(c.bytes, c.size);
}

uint8_t* PageArena::take()
{
    if (!free_.empty()) {
        uint8_t* piece = free_.back();
        free_.pop_back();
        return piece;
    }
    if (left_ == 0) {
        // Each chunk twice the last, up to 2 MB (or one piece, if larger).
        size_t bytes = chunks_.empty() ? kFirstChunkPieces * piece_bytes_ : 2 * chunks_.back().size;
        if (bytes > kChunkBytes)
            bytes = piece_bytes_ > kChunkBytes ? piece_bytes_ : kChunkBytes;
        void* chunk = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
        if (chunk == MAP_FAILED)
            throw std::bad_alloc();
        chunks_.push_back(Chunk{static_cast<uint8_t*>(chunk), bytes});
        next_ = static_cast<uint8_t*>(chunk);
        left_ = bytes / piece_bytes_;
    }
    uint8_t* piece = next_;
    next_ += piece_bytes_;
    --left_;
    return piece;
}

}  // namespace sim
