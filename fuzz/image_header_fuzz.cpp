// Fuzz target: the checks every embedded image meets before anything is
// written: the header print, the length check of img_len against the
// embedded length, and the validation (magic, version, date, CRC-32 of the
// payload). The input is one embedded image, header and payload; it sits in
// a buffer of exactly its own length, so a read past the embedded image is
// caught by the address sanitizer. As in the main flow, an image shorter
// than its header never gets this far, and only an image whose img_len
// passed the length check is validated.
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "sim/board.h"
#include "firmware_run.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/main_flow.h"

namespace {

struct Image {
    const uint8_t* bytes;
    uint32_t len;
};

void check_image(void* arg)
{
    const Image& image = *static_cast<const Image*>(arg);
    uart_init();
    output_header(image.bytes);
    int r = flprog_check_img_len(image.bytes, image.len);
    if (r == FLPROG_OK)
        r = flprog_validate_image(image.bytes);
    output_failure(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < FW_IMAGE_HEADER_SIZE)
        return 0;
    const std::vector<uint8_t> bytes(data, data + size);
    Image image{bytes.data(), static_cast<uint32_t>(size)};
    sim::Board board;
    run_firmware(board, check_image, &image);
    return 0;
}
