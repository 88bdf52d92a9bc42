// Placeholder of the sector-media layer until the SD/MMC driver lands:
// no medium, every operation refused.
#include "sdmmc/sm.h"

sm_dev G_smdev;

int sm_dev_init_flprog(int type) { return type < 0 ? type : -1; }
uint32_t sm_is_init() { return G_smdev.is_init; }
sm_dev* sm_get_dev() { return &G_smdev; }
sm_part* sm_get_part(int id) { return id >= 0 && id < PART_NUM ? &G_smdev.part[id] : nullptr; }
int sm_write_sector(uint32_t, const void*, int) { return -1; }
int sm_read_sector(uint32_t, void*, int) { return -1; }
int sm_erase_sector(uint32_t, uint32_t) { return -1; }
int create_parameter(int, void*) { return -1; }
int sdmmc_prog_bootp() { return 0; }
int sdmmc_prog_accp() { return 0; }
int sm_read_data() { return -1; }
int nor_read_data() { return -1; }
