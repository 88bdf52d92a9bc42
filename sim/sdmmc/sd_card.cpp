/*
 * Models the card side of an SD/MMC bus as a state machine driven by command(), with data blocks
 * moved through read_block() and write_block(). A data command is checked and opens a transfer by
 * setting state_ and data_sector_; the block calls then advance the sector until a single block,
 * CMD12 or abort_data() ends it. Busy periods have no timer: an operation records busy_until_ and
 * after_busy_, and settle_busy() applies the change when the card is next used. Errors collect in
 * pending_status_ until an R1 status reports them. Injected faults are consulted along the same
 * paths, and power must be on before a command gets an answer.
 */
#include "sim/sdmmc/sd_card.h"

#include <algorithm>
#include <cstring>

#include "sim/sdmmc/sd_timing.h"

namespace sim {

namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kGiB = 1024 * 1024 * 1024;
constexpr uint64_t kSdhcUnit = 512 * kKiB;        // one c_size step of a version 2 CSD
// Keeps the sector count within 32 bits, so it fits SEC_COUNT and each sector can be named by a
// 32-bit command argument.
constexpr uint64_t kMaxSectors = 0xffffffffull;   // SEC_COUNT and c_size limits: 2 TB
constexpr uint32_t kOcrVoltages = 0x00ff8000;     // 2.7-3.6 V
constexpr uint32_t kOcrMmcVoltages = 0x00ff8080;  // 2.7-3.6 V and 1.70-1.95 V
constexpr uint32_t kOcrReady = 1u << 31;
constexpr uint32_t kOcrCapacity = 1u << 30;  // SD: CCS; MMC: sector access mode
constexpr size_t kCommandLogLimit = 1u << 20;

// Bits start .. start + len - 1 of a 128-bit register, [0] holding bits 127-96.
void set_bits(std::array<uint32_t, 4>& reg, unsigned start, unsigned len, uint64_t value)
{
    for (unsigned i = 0; i < len; ++i) {
        const unsigned bit = start + i;
        uint32_t& word = reg[3 - bit / 32];
        const uint32_t mask = 1u << (bit % 32);
        word = ((value >> i) & 1) ? word | mask : word & ~mask;
    }
}

// CRC7 over bits 127-8, placed in bits 7-1 with the end bit.
void seal(std::array<uint32_t, 4>& reg)
{
    uint8_t crc = 0;
    for (unsigned byte = 0; byte < 15; ++byte) {
        const uint8_t b = static_cast<uint8_t>(reg[byte / 4] >> (24 - 8 * (byte % 4)));
        for (int i = 7; i >= 0; --i) {
            const bool in = ((b >> i) & 1) != ((crc >> 6) & 1);
            crc = static_cast<uint8_t>((crc << 1) & 0x7f);
            if (in)
                crc ^= 0x09;
        }
    }
    set_bits(reg, 0, 8, (crc << 1) | 1);
}

// c_size, c_size_mult and read_bl_len of a version 1 CSD.
struct CsdV1Size {
    uint32_t c_size = 0;
    uint32_t mult = 0;
    uint32_t bl_len = 9;
    // Widened before the shift, because the largest case, 4096 << 20, is 4 GB and would not fit in
    // 32 bits.
    uint64_t bytes() const { return uint64_t(c_size + 1) << (mult + 2 + bl_len); }
};

// Largest size a version 1 CSD states at or below capacity.
CsdV1Size fit_v1(uint64_t capacity)
{
    CsdV1Size best;
    uint64_t best_bytes = 0;
    for (uint32_t bl_len = 9; bl_len <= 11; ++bl_len) {
        for (uint32_t mult = 0; mult <= 7; ++mult) {
            const uint64_t unit = uint64_t(1) << (mult + 2 + bl_len);
            const uint64_t units = std::min<uint64_t>(capacity / unit, 4096);
            // Only a strictly larger size replaces the best, so among equal sizes the smallest
            // block length and multiplier stay.
            if (units == 0 || units * unit <= best_bytes)
                continue;
            best = CsdV1Size{static_cast<uint32_t>(units - 1), mult, bl_len};
            best_bytes = units * unit;
        }
    }
    // Below 2048 bytes, the smallest unit, nothing fits. The fallback then states 2048 bytes, more
    // than was asked for, which fit_capacity() recognises and turns into 0.
    return best_bytes ? best : CsdV1Size{0, 0, 9};
}

// Decides both how a capacity is rounded and how the CSD is filled, so fit_capacity() and
// build_registers() have to share it.
bool uses_csd_v1(SdCardKind kind, uint64_t capacity)
{
    return kind == SdCardKind::sd_v1 || kind == SdCardKind::sd_v2 || kind == SdCardKind::mmc ||
           (kind == SdCardKind::emmc && capacity <= 2 * kGiB);
}

}  // namespace

uint64_t SdCard::default_capacity(SdCardKind kind)
{
    switch (kind) {
    case SdCardKind::sdhc:
        return 8 * kGiB;
    case SdCardKind::emmc:
        return 4 * kGiB;
    default:
        return 1 * kGiB;
    }
}

uint64_t SdCard::fit_capacity(SdCardKind kind, uint64_t capacity)
{
    if (uses_csd_v1(kind, capacity)) {
        const CsdV1Size s = fit_v1(capacity);
        return s.bytes() <= capacity ? s.bytes() : 0;
    }
    // The 22-bit c_size holds units minus one, hence the cap of 2^22 units of 512 KB, which is 2
    // TB. Less than one unit rounds down to 0.
    if (kind == SdCardKind::sdhc)
        return std::min(capacity / kSdhcUnit, uint64_t(1) << 22) * kSdhcUnit;
    return std::min(capacity / SdStorage::kSectorSize, kMaxSectors) * SdStorage::kSectorSize;  // eMMC above 2 GB
}

SdCard::SdCard(SdCardKind kind, uint64_t capacity, uint32_t slot, VirtualClock& clock)
    : kind_(kind), slot_(slot), clock_(clock), storage_(capacity / SdStorage::kSectorSize), erase_busy_(kSdEraseTime)
{
    // Fixes the meaning of data and erase addresses for the card's lifetime: sector numbers here,
    // byte offsets otherwise. An eMMC of exactly 2 GB is still byte addressed, matching the limit
    // in uses_csd_v1().
    block_addressing_ = kind == SdCardKind::sdhc || (kind == SdCardKind::emmc && capacity > 2 * kGiB);
    // Has to follow the initializers and the addressing choice: the registers are derived from
    // kind_, slot_ and the size of storage_.
    build_registers();
}

void SdCard::build_registers()
{
    const uint64_t bytes = capacity();
    // CID: a made-up maker, "KILN" with the kind's digit, revision 1.0,
    // the slot as serial number.
    const char name[6] = {'K', 'I', 'L', 'N', static_cast<char>('0' + static_cast<int>(kind_)), 0};
    cid_ = {};
    set_bits(cid_, 120, 8, 0x7f);
    if (is_sd()) {
        set_bits(cid_, 104, 16, ('F' << 8) | 'K');
        for (unsigned i = 0; i < 5; ++i)
            set_bits(cid_, 96 - 8 * i, 8, static_cast<uint8_t>(name[i]));
        set_bits(cid_, 56, 8, 0x10);
        // The slot in the low bits gives cards of the same kind different CIDs: slot 11 has serial
        // 0x4b00000b.
        set_bits(cid_, 24, 32, 0x4b000000u | slot_);
        set_bits(cid_, 8, 12, (26 << 4) | 12);  // December 2026
    } else {
        set_bits(cid_, 112, 2, kind_ == SdCardKind::emmc ? 1 : 0);  // BGA or removable
        set_bits(cid_, 104, 8, 'K');
        // The MMC product name has six characters where SD has five, so the terminating zero in
        // name[5] becomes a space.
        for (unsigned i = 0; i < 6; ++i)
            set_bits(cid_, 96 - 8 * i, 8, static_cast<uint8_t>(name[i] ? name[i] : ' '));
        set_bits(cid_, 48, 8, 0x10);
        set_bits(cid_, 16, 32, 0x4b000000u | slot_);
        // The month sits in the upper nibble here, while the SD date above has the year code above
        // the month.
        set_bits(cid_, 8, 8, (12 << 4) | 13);
    }
    seal(cid_);

    csd_ = {};
    if (kind_ == SdCardKind::sdhc) {
        set_bits(csd_, 126, 2, 1);
        set_bits(csd_, 112, 8, 0x0e);   // TAAC 1 ms
        set_bits(csd_, 96, 8, 0x32);    // 25 MHz
        set_bits(csd_, 84, 12, 0x5b5);  // command classes
        set_bits(csd_, 80, 4, 9);
        // c_size is one less than the number of 512 KB units: 8 GB is 16384 units, stored as
        // 16383.
        set_bits(csd_, 48, 22, bytes / kSdhcUnit - 1);
        set_bits(csd_, 46, 1, 1);     // ERASE_BLK_EN
        set_bits(csd_, 39, 7, 0x7f);  // SECTOR_SIZE
        set_bits(csd_, 26, 3, 2);     // R2W_FACTOR
        set_bits(csd_, 22, 4, 9);     // WRITE_BL_LEN
    } else {
        // An eMMC above 2 GB gets the largest c_size and multiplier as a placeholder. Those fields
        // work out to 1 GB, so the true size has to be taken from SEC_COUNT in the extended CSD.
        CsdV1Size s = uses_csd_v1(kind_, bytes) ? fit_v1(bytes) : CsdV1Size{0xfff, 7, 9};
        if (is_sd()) {
            set_bits(csd_, 112, 8, 0x26);
            set_bits(csd_, 96, 8, 0x32);
            set_bits(csd_, 84, 12, 0x5f5);
            set_bits(csd_, 46, 1, 1);
            set_bits(csd_, 39, 7, 0x7f);
        } else {
            set_bits(csd_, 126, 2, 2);  // CSD version 1.2
            set_bits(csd_, 122, 4, kind_ == SdCardKind::emmc ? 4 : 3);
            set_bits(csd_, 112, 8, 0x27);
            set_bits(csd_, 96, 8, kind_ == SdCardKind::emmc ? 0x32 : 0x2a);  // 26 / 20 MHz
            set_bits(csd_, 84, 12, 0x0f5);
            // Erase groups of one write block: ERASE_GRP_SIZE = ERASE_GRP_MULT = 0.
        }
        set_bits(csd_, 80, 4, s.bl_len);
        set_bits(csd_, 79, 1, 1);  // READ_BL_PARTIAL
        set_bits(csd_, 62, 12, s.c_size);
        set_bits(csd_, 50, 12, 0xfff);  // VDD currents
        set_bits(csd_, 47, 3, s.mult);
        set_bits(csd_, 26, 3, 2);
        set_bits(csd_, 22, 4, s.bl_len);
    }
    seal(csd_);

    ext_csd_ = {};
    if (kind_ == SdCardKind::emmc) {
        // Stored least significant byte first: 4 GB is 0x00800000 sectors, giving 00 00 80 00 from
        // byte 212 on.
        const uint32_t sectors = static_cast<uint32_t>(storage_.sectors());
        for (unsigned i = 0; i < 4; ++i)
            ext_csd_[kExtSecCount + i] = static_cast<uint8_t>(sectors >> (8 * i));
        ext_csd_[192] = 5;     // EXT_CSD_REV
        ext_csd_[194] = 2;     // CSD_STRUCTURE
        ext_csd_[196] = 0x03;  // CARD_TYPE: 26 and 52 MHz
        ext_csd_[504] = 1;     // S_CMD_SET
    }
}

uint32_t SdCard::ocr() const
{
    // No settle_busy() is needed, since busy ending does not move a card into or out of idle or
    // ina.
    const bool ready = state_ != SdState::idle && state_ != SdState::ina;
    // An SD card shows its capacity bit only once ready, so a ready SDHC card reads 0xc0ff8000 and
    // 0x00ff8000 before that. An MMC card shows its access mode from the start.
    if (is_sd())
        return kOcrVoltages | (ready ? kOcrReady : 0) | (ready && block_addressing_ ? kOcrCapacity : 0);
    return kOcrMmcVoltages | (ready ? kOcrReady : 0) | (block_addressing_ ? kOcrCapacity : 0);
}

void SdCard::set_power(bool on)
{
    // Repeating the present level does nothing; otherwise a second "on" would reset a card in use.
    if (on == powered_)
        return;
    powered_ = on;
    // Cleared here and nowhere else, which is why a stuck data line outlives CMD0 and
    // abort_data().
    holds_data_line_ = false;
    if (on) {
        reset_to_idle();
    } else {
        state_ = SdState::ina;
        app_ = false;
    }
}

// Shared by power-on and CMD0. Sectors, faults, the command log and next_rca_ survive, so an SD
// card identified again after CMD0 publishes a different RCA. bus_width_ and the extended CSD
// bytes must be reset together, as they describe the same setting.
void SdCard::reset_to_idle()
{
    state_ = SdState::idle;
    rca_ = 0;
    bus_width_ = 1;
    ext_csd_[kExtBusWidth] = 0;
    ext_csd_[kExtHsTiming] = 0;
    app_ = false;
    cmd8_seen_ = false;
    host_hcs_ = false;
    init_started_ = false;
    pending_status_ = 0;
    ext_csd_read_ = false;
    erase_first_set_ = erase_last_set_ = false;
}

// Applies the end of a busy period late, on demand, which is why state_ is mutable. Code that
// tests state_ must call this first, or a card whose programming time has passed would still
// refuse commands. While the data line is held, prg does not end.
void SdCard::settle_busy() const
{
    if (state_ == SdState::prg && !holds_data_line_ && clock_.now() >= busy_until_)
        state_ = after_busy_;
}

SdState SdCard::state() const
{
    settle_busy();
    return state_;
}

// Called by CMD1 and ACMD41 while idle. The first call starts the clock and later ones compare
// against it, so the host has to poll. A stuck_busy fault blocks completion for as long as it is
// listed; its once flag is not looked at.
bool SdCard::power_up_done()
{
    if (!init_started_) {
        init_started_ = true;
        init_started_at_ = clock_.now();
    }
    for (const SdFault& f : faults_) {
        if (f.kind == SdFaultKind::stuck_busy)
            return false;
    }
    return clock_.now() - init_started_at_ >= kSdPowerUpTime;
}

// Reports the state on entry to the command, so callers build the reply before changing state_. It
// also clears the pending errors, so a reply built here must reach the host or the errors are
// lost. An error-free card in tran answers 0x900: state 4 << 9 plus READY_FOR_DATA.
SdReply SdCard::r1(uint32_t extra)
{
    SdReply r;
    r.kind = SdReply::Kind::r1;
    r.word = pending_status_ | extra | (static_cast<uint32_t>(state_) << sdcs::kStateShift) |
             (state_ != SdState::prg && state_ != SdState::rcv ? sdcs::kReadyForData : 0) |
             (app_reply_ ? sdcs::kAppCmd : 0);
    pending_status_ = 0;
    return r;
}

// The empty reply means no response on the bus. The bit is ORed in, so it joins earlier errors and
// waits for the next R1.
SdReply SdCard::illegal()
{
    pending_status_ |= sdcs::kIllegalCommand;
    return SdReply{};
}

// Reports whether a fault strikes this sector and uses it up if it is a one-time fault, so a retry
// then succeeds. Call it once per attempt, and before data_sector_ advances.
bool SdCard::take_fault(SdFaultKind kind, uint64_t sector)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != kind || it->sector != sector)
            continue;
        if (it->once)
            faults_.erase(it);
        // Returning right after the erase matters, because erase() has invalidated the iterator.
        return true;
    }
    return false;
}

// app tells whether CMD55 came before, even if the index is later handled as an ordinary command.
// A fault on ACMD41 therefore leaves a plain CMD41 alone.
bool SdCard::take_command_fault(uint32_t index, bool app, uint32_t arg)
{
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != SdFaultKind::command_no_response || it->command != index || it->app != app ||
            (!it->any_argument && it->argument != arg))
            continue;
        if (it->once)
            faults_.erase(it);
        return true;
    }
    return false;
}

SdReply SdCard::command(uint32_t index, uint32_t arg)
{
    const bool app = app_;
    // The CMD55 prefix is used up by whatever command comes next, including one that is ignored or
    // refused.
    app_ = false;
    app_reply_ = app;
    // Logged ahead of all checks, so commands to an unpowered or faulty card show up too. ACMD41
    // is recorded as 0x129.
    if (log_.size() < kCommandLogLimit)
        log_.push_back(app ? 0x100 | index : index);
    if (!powered_)
        return SdReply{};
    settle_busy();
    if (take_command_fault(index, app, arg))
        return SdReply{};
    if (state_ == SdState::ina)
        return SdReply{};  // only a power cycle brings an inactive card back
    // Handled after the fault and ina checks, so a fault can swallow CMD0 and an inactive card
    // ignores it, but ahead of the busy check, so it also works during programming.
    if (index == 0) {
        reset_to_idle();
        return SdReply{};
    }
    if (app && is_sd()) {
        switch (index) {
        case 6:
        case 41:
        case 42:
            return app_command(index, arg);
        case 13:
        case 22:
        case 23:
        case 51:
            return illegal();  // data-carrying ACMDs, not used by the programmer
        default:
            app_reply_ = false;  // taken as the ordinary command
            break;
        }
    }
    const bool in_prg = state_ == SdState::prg;
    // While programming, only select, status and the ACMD prefix get through; CMD0 was dealt with
    // above. CMD12 is refused here as well.
    if (in_prg && index != 7 && index != 13 && index != 55)
        return illegal();
    switch (index) {
    case 1: {
        if (!is_mmc() || state_ != SdState::idle)
            return illegal();
        if ((arg & kOcrMmcVoltages) == 0) {
            state_ = SdState::ina;
            return SdReply{};
        }
        SdReply r;
        r.kind = SdReply::Kind::r3;
        if (power_up_done())
            state_ = SdState::ready;
        // Read after the state change, so the reply that completes power-up already carries the
        // ready bit.
        r.word = ocr();
        return r;
    }
    case 2: {
        if (state_ != SdState::ready)
            return illegal();
        state_ = SdState::ident;
        SdReply r;
        r.kind = SdReply::Kind::r2;
        r.r2 = cid_;
        return r;
    }
    case 3: {
        if (state_ != SdState::ident && !(is_sd() && state_ == SdState::stby))
            return illegal();
        if (is_mmc()) {
            SdReply r = r1();
            // An MMC card takes the address the host assigns, whereas an SD card below chooses its
            // own and publishes it.
            rca_ = static_cast<uint16_t>(arg >> 16);
            state_ = SdState::stby;
            return r;
        }
        // Taken before the move to stby, so R6 reports the state in which the command arrived.
        const SdReply status = r1();
        next_rca_ = static_cast<uint16_t>(next_rca_ + 0x1111);
        rca_ = next_rca_;
        state_ = SdState::stby;
        SdReply r;
        r.kind = SdReply::Kind::r6;
        const uint32_t s = status.word;
        // R6 has room for 16 status bits: bits 23, 22 and 19 move to 15, 14 and 13, and bits 12-0
        // stay. A pending ILLEGAL_COMMAND (bit 22) thus appears as 0x4000.
        r.word = (uint32_t(rca_) << 16) | ((s >> 8) & 0xc000) | ((s >> 6) & 0x2000) | (s & 0x1fff);
        return r;
    }
    case 6:
        if (kind_ != SdCardKind::emmc || state_ != SdState::tran)
            return illegal();
        return mmc_switch(arg);
    case 7: {
        // RCA 0 means "no card", so CMD7 with address 0 deselects even a card whose own rca_ is
        // still 0.
        if (rca_ != 0 && addressed(arg)) {
            if (state_ == SdState::stby) {
                SdReply r = r1();
                r.kind = SdReply::Kind::r1b;
                state_ = SdState::tran;
                return r;
            }
            if (state_ == SdState::dis) {
                SdReply r = r1();
                r.kind = SdReply::Kind::r1b;
                // Back to prg rather than straight to tran: settle_busy() moves on at the next use
                // if the programming time has passed meanwhile.
                state_ = SdState::prg;
                after_busy_ = SdState::tran;
                return r;
            }
            return illegal();
        }
        // Another card selected: this one lets go of the bus, silently.
        if (state_ == SdState::tran || state_ == SdState::data)
            state_ = SdState::stby;
        else if (state_ == SdState::prg || state_ == SdState::rcv)
            state_ = SdState::dis, after_busy_ = SdState::dis;
        return SdReply{};
    }
    case 8:
        // The same index reads the extended CSD on eMMC and checks the interface voltage on SD 2.0
        // and later.
        if (kind_ == SdCardKind::emmc) {
            if (state_ != SdState::tran)
                return illegal();
            SdReply r = r1();
            r.data = SdReply::Data::read;
            r.blocks = 1;
            ext_csd_read_ = true;
            state_ = SdState::data;
            return r;
        }
        if (kind_ == SdCardKind::sd_v2 || kind_ == SdCardKind::sdhc) {
            if (state_ != SdState::idle)
                return illegal();
            if ((arg & 0xf00) != 0x100)
                return SdReply{};  // voltage not supported: no answer
            // Remembered because an SDHC card refuses to finish ACMD41 without it.
            cmd8_seen_ = true;
            SdReply r;
            r.kind = SdReply::Kind::r7;
            // Echoes the voltage and check pattern: 0x1aa comes back as 0x1aa.
            r.word = arg & 0xfff;
            return r;
        }
        return illegal();
    case 9:
    case 10: {
        // A command for another card is passed over without setting ILLEGAL_COMMAND, unlike one
        // sent in the wrong state.
        if (!addressed(arg) || rca_ == 0)
            return SdReply{};
        if (state_ != SdState::stby)
            return illegal();
        SdReply r;
        r.kind = SdReply::Kind::r2;
        r.r2 = index == 9 ? csd_ : cid_;
        return r;
    }
    case 12: {
        if (state_ != SdState::data && state_ != SdState::rcv)
            return illegal();
        SdReply r = r1();
        r.kind = SdReply::Kind::r1b;
        if (state_ == SdState::data) {
            state_ = SdState::tran;
        } else {
            state_ = SdState::prg;
            after_busy_ = SdState::tran;
            // Only what is left of the last block's programming is reported: with an end at 500
            // and now at 300 the busy is 200, and with now at 700 the max() makes it 0.
            busy_until_ = std::max(busy_until_, clock_.now());
            r.busy = busy_until_ - clock_.now();
        }
        // Otherwise a CMD8 read stopped before its block was fetched would make the next sector
        // read return the extended CSD.
        ext_csd_read_ = false;
        return r;
    }
    case 13:
        if (!addressed(arg) || rca_ == 0)
            return SdReply{};
        if (state_ == SdState::idle || state_ == SdState::ready || state_ == SdState::ident)
            return illegal();
        return r1();
    case 16:
        if (state_ != SdState::tran)
            return illegal();
        // The length is checked but not stored, since blocks are 512 bytes throughout. SDHC
        // accepts any value.
        return r1(arg == SdStorage::kSectorSize || kind_ == SdCardKind::sdhc ? 0 : sdcs::kBlockLenError);
    case 17:
    case 18:
        return start_data(SdReply::Data::read, arg, index == 17 ? 1 : 0);
    case 24:
    case 25:
        return start_data(SdReply::Data::write, arg, index == 24 ? 1 : 0);
    case 32:
    case 33:
        if (!is_sd())
            return illegal();
        return erase_mark(index == 32, arg);
    case 35:
    case 36:
        if (!is_mmc())
            return illegal();
        return erase_mark(index == 35, arg);
    case 38:
        return erase();
    case 55: {
        if (!is_sd())
            return illegal();
        // Unlike CMD13 there is no test for RCA 0: an unaddressed card must accept CMD55 with
        // argument 0, or ACMD41 could not be sent during power-up.
        if (!addressed(arg))
            return SdReply{};
        // Set before r1() so that this reply shows APP_CMD. app_ follows only on success, so after
        // a refused CMD55 the next command is an ordinary one.
        app_reply_ = true;
        SdReply r = r1();
        app_ = true;
        return r;
    }
    default:
        return illegal();
    }
}

SdReply SdCard::app_command(uint32_t index, uint32_t arg)
{
    switch (index) {
    case 6:
        if (state_ != SdState::tran)
            return illegal();
        // Codes 0 and 2 select 1 and 4 bits; 1 and 3 leave the width alone and return an error.
        if ((arg & 3) == 0 || (arg & 3) == 2) {
            bus_width_ = (arg & 3) == 2 ? 4 : 1;
            return r1();
        }
        return r1(sdcs::kError);
    case 41: {
        if (state_ != SdState::idle)
            return illegal();
        SdReply r;
        r.kind = SdReply::Kind::r3;
        if ((arg & kOcrVoltages) != 0) {  // not an inquiry: (continue to) power up
            host_hcs_ = (arg & kOcrCapacity) != 0;
            // Without CMD8 and HCS an SDHC card goes on answering "not ready", which the host sees
            // as an endless power-up.
            const bool capacity_ok = kind_ != SdCardKind::sdhc || (cmd8_seen_ && host_hcs_);
            // power_up_done() comes first so that its clock starts even when the capacity
            // condition fails.
            if (power_up_done() && capacity_ok)
                state_ = SdState::ready;
        }
        r.word = ocr();
        return r;
    }
    default:  // 42: the card-detect pull-up, nothing to model
        if (state_ != SdState::tran)
            return illegal();
        return r1();
    }
}

// Returns 0 and the sector, or an error bit, in which case sector must not be used. With byte
// addressing 1024 is sector 2 and 1000 is an address error; with block addressing 1024 is sector
// 1024.
uint32_t SdCard::sector_of(uint32_t arg, uint64_t& sector) const
{
    if (block_addressing_) {
        sector = arg;
    } else {
        if (arg % SdStorage::kSectorSize)
            return sdcs::kAddressError;
        sector = arg / SdStorage::kSectorSize;
    }
    return sector < storage_.sectors() ? 0 : sdcs::kOutOfRange;
}

SdReply SdCard::start_data(SdReply::Data dir, uint32_t arg, uint32_t blocks)
{
    if (state_ != SdState::tran)
        return illegal();
    uint64_t sector = 0;
    // The card stays in tran, so there is no transfer to stop, and a CMD12 here would be illegal.
    if (const uint32_t error = sector_of(arg, sector))
        return r1(error);  // answered, but no data follows
    SdReply r = r1();
    r.data = dir;
    r.blocks = blocks;
    data_sector_ = sector;
    // Tells the block calls whether to close the transfer themselves; an open-ended one lasts
    // until CMD12 or abort_data().
    data_single_ = blocks == 1;
    state_ = dir == SdReply::Data::read ? SdState::data : SdState::rcv;
    return r;
}

// out must hold 512 bytes. On an error the transfer stays open at the same sector, and the host
// has to end it.
SdDataResult SdCard::read_block(uint8_t* out)
{
    settle_busy();
    if (state_ != SdState::data)
        return SdDataResult::out_of_range;
    if (ext_csd_read_) {
        std::memcpy(out, ext_csd_.data(), ext_csd_.size());
        ext_csd_read_ = false;
        state_ = SdState::tran;
        return SdDataResult::ok;
    }
    if (data_sector_ >= storage_.sectors()) {
        // Reached when an open-ended read runs past the last sector; the CMD12 that ends it
        // reports the bit.
        pending_status_ |= sdcs::kOutOfRange;
        return SdDataResult::out_of_range;
    }
    if (take_fault(SdFaultKind::read_crc_error, data_sector_))
        return SdDataResult::crc_error;
    storage_.read(data_sector_++, out);
    if (data_single_)
        state_ = SdState::tran;
    return SdDataResult::ok;
}

SdDataResult SdCard::write_block(const uint8_t* in, Picoseconds at, Picoseconds& busy)
{
    busy = 0;
    settle_busy();
    if (state_ != SdState::rcv)
        return SdDataResult::out_of_range;
    if (data_sector_ >= storage_.sectors()) {
        pending_status_ |= sdcs::kOutOfRange;
        return SdDataResult::out_of_range;
    }
    if (take_fault(SdFaultKind::write_crc_error, data_sector_))
        return SdDataResult::crc_error;
    // Set after the CRC check, because a rejected block is not programmed. Busy counts from at,
    // the block's arrival, and not from the clock's present time.
    busy = kSdBlockProgramTime;
    busy_until_ = at + busy;
    if (take_fault(SdFaultKind::write_error, data_sector_)) {
        pending_status_ |= sdcs::kError;
        // A failed block still uses up its sector, so an open-ended write carries on with the next
        // one.
        ++data_sector_;
        if (data_single_)
            state_ = SdState::prg, after_busy_ = SdState::tran;
        return SdDataResult::write_error;
    }
    // Goes to prg even in an open-ended write, so CMD12 is refused from then on; CMD13 keeps
    // answering with the programming state.
    if (take_fault(SdFaultKind::write_stuck_busy, data_sector_)) {
        storage_.write(data_sector_++, in);
        holds_data_line_ = true;
        state_ = SdState::prg;
        after_busy_ = SdState::tran;
        return SdDataResult::ok;
    }
    storage_.write(data_sector_++, in);
    if (data_single_) {
        state_ = SdState::prg;
        after_busy_ = SdState::tran;
    }
    return SdDataResult::ok;
}

void SdCard::abort_data()
{
    // The block that failed is not programmed, so no busy follows.
    settle_busy();
    ext_csd_read_ = false;
    // A held data line must survive the abort, so the card stays in prg.
    if (holds_data_line_)
        return;
    if (state_ == SdState::data || state_ == SdState::rcv || state_ == SdState::prg)
        state_ = SdState::tran;
}

// The argument packs access mode, byte index and value: 0x03b70200 writes 2 to byte 183, selecting
// 8 bits. A rejected switch changes no register but goes through the same busy period.
SdReply SdCard::mmc_switch(uint32_t arg)
{
    const uint32_t access = (arg >> 24) & 3;
    const uint32_t index = (arg >> 16) & 0xff;
    const uint32_t value = (arg >> 8) & 0xff;
    SdReply r = r1();
    r.kind = SdReply::Kind::r1b;
    if (access == 3 && index == kExtBusWidth && value <= 2) {
        ext_csd_[kExtBusWidth] = static_cast<uint8_t>(value);
        bus_width_ = value == 0 ? 1 : value == 1 ? 4 : 8;
    } else if (access == 3 && index == kExtHsTiming && value <= 1) {
        ext_csd_[kExtHsTiming] = static_cast<uint8_t>(value);
    } else {
        pending_status_ |= sdcs::kSwitchError;  // reported by the next status
    }
    state_ = SdState::prg;
    after_busy_ = SdState::tran;
    busy_until_ = clock_.now() + kSdSwitchTime;
    r.busy = kSdSwitchTime;
    return r;
}

SdReply SdCard::erase_mark(bool first, uint32_t arg)
{
    if (state_ != SdState::tran)
        return illegal();
    uint64_t sector = 0;
    if (const uint32_t error = sector_of(arg, sector)) {
        erase_first_set_ = erase_last_set_ = false;
        // A misaligned address is reported as an erase parameter error, not as ADDRESS_ERROR.
        // Either failure drops both marks.
        return r1(error == sdcs::kOutOfRange ? sdcs::kOutOfRange : sdcs::kEraseParam);
    }
    if (first) {
        erase_first_ = sector;
        erase_first_set_ = true;
        // A new start voids the old end, so the marks have to arrive in the order first, last.
        erase_last_set_ = false;
    } else {
        if (!erase_first_set_)
            return r1(sdcs::kEraseSeqError);
        erase_last_ = sector;
        erase_last_set_ = true;
    }
    return r1();
}

SdReply SdCard::erase()
{
    if (state_ != SdState::tran)
        return illegal();
    if (!erase_first_set_ || !erase_last_set_)
        return r1(sdcs::kEraseSeqError);
    // Cleared before the range check, so a reversed range uses up the marks too and both must be
    // sent again.
    erase_first_set_ = erase_last_set_ = false;
    if (erase_last_ < erase_first_)
        return r1(sdcs::kEraseParam);
    SdReply r = r1();
    r.kind = SdReply::Kind::r1b;
    // Both ends are included: marks 8 and 15 erase 8 sectors. The contents change at once; only
    // the busy state takes time.
    storage_.erase(erase_first_, erase_last_ - erase_first_ + 1);
    state_ = SdState::prg;
    after_busy_ = SdState::tran;
    busy_until_ = clock_.now() + erase_busy_;
    r.busy = erase_busy_;
    return r;
}

}  // namespace sim
