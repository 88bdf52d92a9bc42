// Fuzz target: the checks every embedded image meets before anything is
// written: the header print, the length check of img_len against the
// embedded length, and the validation (magic, version, date, CRC-32 of the
// payload). The input is one embedded image, header and payload; it sits in
// a buffer that ends with it, so a read past the embedded image is caught
// by the address sanitizer. As in the main flow, an image shorter than its
// header never gets this far, and only an image whose img_len passed the
// length check is validated.
//
// The firmware's verdict must equal a reference check written here (the
// length, magic, version and date in the validation's order, then a CRC-32
// computed bit by bit), with the image at each of the four start alignments:
// the header's words are read byte by byte and the CRC-32 has a path for
// bytes ahead of an aligned word.
//
// Deterministic: a fresh board per input and every firmware global back at
// its load-time value (firmware_run.h).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sim/board.h"
#include "firmware_run.h"
#include "reference_crc32.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/main_flow.h"
#include "host/pack.h"

namespace {

struct Image {
    const uint8_t* bytes;
    uint32_t len;
    int verdict;
};

void check_image(void* arg)
{
    Image& image = *static_cast<Image*>(arg);
    uart_init();
    output_header(image.bytes);
    int r = flprog_check_img_len(image.bytes, image.len);
    if (r == FLPROG_OK)
        r = flprog_validate_image(image.bytes);
    output_failure(r);
    image.verdict = r;
}

int reference_verdict(const uint8_t* image, size_t size)
{
    const uint32_t img_len = host::get_le32(image + host::kHdrImgLen);
    if (img_len > size - host::kImageHeaderSize)
        return FLPROG_ERR_LENGTH;
    if (host::get_le32(image + host::kHdrMagic) != host::kImageMagic)
        return FLPROG_ERR_MAGIC;
    if (host::get_le32(image + host::kHdrVerNum) == 0)
        return FLPROG_ERR_VER_NUM;
    if (host::get_le32(image + host::kHdrVerDate) == 0)
        return FLPROG_ERR_VER_DATE;
    if (reference_crc32(image + host::kImageHeaderSize, img_len) != host::get_le32(image + host::kHdrCrc))
        return FLPROG_ERR_CRC;
    return FLPROG_OK;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < FW_IMAGE_HEADER_SIZE)
        return 0;
    const int want = reference_verdict(data, size);
    for (size_t shift = 0; shift < 4; shift++) {
        // The allocation is aligned: the image starts shift bytes into it
        // and ends with it.
        std::vector<uint8_t> bytes(shift + size);
        std::copy(data, data + size, bytes.begin() + static_cast<std::ptrdiff_t>(shift));
        Image image{bytes.data() + shift, static_cast<uint32_t>(size), 1};
        sim::Board board;
        run_firmware(board, check_image, &image);
        if (image.verdict != want) {
            std::fprintf(stderr, "fuzz: at alignment %zu the firmware says %d, the reference %d\n", shift,
                         image.verdict, want);
            fuzz_fail("the firmware's verdict on an image differs from the reference check");
        }
    }
    return 0;
}
