// PLL register model, frequency calculation, clock sources and lock status.
#include "firmware/hal/trv_pll.h"

#include "firmware/hal/trv_rct.h"
#include "firmware/hal/trv_system.h"

// Marks a register the PLL lacks. It is not an offset, so code must test for it before any access.
// The first four columns are filled in every row, and the three source columns are either all
// present or all absent. Rows with equal offsets are the same hardware under several ids.
#define N TRV_NO_REGISTER

//                                           ctrl   ctrl2  ctrl3  frac   pre    post   src_en src_alt src_sel
const trv_pll_address_offsets trv_pll_address_offset_table[TRV_PLL_ROWS] = {
    /* 0             */ {0xc0u, 0x13cu, 0x140u, 0xc4u, 0xc8u, 0xccu, 0xd8u, 0xd4u, 0xd0u},
    /* 1 video out   */ {0x14u, 0x130u, 0x134u, 0x18u, 0x1cu, 0xa0u, 0xacu, 0xb0u, 0xb8u},
    /* 2 sensor      */ {0x24u, 0x11cu, 0x120u, 0x28u, 0x4cu, 0x30u, N, N, N},
    /* 3             */ {0xe4u, 0x108u, 0x10cu, 0xe8u, N, 0x1f4u, N, N, N},
    /* 4             */ {0xdcu, 0x110u, 0x114u, 0xe0u, N, N, N, N, N},
    /* 5             */ {0xdcu, 0x110u, 0x114u, 0xe0u, N, N, N, N, N},
    /* 6 core        */ {0x0u, 0x100u, 0x104u, 0x4u, N, 0x118u, N, N, N},
    /* 7 APB         */ {0x0u, 0x100u, 0x104u, 0x4u, N, 0x118u, N, N, N},
    /* 8             */ {0x0u, 0x100u, 0x104u, 0x4u, N, 0x118u, N, N, N},
    /* 9             */ {0x54u, 0x124u, 0x12cu, 0x58u, 0x60u, 0x5cu, 0xa4u, 0xa8u, 0xb4u},
    /* 10 AHB        */ {0x0u, 0x100u, 0x104u, 0x4u, N, 0x118u, N, N, N},
    /* 11 HDMI       */ {0x14u, 0x130u, 0x134u, 0x18u, 0x1cu, 0xa0u, 0xacu, 0xb0u, 0xb8u},
};

#undef N

// Indexed by PLL id and tested against the one shared lock register. Ids that share a bit, such as
// 6, 7, 8 and 10, lock together.
const uint32_t trv_pll_lock_mask_table[TRV_PLL_COUNT] = {
    0x1u, 0x2u, 0x8u, 0x10u, 0x20u, 0x20u, 0x40u, 0x40u, 0x40u, 0x80u, 0x40u, 0x100u, 0x400u, 0x400u, 0x4u, 0x4u, 0x200u,
};

// Order of fields: source_freq, last_freq, frac_mode, lock_counter.
#define S0(frac_mode) {TRV_REFERENCE_HZ, 0u, (frac_mode), 0u}
// Ids 0, 1, 2 and 9 start in fractional mode. last_freq starts at 0, and resetting a PLL to a last
// frequency of 0 powers it down, so trv_init_pll_state_table has to run for an id before such a
// reset.
trv_pll_state trv_pll_state_table[TRV_PLL_COUNT] = {
    S0(1u), S0(1u), S0(1u), S0(0u), S0(0u), S0(0u), S0(0u), S0(0u), S0(0u),
    S0(1u), S0(0u), S0(0u), S0(0u), S0(0u), S0(0u), S0(0u), S0(0u),
};
#undef S0

// The built-in tables carry no entries in this build. A one-entry array
// stands behind each pointer only because C++ has no empty arrays; the
// sizes say 0.
static const trv_pll_multiplier_entry trv_builtin_no_entries[1] = {{0.0, 0u}};
// Pointer and size must be changed together, because the search reads as many entries as the size
// says.
const trv_pll_multiplier_entry* trv_vout_multiplier_table = trv_builtin_no_entries;
uint32_t trv_vout_multiplier_table_size = 0;
const trv_pll_multiplier_entry* trv_sensor_multiplier_table = trv_builtin_no_entries;
uint32_t trv_sensor_multiplier_table_size = 0;
const trv_pll_multiplier_entry* trv_pll_multiplier_table = trv_builtin_no_entries;
uint32_t trv_pll_multiplier_table_size = 0;

namespace {

uint32_t reference_hz() { return trv_get_reference_clock_frequency_func(0, 0, 0, 0); }

// Callers choose the value that makes an absent register neutral: 1 for a divider, 0 for a
// selector.
uint32_t read_or(uint32_t offset, uint32_t absent)
{
    return offset == TRV_NO_REGISTER ? absent : trv_rct_read(offset);
}

// The register image as the registers hold it, post-scaler low half only.
void read_raw(const trv_pll_address_offsets& row, trv_pll_registers* out)
{
    // These four need no check, as each row has them.
    out->ctrl = trv_rct_read(row.ctrl);
    out->ctrl2 = trv_rct_read(row.ctrl2);
    out->ctrl3 = trv_rct_read(row.ctrl3);
    out->frac = trv_rct_read(row.frac);
    out->pre_scaler = read_or(row.pre_scaler, 1u);
    out->post_scaler = read_or(row.post_scaler, 1u) & 0xffffu;
}

}  // namespace

// Several ids share one PLL's registers and see its output through a fixed
// or HDMI-selected post-divider of their own.
uint32_t trv_pll_effective_post_scaler(uint32_t id, uint32_t post)
{
    // A post-scaler register of 3 gives 6 for the core and AHB ids and 12 for APB. The 16-bit mask
    // can turn a large value into 0, which trv_calculate_pll_frequency handles as a zero divisor.
    switch (id) {
    case 4:
        return 2u;
    case 6:
    case 10:
        return (post * 2u) & 0xffffu;
    case 7:
        return (post * 4u) & 0xffffu;
    case 15:
        return (post * 3u) & 0xffffu;
    case 11: {
        // Codes 0 and 1 divide by 1, 2 by 2 and 3 by 4. The post argument is ignored here, since
        // trv_set_hdmi_clk_div picks the code from PLL 1's dividers.
        const uint32_t v = trv_rct_read(TRV_RCT_HDMI_DIV) & 0x3u;
        return v == 3u ? 4u : (v == 2u ? 2u : 1u);
    }
    default:
        return post;
    }
}

namespace {

// Output of PLL 1 from its own registers, its post-scaler as read: the
// input of PLL 0 when that is fed from PLL 1.
uint32_t pll1_output_hz()
{
    // Cannot recurse further: only id 0 takes its input from this function.
    trv_pll_registers img;
    read_raw(trv_pll_address_offset_table[1], &img);
    return trv_calculate_pll_frequency(1, &img);
}

// Truncation toward zero into 32 bits, saturating: negative (and NaN) to 0,
// 2^32 and above to 0xffffffff.
uint32_t to_u32(double f)
{
    // Written as a negated test so that NaN, which fails every comparison, also ends here.
    if (!(f > 0.0))
        return 0;
    // Must precede the cast, because converting an out-of-range double to an integer is undefined
    // in C++.
    if (f >= 4294967296.0)
        return 0xffffffffu;
    return static_cast<uint32_t>(f);
}

}  // namespace

const trv_pll_address_offsets* trv_pll_row(uint32_t id)
{
    return id < TRV_PLL_ROWS ? &trv_pll_address_offset_table[id] : nullptr;
}

int trv_get_pll_registers(uint32_t id, trv_pll_registers* out)
{
    const trv_pll_address_offsets* row = trv_pll_row(id);
    if (!row) {
        // No registers: the PLL reads as powered down, so every reader
        // gives 0 Hz rather than a made-up frequency.
        out->ctrl = TRV_PLL_CTRL_POWER_DOWN;
        out->ctrl2 = out->ctrl3 = out->frac = 0;
        out->pre_scaler = 1u;
        // Only id 15 differs from 1 here, with 3.
        out->post_scaler = trv_pll_effective_post_scaler(id, 1u);
        return -1;
    }
    read_raw(*row, out);
    // The image now holds the effective divider, so nothing after this may apply the per-id rule
    // again.
    out->post_scaler = trv_pll_effective_post_scaler(id, out->post_scaler);
    return 0;
}

// Tests the routing in the same order as trv_get_clock_source, so that the frequency and the
// reported source agree. Change both together.
uint32_t trv_get_reference_clock_frequency_for_pll(uint32_t id)
{
    const trv_pll_address_offsets* row = trv_pll_row(id);
    if (!row || row->src_enable == TRV_NO_REGISTER)
        return reference_hz();
    if (id == 0 && trv_rct_read(TRV_RCT_PLL0_FROM_PLL1) != 0)
        return pll1_output_hz();
    if (row->src_alt != TRV_NO_REGISTER && trv_rct_read(row->src_alt) != 0)
        return reference_hz();
    if (trv_rct_read(row->src_enable) == 0)
        return reference_hz();
    // The rate of an external input cannot be read from registers, so the value recorded by
    // trv_set_clock_source is used.
    if (read_or(row->src_select, 0) <= 2u)
        return trv_pll_state_table[id].source_freq;
    return reference_hz();
}

// Computes (input / pre) * (M + 1 + fraction) * (S + 1) / ((O + 1) * post). With a 24 MHz input,
// pre 1, M 49, S 0, O 1 and post 1 this is 24 MHz * 50 / 2 = 600 MHz.
uint32_t trv_calculate_pll_frequency(uint32_t id, const trv_pll_registers* image)
{
    const uint32_t ctrl = image->ctrl;
    if (ctrl & (TRV_PLL_CTRL_STOP | TRV_PLL_CTRL_POWER_DOWN))
        return 0;
    const uint32_t in = trv_get_reference_clock_frequency_for_pll(id);
    const uint32_t pre = image->pre_scaler & 0xffffu;
    // The quotient is truncated before multiplying, as in trv_set_pll_frequency, so both work from
    // the same input. A pre-scaler of 0 yields 0 Hz.
    const uint32_t q = pre ? in / pre : 0;
    double m = static_cast<double>(TRV_PLL_CTRL_M(ctrl) + 1u);
    // The fraction is signed: 0x40000000 adds 0.25 and 0x80000000 subtracts 0.5. It counts only
    // while the enable bit is set.
    if (ctrl & TRV_PLL_CTRL_FRAC_EN)
        m += static_cast<double>(static_cast<int32_t>(image->frac)) / 4294967296.0;
    const double num = static_cast<double>(q) * m * static_cast<double>(TRV_PLL_CTRL_S(ctrl) + 1u);
    const uint32_t den = (TRV_PLL_CTRL_O(ctrl) + 1u) * (image->post_scaler & 0xffffu);
    // A zero divisor saturates instead of dividing.
    if (den == 0)
        return num > 0.0 ? 0xffffffffu : 0u;
    return to_u32(num / static_cast<double>(den));
}

uint32_t trv_get_pll_frequency(uint32_t id)
{
    trv_pll_registers img;
    // The status can be ignored, since an id without registers reads as powered down and so gives
    // 0.
    trv_get_pll_registers(id, &img);
    return trv_calculate_pll_frequency(id, &img);
}

uint32_t trv_get_pll_frequency_without_postscaler(uint32_t id)
{
    trv_pll_registers img;
    trv_get_pll_registers(id, &img);
    // Replaces the effective divider, so ids sharing a PLL give the same result. The O divider
    // still applies.
    img.post_scaler = 1u;
    return trv_calculate_pll_frequency(id, &img);
}

uint32_t trv_get_clock_source(uint32_t id)
{
    const trv_pll_address_offsets* row = trv_pll_row(id);
    if (!row || row->src_enable == TRV_NO_REGISTER)
        return 0;
    if (id == 0 && trv_rct_read(TRV_RCT_PLL0_FROM_PLL1) != 0)
        return 5u;
    if (row->src_alt != TRV_NO_REGISTER && trv_rct_read(row->src_alt) != 0)
        return 4u;
    if (trv_rct_read(row->src_enable) == 0)
        return 0;
    const uint32_t sel = read_or(row->src_select, 0);
    // Selectors 0 to 2 become sources 1 to 3; any other reads as 6, which trv_set_clock_source
    // does not accept.
    return sel <= 2u ? sel + 1u : 6u;
}

// Records and routes the input but leaves the multiplier alone, so the output frequency may move
// until trv_set_pll_frequency runs again.
int trv_set_clock_source(uint32_t id, uint32_t source, uint32_t hz)
{
    const trv_pll_address_offsets* row = trv_pll_row(id);
    // PLL 2 has no source registers but takes a pre-scaler for its input.
    if (id == 11 || !row || (id != 2 && row->src_enable == TRV_NO_REGISTER))
        return -1;

    trv_pll_state& st = trv_pll_state_table[id];
    // hz matters only for sources 1 to 3. Source 4 keeps the recorded frequency, and an unknown
    // source returns before any register is written, which also keeps the table lookups below in
    // range.
    switch (source) {
    case 0:
        st.source_freq = reference_hz();
        break;
    case 1:
    case 2:
    case 3:
        st.source_freq = hz;
        break;
    case 4:
        break;
    case 5:
        st.source_freq = pll1_output_hz();
        break;
    default:
        return -1;
    }

    // Pre-scale the input to about 25 MHz, halves rounding up.
    uint32_t pre = static_cast<uint32_t>((static_cast<uint64_t>(st.source_freq) + 12500000u) / 25000000u);
    // 74.25 MHz gives 3 and 24 MHz gives 1. Below 12.5 MHz the quotient is 0, which would read
    // back as no input at all.
    if (pre == 0)
        pre = 1u;
    if (row->pre_scaler != TRV_NO_REGISTER && trv_rct_read(row->pre_scaler) != pre)
        trv_rct_write(row->pre_scaler, pre);

    // Indexed by source. Source 3, for example, writes selector 2, alternate 0 and enable 1, which
    // trv_get_clock_source reads back as 3.
    static const uint8_t kSelect[6] = {0, 0, 1, 2, 0, 0};
    static const uint8_t kAlt[6] = {0, 0, 0, 0, 1, 0};
    static const uint8_t kEnable[6] = {0, 1, 1, 1, 0, 0};
    if (row->src_select != TRV_NO_REGISTER)
        trv_rct_write(row->src_select, kSelect[source]);
    if (row->src_alt != TRV_NO_REGISTER)
        trv_rct_write(row->src_alt, kAlt[source]);
    // Written after the selector, so an input being switched on is already chosen.
    if (row->src_enable != TRV_NO_REGISTER)
        trv_rct_write(row->src_enable, kEnable[source]);
    // Cleared for other sources because the readers test this register first and would go on
    // reporting source 5.
    if (id == 0)
        trv_rct_write(TRV_RCT_PLL0_FROM_PLL1, source == 5u ? 1u : 0u);
    return 0;
}

uint32_t trv_init_pll_state_table(uint32_t id)
{
    if (id >= TRV_PLL_COUNT)
        return 0;
    // Comes before the frequency read, which may use it. An external input already selected is
    // therefore counted at the reference rate until trv_set_clock_source records its own.
    trv_pll_state_table[id].source_freq = reference_hz();
    trv_pll_state_table[id].last_freq = trv_get_pll_frequency(id);
    return trv_pll_state_table[id].last_freq;
}

int trv_get_pll_configuration(uint32_t id, trv_pll_configuration* out)
{
    trv_pll_registers img;
    const int r = trv_get_pll_registers(id, &img);
    out->frac_en = (img.ctrl & TRV_PLL_CTRL_FRAC_EN) ? 1u : 0u;
    out->int_mult = TRV_PLL_CTRL_M(img.ctrl);
    out->s_mult = TRV_PLL_CTRL_S(img.ctrl);
    out->out_div = TRV_PLL_CTRL_O(img.ctrl);
    out->frac = img.frac;
    out->pre_scaler = img.pre_scaler & 0xffffu;
    out->post_scaler = img.post_scaler;
    out->clock_source = trv_get_clock_source(id);
    out->lock_counter = id < TRV_PLL_COUNT ? trv_pll_state_table[id].lock_counter : 0;
    // Ids 12 to 16 return 0 with a stopped-PLL record; only ids beyond the state table return -1.
    // The record is filled in either way.
    return id < TRV_PLL_COUNT ? 0 : r;
}

int trv_get_pll_lock_status(uint32_t id)
{
    if (id >= TRV_PLL_COUNT)
        return -1;
    // Tested before the counter, so a late lock is still reported after the polls run out.
    if (trv_rct_read(TRV_RCT_PLL_LOCK) & trv_pll_lock_mask_table[id])
        return 0;
    trv_pll_state& st = trv_pll_state_table[id];
    // The counter rests at 1, so further polls keep returning -1. From 3 the results are -2, -2,
    // then -1.
    if (st.lock_counter == 1u)
        return -1;
    --st.lock_counter;
    return -2;
}

// Gives half the output change of one whole multiplier step. With a 24 MHz source, S 0, O 1 and
// both scalers 1, a step is 12 MHz and the limit 6 MHz.
uint32_t trv_calculate_pll_fractional_change_limit(uint32_t id, const trv_pll_registers* image)
{
    if (id >= TRV_PLL_COUNT)
        return 0;
    // Needs 64 bits, since two 16-bit scalers multiplied by up to 32 overflow 32.
    const uint64_t div = 2ull * (TRV_PLL_CTRL_O(image->ctrl) + 1u) * (image->pre_scaler & 0xffffu) *
                         (image->post_scaler & 0xffffu);
    if (div == 0)
        return 0xffffffffu;
    const double step = static_cast<double>(TRV_PLL_CTRL_S(image->ctrl) + 1u) / static_cast<double>(div);
    return to_u32(step * static_cast<double>(trv_pll_state_table[id].source_freq));
}

// Binary search returning a 1-based position, with 0 kept for an empty table. Entries up to lo are
// below ratio and entries from hi on are above it, with 0 and count + 1 as imaginary ends.
uint32_t trv_search_pll_multiplier_table(double ratio, uint32_t count, const trv_pll_multiplier_entry* table)
{
    uint32_t lo = 0;
    uint32_t hi = count + 1u;
    while ((hi - lo) / 2u >= 1u) {
        const uint32_t mid = lo + (hi - lo) / 2u;
        const double r = table[mid - 1u].ratio;
        if (r == ratio)
            return mid;
        if (r > ratio)
            hi = mid;
        else
            lo = mid;
    }
    if (lo == 0 && count >= 1u)
        return 1u;
    // Between two entries the nearer wins and a tie takes the lower. With ratios 10, 20 and 30, a
    // search for 26 stops at lo 2, compares 6 with 4 and returns 3.
    if (lo >= 1u && lo < count) {
        double below = ratio - table[lo - 1u].ratio;
        double above = ratio - table[lo].ratio;
        below = below < 0 ? -below : below;
        above = above < 0 ? -above : above;
        return below > above ? lo + 1u : lo;
    }
    // Beyond the last entry this is count, the last position; for an empty table it is 0.
    return lo;
}
