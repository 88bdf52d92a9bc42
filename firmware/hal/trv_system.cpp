// System configuration word, boot straps, flash I/O resets and the delay.
#include "firmware/hal/trv_system.h"

#include "firmware/hal/trv_rct.h"

uint32_t trv_hal_rct_base_address = 0x70170000u;

const uint32_t trv_reset_fio_mask_table[TRV_RESET_FIO_MASKS] = {0x1u, 0x2u, 0x4u, 0x8u, 0xfu};

uint32_t trv_get_reference_clock_frequency_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return TRV_REFERENCE_HZ;
}

uint32_t trv_get_system_configuration_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    return trv_rct_read(TRV_RCT_SYSTEM_CONFIG);
}

uint32_t trv_get_boot_type_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    const uint32_t cfg = trv_rct_read(TRV_RCT_SYSTEM_CONFIG);
    const uint32_t a = cfg & 0x10400u;

    // Bit 10 alone decides before the SD strap (bit 18) is looked at.
    if (a == 0x400u)
        return (cfg & 0x1u) ? 2u : 1u;
    if (cfg & 0x40000u)
        return 4u;
    if (a == 0x10000u)
        return 3u;
    if (a == 0)
        return 0u;
    if (cfg & 0x80000u)
        return 5u;
    if (cfg & 0x800000u)
        return 6u;
    if (cfg & 0x20000000u)
        return 7u;
    if (cfg & 0x40000000u)
        return 8u;
    return 0xffffffffu;
}

uint32_t trv_get_hif_type_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    switch (trv_rct_read(TRV_RCT_SYSTEM_CONFIG) & 0x1a0000u) {
    case 0x20000u:
        return 2u;
    case 0x120000u:
        return 1u;
    case 0xa0000u:
        return 4u;
    case 0x1a0000u:
        return 3u;
    default:
        return 0u;
    }
}

uint32_t trv_reset_chip_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    // Back to back: the controller starts the reset on the 2 -> 3 edge.
    trv_rct_write(TRV_RCT_CHIP_RESET, 2u);
    trv_rct_write(TRV_RCT_CHIP_RESET, 3u);
    return 0;
}

int trv_hal_delay(uint32_t us)
{
    uint32_t start = trv_rct_read(TRV_RCT_COUNTER);
    const uint32_t per_us = trv_get_reference_clock_frequency_func(0, 0, 0, 0) == TRV_REFERENCE_HZ ? 24u : 48u;
    // Counted in 64 bits so that a long wait never comes out short; the
    // counter is 32 bits wide, so the wait runs in pieces of at most half a
    // counter period, each measured from where the last one ended.
    uint64_t ticks = static_cast<uint64_t>(us) * per_us;
    while (ticks != 0) {
        const uint32_t piece = ticks > 0x80000000u ? 0x80000000u : static_cast<uint32_t>(ticks);
        while (trv_rct_read(TRV_RCT_COUNTER) - start < piece) {
        }
        start += piece;
        ticks -= piece;
    }
    return 0;
}

namespace {

uint32_t trv_reset_pulse(uint32_t mask, uint32_t us)
{
    trv_rct_write(TRV_RCT_FIO_RESET, mask);
    trv_hal_delay(us);
    trv_rct_write(TRV_RCT_FIO_RESET, 0);
    // The parts get as long again to come out of reset before anyone uses them.
    trv_hal_delay(us);
    return 0;
}

}  // namespace

int trv_reset_fio_register(uint32_t index, uint32_t us)
{
    if (index >= TRV_RESET_FIO_MASKS)
        return -1;
    return static_cast<int>(trv_reset_pulse(trv_reset_fio_mask_table[index], us));
}

uint32_t trv_reset_all_func(uint32_t us, uint32_t, uint32_t, uint32_t) { return trv_reset_pulse(trv_reset_fio_mask_table[4], us); }
uint32_t trv_reset_fio_func(uint32_t us, uint32_t, uint32_t, uint32_t) { return trv_reset_pulse(trv_reset_fio_mask_table[3], us); }
uint32_t trv_reset_cf_func(uint32_t us, uint32_t, uint32_t, uint32_t) { return trv_reset_pulse(trv_reset_fio_mask_table[2], us); }
uint32_t trv_reset_xd_func(uint32_t us, uint32_t, uint32_t, uint32_t) { return trv_reset_pulse(trv_reset_fio_mask_table[1], us); }
uint32_t trv_reset_flash_func(uint32_t us, uint32_t, uint32_t, uint32_t) { return trv_reset_pulse(trv_reset_fio_mask_table[0], us); }
