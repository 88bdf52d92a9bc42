// Loads the controller from the device record: flash I/O mode, chip-enable
// routing by the number of chips, write protect, control and timing.
#include "firmware/arch/io.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_priv.h"
#include "firmware/src/bld/gpio.h"

int nand_reset()
{
    const uint32_t fio = readl(FIO_CTRL);
    if (fio & FIO_CTRL_RANDOM_MODE)
        writel(FIO_CTRL, (fio & ~FIO_CTRL_RANDOM_MODE) | 0x1u);

    writel(FIO_DMA_STATUS, 0);
    writel(FIO_DMA_CTRL, FIO_DMA_CTRL_IDLE);

    // Chip-enable mode in control bits 3:2: 0 for one chip, 1 for two,
    // 2 for three or four; the extra enables come from GPIO 47, 52, 53.
    uint32_t ce_mode = 0xffffffffu;
    switch (flnand.banks) {
    case 1:
        writel(NAND_EXT_CE, readl(NAND_EXT_CE) & ~NAND_EXT_CE_ROUTE);
        ce_mode = 0x0;
        break;
    case 2:
        writel(NAND_EXT_CE, readl(NAND_EXT_CE) | NAND_EXT_CE_ROUTE);
        ce_mode = 0x4;
        gpio_config_hw(NAND_GPIO_CE1);
        break;
    case 3:
        writel(NAND_EXT_CE, readl(NAND_EXT_CE) | NAND_EXT_CE_ROUTE);
        ce_mode = 0x8;
        gpio_config_hw(NAND_GPIO_CE1);
        gpio_config_hw(NAND_GPIO_CE2);
        break;
    case 4:
        writel(NAND_EXT_CE, readl(NAND_EXT_CE) | NAND_EXT_CE_ROUTE);
        ce_mode = 0x8;
        gpio_config_hw(NAND_GPIO_CE1);
        gpio_config_hw(NAND_GPIO_CE2);
        gpio_config_hw(NAND_GPIO_CE3);
        break;
    default:
        // No chip answered: routing, pins and mode stay as they were.
        break;
    }
    if (ce_mode != 0xffffffffu)
        flnand.control = (flnand.control & ~NAND_CTRL_CE_MASK) | ce_mode;

    // Write protect asserted; erase and program raise it for their time.
    gpio_config_sw_out(NAND_GPIO_WP);
    gpio_clr(NAND_GPIO_WP);

    writel(NAND_CTRL, flnand.control);
    writel(NAND_DONE, 0);
    nand_load_timing();
    return 0;
}
