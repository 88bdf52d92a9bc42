/*
 * Simulates an SD host controller at register level, with commands and data taking time on the
 * board's virtual clock. An access that passes width_ok() first runs the events already due
 * through settle(), then touches the register. Writing the command register makes start_command()
 * ask the card at once and park the outcome in cmd_; finish_command() publishes it when its bus
 * time is over. If data follows, xfer_ takes over and step_transfer() moves it block by block
 * until end_transfer() turns it into error bits or a last busy period. All waiting is plain state
 * with a due time, so next_event() and run_event() must test the same conditions.
 */
#include "sim/sdmmc/sd_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/board.h"
#include "sim/sdmmc/sd_host_regs.h"
#include "sim/sdmmc/sd_timing.h"
#include "sim/sdmmc/sdmmc.h"

namespace sim {

using namespace sdhc;

namespace {

struct RegisterInfo {
    uint32_t offset;
    unsigned width;
    const char* name;
    bool writable;
};

// A register has to be listed here before read() or write() can reach its case; an offset found
// only in their switches is reported as not modelled.
constexpr RegisterInfo kRegisters[] = {
    {kSdmaAddress, 4, "SDMA address", true},
    {kBlockSize, 2, "block size", true},
    {kBlockCount, 2, "block count", true},
    {kArgument, 4, "argument", true},
    {kTransferMode, 2, "transfer mode", true},
    {kCommand, 2, "command", true},
    {kResponse0, 4, "response 0", false},
    {kResponse0 + 4, 4, "response 1", false},
    {kResponse0 + 8, 4, "response 2", false},
    {kResponse0 + 12, 4, "response 3", false},
    {kPresentState, 4, "present state", false},
    {kHostControl, 1, "host control", true},
    {kPowerControl, 1, "power control", true},
    {kClockControl, 2, "clock control", true},
    {kTimeoutControl, 1, "timeout control", true},
    {kSoftwareReset, 1, "software reset", true},
    {kNormalStatus, 2, "normal interrupt status", true},
    {kErrorStatus, 2, "error interrupt status", true},
    {kNormalStatusEnable, 2, "normal interrupt status enable", true},
    {kErrorStatusEnable, 2, "error interrupt status enable", true},
    {kNormalSignalEnable, 2, "normal interrupt signal enable", true},
    {kErrorSignalEnable, 2, "error interrupt signal enable", true},
};

// Matches only the first byte of a register, so an access into the middle of one finds nothing and
// counts as not modelled, not as a wrong width.
const RegisterInfo* find_register(uint32_t offset)
{
    for (const RegisterInfo& r : kRegisters) {
        if (r.offset == offset)
            return &r;
    }
    return nullptr;
}

constexpr uint32_t kSdTarget = 0x30000000u;  // FIO_DMA_CTRL bits 28-29: flash I/O DMA for the SD side
constexpr size_t kLogLimit = 1u << 20;
// Bits 13-8 hold the command index, as start_command() decodes them: 0x0c1b >> 8 is 12. Used for
// the log entry only; the card is given the index directly.
constexpr uint32_t kCmd12Word = 0x0c1b;

std::string hex16(uint32_t v)
{
    // "0x", four digits and the terminator take 7 bytes; the mask keeps the value to four digits.
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%04x", v & 0xffff);
    return buf;
}

}  // namespace

SdHost::SdHost(Sdmmc& side, unsigned index) : side_(side), index_(index), name_(index == 0 ? "sd0" : "sd1") {}

// Looked up anew on each call and null when there is no card, so callers test the result at every
// step of a transfer.
SdCard* SdHost::card()
{
    return side_.selected_card(index_);
}

void SdHost::error(const std::string& what)
{
    side_.board().error(std::string(name_) + ": " + what);
}

// A refused access ends here, before settle(): a read gives 0, a write is dropped, and no virtual
// time passes.
bool SdHost::width_ok(uint32_t offset, unsigned size, bool write)
{
    const RegisterInfo* r = find_register(offset);
    if (!r) {
        side_.board().bus.unmodelled(name_, write ? "write" : "read", offset, size);
        return false;
    }
    if (size != r->width) {
        error(std::to_string(size * 8) + "-bit " + (write ? "write" : "read") + " of the " +
              std::to_string(r->width * 8) + "-bit " + r->name + " register");
        return false;
    }
    if (write && !r->writable) {
        error(std::string("write to the read-only ") + r->name + " register");
        return false;
    }
    return true;
}

unsigned SdHost::bus_width() const
{
    if (host_control_ & kHc8Bit)
        return 8;
    return (host_control_ & kHc4Bit) ? 4 : 1;
}

// Both enable bits must be set and the settling time over. With a base of 100 MHz, N = 2 gives 25
// MHz and N = 0 the full 100 MHz.
uint64_t SdHost::card_clock_hz() const
{
    const uint32_t on = kClkInternalEnable | kClkCardEnable;
    if ((clock_control_ & on) != on || side_.board().clock.now() < clock_stable_at_)
        return 0;
    const uint64_t base = side_.board().rct.sd_hz();
    const uint32_t n = clock_control_ >> kClkDividerShift;
    return n ? base / (2 * n) : base;
}

Picoseconds SdHost::clocks(uint64_t n) const
{
    // The program can stop the clock in the middle of a transfer; the floor of 1 Hz avoids a
    // division by zero then. At 25 MHz, 48 clocks take 1.92 microseconds.
    const uint64_t hz = std::max<uint64_t>(card_clock_hz(), 1);
    return n * kSecond / hz;
}

Picoseconds SdHost::block_time() const
{
    // Data bits over the lines, 16 CRC bits on each, start and end bits,
    // the gap before the block and the CRC status token of a write.
    return clocks(SdStorage::kSectorSize * 8 / bus_width() + 16 + 2 + 2 + 8);
}

Picoseconds SdHost::data_timeout() const
{
    // Counted on the undivided SD clock, so the card clock divider has no influence. Setting 0
    // means 2^13 = 8192 cycles, 40.96 microseconds at 200 MHz; setting 15 is treated like 14.
    // Without an SD clock a fixed second applies.
    const uint64_t hz = side_.board().rct.sd_hz();
    const uint64_t cycles = uint64_t(1) << (13 + std::min<unsigned>(timeout_control_ & 0xf, 14));
    return hz ? cycles * kSecond / hz : 1000 * kMillisecond;
}

uint32_t SdHost::present_state()
{
    // A card that holds DAT0 low keeps the line busy whatever the
    // controller's own state (a DAT line reset does not free it).
    const SdCard* c = card();
    const bool held = c && c->holds_data_line();
    // 0xe in bits 23-20 shows DAT0 low and DAT1-3 high, the picture of a busy card.
    uint32_t ps = kPsWriteEnabled | kPsCmdLevel | (busy_ || held ? 0xeu << 20 : kPsDatLevels);
    if (cmd_.active)
        ps |= kPsCmdInhibit;
    // A running command that will use the DAT lines counts already, so a driver sees no gap
    // between the command and its transfer or busy period.
    if (xfer_.active || busy_ || held || (cmd_.active && cmd_.uses_dat))
        ps |= kPsDatInhibit | kPsDatActive;
    if (xfer_.active)
        ps |= xfer_.read ? kPsReadActive : kPsWriteActive;
    if (card())
        ps |= kPsCardInserted | kPsCardStable | kPsCardDetect;
    return ps;
}

uint32_t SdHost::read(uint32_t offset, unsigned size)
{
    if (!width_ok(offset, size, false))
        return 0;
    // These are the registers a driver spins on. Reading one may move the clock to the next event;
    // reading any other register only runs what is already due.
    const bool poll = offset == kPresentState || offset == kNormalStatus || offset == kErrorStatus ||
                      offset == kSoftwareReset || offset == kClockControl;
    settle(poll);
    switch (offset) {
    case kSdmaAddress:
        return sdma_;
    case kBlockSize:
        return block_size_;
    case kBlockCount:
        return block_count_;
    case kArgument:
        return argument_;
    case kTransferMode:
        return transfer_mode_;
    case kCommand:
        return command_;
    case kPresentState:
        return present_state();
    case kHostControl:
        return host_control_;
    case kPowerControl:
        return power_control_;
    case kClockControl: {
        // The stable bit is worked out at each read and never stored; write() strips it from the
        // value for the same reason.
        const bool stable = (clock_control_ & kClkInternalEnable) && side_.board().clock.now() >= clock_stable_at_;
        return clock_control_ | (stable ? kClkInternalStable : 0);
    }
    case kTimeoutControl:
        return timeout_control_;
    case kSoftwareReset:
        return reset_bits_;
    case kNormalStatus:
        // The error summary bit is derived from error_, so writing a one to it has no effect; it
        // goes away when the error status is cleared.
        return normal_ | (error_ ? kIntError : 0);
    case kErrorStatus:
        return error_;
    case kNormalStatusEnable:
        return normal_enable_;
    case kErrorStatusEnable:
        return error_enable_;
    case kNormalSignalEnable:
        return normal_signal_;
    case kErrorSignalEnable:
        return error_signal_;
    default:  // the response registers
        // The index stays within 0-3 because width_ok() lets only listed offsets through, and all
        // others have a case above. Offset kResponse0 + 8 gives response_[2].
        return response_[(offset - kResponse0) / 4];
    }
}

void SdHost::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (!width_ok(offset, size, true))
        return;
    // Events due by now must still see the old register values, so they run before the write takes
    // effect.
    settle(false);
    idle_polls_ = 0;
    const Picoseconds now = side_.board().clock.now();
    switch (offset) {
    case kSdmaAddress:
        sdma_ = value;
        // Writing the address is what resumes a paused transfer. The moved count has to restart at
        // 0, because the new address is usually a multiple of the boundary again and move_block()
        // would otherwise stop at once without moving a byte.
        if (xfer_.active && xfer_.paused) {
            xfer_.paused = false;
            xfer_.moved_since_start = 0;
            if (xfer_.read && !xfer_.have_block) {
                // Stopped between blocks: the card sends the next one now.
                xfer_.waiting = true;
                xfer_.next_at = now + block_time();
            } else {
                // The pause came in the middle of a block (or before a write's next fetch), so the
                // memory side goes on now without waiting for the card.
                step_transfer(now);
            }
        }
        return;
    case kBlockSize:
        block_size_ = static_cast<uint16_t>(value);
        return;
    case kBlockCount:
        block_count_ = static_cast<uint16_t>(value);
        return;
    case kArgument:
        argument_ = value;
        return;
    case kTransferMode:
        transfer_mode_ = static_cast<uint16_t>(value);
        return;
    case kCommand:
        command_ = static_cast<uint16_t>(value);
        start_command(command_);
        return;
    case kHostControl:
        host_control_ = static_cast<uint8_t>(value);
        return;
    case kPowerControl:
        set_power(value);
        return;
    case kClockControl:
        // Only switching the internal clock on starts the settling time; changing the divider
        // while it stays enabled does not.
        if ((value & kClkInternalEnable) && !(clock_control_ & kClkInternalEnable))
            clock_stable_at_ = now + kSdClockStableTime;
        clock_control_ = static_cast<uint16_t>(value & ~kClkInternalStable);
        return;
    case kTimeoutControl:
        timeout_control_ = static_cast<uint8_t>(value);
        return;
    case kSoftwareReset:
        software_reset(value);
        return;
    case kNormalStatus:
        normal_ = static_cast<uint16_t>(normal_ & ~value);
        return;
    case kErrorStatus:
        error_ = static_cast<uint16_t>(error_ & ~value);
        return;
    case kNormalStatusEnable:
        normal_enable_ = static_cast<uint16_t>(value);
        return;
    case kErrorStatusEnable:
        error_enable_ = static_cast<uint16_t>(value);
        return;
    case kNormalSignalEnable:
        normal_signal_ = static_cast<uint16_t>(value);
        return;
    case kErrorSignalEnable:
        error_signal_ = static_cast<uint16_t>(value);
        return;
    default:
        return;
    }
}

// An event whose enable bit is clear is lost, not held back: setting the enable later does not
// bring it up. The signal enables play no part here.
void SdHost::raise(uint32_t normal, uint32_t error)
{
    normal_ = static_cast<uint16_t>(normal_ | (normal & normal_enable_ & ~kIntError));
    error_ = static_cast<uint16_t>(error_ | (error & error_enable_));
}

// Only 0 and kPowerOn33 are accepted; another value is reported and leaves both the register and
// the bus power as they were.
void SdHost::set_power(uint32_t value)
{
    if (value != 0 && value != kPowerOn33) {
        side_.board().bus.unmodelled(name_, ("power control value " + hex16(value)).c_str(), kPowerControl, 1);
        return;
    }
    power_control_ = static_cast<uint8_t>(value);
    side_.power(index_, value == kPowerOn33);
}

// The state is cleared at once; only the bits read back take time. A CMD or DAT reset leaves the
// error status alone, so a driver still has to clear that itself. The command log and the boundary
// stop count survive every reset.
void SdHost::software_reset(uint32_t bits)
{
    if (bits & ~(kResetAll | kResetCmd | kResetDat))
        error("software reset value " + hex16(bits) + " has unknown bits");
    bits &= kResetAll | kResetCmd | kResetDat;
    // Kept apart from bits, which gains CMD and DAT below: after a full reset the register shows
    // only what was written.
    const uint32_t written = bits;
    if (bits & kResetAll) {
        sdma_ = 0;
        block_size_ = block_count_ = transfer_mode_ = command_ = 0;
        argument_ = 0;
        response_ = {};
        host_control_ = 0;
        clock_control_ = 0;
        timeout_control_ = 0;
        normal_ = error_ = 0;
        normal_enable_ = error_enable_ = normal_signal_ = error_signal_ = 0;
        set_power(0);
        // A full reset also has to drop the running command, the transfer and the busy period, or
        // their events would still fire on cleared registers.
        bits |= kResetCmd | kResetDat;
    }
    if (bits & kResetCmd) {
        cmd_ = Command{};
        normal_ = static_cast<uint16_t>(normal_ & ~kIntCommandComplete);
    }
    if (bits & kResetDat) {
        xfer_ = Transfer{};
        // Ending the busy period here also means that no transfer complete follows for it.
        busy_ = false;
        normal_ = static_cast<uint16_t>(normal_ & ~(kIntTransferComplete | kIntDma));
    }
    reset_bits_ = static_cast<uint8_t>(reset_bits_ | written);
    reset_until_ = side_.board().clock.now() + kSdResetTime;
}

// Takes a snapshot of the registers as they stand at the call. start_command() calls it before its
// checks, so refused commands are logged too. Once the limit is reached new entries are dropped
// until clear_log().
void SdHost::log_command(uint16_t command, uint32_t argument, bool auto_cmd12)
{
    if (log_.size() < kLogLimit)
        log_.push_back(CommandRecord{command, argument, transfer_mode_, block_count_, sdma_, auto_cmd12});
}

// The card executes the command during this call, while the program sees response, status and
// errors only when cmd_.done_at is reached. Returning with cmd_ inactive means that the command
// never raises any status.
void SdHost::start_command(uint16_t value)
{
    log_command(value, argument_, false);
    const Picoseconds now = side_.board().clock.now();
    const bool data = value & kCmdDataPresent;
    const uint32_t type = value & kCmdResponseMask;
    if (cmd_.active) {
        error("command " + hex16(value) + " written while the CMD line is inhibited");
        return;
    }
    // Only commands with the data-present flag are refused; one without it, such as a stop
    // command, still goes out during a transfer.
    if (data && (xfer_.active || busy_)) {
        error("data command " + hex16(value) + " written while the DAT line is inhibited");
        return;
    }
    Command cmd;
    cmd.active = true;
    cmd.uses_dat = data || type == kCmdResponse48Busy;
    // The card is not asked. The time-out is due immediately and shows up at the next settle().
    if (card_clock_hz() == 0) {
        error("command " + hex16(value) + " with the SD clock off");
        cmd.done_at = now;
        cmd.error = kErrCmdTimeout;
        cmd_ = cmd;
        return;
    }
    uint32_t blocks = 1;
    const bool multi = transfer_mode_ & kTmMultiBlock;
    if (data) {
        if (!(transfer_mode_ & kTmDmaEnable)) {
            side_.board().bus.unmodelled(name_, "data transfer without DMA (programmed I/O)", kTransferMode, 2);
            cmd_ = Command{};
            return;
        }
        // The same register holds the boundary field, so only the size bits are compared: 0x7200
        // is a 512-byte block with boundary field 7, which is 4096 << 7 = 512 KiB.
        if ((block_size_ & kBlockSizeMask) != SdStorage::kSectorSize) {
            side_.board().bus.unmodelled(name_, ("transfer block size " + hex16(block_size_)).c_str(), kBlockSize, 2);
            cmd_ = Command{};
            return;
        }
        if (multi) {
            if (!(transfer_mode_ & kTmBlockCountEnable) || block_count_ == 0) {
                error("multiple-block transfer mode " + hex16(transfer_mode_) + " with block count " +
                      std::to_string(block_count_) + (transfer_mode_ & kTmBlockCountEnable ? "" : " not enabled"));
                cmd_ = Command{};
                return;
            }
            // Without the multiple-block flag one block moves, whatever the block count register
            // says.
            blocks = block_count_;
        }
        // Both bits must be set. The mistake is recorded, but the command goes on.
        if ((side_.board().flash_io.controller.fio_dma_ctrl & kSdTarget) != kSdTarget)
            error("data command " + hex16(value) + " while FIO_DMA_CTRL bits 28-29 are clear (DMA not routed to SD)");
    }

    SdCard* c = card();
    const uint32_t index = (value >> 8) & 0x3f;
    const SdReply reply = c ? c->command(index, argument_) : SdReply{};
    // Silence is normal for a command that expects no response and ends in command complete;
    // otherwise it is a time-out. Clearing uses_dat keeps finish_command() from starting a busy
    // period for a command the card never took up.
    if (reply.kind == SdReply::Kind::none) {
        cmd.done_at = now + clocks(kSdCommandBits + kSdNoResponseClocks);
        cmd.error = type == kCmdResponseNone ? 0 : kErrCmdTimeout;
        if (type == kCmdResponseNone)
            cmd.uses_dat = false;
        cmd_ = cmd;
        return;
    }
    const bool long_reply = reply.kind == SdReply::Kind::r2;
    cmd.done_at = now + clocks(kSdCommandBits + kSdResponseGap + (long_reply ? 136 : 48));
    if (type != kCmdResponseNone) {
        // With the wrong response length the command ends in an end bit error and the response
        // registers keep their old contents.
        if ((type == kCmdResponse136) != long_reply) {
            error("command " + hex16(value) + " expects a " + (type == kCmdResponse136 ? "136" : "48") +
                  "-bit response, the card answers with " + (long_reply ? "136" : "48") + " bits");
            cmd.error = kErrCmdEndBit;
        } else {
            // R2 and R3 carry no command index and R3 has no valid CRC, so asking for those checks
            // fails. The response is still stored, since finish_command() copies it before looking
            // at the error.
            const bool no_index = long_reply || reply.kind == SdReply::Kind::r3;
            if ((value & kCmdIndexCheck) && no_index)
                cmd.error |= kErrCmdIndex;
            if ((value & kCmdCrcCheck) && reply.kind == SdReply::Kind::r3)
                cmd.error |= kErrCmdCrc;
            cmd.sets_response = true;
            if (long_reply) {
                // Bits 127-8 of the register (its CRC stripped) in bits 119-0.
                const auto& r = reply.r2;
                // r[0] is the most significant word, and every word takes its top byte from the
                // lower end of the one above. With r[2] = 0x11223344 and r[3] = 0xaabbccdd,
                // response 0 becomes 0x44aabbcc.
                cmd.response = {(r[2] << 24) | (r[3] >> 8), (r[1] << 24) | (r[2] >> 8), (r[0] << 24) | (r[1] >> 8),
                                r[0] >> 8};
            } else {
                cmd.response = {reply.word, 0, 0, 0};
            }
        }
        if (type == kCmdResponse48Busy)
            cmd.busy = reply.busy;
    }
    // The card has already entered its data phase, so the cases that do not go through with it
    // must call abort_data() to get it out again.
    if (reply.data != SdReply::Data::none) {
        const bool read = reply.data == SdReply::Data::read;
        if (!data) {
            error("command " + hex16(value) + " starts a data transfer but is written without the data-present flag");
            c->abort_data();
        } else if (read != bool(transfer_mode_ & kTmRead)) {
            error("command " + hex16(value) + " moves data the other way than transfer mode " + hex16(transfer_mode_));
            c->abort_data();
            // The program waits for data that will not move, so the command succeeds and the
            // transfer then fails with a data time-out.
            cmd.data_timeout = true;
        } else {
            if (reply.blocks == 1 && multi)
                error("multiple-block transfer mode " + hex16(transfer_mode_) + " for single-block command " +
                      hex16(value));
            cmd.data = true;
            cmd.read = read;
            cmd.blocks = blocks;
            cmd.multi = multi;
            cmd.auto_cmd12 = multi && (transfer_mode_ & kTmAutoCmd12);
        }
    } else if (data) {
        cmd.data_timeout = true;  // the card answered without sending or taking data
    }
    cmd_ = cmd;
}

// Works on a copy because cmd_ is freed first. After an error neither a busy period nor a transfer
// begins.
void SdHost::finish_command(Picoseconds at)
{
    const Command cmd = cmd_;
    cmd_ = Command{};
    if (cmd.sets_response)
        response_ = cmd.response;
    raise(cmd.error ? 0 : kIntCommandComplete, cmd.error);
    if (cmd.error)
        return;
    // A busy time of 0 still passes through busy_, because run_event() raises transfer complete
    // only from there.
    if (cmd.uses_dat && !cmd.data && !cmd.data_timeout) {
        busy_ = true;
        busy_until_ = at + cmd.busy;
    }
    if (cmd.data || cmd.data_timeout) {
        xfer_ = Transfer{};
        xfer_.active = true;
        xfer_.read = cmd.read;
        xfer_.blocks_left = cmd.blocks;
        xfer_.multi = cmd.multi;
        xfer_.auto_cmd12 = cmd.auto_cmd12;
        xfer_.waiting = true;
        // A missing data phase runs as an ordinary transfer that already carries its error;
        // step_transfer() reports it when the time is up.
        if (cmd.data_timeout) {
            xfer_.fail_with = kErrDataTimeout;
            xfer_.next_at = at + data_timeout();
        } else {
            // The first step of a read comes when a whole block has crossed the bus. The first
            // step of a write only fetches from memory, and its bus time is added afterwards.
            xfer_.next_at = at + (cmd.read ? kSdReadAccessTime + block_time() : clocks(2));
        }
    }
}

// Clears xfer_, so a caller must not use the transfer afterwards. Success raises nothing here: it
// sets busy_, and transfer complete follows when that ends, even with a busy time of 0.
void SdHost::end_transfer(Picoseconds at, uint32_t error_bits, Picoseconds busy)
{
    const bool auto_cmd12 = xfer_.multi && xfer_.auto_cmd12 && !error_bits;
    xfer_ = Transfer{};
    if (error_bits) {
        raise(0, error_bits);
        return;
    }
    Picoseconds done = at + busy;
    if (auto_cmd12) {
        log_command(kCmd12Word, 0, true);
        SdCard* c = card();
        const SdReply reply = c ? c->command(12, 0) : SdReply{};
        if (reply.kind == SdReply::Kind::none) {
            raise(0, kErrAutoCmd12);
            return;
        }
        response_[3] = reply.word;
        // Completion waits for the later of the card's programming and CMD12 with its own busy.
        // Only response 3 is replaced, so the data command's response stays readable in response
        // 0.
        done = std::max(done, at + clocks(kSdCommandBits + kSdResponseGap + 48) + reply.busy);
    }
    busy_ = true;
    busy_until_ = done;
}

// Can be left and entered again: buf_pos and sdma_ keep the place. Starting at 0x80000f00 with a
// 4096-byte boundary, 256 bytes move, the address reaches 0x80001000 and the loop stops with 256
// bytes to go.
bool SdHost::move_block(Picoseconds)
{
    Transfer& x = xfer_;
    const uint32_t boundary = this->boundary();
    while (x.buf_pos < SdStorage::kSectorSize) {
        // The moved count lets a transfer start on a boundary. A block that ends exactly on one
        // leaves the loop as done, so the last block brings no DMA interrupt.
        if (x.moved_since_start > 0 && sdma_ % boundary == 0) {
            x.paused = true;
            ++boundary_stops_;
            raise(kIntDma, 0);
            return false;
        }
        const uint32_t n = std::min(SdStorage::kSectorSize - x.buf_pos, boundary - sdma_ % boundary);
        // Without memory behind the address nothing is copied, but the counters advance and the
        // transfer runs its course.
        if (uint8_t* mem = side_.board().dma_to_host(sdma_, n, x.read)) {
            if (x.read)
                std::memcpy(mem, x.buf.data() + x.buf_pos, n);
            else
                std::memcpy(x.buf.data() + x.buf_pos, mem, n);
        }
        x.buf_pos += n;
        sdma_ += n;
        x.moved_since_start += n;
    }
    return true;
}

// One step per due time. A read step takes a block from the card and stores it; a write needs two
// steps per block, one to fetch it from memory and one to hand it to the card. Leaving with
// waiting false means that nothing is scheduled until a register write resumes or resets the
// transfer.
void SdHost::step_transfer(Picoseconds at)
{
    Transfer& x = xfer_;
    x.waiting = false;
    if (x.fail_with) {
        SdCard* c = card();
        if (c)
            c->abort_data();
        end_transfer(at, x.fail_with, 0);
        return;
    }
    SdCard* c = card();
    if (x.read) {
        // After a pause inside a block the buffer is still valid; reading the card again would
        // skip a block.
        if (!x.have_block) {
            // With differing bus widths the card is not read at all and the block counts as a CRC
            // failure.
            const SdDataResult r = !c                              ? SdDataResult::out_of_range
                                   : c->bus_width() != bus_width() ? SdDataResult::crc_error
                                                                   : c->read_block(x.buf.data());
            if (r != SdDataResult::ok) {
                if (c)
                    c->abort_data();
                if (r == SdDataResult::crc_error) {
                    end_transfer(at, kErrDataCrc, 0);
                } else {  // no block comes
                    // The error is stored and the same transfer scheduled again, so the branch at
                    // the top reports it only after the time-out.
                    x.fail_with = kErrDataTimeout;
                    x.waiting = true;
                    x.next_at = at + data_timeout();
                }
                return;
            }
            x.have_block = true;
            x.buf_pos = 0;
        }
        if (!move_block(at))
            return;
        x.have_block = false;
        // Starts at 1 or more, since start_command() refuses a block count of 0 in multiple-block
        // mode.
        if (--x.blocks_left == 0) {
            end_transfer(at, 0, 0);
            return;
        }
        // No card time is scheduled here; the write of the SDMA address starts the wait for the
        // next block.
        if (sdma_ % boundary() == 0) {  // stop before the next block
            x.paused = true;
            ++boundary_stops_;
            raise(kIntDma, 0);
            return;
        }
        x.waiting = true;
        x.next_at = at + block_time();
        return;
    }
    // Write: fetch the block from memory, send it, let the card program it.
    if (!x.have_block) {
        // A pause during the fetch leaves have_block false, so the next step continues filling the
        // same block.
        if (!move_block(at))
            return;
        x.have_block = true;
        x.waiting = true;
        x.next_at = at + block_time();
        return;
    }
    Picoseconds busy = 0;
    const SdDataResult r = !c                              ? SdDataResult::out_of_range
                           : c->bus_width() != bus_width() ? SdDataResult::crc_error
                                                           : c->write_block(x.buf.data(), at, busy);
    if (r != SdDataResult::ok) {
        if (c)
            c->abort_data();
        if (r == SdDataResult::out_of_range) {
            x.fail_with = kErrDataTimeout;
            x.waiting = true;
            x.next_at = at + data_timeout();
        } else {  // a CRC error or a write error come back as a negative CRC status
            end_transfer(at, kErrDataCrc, busy);
        }
        return;
    }
    // A card that keeps its busy for good takes no further block, and the
    // transfer never completes.
    if (c->holds_data_line())
        return;
    x.have_block = false;
    x.buf_pos = 0;
    if (--x.blocks_left == 0) {
        end_transfer(at, 0, busy);
        return;
    }
    // The next fetch waits for the card's programming. After the last block that time goes to
    // end_transfer() instead and delays transfer complete.
    x.waiting = true;
    x.next_at = at + busy;
}

// Finds the earliest pending time and leaves at untouched when there is none. Each entry except
// the clock one needs its counterpart in run_event(), or settle() would loop on an event that
// nobody consumes.
bool SdHost::next_event(Picoseconds& at) const
{
    bool any = false;
    auto consider = [&](bool pending, Picoseconds t) {
        if (pending && (!any || t < at)) {
            at = t;
            any = true;
        }
    };
    consider(reset_bits_ && !reset_hangs, reset_until_);
    // Counts only while it lies in the future, so a poll can move the clock up to it; once reached
    // it drops out and needs no handling.
    consider((clock_control_ & kClkInternalEnable) && clock_stable_at_ > side_.board().clock.now(), clock_stable_at_);
    consider(cmd_.active, cmd_.done_at);
    consider(xfer_.active && xfer_.waiting && !xfer_.paused, xfer_.next_at);
    consider(busy_, busy_until_);
    return any;
}

// Runs one event per call. When several fall on the same time, the loop in settle() calls again
// for the others, in the order of these branches.
void SdHost::run_event(Picoseconds at)
{
    if (reset_bits_ && !reset_hangs && reset_until_ == at) {
        reset_bits_ = 0;
    } else if (cmd_.active && cmd_.done_at == at) {
        finish_command(at);
    } else if (xfer_.active && xfer_.waiting && !xfer_.paused && xfer_.next_at == at) {
        step_transfer(at);
    } else if (busy_ && busy_until_ == at) {
        busy_ = false;
        raise(kIntTransferComplete, 0);
    }
}

// A poll jumps to the next event only, not to the end of the operation. With nothing pending,
// polls are counted, and beyond the limit each one moves the clock a step, so a loop with a time
// limit on the virtual clock comes to its end.
void SdHost::settle(bool poll)
{
    VirtualClock& clock = side_.board().clock;
    Picoseconds at = 0;
    if (poll) {
        if (next_event(at)) {
            clock.advance_to(at);
            idle_polls_ = 0;
        } else if (++idle_polls_ > kSdIdlePollsBeforeSkip) {
            clock.advance(kSdIdlePollStep);
        }
    }
    // Events run with their own due time instead of the current one, so a chain of blocks keeps
    // exact timing even when the clock has moved far past several of them.
    while (next_event(at) && at <= clock.now())
        run_event(at);
}

}  // namespace sim
