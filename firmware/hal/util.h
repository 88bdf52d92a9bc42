// Chip-control helpers: the one place through which the drivers and the main
// flow touch the reset-and-clock controller and the flash I/O glue.
#pragma once

#include <stdint.h>

// Boot-media mask bits (what rct_boot_from returns, and what readers test).
#define BOOT_FROM_NAND 0x1u
#define BOOT_FROM_NAND2 0x2u
#define BOOT_FROM_SPI_PROM 0x4u
#define BOOT_FROM_SDMMC 0x40u
#define BOOT_FROM_SM_MASK 0x100f0u
#define BOOT_FROM_ONENAND 0x100u
#define BOOT_FROM_SNOR 0x200u

// Base of a separately loaded clock layer; selected only when g_haladdr
// holds exactly this value (nothing in this program sets it).
#define HAL_BASE_VP 0xfee00000u
extern uint32_t g_haladdr;

// Selecting operations: the loaded layer when g_haladdr selects it, the
// built-in clock layer otherwise (always, in this program).

// BOOT_FROM_NAND, BOOT_FROM_SPI_PROM, BOOT_FROM_SDMMC or 0, from the straps
// read afresh on every call.
uint32_t rct_boot_from();
uint32_t get_core_bus_freq_hz();
uint32_t get_ahb_bus_freq_hz();
uint32_t get_apb_bus_freq_hz();
// t_ns in whole core-clock periods (the period truncated to whole ns),
// rounded up, one less when minus_one is nonzero, never below 1.
uint32_t flash_timing(uint32_t minus_one, uint32_t t_ns);
// Clock setters: 0, or -1 when the divider cannot reach hz (nothing changes).
int rct_set_sd_pll(uint32_t hz);
uint32_t get_sd_freq_hz();
int rct_set_uart_pll();
uint32_t get_uart_freq_hz();
int rct_set_ssi_pll();
uint32_t get_ssi_freq_hz();
int rct_set_ssi2_pll();
uint32_t get_ssi2_freq_hz();
// Holds every flash I/O part in reset for 3 ms, then gives them 3 ms.
int rct_reset_fio();

// Direct register operations.
void clock_source_select(uint32_t v);
void enable_fio_dma();
void fio_exit_random_mode();
void rct_pll_init();
int check_mem_access(uint32_t a, uint32_t b);
void get_stepping_info(uint32_t* out1, uint32_t* out2, uint32_t* out3);
uint32_t get_host_freq_hz();
int rct_is_cf_trueide();

// Do-nothing operations.
void rct_set_adc_clk_src(uint32_t src);
void rct_switch_core_freq(uint32_t hz);
void rct_set_sdxc_pll(uint32_t hz);
void rct_usb_change(uint32_t state);
void rct_set_usb_ext_clk(uint32_t hz);
void rct_set_usb_int_clk(uint32_t hz);
void rct_set_usb_debounce(uint32_t state);
void rct_x_usb_clksrc(uint32_t src);

// Built-in forwarders (never consult g_haladdr).
uint32_t rct_get_system_configuration();
uint32_t rct_get_boot_type();
uint32_t rct_reset_all();
uint32_t rct_get_core_clock_frequency();
uint32_t rct_get_uart_clock_frequency();
uint32_t rct_set_uart_clock_frequency(uint32_t hz);
uint32_t rct_get_ssi_clock_frequency();
uint32_t rct_set_ssi_clock_frequency(uint32_t hz);
uint32_t rct_get_ssi2_clock_frequency();
uint32_t rct_set_ssi2_clock_frequency(uint32_t hz);
uint32_t rct_get_sd_clock_frequency();
uint32_t rct_set_sd_clock_frequency(uint32_t hz);

// Operations of the separately loaded layer only (always call its table at
// HAL_BASE_VP, whatever g_haladdr holds; the layer must be there).
// rct_set_operating_mode runs the call under the watchdog.
uint32_t rct_set_operating_mode(uint32_t mode);
uint32_t rct_reset_chip();
uint32_t rct_set_motor_freq_hz(uint32_t hz);
uint32_t rct_set_pwm_freq_hz(uint32_t hz);
uint32_t rct_set_ir_pll();
uint32_t rct_enable_usb();
uint32_t rct_suspend_usb();
uint32_t rct_usb_reset();
uint32_t rct_is_eth_enabled();
uint32_t get_so_freq_hz();
uint32_t get_ir_freq_hz();
uint32_t get_motor_freq_hz();
uint32_t get_adc_freq_hz();
uint32_t get_audio_freq_hz();
uint32_t get_idsp_freq_hz();
uint32_t get_ddr_freq_hz();
uint32_t get_arm_bus_freq_hz();
