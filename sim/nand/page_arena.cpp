#include "sim/nand/page_arena.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace sim {

namespace {

// Chunks backed by host memory when they are made (one call instead of a
// fault every 4 KB), growing from a few pages to 2 MB: a chip with a few
// written pages stays small, one written whole costs few calls.
constexpr size_t kFirstChunkPieces = 16;
constexpr size_t kChunkBytes = 2u << 20;

// A full chunk on a 2 MB boundary, backed by one huge page where the host
// has them (one fault instead of 512 for a chip written whole); nullptr
// when the host gives no such mapping.
uint8_t* map_huge_chunk()
{
    void* p = mmap(nullptr, 2 * kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = (raw + kChunkBytes - 1) & ~uintptr_t{kChunkBytes - 1};
    if (aligned > raw)
        munmap(p, aligned - raw);
    if (raw + 2 * kChunkBytes > aligned + kChunkBytes)
        munmap(reinterpret_cast<void*>(aligned + kChunkBytes), raw + 2 * kChunkBytes - (aligned + kChunkBytes));
    void* chunk = reinterpret_cast<void*>(aligned);
    madvise(chunk, kChunkBytes, MADV_HUGEPAGE);  // advice: failure is harmless
#ifdef MADV_POPULATE_WRITE
    madvise(chunk, kChunkBytes, MADV_POPULATE_WRITE);
#endif
    return static_cast<uint8_t*>(chunk);
}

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
        uint8_t* chunk = bytes == kChunkBytes ? map_huge_chunk() : nullptr;
        if (!chunk) {
            void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p == MAP_FAILED)
                throw std::bad_alloc();
            chunk = static_cast<uint8_t*>(p);
        }
        chunks_.push_back(Chunk{chunk, bytes});
        next_ = static_cast<uint8_t*>(chunk);
        left_ = bytes / piece_bytes_;
    }
    uint8_t* piece = next_;
    next_ += piece_bytes_;
    --left_;
    return piece;
}

}  // namespace sim
