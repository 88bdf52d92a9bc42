// Writes the sample partition payloads into a directory: pseudo-random
// bytes from a fixed seed per file, so every build makes the same set.
//
//   make_samples DIR
//
// The set fills the packed file's 24 MB image area almost to the end with
// the large partitions dominating: pri and rom cannot reach their
// compiled-in 20 MB and 26 MB together in that area. Lengths are not page
// multiples, so the last page of each image is a partial one. The boot-strap
// comes as three variants (together longer than its 2 KB partition), which
// the programmer reduces to variant 0. oversize-bld.bin is one byte longer
// than the bld partition, for the refusal run.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Sample {
    const char* file;
    uint32_t length;
    uint32_t seed;
};

constexpr Sample kSamples[] = {
    {"bst0.bin", 1800, 1},           {"bst1.bin", 1904, 2},           {"bst2.bin", 1996, 3},
    {"bld.bin", 0x30000 - 333, 4},   {"hal.bin", 0x28000 + 77, 5},    {"pri.bin", 0x800000 - 1001, 6},
    {"rom.bin", 0xc00000 - 4093, 7}, {"dsp.bin", 0x380000 + 2049, 8}, {"oversize-bld.bin", 0x40001, 9},
};

std::vector<char> payload(uint32_t length, uint32_t seed)
{
    std::vector<char> out(length);
    uint64_t x = 0x9e3779b97f4a7c15ull * (seed + 1);
    for (char& c : out) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x >> 32);
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_samples DIR\n");
        return 2;
    }
    for (const Sample& s : kSamples) {
        const std::string path = std::string(argv[1]) + "/" + s.file;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        const std::vector<char> bytes = payload(s.length, s.seed);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out) {
            std::fprintf(stderr, "make_samples: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}
