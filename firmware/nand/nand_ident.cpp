// NAND bring-up, part one: identify the chip, choose its record (or the
// built-in profile), count the chips that answer and fill the device record.
#include <string.h>

#include "firmware/arch/io.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_db.h"
#include "firmware/nand/nand_priv.h"
#include "firmware/peripherals/vic.h"
#include "firmware/src/bld/gpio.h"

flnand_t flnand;
int nand_db_id;
uint32_t flag_flnand_init;

// The part the boards are built with: its values equal record hy27u1g8f2b in
// every word the driver reads. It is used for its ID family 0xadf1 and for
// any chip the table does not know.
const nand_db_entry nand_builtin_profile = {
    "HYNIX HY27U1G8F2B_128MB_PG2K",
    1,            // aux1
    1,            // chips
    0x02e00140u,  // control
    0xad, 0xf1, 0x00, 0x1d,
    2048,         // main_size
    64,           // spare_size
    2112,         // raw_page_size
    64,           // pages_per_block
    0, 0,         // blocks_per_plane, blocks_per_zone: not read
    1024,         // blocks_per_bank
    0, 0, 0, 0, 0, 0,
    2,            // column_cycles
    2,            // row_cycles
    0, 0,
    128,          // size_mb
    0,
    1,            // chip_count
    1,            // ecc_enable
    {12, 12, 20, 12, 5, 5, 5, 5, 12, 10, 100, 20, 12, 10, 100, 15, 20, 10, 60, 0, 100, 30, 10},
};

// Chips whose ID is shared by packages of one, two and four dies: the probe
// tells the packages apart.
#define NAND_ID_K9K8G08_FAMILY 0xecd35195u
#define NAND_ID_K9K4G08_FAMILY 0xecdcc115u
#define NAND_ID_BUILTIN 0xadf1001du
#define NAND_ID_BUILTIN_FAMILY 0xadf1u
#define NAND_ID_READS 5

static uint32_t record_id(const nand_db_entry* rec)
{
    return (rec->id_maker << 24) | (rec->id_device << 16) | (rec->id_3rd << 8) | rec->id_4th;
}

// List index of the first listed record that satisfies the test, or -1.
static int find_full(uint32_t id, uint32_t chips)
{
    for (int i = 0; i < NAND_DB_LIST_LEN && G_nand_db[i]; i++) {
        if (record_id(G_nand_db[i]) == id && (chips == 0 || G_nand_db[i]->chips == chips))
            return i;
    }
    return -1;
}

static int find_maker_device(uint32_t id)
{
    for (int i = 0; i < NAND_DB_LIST_LEN && G_nand_db[i]; i++) {
        if (G_nand_db[i]->id_maker == (id >> 24) && G_nand_db[i]->id_device == ((id >> 16) & 0xffu))
            return i;
    }
    return -1;
}

// The list index for the ID, or -1 for the built-in profile.
static int choose_record(uint32_t id)
{
    if (id == NAND_ID_BUILTIN || (id >> 16) == NAND_ID_BUILTIN_FAMILY)
        return -1;

    const int full = find_full(id, 0);
    if (full >= 0) {
        if (id != NAND_ID_K9K8G08_FAMILY && id != NAND_ID_K9K4G08_FAMILY)
            return full;
        const int count = nand_probe_banks(id, G_nand_db[full]);
        int pick = count > 0 ? find_full(id, static_cast<uint32_t>(count)) : -1;
        if (pick < 0)
            pick = find_full(id, 1);
        return pick;
    }
    // Second pass: maker and device alone (covers records of two ID bytes
    // and chips that answer with other trailing bytes).
    return find_maker_device(id);
}

int nand_probe_banks(uint32_t id, const nand_db_entry* rec)
{
    if (rec == nullptr)
        return 0;

    const uint32_t bank1 = GPIO1_BASE;
    const uint32_t data = readl(bank1 + GPIO_DATA_OFFSET);
    const uint32_t afsel = readl(bank1 + GPIO_AFSEL_OFFSET);
    const uint32_t mask = readl(bank1 + GPIO_MASK_OFFSET);

    writel(NAND_EXT_CE, readl(NAND_EXT_CE) | NAND_EXT_CE_ROUTE);
    gpio_config_hw(NAND_GPIO_CE1);
    gpio_config_hw(NAND_GPIO_CE2);
    gpio_config_hw(NAND_GPIO_CE3);

    const uint64_t chip_bytes =
        static_cast<uint64_t>(rec->pages_per_block) * rec->blocks_per_bank * rec->main_size;
    // Chip-enable mode 2; bits 28-31 carry address bits 32 and up.
    const uint32_t probe_ctrl = (rec->control & ~(NAND_CTRL_ADDR_HI_MASK | NAND_CTRL_CE_MASK)) |
                                NAND_CTRL_ID_MODE | 0x8u;

    int count = 0;
    for (uint32_t k = 0; k < 4; k++) {
        const uint64_t a = k * chip_bytes;
        const uint32_t hi = static_cast<uint32_t>(a >> 32) & 0xfu;
        writel(NAND_CTRL, probe_ctrl | (hi << NAND_CTRL_ADDR_HI_SHIFT));
        if (nand_command(static_cast<uint32_t>(a) | NAND_CMD_READ_ID) < 0)
            break;
        if (readl(NAND_ID) != id)
            break;
        count++;
    }

    // NAND_EXT_CE keeps its routing bit; nand_reset settles it by the count.
    writel(bank1 + GPIO_DATA_OFFSET, data);
    writel(bank1 + GPIO_AFSEL_OFFSET, afsel);
    writel(bank1 + GPIO_MASK_OFFSET, mask);
    return count;
}

static uint32_t read_id()
{
    uint32_t id = 0;
    for (int i = 0; i < NAND_ID_READS && id == 0; i++) {
        nand_command(NAND_CMD_READ_ID);  // byte address 0: the first chip
        id = readl(NAND_ID);
    }
    return id;
}

int nand_init()
{
    vic_set_type(NAND_IRQ, NAND_IRQ_TYPE);
    writel(FIO_DMA_CTRL, readl(FIO_DMA_CTRL) & ~FIO_DMA_CTRL_SD_BITS);
    writel(NAND_CTRL, readl(NAND_CTRL) | NAND_CTRL_ID_MODE);
    nand_command(NAND_CMD_RESET);

    const uint32_t id = read_id();
    const int idx = choose_record(id);

    // The table itself is never written: everything below works on a copy.
    nand_db_entry work;
    if (idx >= 0) {
        memcpy(&work, G_nand_db[idx], sizeof work);
        work.chips = static_cast<uint32_t>(nand_probe_banks(id, &work));
        nand_db_id = idx;
    } else {
        memcpy(&work, &nand_builtin_profile, sizeof work);
        work.chips = 1;
        nand_db_id = -1;
    }

    flnand.control = work.control;
    nand_calc_timing(&work, flnand.timing);
    flnand.banks = work.chips;
    flnand.blocks_per_bank = work.blocks_per_bank;
    flnand.main_size = work.main_size;
    flnand.spare_size = work.spare_size;
    flnand.pages_per_block = work.pages_per_block;
    flnand.block_size = work.main_size * work.pages_per_block;

    nand_layout_partitions();

    if (flnand.banks == 0)
        return -1;
    flag_flnand_init = 1;
    return 0;
}

int nand_is_init()
{
    return (flnand.banks >= 1 && flnand.banks <= 4) ? 1 : 0;
}
