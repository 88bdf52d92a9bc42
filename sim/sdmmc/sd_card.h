// One SD or MMC card: its registers (OCR, CID, CSD, RCA, the eMMC extended
// CSD), its state machine and its sectors. The host controller hands it
// commands and moves its data blocks; the card answers as a real card does:
//
// - a command that is not legal in the card's current state, or that the
//   card does not know (CMD8 on SD 1.x and MMC, CMD55 on MMC, CMD1 on SD),
//   gets no response and sets ILLEGAL_COMMAND in the next status;
// - an addressed command with another card's RCA gets no response;
// - R1 status carries the current state in bits 12-9 and the error bits of
//   the previous command, which clear once reported;
// - an SDHC card leaves power-up only for an ACMD41 with HCS after CMD8;
// - a read or write address beyond the card, or not on a sector in byte
//   addressing, is answered with OUT_OF_RANGE / ADDRESS_ERROR and no data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/clock.h"
#include "sim/sdmmc/sd_config.h"
#include "sim/sdmmc/sd_storage.h"

namespace sim {

enum class SdState : uint8_t { idle = 0, ready, ident, stby, tran, data, rcv, prg, dis, ina = 15 };

// Card status bits (R1).
namespace sdcs {
constexpr uint32_t kOutOfRange = 1u << 31;
constexpr uint32_t kAddressError = 1u << 30;
constexpr uint32_t kBlockLenError = 1u << 29;
constexpr uint32_t kEraseSeqError = 1u << 28;
constexpr uint32_t kEraseParam = 1u << 27;
constexpr uint32_t kIllegalCommand = 1u << 22;
constexpr uint32_t kError = 1u << 19;
constexpr uint32_t kReadyForData = 1u << 8;
constexpr uint32_t kSwitchError = 1u << 7;
constexpr uint32_t kAppCmd = 1u << 5;
constexpr unsigned kStateShift = 9;
}  // namespace sdcs

struct SdReply {
    enum class Kind { none, r1, r1b, r2, r3, r6, r7 };
    Kind kind = Kind::none;
    uint32_t word = 0;             // R1, R3, R6, R7: bits 39-8 of the response
    std::array<uint32_t, 4> r2{};  // R2: the 128-bit register, [0] bits 127-96
    Picoseconds busy = 0;          // R1b: how long DAT0 stays low after it
    enum class Data { none, read, write } data = Data::none;
    uint32_t blocks = 0;  // read / write: 1, or 0 for open-ended (ended by CMD12)
};

enum class SdDataResult { ok, crc_error, write_error, out_of_range };

class SdCard {
public:
    SdCard(SdCardKind kind, uint64_t capacity, uint32_t slot, VirtualClock& clock);

    // Power from the host's power control: off loses every state, on
    // starts the power-up time.
    void set_power(bool on);
    bool powered() const { return powered_; }

    // One command (index 0-63; an ACMD when the previous command was a
    // successful CMD55).
    SdReply command(uint32_t index, uint32_t arg);
    // Data blocks of the open read or write (after a reply with data).
    SdDataResult read_block(uint8_t* out);
    // at: when the block's end reached the card; busy: its programming time.
    SdDataResult write_block(const uint8_t* in, Picoseconds at, Picoseconds& busy);
    // The card holds DAT0 low for good (a write_stuck_busy fault struck):
    // neither its commands nor the host's line reset end that, only a
    // power cycle.
    bool holds_data_line() const { return holds_data_line_; }
    // The host gave up on the open transfer after a data error: the card
    // drops it and is back in tran at once, as after CMD12 with nothing
    // left to program.
    void abort_data();

    // Largest size at or below capacity that this kind's CSD states
    // exactly; 0 when none (far too small).
    static uint64_t fit_capacity(SdCardKind kind, uint64_t capacity);
    static uint64_t default_capacity(SdCardKind kind);

    // --- inspection and set-up (tests, runners) ---
    SdCardKind kind() const { return kind_; }
    uint32_t slot() const { return slot_; }
    uint64_t capacity() const { return storage_.sectors() * SdStorage::kSectorSize; }
    SdState state() const;
    uint16_t rca() const { return rca_; }
    unsigned bus_width() const { return bus_width_; }  // 1, 4 or 8
    bool high_speed() const { return ext_csd_[kExtHsTiming] != 0; }
    bool block_addressing() const { return block_addressing_; }
    uint32_t ocr() const;
    const std::array<uint32_t, 4>& cid() const { return cid_; }
    const std::array<uint32_t, 4>& csd() const { return csd_; }
    const std::array<uint8_t, 512>& ext_csd() const { return ext_csd_; }
    SdStorage& storage() { return storage_; }
    const SdStorage& storage() const { return storage_; }
    void add_fault(const SdFault& fault) { faults_.push_back(fault); }
    // How long an erase keeps the card busy (kSdEraseTime by default).
    void set_erase_busy(Picoseconds busy) { erase_busy_ = busy; }
    // Commands the card received (index, or 0x100 | index for an ACMD);
    // the first million of them.
    const std::vector<uint32_t>& command_log() const { return log_; }

    static constexpr unsigned kExtBusWidth = 183;
    static constexpr unsigned kExtHsTiming = 185;
    static constexpr unsigned kExtSecCount = 212;

private:
    bool is_sd() const { return kind_ == SdCardKind::sd_v1 || kind_ == SdCardKind::sd_v2 || kind_ == SdCardKind::sdhc; }
    bool is_mmc() const { return !is_sd(); }
    void reset_to_idle();
    void build_registers();
    SdReply r1(uint32_t extra = 0);
    SdReply illegal();
    bool addressed(uint32_t arg) const { return (arg >> 16) == rca_; }
    // Starts the power-up time on the first call after idle.
    bool power_up_done();
    // Sector of a data address, or an error bit.
    uint32_t sector_of(uint32_t arg, uint64_t& sector) const;
    SdReply start_data(SdReply::Data dir, uint32_t arg, uint32_t blocks);
    SdReply app_command(uint32_t index, uint32_t arg);
    SdReply mmc_switch(uint32_t arg);
    SdReply erase_mark(bool first, uint32_t arg);
    SdReply erase();
    bool take_fault(SdFaultKind kind, uint64_t sector);
    bool take_command_fault(uint32_t index, bool app, uint32_t arg);
    void settle_busy() const;

    SdCardKind kind_;
    uint32_t slot_;
    VirtualClock& clock_;
    SdStorage storage_;
    std::vector<SdFault> faults_;
    std::vector<uint32_t> log_;
    Picoseconds erase_busy_;

    bool powered_ = false;
    bool holds_data_line_ = false;
    mutable SdState state_ = SdState::ina;
    mutable Picoseconds busy_until_ = 0;
    mutable SdState after_busy_ = SdState::tran;
    bool app_ = false;        // the next command is an ACMD
    bool app_reply_ = false;  // the command being answered is CMD55 or an ACMD
    bool cmd8_seen_ = false;
    bool init_started_ = false;
    Picoseconds init_started_at_ = 0;
    uint16_t next_rca_ = 0x1234;
    bool host_hcs_ = false;
    bool block_addressing_ = false;
    uint16_t rca_ = 0;
    unsigned bus_width_ = 1;
    uint32_t pending_status_ = 0;  // error bits for the next response
    std::array<uint32_t, 4> cid_{};
    std::array<uint32_t, 4> csd_{};
    std::array<uint8_t, 512> ext_csd_{};

    // The open transfer.
    bool ext_csd_read_ = false;
    uint64_t data_sector_ = 0;
    bool data_single_ = false;
    uint64_t erase_first_ = 0, erase_last_ = 0;
    bool erase_first_set_ = false, erase_last_set_ = false;
};

}  // namespace sim
