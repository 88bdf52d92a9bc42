// Write-and-verify loop for sector media: chunks of up to 32 sectors, each
// read back into check_buf and compared. A failed chunk does not stop the
// loop; it only makes the result -1, unless the card has been given up
// (it keeps its data line busy), which ends the loop at once. The last
// chunk is staged in page_data.
#include <string.h>

#include "firmware/peripherals/uart.h"
#include "firmware/programmer/scratch.h"
#include "firmware/programmer/sector_loop.h"
#include "firmware/sdmmc/sm.h"

#define SM_CHUNK_BYTES 16384u
#define SM_CHUNK_SECTORS 32u

static void chunk_failed(uint32_t sector, uint32_t chunk, const char* step)
{
    uart_putstr("writing sector ");
    uart_putdec(sector);
    uart_putstr(" len ");
    uart_putdec(chunk);
    uart_putstr(step);
}

int sm_prog_sector_loop(const uint8_t* data, uint32_t length, uint32_t start, uint32_t count,
                        flprog_progress_fn progress)
{
    // A range without sectors takes nothing, so it cannot report what it
    // was given as written.
    if (count == 0)
        return -1;

    int result = 0;
    uint32_t position = 0;
    uint32_t sector = start;
    for (;;) {
        const uint32_t remaining = length - position;
        const uint32_t chunk = remaining > SM_CHUNK_BYTES ? SM_CHUNK_BYTES : (remaining + 7u) & ~7u;
        // A last chunk rounded up to whole words carries 0xff behind the
        // data, never the bytes that follow the image in memory.
        const uint8_t* src = data + position;
        if (chunk > remaining) {
            memmove(page_data, src, remaining);
            memset(page_data + remaining, 0xff, chunk - remaining);
            src = page_data;
        }
        int failed = 0;
        if (sm_write_sector(sector, src, static_cast<int>(chunk)) < 0) {
            chunk_failed(sector, chunk, " ... failed in program\r\n");
            failed = 1;
        }
        if (sm_read_sector(sector, check_buf, static_cast<int>(chunk)) < 0) {
            chunk_failed(sector, chunk, " ... failed in read back\r\n");
            failed = 1;
        }
        if (memcmp(src, check_buf, chunk) != 0) {
            chunk_failed(sector, chunk, " ... failed in verify\r\n");
            failed = 1;
        }
        if (failed)
            result = -1;
        // The remaining chunks could only fail the same way.
        if (failed && sm_card_stuck())
            return -1;

        position += chunk;
        if (progress)
            progress(position >= length ? 100 : static_cast<int>(position / (length / 100)), 0);
        if (position >= length)
            break;
        sector += SM_CHUNK_SECTORS;
        if (sector - start >= count)
            break;
    }
    return result;
}
