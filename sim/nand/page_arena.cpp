#include "nand/page_arena.h"

#include <sys/mman.h>

#include <cstdlib>
#include <new>

namespace sim {

namespace {

// Chunks of 2 MB on a 2 MB boundary, which the host can back with one
// large page.
constexpr size_t kChunkBytes = 2u << 20;

}  // namespace

void PageArena::ChunkFree::operator()(uint8_t* p) const
{
    std::free(p);
}

uint8_t* PageArena::take()
{
    if (!free_.empty()) {
        uint8_t* piece = free_.back();
        free_.pop_back();
        return piece;
    }
    if (left_ == 0) {
        // A piece larger than a chunk gets a chunk of its own size.
        const size_t bytes = piece_bytes_ > kChunkBytes ? piece_bytes_ : kChunkBytes;
        void* chunk = std::aligned_alloc(kChunkBytes, (bytes + kChunkBytes - 1) / kChunkBytes * kChunkBytes);
        if (!chunk)
            throw std::bad_alloc();
        madvise(chunk, bytes, MADV_HUGEPAGE);  // advice only
        chunks_.emplace_back(static_cast<uint8_t*>(chunk));
        next_ = static_cast<uint8_t*>(chunk);
        left_ = bytes / piece_bytes_;
    }
    uint8_t* piece = next_;
    next_ += piece_bytes_;
    --left_;
    return piece;
}

}  // namespace sim
