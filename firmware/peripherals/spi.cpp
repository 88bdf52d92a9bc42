#include "peripherals/spi.h"

void spi_init(uint32_t) {}
