/*
 * Builds the program files the tests load and the console text they expect for an image's header.
 * pack_test_program lays out header and payload for each image, notes where each begins and ends,
 * and writes those offsets into a copy of the firmware's image table. Header bytes and expected
 * lines both come from test_header, so words overwritten by a test show up in both. Payloads are
 * pseudo-random but repeat exactly for the same length and seed.
 */
#include "packed_program.h"

#include <cstdio>
#include <cstring>

#include "firmware/programmer/image_table.h"

namespace {

constexpr uint32_t kImagesOffset = 0x100000;
constexpr uint32_t kHeader = 256;

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Independent of the firmware's table-driven routine.
uint32_t crc32_reference(const uint8_t* p, size_t n)
{
    // The bitwise, reflected form of CRC-32: start with all ones, work from the low bit up, invert
    // at the end.
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++)
            c = (c & 1u) ? (c >> 1) ^ 0xedb88320u : c >> 1;
    }
    return n == 0 ? 0u : ~c;
}

}  // namespace

uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before the shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

std::vector<uint8_t> test_payload(uint32_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (uint32_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        // Bits 16 to 23 are used because the lowest bits of such a generator repeat after a few
        // steps.
        v[i] = static_cast<uint8_t>(x >> 16);
    }
    return v;
}

std::vector<uint8_t> test_header(const TestImage& image)
{
    std::vector<uint8_t> h(kHeader);
    put32(&h[0x00], crc32_reference(image.payload.data(), image.payload.size()));
    put32(&h[0x04], 0x00010000u);
    put32(&h[0x08], 0x07ea0c11u);
    put32(&h[0x0c], static_cast<uint32_t>(image.payload.size()));
    put32(&h[0x10], image.mem_addr);
    put32(&h[0x14], image.flag);
    put32(&h[0x18], 0xa324eb90u);
    // Applied last so that a test can override any word, the CRC and length included. Offsets may
    // go up to 252; nothing checks them.
    for (const auto& [off, v] : image.header_words)
        put32(&h[off], v);
    return h;
}

TestProgram pack_test_program(const std::vector<TestImage>& images)
{
    TestProgram prog;
    prog.bytes.assign(kImagesOffset, 0);
    for (const TestImage& image : images) {
        while (prog.bytes.size() % 32)
            prog.bytes.push_back(0);
        const uint32_t begin = static_cast<uint32_t>(prog.bytes.size());
        const std::vector<uint8_t> h = test_header(image);
        prog.bytes.insert(prog.bytes.end(), h.begin(), h.end());
        prog.bytes.insert(prog.bytes.end(), image.payload.begin(), image.payload.end());
        // Overrides change only what the table says; the image stays at its real place.
        prog.begin[image.id] = image.begin_override != 0 ? image.begin_override : begin;
        // A negative adjustment works through unsigned wrap-around: adding -10001 as a uint32_t
        // takes 10001 off the end.
        prog.end[image.id] = static_cast<uint32_t>(prog.bytes.size()) + static_cast<uint32_t>(image.end_adjust);
    }
    // Something that is not 0xff behind the last image: it must never
    // reach the flash.
    for (int i = 0; i < 4096; i++)
        prog.bytes.push_back(static_cast<uint8_t>(0xa5));

    fw_image_table table;
    std::memcpy(&table, &__END_FIRMWARE_IMAGE__, sizeof table);  // the compiled-in settings
    // All 32 slots are written, so an id without an image gets begin and end 0.
    for (uint32_t i = 0; i < 32; i++) {
        table.begin[i] = prog.begin[i];
        table.end[i] = prog.end[i];
    }
    std::memcpy(prog.bytes.data() + prog.table_offset, &table, sizeof table);
    return prog;
}

std::string hex8(uint32_t v)
{
    // Eight digits and the terminating zero.
    char b[9];
    std::snprintf(b, sizeof b, "%08x", v);
    return b;
}

// The seven header lines as the console shows them.
std::string header_lines(const TestImage& image)
{
    const std::vector<uint8_t> h = test_header(image);
    const uint32_t ver = le32(&h[4]), date = le32(&h[8]);
    return "\tcrc32:\t\t0x" + hex8(le32(&h[0])) + "\r\n\tver_num:\t" + std::to_string(ver >> 16) + "." +
           std::to_string(ver & 0xffff) + "\r\n\tver_date:\t" + std::to_string(date >> 16) + "/" +
           std::to_string((date >> 8) & 0xff) + "/" + std::to_string(date & 0xff) + "\r\n\timg_len:\t" +
           std::to_string(le32(&h[12])) + "\r\n\tmem_addr:\t0x" + hex8(le32(&h[16])) + "\r\n\tflag:\t\t0x" +
           hex8(le32(&h[20])) + "\r\n\tmagic:\t\t0x" + hex8(le32(&h[24])) + "\r\n";
}

TestImage image(uint32_t id, uint32_t len, uint32_t seed, uint32_t flag)
{
    TestImage t;
    t.id = id;
    t.payload = test_payload(len, seed);
    t.flag = flag;
    return t;
}
