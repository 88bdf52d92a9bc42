// SPI master controller.
#pragma once

#include <stdint.h>

// Called by main on a serial-PROM boot; nothing to set up.
void spi_init(uint32_t boot_media_mask);
