// The demo program's target image and its symbols, as the nested cross
// build of the host build left them (the paths are compiled in), and small
// helpers for hand-assembled images and for the memory maps they build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "host/page_table_walk.h"
#include "test_files.h"

struct DemoImage {
    std::vector<uint8_t> bytes;
    std::map<std::string, uint32_t> symbols;

    // The symbol's address; fails the test if the image has no such symbol.
    uint32_t symbol(const std::string& name) const;
    // The little-endian word at a byte offset of the image.
    uint32_t word_at(uint32_t offset) const;
};

// The demo image, loaded once per process. Returns nullptr with why set
// when this build has no image (no cross compiler); a build that should
// have one but lost it fails the calling test instead (why stays empty).
const DemoImage* demo_image(std::string& why);

// Sets var to the demo image, or ends the test: skipped without a cross
// compiler, failed when the image is missing from a build that made it.
#define REQUIRE_DEMO_IMAGE(var)                            \
    std::string demo_why_##var;                            \
    const DemoImage* var = demo_image(demo_why_##var);     \
    if (!var) {                                            \
        if (demo_why_##var.empty())                        \
            return;                                        \
        GTEST_SKIP() << demo_why_##var;                    \
    }

// An image made of machine words (hand-assembled test programs).
std::vector<uint8_t> image_of(std::initializer_list<uint32_t> words);

// A file in the test's temporary directory, removed by the caller's
// fixture or left for the system to clean.
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

// A region as the page-table walk reports it.
host::MappedRegion region(uint32_t virt, uint64_t size, uint32_t phys, host::Granule g, uint32_t attributes,
                          unsigned domain = 0);

namespace host {
// Readable failure messages.
void PrintTo(const MappedRegion& r, std::ostream* os);
}  // namespace host
