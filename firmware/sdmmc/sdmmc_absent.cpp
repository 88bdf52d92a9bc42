// Stand-ins for the SD/MMC driver's card set-up while this tree carries the
// sector-media layer's placeholder: no card ever answers. Goes away with the
// driver, whose own definitions replace these.
#include <stdint.h>

int sdmmc_init(int, uint32_t)
{
    return -1;
}
uint32_t sdmmc_get_total_sectors()
{
    return 0;
}
