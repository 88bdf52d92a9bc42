// A small firmware program for the runners' own tests, not part of the
// programmer. It prints numbers and strings through the console, sets and
// reads the clocks and drives a GPIO pin, and prints what it read, so that
// its native run and its emulated run can be compared byte for byte. It
// then brings the NAND up as the programmer's main flow does and prints the
// device record the bring-up leaves. Its
// two globals check the start-up path from the inside: the .data word must
// arrive with its initial value and the .bss words zeroed.
#include <stdint.h>

#include "console_lines.h"
#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/partition.h"
#include "firmware/src/bld/gpio.h"

namespace {

uint32_t demo_data_word = 0x5eed1234u;
uint32_t demo_bss_words[64];

// The NAND write-protect line: a pin that serves its hardware function by
// default and that the programmer itself turns into a software output.
const uint32_t DEMO_GPIO_PIN = 39;

void demo_console()
{
    static const uint32_t decimals[] = {0u, 1u, 9u, 10u, 4096u, 999999999u, 1000000000u, 1000000001u, 4294967295u};
    for (uint32_t v : decimals)
        put_dec_line("dec ", v);
    static const uint32_t hexes[] = {0u, 1u, 0xdeadbeefu, 0x0123abcdu, 0xffffffffu};
    for (uint32_t v : hexes)
        put_hex_line("hex ", v);
    uart_putstr("byte ");
    uart_putbyte(0x1abu);
    uart_putbyte(0u);
    uart_putbyte(0xffu);
    uart_putstr("\r\n");
    put_dec_line("putstr empty ", static_cast<uint32_t>(uart_putstr("")));
    put_dec_line("putstr null ", static_cast<uint32_t>(uart_putstr(nullptr)));
}

void demo_clocks()
{
    put_hex_line("set sd 48 MHz ", static_cast<uint32_t>(rct_set_sd_pll(48000000u)));
    put_dec_line("sd hz ", get_sd_freq_hz());
    put_dec_line("core hz ", get_core_bus_freq_hz());
    put_dec_line("apb hz ", get_apb_bus_freq_hz());
    put_dec_line("uart hz ", get_uart_freq_hz());
    static const uint32_t times_ns[] = {0u, 5u, 10u, 25u, 1000u};
    for (uint32_t t : times_ns) {
        uart_putstr("flash_timing ");
        uart_putdec(t);
        uart_putstr(" ns ");
        uart_putdec(flash_timing(0, t));
        uart_putstr(" ");
        uart_putdec(flash_timing(1, t));
        uart_putstr("\r\n");
    }
}

void demo_gpio()
{
    put_dec_line("gpio 40 ", static_cast<uint32_t>(gpio_get(40)));
    put_dec_line("gpio 42 ", static_cast<uint32_t>(gpio_get(42)));
    put_dec_line("gpio 43 ", static_cast<uint32_t>(gpio_get(43)));
    gpio_config_sw_out(DEMO_GPIO_PIN);
    put_dec_line("gpio 39 out ", static_cast<uint32_t>(gpio_get(DEMO_GPIO_PIN)));
    gpio_set(DEMO_GPIO_PIN);
    put_dec_line("gpio 39 set ", static_cast<uint32_t>(gpio_get(DEMO_GPIO_PIN)));
    gpio_clr(DEMO_GPIO_PIN);
    put_dec_line("gpio 39 clr ", static_cast<uint32_t>(gpio_get(DEMO_GPIO_PIN)));
}

void demo_memory()
{
    put_hex_line("data ", demo_data_word);
    uint32_t any = 0;
    for (uint32_t w : demo_bss_words)
        any |= w;
    put_hex_line("bss ", any);

    // 32- and 64-bit arithmetic of the freestanding run time: multiply,
    // divide and modulo go through the compiler's helper routines.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 64; i++) {
        demo_bss_words[i] = i * 0x01010101u + demo_data_word;
        sum += demo_bss_words[i] / (i + 1) + demo_bss_words[i] % 7u;
    }
    put_hex_line("sum ", sum);
    const uint64_t product = static_cast<uint64_t>(get_core_bus_freq_hz()) * 1000003u;
    put_hex_line("product high ", static_cast<uint32_t>(product >> 32));
    put_hex_line("product low ", static_cast<uint32_t>(product));
    put_dec_line("product / 1e9 ", static_cast<uint32_t>(product / 1000000000u));
}

// The flash steps of the main flow, then the device record word by word.
void demo_nand()
{
    rct_boot_from();
    clock_source_select(0);
    enable_fio_dma();
    rct_reset_fio();
    fio_exit_random_mode();
    set_part_dev();
    put_dec_line("nand_dev_init ", static_cast<uint32_t>(nand_dev_init()));
    put_hex_line("nand_db_id ", static_cast<uint32_t>(nand_db_id));  // -1: the built-in profile
    put_dec_line("flag_flnand_init ", flag_flnand_init);
    put_hex_line("control ", flnand.control);
    for (uint32_t t : flnand.timing)
        put_hex_line("timing ", t);
    put_dec_line("banks ", flnand.banks);
    put_dec_line("blocks_per_bank ", flnand.blocks_per_bank);
    put_dec_line("main_size ", flnand.main_size);
    put_dec_line("spare_size ", flnand.spare_size);
    put_dec_line("pages_per_block ", flnand.pages_per_block);
    put_dec_line("block_size ", flnand.block_size);
    for (uint32_t id = 0; id < NAND_PART_NUM; id++) {
        if (flnand.nblk[id] == 0)
            continue;
        uart_putstr(g_part_str[id]);
        uart_putstr(" ");
        uart_putdec(flnand.sblk[id]);
        uart_putstr(" ");
        uart_putdec(flnand.nblk[id]);
        uart_putstr("\r\n");
    }
    put_dec_line("image_has_oob ", flnand.image_has_oob);
}

}  // namespace

int main()
{
    uart_init();
    uart_putstr("flashkiln demo\r\n");
    demo_console();
    demo_clocks();
    demo_gpio();
    demo_memory();
    demo_nand();
    uart_putstr("end of demo\r\n");
    return 0;
}
