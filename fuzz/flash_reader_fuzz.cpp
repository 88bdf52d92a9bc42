// libFuzzer target: any bytes as a NAND dump (a small 512-byte-page
// device, short dumps read erased behind their end) decode into a summary
// without a crash, a hang or a read outside the dump; the same bytes as a
// program for the packer's table search.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "flash_reader.h"
#include "pack.h"
#include "summary.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const host::NandGeometry g{512, 16, 32, 64, 1};
    std::vector<uint8_t> dump(data, data + std::min<size_t>(size, g.device_bytes()));
    host::MemorySource source(dump, g);
    host::FlashReader reader(g, source);
    const auto summary = host::flash_json(reader);
    (void)summary.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    (void)reader.partition_data(0, 0xffffffffu, 64 * 1024);
    (void)host::find_image_tables(data, size);
    return 0;
}
