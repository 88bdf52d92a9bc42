// Looking for a word in tens of MB (a packed file is mostly payload).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace host {

// Calls found(off) for every offset off = 0, 4, 8, ... up to last whose
// little-endian word at bytes + off satisfies match. The matches are
// counted a block of words at a time in a loop of fixed length, which the
// compiler vectorises; only a block with a match is looked at word by word.
template <typename Match, typename Found>
void scan_words(const uint8_t* bytes, size_t last, Match match, Found found)
{
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "words are read in host order");
    const auto word_at = [bytes](size_t off) {
        uint32_t w;
        std::memcpy(&w, bytes + off, sizeof w);
        return w;
    };
    constexpr size_t kBlockBytes = 4 * 256;
    size_t off = 0;
    for (; off <= last && last - off >= kBlockBytes; off += kBlockBytes) {
        unsigned hits = 0;
        for (size_t k = 0; k < kBlockBytes; k += 4)
            hits += match(word_at(off + k)) ? 1u : 0u;
        for (size_t k = 0; hits != 0 && k < kBlockBytes; k += 4) {
            if (match(word_at(off + k))) {
                found(off + k);
                --hits;
            }
        }
    }
    for (; off <= last; off += 4) {
        if (match(word_at(off)))
            found(off);
    }
}

}  // namespace host
