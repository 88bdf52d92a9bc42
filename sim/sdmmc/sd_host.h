// One SD host controller (standard SD host register layout), driven by
// register accesses, with SDMA into the board's memory.
//
// - Registers answer only at their own width (16-bit registers to 16-bit
//   accesses, 8-bit ones to byte accesses); another width, a write to a
//   read-only register, a command written while the CMD line is inhibited
//   or a data command while the DAT line is are the program's misuse and
//   recorded as board errors. Registers outside the modelled set (buffer
//   data port, capabilities, ADMA) are recorded as not modelled.
// - Software reset: all (bit 0) clears every register and takes the bus
//   power away (the cards lose their state), CMD (bit 1) and DAT (bit 2)
//   abort the command or the transfer; the bits read back set for the
//   reset's duration (forever on a controller that hangs in reset).
// - Clock control: internal-clock-stable follows the enable after a short
//   time; the card clock is the reset-and-clock controller's SD clock
//   divided by 2N (N = bits 15-8; 0: undivided) while bit 2 is set.
// - Status registers are write-one-to-clear; a status bit latches only when
//   its status-enable bit is set; bit 15 of the normal status is set while
//   any error status bit is.
// - Commands take their bus time at the card clock; a card that does not
//   answer gives a command time-out error. R1b commands hold the DAT line
//   (DAT inhibit) until the card's busy ends and then set transfer
//   complete. A card that holds DAT0 for good keeps DAT inhibit set through
//   any line reset.
// - Data moves by SDMA only, 512-byte blocks, from the SDMA address on.
//   When the address reaches a multiple of the buffer boundary (block size
//   bits 14-12) with data left, the transfer stops with the DMA interrupt
//   until the program writes the SDMA address register again, and goes on
//   from the address written. Reading the register gives the next address.
//   Multiple-block transfers with auto CMD12 end with CMD12 (its response
//   in response register 3). The bus width comes from host control and must
//   be the card's, or the blocks fail their CRC.
// - A data error (CRC, a card's write error, no data from the card) ends
//   the transfer with its error bit, without transfer complete and without
//   auto CMD12; the card drops its side of the transfer and is back in tran
//   (see SdCard::abort_data), so a driver that resets the lines can go on.
//
// Time: status reads are the driver polling; they move the virtual clock
// on to the next thing the controller is waiting for, so polling costs no
// host time. See kSdIdlePollsBeforeSkip for polls with nothing pending.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/clock.h"
#include "sim/device.h"
#include "sim/sdmmc/sd_card.h"

namespace sim {

class Sdmmc;

class SdHost : public Device {
public:
    SdHost(Sdmmc& side, unsigned index);
    SdHost(const SdHost&) = delete;
    SdHost& operator=(const SdHost&) = delete;

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // --- inspection (tests, runners) ---
    unsigned index() const { return index_; }
    uint32_t base() const { return index_ == 0 ? 0x60002000u : 0x6000c000u; }
    // Data bus width from host control: 1, 4 or 8.
    unsigned bus_width() const;
    // Card clock in Hz now (0 while it is off).
    uint64_t card_clock_hz() const;
    bool powered() const { return power_control_ == 0x9; }

    // The commands the controller started (auto CMD12 included, marked);
    // the first million of them.
    struct CommandRecord {
        uint16_t command;
        uint32_t argument;
        uint16_t transfer_mode;
        uint16_t block_count;
        uint32_t sdma_address;
        bool auto_cmd12;
    };
    const std::vector<CommandRecord>& commands() const { return log_; }
    void clear_log() { log_.clear(); }
    // How often a transfer stopped at the SDMA buffer boundary.
    unsigned boundary_stops() const { return boundary_stops_; }

    bool reset_hangs = false;

private:
    struct Command {
        bool active = false;
        Picoseconds done_at = 0;
        uint32_t error = 0;  // error status bits it ends with
        std::array<uint32_t, 4> response{};
        bool sets_response = false;
        Picoseconds busy = 0;   // R1b busy after it
        bool uses_dat = false;  // a data or busy command: DAT inhibit while it runs
        bool data = false;      // a transfer follows
        bool read = false;
        bool multi = false;
        uint32_t blocks = 0;
        bool auto_cmd12 = false;
        bool data_timeout = false;  // the card answered without data
    };
    struct Transfer {
        bool active = false;
        bool read = false;
        bool paused = false;      // at the SDMA buffer boundary
        bool waiting = false;     // waiting on the card or the bus until next_at
        bool have_block = false;  // buf holds a block (read: for memory; write: for the card)
        Picoseconds next_at = 0;
        uint32_t blocks_left = 0;
        bool auto_cmd12 = false;
        bool multi = false;
        uint32_t fail_with = 0;  // error bits the transfer ends with at next_at
        uint32_t buf_pos = 0;
        uint64_t moved_since_start = 0;
        std::array<uint8_t, 512> buf{};
    };

    SdCard* card();
    void error(const std::string& what);
    bool width_ok(uint32_t offset, unsigned size, bool write);
    void settle(bool poll);
    bool next_event(Picoseconds& at) const;
    void run_event(Picoseconds at);
    void start_command(uint16_t value);
    void finish_command(Picoseconds at);
    void step_transfer(Picoseconds at);
    // Moves bytes between buf and memory at the SDMA address until the block
    // is done or the boundary stops it; true when the block is done.
    bool move_block(Picoseconds at);
    void end_transfer(Picoseconds at, uint32_t error, Picoseconds busy);
    void software_reset(uint32_t bits);
    void set_power(uint32_t value);
    void raise(uint32_t normal, uint32_t error);
    Picoseconds clocks(uint64_t n) const;
    Picoseconds block_time() const;
    Picoseconds data_timeout() const;
    uint32_t present_state();
    uint32_t boundary() const { return 4096u << ((block_size_ >> 12) & 7); }
    void log_command(uint16_t command, uint32_t argument, bool auto_cmd12);

    Sdmmc& side_;
    unsigned index_;
    const char* name_;

    uint32_t sdma_ = 0;
    uint16_t block_size_ = 0;
    uint16_t block_count_ = 0;
    uint32_t argument_ = 0;
    uint16_t transfer_mode_ = 0;
    uint16_t command_ = 0;
    std::array<uint32_t, 4> response_{};
    uint8_t host_control_ = 0;
    uint8_t power_control_ = 0;
    uint16_t clock_control_ = 0;
    uint8_t timeout_control_ = 0;
    uint16_t normal_ = 0;
    uint16_t error_ = 0;
    uint16_t normal_enable_ = 0;
    uint16_t error_enable_ = 0;
    uint16_t normal_signal_ = 0;
    uint16_t error_signal_ = 0;

    uint8_t reset_bits_ = 0;
    Picoseconds reset_until_ = 0;
    Picoseconds clock_stable_at_ = 0;
    Command cmd_;
    Transfer xfer_;
    bool busy_ = false;  // R1b busy or a write's last programming
    Picoseconds busy_until_ = 0;
    unsigned idle_polls_ = 0;
    unsigned boundary_stops_ = 0;
    std::vector<CommandRecord> log_;
};

}  // namespace sim
