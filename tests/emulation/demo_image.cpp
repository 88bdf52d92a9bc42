/*
 * Loads the cross-built demo image and its symbol table for the emulation tests, and builds the
 * small byte images and expected memory regions they compare against. The first call to
 * demo_image() does the loading, and its outcome, good or bad, is kept in function-local statics
 * that later calls share. Lookups in a loaded image report a bad name or offset as a test failure
 * and return 0.
 */
#include "demo_image.h"

#include <fstream>
#include <memory>
#include <sstream>

#include "host/emulator.h"
#include "host/image_file.h"

namespace {

// Loads the image; on failure leaves why (nothing to run: skip) or
// failure (a broken build: fail) set.
std::unique_ptr<DemoImage> load_demo(std::string& why, std::string& failure)
{
    const std::string image_path = FLASHKILN_DEMO_IMAGE;
    if (image_path.empty()) {
        why = "this build has no ARM demo image: no cross compiler (arm-none-eabi-g++) was found when it was "
              "configured, or FLASHKILN_ARM_IMAGES is OFF; install gcc-arm-none-eabi and reconfigure to run the "
              "emulation tests";
        return nullptr;
    }
    auto demo = std::make_unique<DemoImage>();
    std::string error;
    auto bytes = host::read_image_file(image_path, host::kMaxImageSize, error);
    if (!bytes) {
        failure = "the build should have made the demo image: " + error;
        return nullptr;
    }
    demo->bytes = std::move(*bytes);

    // "address type name" lines of nm.
    std::ifstream syms(FLASHKILN_DEMO_SYMBOLS);
    if (!syms) {
        failure = std::string("cannot read the demo image's symbols ") + FLASHKILN_DEMO_SYMBOLS;
        return nullptr;
    }
    std::string line;
    while (std::getline(syms, line)) {
        std::istringstream fields(line);
        std::string address, type, name;
        // Lines with fewer than three fields, such as nm's undefined symbols, which have no
        // address, are skipped. If a name occurs twice, the last address wins.
        if (fields >> address >> type >> name)
            demo->symbols[name] = static_cast<uint32_t>(std::stoul(address, nullptr, 16));
    }
    return demo;
}

}  // namespace

uint32_t DemoImage::symbol(const std::string& name) const
{
    auto it = symbols.find(name);
    if (it == symbols.end()) {
        // Not fatal: the calling test goes on with address 0.
        ADD_FAILURE() << "the demo image has no symbol " << name;
        return 0;
    }
    return it->second;
}

uint32_t DemoImage::word_at(uint32_t offset) const
{
    if (offset + 4 > bytes.size()) {
        ADD_FAILURE() << "offset " << offset << " lies beyond the image";
        return 0;
    }
    // Each byte is widened before its shift, as a plain uint8_t would become a signed int. Bytes
    // 70 00 20 e1 give 0xe1200070.
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 | static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

const DemoImage* demo_image(std::string& why)
{
    static std::string why_not;
    static std::string failure;
    // Both strings must be constructed before this line, since load_demo() fills them during the
    // one initialisation.
    static const std::unique_ptr<DemoImage> demo = load_demo(why_not, failure);
    // Runs on every call, so each test that asks for a lost image fails, not just the first.
    if (!failure.empty())
        ADD_FAILURE() << failure;
    why = why_not;
    return demo.get();
}

std::vector<uint8_t> image_of(std::initializer_list<uint32_t> words)
{
    std::vector<uint8_t> bytes;
    for (uint32_t w : words) {
        // Lowest byte first, the order word_at() reads back.
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<uint8_t>(w >> (8 * i)));
    }
    return bytes;
}

host::MappedRegion region(uint32_t virt, uint64_t size, uint32_t phys, host::Granule g, uint32_t attributes,
                          unsigned domain)
{
    return host::MappedRegion{virt, size, phys, g, attributes, domain};
}

// Lives in namespace host so that GoogleTest finds it by argument-dependent lookup.
void host::PrintTo(const MappedRegion& r, std::ostream* os)
{
    *os << std::hex << "{virt 0x" << r.virt << ", size 0x" << r.size << ", phys 0x" << r.phys << ", "
        << granule_name(r.granule) << ", attributes 0x" << r.attributes << ", domain " << std::dec << r.domain << "}";
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A failed assertion returns from this helper only; the caller carries on.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}
