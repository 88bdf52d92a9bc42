// Peripheral clock dividers: reference per id, read, set, cache, re-apply.
#include "firmware/hal/trv_divider.h"

#include "firmware/hal/trv_pll.h"
#include "firmware/hal/trv_rct.h"
#include "firmware/hal/trv_system.h"

// Divider 7 would sit at offset 0x0, which is the core PLL's control
// register: a divider write there would reprogram the core clock. It is
// kept without a register of its own: it reads 0 Hz and every set is refused.
const uint32_t trv_divider_address_offset_table[TRV_DIVIDER_COUNT] = {
    0x38u, 0x40u, 0x44u, 0x3cu, 0xecu, 0x84u, 0x9cu, TRV_NO_REGISTER, 0xcu, 0x334u, 0x1ccu, 0x1c8u, 0x230u,
};

uint32_t trv_clock_frequency_table[TRV_DIVIDER_COUNT];

#define TRV_DIVIDER_MAX 65535u
#define TRV_DIVIDER_11_MAX_HZ 3000u

namespace {

uint32_t divider_register(uint32_t id)
{
    return id < TRV_DIVIDER_COUNT ? trv_divider_address_offset_table[id] : TRV_NO_REGISTER;
}

uint32_t apb_hz() { return trv_get_pll_frequency(7); }

}  // namespace

uint32_t trv_get_reference_clock_frequency_for_divider(uint32_t id)
{
    switch (id) {
    case 3:
    case 4:
        return apb_hz();
    case 5: {
        const uint32_t v = trv_rct_read(TRV_RCT_DIV5_SELECT) & 0x3u;
        if (v == 0)
            return apb_hz();
        return v == 3u ? trv_get_reference_clock_frequency_func(0, 0, 0, 0) : 0u;
    }
    case 8:
    case 9:
    case 10:
        return trv_get_pll_frequency_without_postscaler(6);
    case 12:
        return trv_get_pll_frequency_without_postscaler(2);
    default:
        // Ids beyond the table have no divider and no reference.
        return id < TRV_DIVIDER_COUNT ? trv_get_reference_clock_frequency_func(0, 0, 0, 0) : 0u;
    }
}

uint32_t trv_get_clock_frequency(uint32_t id)
{
    const uint32_t offset = divider_register(id);
    if (offset == TRV_NO_REGISTER)
        return 0;
    uint32_t r = trv_rct_read(offset);
    if (id == TRV_DIVIDER_SSI2)
        r &= 0x00ffffffu;
    if (r == 0)
        return 0;
    uint32_t f = trv_get_reference_clock_frequency_for_divider(id) / r;
    if (id == 6)
        f /= 2u;
    return f;
}

uint32_t trv_init_clock_frequency_table(uint32_t id)
{
    const uint32_t f = trv_get_clock_frequency(id);
    if (id < TRV_DIVIDER_COUNT)
        trv_clock_frequency_table[id] = f;
    return f;
}

int trv_set_clock_frequency(uint32_t id, uint32_t hz)
{
    const uint32_t offset = divider_register(id);
    if (offset == TRV_NO_REGISTER)
        return -1;
    const uint32_t ref = trv_get_reference_clock_frequency_for_divider(id);
    if (hz > ref || hz == 0 || (id == 11 && hz > TRV_DIVIDER_11_MAX_HZ))
        return -1;
    // Divider 6 halves its output behind the divider.
    const uint64_t d = id == 6 ? 2ull * hz : hz;
    const uint64_t divider = ref / d;
    if (divider == 0 || divider > TRV_DIVIDER_MAX)
        return -1;
    trv_rct_write(offset, static_cast<uint32_t>(divider));
    trv_clock_frequency_table[id] = hz;
    return 0;
}

int trv_reset_clock_frequency(uint32_t id)
{
    if (id >= TRV_DIVIDER_COUNT || trv_clock_frequency_table[id] == 0)
        return -1;
    return trv_set_clock_frequency(id, trv_clock_frequency_table[id]);
}

int trv_get_divider_configuration(uint32_t id, trv_divider_configuration* out)
{
    const uint32_t offset = divider_register(id);
    out->reference_freq = trv_get_reference_clock_frequency_for_divider(id);
    out->divider = offset == TRV_NO_REGISTER ? 0u : trv_rct_read(offset);
    if (id == 6)
        out->divider *= 2u;
    return id < TRV_DIVIDER_COUNT ? 0 : -1;
}

int trv_reset_all_clock_dividers()
{
    trv_reset_clock_frequency(3);
    trv_reset_clock_frequency(4);
    trv_reset_clock_frequency(5);
    trv_reset_clock_frequency(7);
    trv_reset_clock_frequency(8);
    return trv_reset_clock_frequency(10);
}
