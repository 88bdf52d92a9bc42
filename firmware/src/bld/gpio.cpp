// GPIO: the board's default pin configuration and single-pin operations.
// Every operation works on the bank registers directly; the module keeps no
// state of its own.
#include "firmware/src/bld/gpio.h"

#include "firmware/arch/io.h"

// The board's default configuration, one word per bank register.
// Bank 0: pins 9-13 and 17 are software inputs, the rest hardware pins.
static const uint32_t __gpio0_afsel_dval = 0xfffdc1ffu;
static const uint32_t __gpio0_dir_dval = 0x00000000u;
static const uint32_t __gpio0_mask_dval = 0x00000000u;
static const uint32_t __gpio0_data_dval = 0x00000000u;
// Bank 1: pins 40, 42 and 43 are software outputs, 40 and 42 high.
static const uint32_t __gpio1_afsel_dval = 0xfffff2ffu;
static const uint32_t __gpio1_dir_dval = 0x00000d00u;
static const uint32_t __gpio1_mask_dval = 0x00000d00u;
static const uint32_t __gpio1_data_dval = 0x00000500u;
// Bank 2: every pin serves its hardware function.
static const uint32_t __gpio2_afsel_dval = 0xffffffffu;
static const uint32_t __gpio2_dir_dval = 0x00000000u;
static const uint32_t __gpio2_mask_dval = 0x00000000u;
static const uint32_t __gpio2_data_dval = 0x00000000u;
// Bank 3: pins 126 and 127 are software inputs.
static const uint32_t __gpio3_afsel_dval = 0x3fffffffu;
static const uint32_t __gpio3_dir_dval = 0x00000000u;
static const uint32_t __gpio3_mask_dval = 0x00000000u;
static const uint32_t __gpio3_data_dval = 0x00000000u;

// The pad control block's groups, all cleared.
static const uint32_t __gpio0_ctrl_ena_dval = 0;
static const uint32_t __gpio0_ctrl_dir_dval = 0;
static const uint32_t __gpio1_ctrl_ena_dval = 0;
static const uint32_t __gpio1_ctrl_dir_dval = 0;
static const uint32_t __gpio2_ctrl_ena_dval = 0;
static const uint32_t __gpio2_ctrl_dir_dval = 0;
static const uint32_t __gpio3_ctrl_ena_dval = 0;
static const uint32_t __gpio3_ctrl_dir_dval = 0;
static const uint32_t __gpio4_ctrl_ena_dval = 0;
static const uint32_t __gpio4_ctrl_dir_dval = 0;
static const uint32_t __gpio5_ctrl_ena_dval = 0;
static const uint32_t __gpio5_ctrl_dir_dval = 0;

// Pad control words: groups 0-4 on one stride, group 5 apart.
#define GPIO0_CTRL_ENA_OFFSET 0x80u
#define GPIO0_CTRL_DIR_OFFSET 0x94u
#define GPIO1_CTRL_ENA_OFFSET 0x84u
#define GPIO1_CTRL_DIR_OFFSET 0x98u
#define GPIO2_CTRL_ENA_OFFSET 0x88u
#define GPIO2_CTRL_DIR_OFFSET 0x9cu
#define GPIO3_CTRL_ENA_OFFSET 0x8cu
#define GPIO3_CTRL_DIR_OFFSET 0xa0u
#define GPIO4_CTRL_ENA_OFFSET 0x90u
#define GPIO4_CTRL_DIR_OFFSET 0xa4u
#define GPIO5_CTRL_ENA_OFFSET 0x54u
#define GPIO5_CTRL_DIR_OFFSET 0x58u

#define GPIO_MAX_PIN 127u

static void gpio_init_bank(uint32_t base, uint32_t afsel, uint32_t dir, uint32_t mask, uint32_t data)
{
    // mask before data: the data word only lands on pins under software
    // control.
    writel(base + GPIO_AFSEL_OFFSET, afsel);
    writel(base + GPIO_DIR_OFFSET, dir);
    writel(base + GPIO_MASK_OFFSET, mask);
    writel(base + GPIO_DATA_OFFSET, data);
    writel(base + GPIO_ENABLE_OFFSET, 0xffffffffu);
}

void gpio_init()
{
    gpio_init_bank(GPIO0_BASE, __gpio0_afsel_dval, __gpio0_dir_dval, __gpio0_mask_dval, __gpio0_data_dval);
    gpio_init_bank(GPIO1_BASE, __gpio1_afsel_dval, __gpio1_dir_dval, __gpio1_mask_dval, __gpio1_data_dval);
    gpio_init_bank(GPIO2_BASE, __gpio2_afsel_dval, __gpio2_dir_dval, __gpio2_mask_dval, __gpio2_data_dval);
    gpio_init_bank(GPIO3_BASE, __gpio3_afsel_dval, __gpio3_dir_dval, __gpio3_mask_dval, __gpio3_data_dval);

    writel(GPIO_CTRL_BASE + GPIO0_CTRL_ENA_OFFSET, __gpio0_ctrl_ena_dval);
    writel(GPIO_CTRL_BASE + GPIO0_CTRL_DIR_OFFSET, __gpio0_ctrl_dir_dval);
    writel(GPIO_CTRL_BASE + GPIO1_CTRL_ENA_OFFSET, __gpio1_ctrl_ena_dval);
    writel(GPIO_CTRL_BASE + GPIO1_CTRL_DIR_OFFSET, __gpio1_ctrl_dir_dval);
    writel(GPIO_CTRL_BASE + GPIO2_CTRL_ENA_OFFSET, __gpio2_ctrl_ena_dval);
    writel(GPIO_CTRL_BASE + GPIO2_CTRL_DIR_OFFSET, __gpio2_ctrl_dir_dval);
    writel(GPIO_CTRL_BASE + GPIO3_CTRL_ENA_OFFSET, __gpio3_ctrl_ena_dval);
    writel(GPIO_CTRL_BASE + GPIO3_CTRL_DIR_OFFSET, __gpio3_ctrl_dir_dval);
    writel(GPIO_CTRL_BASE + GPIO4_CTRL_ENA_OFFSET, __gpio4_ctrl_ena_dval);
    writel(GPIO_CTRL_BASE + GPIO4_CTRL_DIR_OFFSET, __gpio4_ctrl_dir_dval);
    writel(GPIO_CTRL_BASE + GPIO5_CTRL_ENA_OFFSET, __gpio5_ctrl_ena_dval);
    writel(GPIO_CTRL_BASE + GPIO5_CTRL_DIR_OFFSET, __gpio5_ctrl_dir_dval);
}

// The bank base of a pin, chosen by comparison. Pins above 127 exist on no
// bank: callers get 0 and touch nothing, rather than a shifted-out bit of
// bank 3 or a neighbour's pin.
static uint32_t gpio_bank_base(uint32_t pin)
{
    if (pin > GPIO_MAX_PIN)
        return 0;
    if (pin > 95u)
        return GPIO3_BASE;
    if (pin > 63u)
        return GPIO2_BASE;
    if (pin > 31u)
        return GPIO1_BASE;
    return GPIO0_BASE;
}

static uint32_t gpio_bit(uint32_t pin) { return 1u << (pin & 31u); }

static void gpio_set_bit(uint32_t reg, uint32_t bit) { writel(reg, readl(reg) | bit); }

static void gpio_clear_bit(uint32_t reg, uint32_t bit) { writel(reg, readl(reg) & ~bit); }

void gpio_config_hw(uint32_t pin)
{
    const uint32_t base = gpio_bank_base(pin);
    if (!base)
        return;
    gpio_set_bit(base + GPIO_AFSEL_OFFSET, gpio_bit(pin));
    gpio_clear_bit(base + GPIO_MASK_OFFSET, gpio_bit(pin));
}

void gpio_config_sw_in(uint32_t pin)
{
    const uint32_t base = gpio_bank_base(pin);
    if (!base)
        return;
    gpio_clear_bit(base + GPIO_DIR_OFFSET, gpio_bit(pin));
    gpio_clear_bit(base + GPIO_AFSEL_OFFSET, gpio_bit(pin));
    gpio_set_bit(base + GPIO_MASK_OFFSET, gpio_bit(pin));
}

void gpio_config_sw_out(uint32_t pin)
{
    const uint32_t base = gpio_bank_base(pin);
    if (!base)
        return;
    gpio_set_bit(base + GPIO_DIR_OFFSET, gpio_bit(pin));
    gpio_clear_bit(base + GPIO_AFSEL_OFFSET, gpio_bit(pin));
    gpio_set_bit(base + GPIO_MASK_OFFSET, gpio_bit(pin));
}

void gpio_set(uint32_t pin)
{
    const uint32_t base = gpio_bank_base(pin);
    if (!base)
        return;
    gpio_set_bit(base + GPIO_DATA_OFFSET, gpio_bit(pin));
}

void gpio_clr(uint32_t pin)
{
    const uint32_t base = gpio_bank_base(pin);
    if (!base)
        return;
    gpio_clear_bit(base + GPIO_DATA_OFFSET, gpio_bit(pin));
}

int gpio_get(uint32_t pin)
{
    const uint32_t base = gpio_bank_base(pin);
    if (!base)
        return 0;
    return (readl(base + GPIO_DATA_OFFSET) & gpio_bit(pin)) != 0 ? 1 : 0;
}
