// PLL programming: from a requested frequency to a locked PLL.
#include "firmware/hal/trv_pll_program.h"

#include "firmware/hal/trv_divider.h"
#include "firmware/hal/trv_rct.h"

#define TRV_PLL_CTRL2_PROGRAM 0x3f770000u
#define TRV_PLL_CTRL2_FRACTIONAL 0x3f710000u
#define TRV_PLL_LOCK_POLLS 0xffffu
#define TRV_PLL_SPIN 4095u

namespace {

bool is_core_pll(uint32_t id) { return id == 6 || id == 7 || id == 8 || id == 10; }

uint32_t ctrl3_value(uint32_t id, uint32_t new_ctrl)
{
    switch (id) {
    case 0:
        return 0x68302u;
    case 1:
        return 0x68303u;
    case 2:
        return 0x69302u;
    default:
        return (new_ctrl & TRV_PLL_CTRL_FRAC_EN) ? 0x69300u : 0x68300u;
    }
}

// A counted pause for a PLL coming out of power-down; there is no time
// base this early, and the count must survive the optimiser.
void spin()
{
    for (volatile uint32_t i = 0; i < TRV_PLL_SPIN; i = i + 1u) {
    }
}

void multiplier_table_for(uint32_t id, const trv_pll_multiplier_entry** table, uint32_t* count)
{
    if (id == 1) {
        *table = trv_vout_multiplier_table;
        *count = trv_vout_multiplier_table_size;
    } else if (id == 2) {
        *table = trv_sensor_multiplier_table;
        *count = trv_sensor_multiplier_table_size;
    } else {
        *table = trv_pll_multiplier_table;
        *count = trv_pll_multiplier_table_size;
    }
}

// Truncation toward zero into a signed 64-bit value, saturating instead of
// overflowing for fractions far outside one multiplier step.
int64_t to_i64(double d)
{
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    if (d != d)
        return 0;
    return static_cast<int64_t>(d);
}

}  // namespace

int trv_set_pll_frequency(uint32_t id, uint32_t hz)
{
    const trv_pll_address_offsets* row = trv_pll_row(id);
    // PLL 11 is only a view of PLL 1; ids without registers cannot be set.
    if (id == 11 || !row)
        return -1;

    if (hz == 0) {
        trv_rct_write(row->ctrl, trv_rct_read(row->ctrl) | TRV_PLL_CTRL_POWER_DOWN);
        return 0;
    }

    if (id == 1 && trv_rct_read(row->src_alt) == 0 && trv_rct_read(row->src_enable) == 0)
        trv_set_clock_source(1, 0, 0);

    trv_pll_registers cur;
    trv_get_pll_registers(id, &cur);
    const uint32_t cur_hz = trv_calculate_pll_frequency(id, &cur);
    const uint32_t diff = hz > cur_hz ? hz - cur_hz : cur_hz - hz;
    if (diff <= 1u && (cur.ctrl & TRV_PLL_CTRL_SET)) {
        if (id == 1)
            trv_set_hdmi_clk_div();
        return 0;
    }

    const uint32_t pre = cur.pre_scaler & 0xffffu;
    const uint32_t q = pre ? trv_get_reference_clock_frequency_for_pll(id) / pre : 0;
    // No input clock: no multiplier reaches hz.
    if (q == 0)
        return -1;
    const double ratio = static_cast<double>(hz) / static_cast<double>(q);

    const trv_pll_multiplier_entry* table;
    uint32_t count;
    multiplier_table_for(id, &table, &count);
    const uint32_t k = trv_search_pll_multiplier_table(ratio, count, table);
    if (k == 0)
        return -1;

    const uint32_t packed = table[k - 1u].packed;
    const uint32_t m = packed & 0x7fu;
    const uint32_t s = (packed >> 7) & 0xfu;
    const uint32_t o = (packed >> 11) & 0xfu;
    const uint32_t p = (packed >> 15) & 0xffffu;
    // Entries hold the post-scaler register value. The arithmetic takes the
    // divider the readers will apply afterwards: the per-id rule over the
    // register as it will read, and a PLL without the register (4, 5) reads
    // as 1 whatever the entry holds, so that hz, the entry's ratio and what
    // the readers report are one and the same frequency.
    const uint32_t p_reg = row->post_scaler == TRV_NO_REGISTER ? 1u : p;
    const uint32_t p_eff = trv_pll_effective_post_scaler(id, p_reg);
    // An entry without a post-scaler divides by nothing; refuse it.
    if (p_eff == 0)
        return -1;

    const uint64_t fi = static_cast<uint64_t>(q) * (m + 1u) * (s + 1u) / (static_cast<uint64_t>(p_eff) * (o + 1u));
    uint32_t frac = 0;
    if (fi != hz) {
        const uint32_t sq = (s + 1u) * q;
        if (sq == 0)
            return -1;
        const double diff_hz = static_cast<double>(static_cast<int64_t>(hz) - static_cast<int64_t>(fi));
        const double d = diff_hz * (o + 1u) * p_eff / static_cast<double>(sq) * 4294967296.0;
        frac = static_cast<uint32_t>(static_cast<uint64_t>(to_i64(d)));
    }

    trv_pll_registers nw = cur;
    nw.ctrl &= ~(0xfu << 16 | TRV_PLL_CTRL_FRAC_EN | 0xfu << 12 | TRV_PLL_CTRL_SET | 0x7fu << 24);
    nw.ctrl |= o << 16 | (trv_pll_state_table[id].frac_mode & 1u) << 3 | s << 12 | TRV_PLL_CTRL_SET | m << 24;
    nw.ctrl2 = TRV_PLL_CTRL2_PROGRAM;
    nw.ctrl3 = ctrl3_value(id, nw.ctrl);
    nw.frac = frac;
    nw.post_scaler = (cur.post_scaler & 0xffff0000u) | p;

    const int r = trv_set_pll_registers(id, &cur, &nw);
    if (r != 0)
        return r;

    // The dividers fed from the core PLL follow it to their cached
    // frequencies; dividers never set are refused there untouched.
    if (is_core_pll(id))
        trv_reset_all_clock_dividers();
    trv_pll_state_table[id].last_freq = hz;
    if (id == 1)
        trv_set_hdmi_clk_div();
    return 0;
}

int trv_set_pll_registers(uint32_t id, const trv_pll_registers* current, trv_pll_registers* nw)
{
    const trv_pll_address_offsets* row = trv_pll_row(id);
    if (!row)
        return -1;
    const bool pd = (current->ctrl & TRV_PLL_CTRL_POWER_DOWN) != 0;

    nw->ctrl3 = (nw->ctrl3 | 0x8u | 0x100000u) & ~0x10u;
    trv_rct_write(row->ctrl3, nw->ctrl3);
    nw->ctrl2 = (nw->ctrl2 & 0xffff0000u) | 0x10u;
    trv_rct_write(row->ctrl2, nw->ctrl2);

    if (pd) {
        nw->ctrl &= ~(TRV_PLL_CTRL_POWER_DOWN | TRV_PLL_CTRL_STOP);
        trv_rct_write(row->ctrl, nw->ctrl);
        spin();
        nw->ctrl |= TRV_PLL_CTRL_STOP;
        trv_rct_write(row->ctrl, nw->ctrl);
        spin();
        nw->ctrl &= ~TRV_PLL_CTRL_STOP;
        trv_rct_write(row->ctrl, nw->ctrl);
    }

    trv_rct_write(row->frac, nw->frac);
    if (row->pre_scaler != TRV_NO_REGISTER)
        trv_rct_write(row->pre_scaler, nw->pre_scaler);
    if (row->post_scaler != TRV_NO_REGISTER)
        trv_rct_write(row->post_scaler, nw->post_scaler);

    nw->ctrl &= ~TRV_PLL_CTRL_PULSE;
    trv_rct_write(row->ctrl, nw->ctrl);
    if (pd)
        spin();
    nw->ctrl |= TRV_PLL_CTRL_PULSE;
    trv_rct_write(row->ctrl, nw->ctrl);
    if (pd)
        spin();
    nw->ctrl &= ~TRV_PLL_CTRL_PULSE;
    trv_rct_write(row->ctrl, nw->ctrl);

    nw->ctrl3 &= ~0x100000u;
    trv_rct_write(row->ctrl3, nw->ctrl3);
    nw->ctrl2 &= 0xffff0000u;
    trv_rct_write(row->ctrl2, nw->ctrl2);

    nw->ctrl &= ~TRV_PLL_CTRL_STOP;
    trv_rct_write(row->ctrl, nw->ctrl);
    nw->ctrl |= TRV_PLL_CTRL_STOP;
    trv_rct_write(row->ctrl, nw->ctrl);
    nw->ctrl &= ~TRV_PLL_CTRL_STOP;
    trv_rct_write(row->ctrl, nw->ctrl);

    nw->ctrl3 &= ~0x18u;
    trv_rct_write(row->ctrl3, nw->ctrl3);

    for (int i = 0; i < 8; ++i) {
        nw->ctrl &= ~TRV_PLL_CTRL_PULSE;
        trv_rct_write(row->ctrl, nw->ctrl);
        nw->ctrl |= TRV_PLL_CTRL_PULSE;
        trv_rct_write(row->ctrl, nw->ctrl);
        nw->ctrl &= ~TRV_PLL_CTRL_PULSE;
        trv_rct_write(row->ctrl, nw->ctrl);
    }

    if (nw->ctrl & TRV_PLL_CTRL_FRAC_EN)
        trv_rct_write(row->ctrl2, TRV_PLL_CTRL2_FRACTIONAL);

    trv_pll_state& st = trv_pll_state_table[id];
    if (trv_rct_read(TRV_RCT_PLL_LOCK) & trv_pll_lock_mask_table[id]) {
        st.lock_counter = TRV_PLL_LOCK_POLLS;
        return 0;
    }
    st.lock_counter = TRV_PLL_LOCK_POLLS - 1u;
    for (;;) {
        const int r = trv_get_pll_lock_status(id);
        if (r != -2)
            return r;
    }
}

int trv_reset_pll_clock_frequency(uint32_t id)
{
    if (id >= TRV_PLL_COUNT)
        return -1;
    return trv_set_pll_frequency(id, trv_pll_state_table[id].last_freq);
}

void trv_set_hdmi_clk_div()
{
    const trv_pll_address_offsets& row = trv_pll_address_offset_table[1];
    const uint32_t ctrl = trv_rct_read(row.ctrl);
    const uint32_t post = row.post_scaler == TRV_NO_REGISTER ? 1u : (trv_rct_read(row.post_scaler) & 0xffffu);
    switch (post * (TRV_PLL_CTRL_O(ctrl) + 1u)) {
    case 10:
        trv_rct_write(TRV_RCT_HDMI_DIV, 0);
        break;
    case 20:
        trv_rct_write(TRV_RCT_HDMI_DIV, 2u);
        break;
    case 40:
        trv_rct_write(TRV_RCT_HDMI_DIV, 3u);
        break;
    default:
        break;
    }
}

int trv_enable_pll_clock_observation(uint32_t id)
{
    static const uint8_t kCode[TRV_PLL_COUNT] = {20, 17, 18, 21, 22, 0, 16, 16, 16, 19, 16, 17, 27, 27, 25, 25, 26};
    trv_rct_write(TRV_RCT_CLK_OBSERVE, id < TRV_PLL_COUNT ? kCode[id] : 0u);
    return 0;
}

uint32_t trv_disable_clock_observation_func(uint32_t, uint32_t, uint32_t, uint32_t)
{
    // Code 0 is PLL 5's, which stands for "observation off".
    trv_rct_write(TRV_RCT_CLK_OBSERVE, 0);
    return 0;
}

void trv_set_post_scaler(uint32_t id, uint32_t value)
{
    const trv_pll_address_offsets* row = trv_pll_row(id);
    if (!row || row->post_scaler == TRV_NO_REGISTER)
        return;
    if (trv_rct_read(row->post_scaler) != value)
        trv_rct_write(row->post_scaler, value);
}
