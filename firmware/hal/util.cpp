// Chip-control helpers: boot straps, clocks, flash timing, flash I/O resets
// and DMA enable, and the calls into a separately loaded clock layer.
#include "firmware/hal/util.h"

#include "firmware/arch/io.h"
#include "firmware/hal/trv_mini.h"

// Equal to the initial value of trv_hal_rct_base_address but fixed at compile time: changing that
// word moves the compact clock layer's accesses and leaves the ones made here where they are.
#define RCT_BASE 0x70170000u
#define RCT_PLL_START_14 (RCT_BASE + 0x14u)
#define RCT_PLL_START_54 (RCT_BASE + 0x54u)
#define RCT_PLL_START_78 (RCT_BASE + 0x78u)
#define RCT_PLL_START_FC (RCT_BASE + 0xfcu)
#define RCT_PLL_START_260 (RCT_BASE + 0x260u)
#define RCT_CLK_SRC_SELECT (RCT_BASE + 0x2dcu)
#define PLL_START_AUX 0x60013700u

#define FIO_CTRL 0x60001000u
#define FIO_CTRL_RANDOM_MODE 0x2u
#define FIO_GLUE_B054 0x6000b054u
#define FIO_GLUE_A050 0x6000a050u

#define WDT_BASE 0x7000c000u
#define WDT_RELOAD (WDT_BASE + 0x4u)
#define WDT_RESTART (WDT_BASE + 0x8u)
#define WDT_CONTROL (WDT_BASE + 0xcu)
// The watchdog reloads only when this key is written to its restart register.
#define WDT_RESTART_KEY 0x4755u
#define WDT_ENABLE_RESET 0x3u
// Ceiling for the count rct_set_operating_mode loads. One and a half times the APB clock reaches
// it at 800 kHz, so a faster bus gets exactly this count and a shorter time.
#define WDT_MAX_RELOAD 1200000u

// Both ends are inclusive, a 256 MB window, the same one trv_ptr_of tests by subtraction.
#define DRAM_FIRST 0xc0000000u
#define DRAM_LAST 0xcfffffffu

#define FIO_RESET_HOLD_US 3000u

// Entry slots of the separately loaded layer's function table.
#define HAL_SLOT_SET_OPERATING_MODE 0x218u
// Slots are byte offsets into the table, not indexes, and are added to the base as they stand.
#define HAL_SLOT_GET_SYSTEM_CONFIGURATION 0x230u
#define HAL_SLOT_GET_BOOT_TYPE 0x238u
#define HAL_SLOT_GET_IDSP_CLOCK 0x258u
#define HAL_SLOT_GET_CORE_CLOCK 0x278u
#define HAL_SLOT_GET_DDR_CLOCK 0x298u
#define HAL_SLOT_GET_SENSOR_CLOCK 0x2c0u
#define HAL_SLOT_GET_AUDIO_CLOCK 0x350u
#define HAL_SLOT_USB_DEVICE_SOFT_RESET 0x368u
#define HAL_SLOT_SET_USB_PORT1_STATE 0x390u
#define HAL_SLOT_SET_UART_CLOCK 0x3a8u
#define HAL_SLOT_GET_UART_CLOCK 0x3b0u
#define HAL_SLOT_SET_MOTOR_CLOCK 0x3e0u
#define HAL_SLOT_GET_MOTOR_CLOCK 0x3e8u
#define HAL_SLOT_SET_IR_CLOCK 0x3f8u
#define HAL_SLOT_GET_IR_CLOCK 0x400u
#define HAL_SLOT_SET_SSI_CLOCK 0x410u
#define HAL_SLOT_GET_SSI_CLOCK 0x418u
#define HAL_SLOT_SET_SSI2_CLOCK 0x428u
#define HAL_SLOT_GET_SSI2_CLOCK 0x430u
#define HAL_SLOT_SET_PWM_CLOCK 0x440u
#define HAL_SLOT_GET_ADC_CLOCK 0x460u
#define HAL_SLOT_SET_SD_CLOCK 0x470u
#define HAL_SLOT_GET_SD_CLOCK 0x478u
#define HAL_SLOT_RESET_FIO 0x500u
#define HAL_SLOT_RESET_CHIP 0x518u
#define HAL_SLOT_GET_ARM_CLOCK 0x650u

// Starts at zero, which differs from HAL_BASE_VP, so the built-in layer serves the selecting
// operations until this exact value is stored.
uint32_t g_haladdr;

namespace {

// Evaluated afresh by each selecting operation, so a change of g_haladdr takes effect from the
// next call on.
bool hal_selected() { return g_haladdr == HAL_BASE_VP; }

// The table word at base + slot holds the entry's offset from the base.
uint32_t hal_call(uint32_t slot, uint32_t a0, uint32_t a1, uint32_t a2, uint32_t a3)
{
    // A table word of 0x1000 gives the entry 0xfee01000. The word is used unchecked, so the layer
    // must be in place with this slot filled before the call.
    const uint32_t entry = HAL_BASE_VP + readl(HAL_BASE_VP + slot);
    return call_loaded_entry(entry, a0, a1, a2, a3);
}

uint32_t core_clock_hz()
{
    return hal_selected() ? hal_call(HAL_SLOT_GET_CORE_CLOCK, 0, 0, 0, 0) : trv_mini_get_core_clock_frequency();
}

// A read followed by a separate write: a change made to the same register in between, by an
// interrupt handler for instance, would be lost.
void clear_bits(uint32_t reg, uint32_t mask) { writel(reg, readl(reg) & ~mask); }

}  // namespace

// Selecting operations.

uint32_t rct_boot_from()
{
    const uint32_t type =
        hal_selected() ? hal_call(HAL_SLOT_GET_BOOT_TYPE, 0, 0, 0, 0) : trv_mini_get_boot_type();
    // Types 2 and 5 to 8, and the 0xffffffff of an unnamed strap combination, fall to the default
    // and yield an empty media mask.
    switch (type) {
    case 0:
    case 1:
        return BOOT_FROM_NAND;
    case 3:
        return BOOT_FROM_SPI_PROM;
    case 4:
        return BOOT_FROM_SDMMC;
    default:
        return 0;
    }
}

uint32_t get_core_bus_freq_hz() { return core_clock_hz(); }
uint32_t get_ahb_bus_freq_hz() { return core_clock_hz(); }
// Half the core clock, an odd hertz dropped. The watchdog count in rct_set_operating_mode is built
// on this figure.
uint32_t get_apb_bus_freq_hz() { return core_clock_hz() >> 1; }

uint32_t flash_timing(uint32_t minus_one, uint32_t t_ns)
{
    const uint32_t f = core_clock_hz();
    // Whole nanoseconds per cycle, truncated. A clock that reads 0 or faster
    // than 1 GHz is taken as 1 ns a cycle: the most cycles, the safe side.
    uint32_t p = (f == 0 || f > 1000000000u) ? 1u : 1000000000u / f;
    // At 120 MHz the period truncates from 8.33 to 8 ns, so 25 ns gives 3 with 1 left over,
    // rounded up to 4, or 3 with minus_one set. The truncated period is never longer than the real
    // one, so the rounded count never falls short of t_ns.
    uint32_t n = t_ns / p;
    if (t_ns % p)
        n += 1u;
    // The test on n keeps a t_ns of 0 from wrapping round to the largest count.
    if (minus_one && n >= 1u)
        n -= 1u;
    // Catches t_ns of 0 as well as a single cycle that minus_one has just taken down to 0.
    return n ? n : 1u;
}

int rct_set_sd_pll(uint32_t hz)
{
    // The cast turns a returned 0xffffffff into the -1 that callers test for.
    return static_cast<int>(hal_selected() ? hal_call(HAL_SLOT_SET_SD_CLOCK, hz, 0, 0, 0)
                                           : trv_mini_set_sd_clock_frequency(hz));
}

uint32_t get_sd_freq_hz()
{
    return hal_selected() ? hal_call(HAL_SLOT_GET_SD_CLOCK, 0, 0, 0, 0) : trv_mini_get_sd_clock_frequency();
}

int rct_set_uart_pll()
{
    return static_cast<int>(hal_selected() ? hal_call(HAL_SLOT_SET_UART_CLOCK, 24000000u, 0, 0, 0)
                                           : trv_mini_set_uart_clock_frequency(24000000u));
}

uint32_t get_uart_freq_hz()
{
    return hal_selected() ? hal_call(HAL_SLOT_GET_UART_CLOCK, 0, 0, 0, 0) : trv_mini_get_uart_clock_frequency();
}

int rct_set_ssi_pll()
{
    return static_cast<int>(hal_selected() ? hal_call(HAL_SLOT_SET_SSI_CLOCK, 13500000u, 0, 0, 0)
                                           : trv_mini_set_ssi_clock_frequency(13500000u));
}

uint32_t get_ssi_freq_hz()
{
    return hal_selected() ? hal_call(HAL_SLOT_GET_SSI_CLOCK, 0, 0, 0, 0) : trv_mini_get_ssi_clock_frequency();
}

int rct_set_ssi2_pll()
{
    return static_cast<int>(hal_selected() ? hal_call(HAL_SLOT_SET_SSI2_CLOCK, 13500000u, 0, 0, 0)
                                           : trv_mini_set_ssi2_clock_frequency(13500000u));
}

uint32_t get_ssi2_freq_hz()
{
    return hal_selected() ? hal_call(HAL_SLOT_GET_SSI2_CLOCK, 0, 0, 0, 0) : trv_mini_get_ssi2_clock_frequency();
}

int rct_reset_fio()
{
    // The word either layer returns is dropped, so callers always see 0.
    if (hal_selected())
        hal_call(HAL_SLOT_RESET_FIO, FIO_RESET_HOLD_US, 0, 0, 0);
    else
        trv_mini_reset_all(FIO_RESET_HOLD_US);
    return 0;
}

// Direct register operations.

void clock_source_select(uint32_t v)
{
    // Nothing is written when v is already in place, so repeating a selection does not touch the
    // register.
    if (readl(RCT_CLK_SRC_SELECT) != v)
        writel(RCT_CLK_SRC_SELECT, v);
}

void enable_fio_dma()
{
    // Drops bits 8 and 9 here, then bits 1 and 3 of the other glue register; the remaining bits of
    // both are kept.
    clear_bits(FIO_GLUE_B054, 0x300u);
    clear_bits(FIO_GLUE_A050, 0xau);
}

void fio_exit_random_mode() { clear_bits(FIO_CTRL, FIO_CTRL_RANDOM_MODE); }

void rct_pll_init()
{
    if (readl(RCT_CLK_SRC_SELECT) != 0)
        writel(RCT_CLK_SRC_SELECT, 0);
    writel(PLL_START_AUX, 0x40u);
    // Entered only with bit 31 of offset 0x14 set and offset 0x78 reading 1. The write to 0x78
    // therefore stores the value it already holds, but does so while 0x260 is 1; keep the three
    // writes in this order.
    if ((readl(RCT_PLL_START_14) & 0x80000000u) && readl(RCT_PLL_START_78) == 1u) {
        writel(RCT_PLL_START_260, 1u);
        writel(RCT_PLL_START_78, 1u);
        writel(RCT_PLL_START_260, 0);
    }
    // Replaces bits 31 to 28, 22 and 21 in one write and keeps the rest: 0x12345678 becomes
    // 0xb2545678.
    writel(RCT_PLL_START_FC, (readl(RCT_PLL_START_FC) & ~0xf0600000u) | 0xb0400000u);
    // Bit 0 goes low in one write and high in the next, which also sets bit 20. Merging the two
    // would remove the low phase.
    clear_bits(RCT_PLL_START_54, 0x1u);
    writel(RCT_PLL_START_54, readl(RCT_PLL_START_54) | 0x100001u);
}

// Takes two addresses, not an address and a length, and does not compare them with each other.
// 0xc0000000 with 0xcfffffff gives 0; an exclusive end of 0xd0000000 gives -1.
int check_mem_access(uint32_t a, uint32_t b)
{
    const bool a_in = a >= DRAM_FIRST && a <= DRAM_LAST;
    const bool b_in = b >= DRAM_FIRST && b <= DRAM_LAST;
    return a_in && b_in ? 0 : -1;
}

// Fixed values, no register read. All three pointers are written unconditionally and must be
// valid.
void get_stepping_info(uint32_t* out1, uint32_t* out2, uint32_t* out3)
{
    *out1 = 7u;
    *out2 = 5u;
    *out3 = 0;
}

// A constant with no clock behind it, so it is unfit for computing dividers or delays.
uint32_t get_host_freq_hz() { return 0xffffffffu; }
int rct_is_cf_trueide() { return 0; }

// Kept for the interface; this chip needs none of them.
void rct_set_adc_clk_src(uint32_t) {}
void rct_switch_core_freq(uint32_t) {}
void rct_set_sdxc_pll(uint32_t) {}
void rct_usb_change(uint32_t) {}
void rct_set_usb_ext_clk(uint32_t) {}
void rct_set_usb_int_clk(uint32_t) {}
void rct_set_usb_debounce(uint32_t) {}
void rct_x_usb_clksrc(uint32_t) {}

// Built-in forwarders.

uint32_t rct_get_system_configuration() { return trv_mini_get_system_configuration(); }
// Gives the raw type number, whereas rct_boot_from turns it into a media mask and may ask the
// loaded layer instead.
uint32_t rct_get_boot_type() { return trv_mini_get_boot_type(); }
uint32_t rct_reset_all() { return trv_mini_reset_all(FIO_RESET_HOLD_US); }
uint32_t rct_get_core_clock_frequency() { return trv_mini_get_core_clock_frequency(); }
uint32_t rct_get_uart_clock_frequency() { return trv_mini_get_uart_clock_frequency(); }
// Takes the caller's rate, where rct_set_uart_pll always asks for 24 MHz; a failure arrives here
// as the unsigned 0xffffffff.
uint32_t rct_set_uart_clock_frequency(uint32_t hz) { return trv_mini_set_uart_clock_frequency(hz); }
uint32_t rct_get_ssi_clock_frequency() { return trv_mini_get_ssi_clock_frequency(); }
uint32_t rct_set_ssi_clock_frequency(uint32_t hz) { return trv_mini_set_ssi_clock_frequency(hz); }
uint32_t rct_get_ssi2_clock_frequency() { return trv_mini_get_ssi2_clock_frequency(); }
uint32_t rct_set_ssi2_clock_frequency(uint32_t hz) { return trv_mini_set_ssi2_clock_frequency(hz); }
uint32_t rct_get_sd_clock_frequency() { return trv_mini_get_sd_clock_frequency(); }
uint32_t rct_set_sd_clock_frequency(uint32_t hz) { return trv_mini_set_sd_clock_frequency(hz); }

// Operations of the separately loaded layer only: they always go to the
// table at the fixed base.

uint32_t rct_set_operating_mode(uint32_t mode)
{
    // The watchdog counts APB cycles: give the mode change 1.5 s of them,
    // formed without overflow and capped at the largest count it takes.
    const uint32_t apb = get_apb_bus_freq_hz();
    // An APB clock of 400 kHz gives 600000. A clock that reads 0 would give an empty count, so it
    // gets the ceiling instead.
    uint64_t reload = static_cast<uint64_t>(apb) + (apb >> 1);
    if (reload == 0 || reload > WDT_MAX_RELOAD)
        reload = WDT_MAX_RELOAD;

    // rct_pll_init runs its 0x260 sequence only while this register reads 1, so clearing it here
    // makes a later call skip that part.
    writel(RCT_PLL_START_78, 0);
    // The reload value must be in place before the key is written, and the key before the enable;
    // otherwise the watchdog could start from an old count.
    writel(WDT_RELOAD, static_cast<uint32_t>(reload));
    writel(WDT_RESTART, WDT_RESTART_KEY);
    writel(WDT_CONTROL, WDT_ENABLE_RESET);
    const uint32_t r = hal_call(HAL_SLOT_SET_OPERATING_MODE, mode, 0, 0, 0);
    // Stops the watchdog whatever the call returned. Left running, it would expire later during
    // normal work.
    writel(WDT_CONTROL, 0);
    return r;
}

// Like the calls below, it reads the table without consulting g_haladdr, so it needs the loaded
// layer even where the selecting operations use the built-in one.
uint32_t rct_reset_chip() { return hal_call(HAL_SLOT_RESET_CHIP, 0, 0, 0, 0); }
uint32_t rct_set_motor_freq_hz(uint32_t hz) { return hal_call(HAL_SLOT_SET_MOTOR_CLOCK, hz, 0, 0, 0); }
uint32_t rct_set_pwm_freq_hz(uint32_t hz) { return hal_call(HAL_SLOT_SET_PWM_CLOCK, hz, 0, 0, 0); }
uint32_t rct_set_ir_pll() { return hal_call(HAL_SLOT_SET_IR_CLOCK, 13000u, 0, 0, 0); }
// Enabling and suspending share one slot and differ only in the state passed, 1 here and 2 for
// suspend.
uint32_t rct_enable_usb() { return hal_call(HAL_SLOT_SET_USB_PORT1_STATE, 1u, 0, 0, 0); }
uint32_t rct_suspend_usb() { return hal_call(HAL_SLOT_SET_USB_PORT1_STATE, 2u, 0, 0, 0); }
uint32_t rct_usb_reset() { return hal_call(HAL_SLOT_USB_DEVICE_SOFT_RESET, 0, 0, 0, 0); }
// Bit 7 of the configuration word, reduced to 0 or 1: a word of 0x80 gives 1.
uint32_t rct_is_eth_enabled() { return (hal_call(HAL_SLOT_GET_SYSTEM_CONFIGURATION, 0, 0, 0, 0) >> 7) & 1u; }
uint32_t get_so_freq_hz() { return hal_call(HAL_SLOT_GET_SENSOR_CLOCK, 0, 0, 0, 0); }
uint32_t get_ir_freq_hz() { return hal_call(HAL_SLOT_GET_IR_CLOCK, 0, 0, 0, 0); }
uint32_t get_motor_freq_hz() { return hal_call(HAL_SLOT_GET_MOTOR_CLOCK, 0, 0, 0, 0); }
uint32_t get_adc_freq_hz() { return hal_call(HAL_SLOT_GET_ADC_CLOCK, 0, 0, 0, 0); }
uint32_t get_audio_freq_hz() { return hal_call(HAL_SLOT_GET_AUDIO_CLOCK, 0, 0, 0, 0); }
uint32_t get_idsp_freq_hz() { return hal_call(HAL_SLOT_GET_IDSP_CLOCK, 0, 0, 0, 0); }
uint32_t get_ddr_freq_hz() { return hal_call(HAL_SLOT_GET_DDR_CLOCK, 0, 0, 0, 0); }
uint32_t get_arm_bus_freq_hz() { return hal_call(HAL_SLOT_GET_ARM_CLOCK, 0, 0, 0, 0); }
