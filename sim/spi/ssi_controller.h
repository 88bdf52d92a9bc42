// Model of the synchronous serial controller at 0x70002000, as an SPI
// master with eight chip selects.
//
// Registers (32-bit):
//   +0x00 frame control   bits 0-3 data frame size - 1, 4-5 format (0 Motorola
//                         SPI, 1 TI, 2 Microwire), 6 phase, 7 polarity, 8-9
//                         transfer mode (0 transmit and receive, 1 transmit
//                         only, 2 receive only), 12-15 control frame size - 1
//   +0x04 frame count     frames to receive - 1 (16 bits), receive only and
//                         sequential Microwire reads
//   +0x08 enable          bit 0; disabling empties both FIFOs, stops the
//                         frame on the wire and clears the error bits
//   +0x0c Microwire       bit 0 sequential, 1 direction (1 transmit), 2 stored
//   +0x10 chip selects    bit n selects chip select n
//   +0x14 baud divider    SSI clock divider, 16 bits; 0 runs undivided
//   +0x18 / +0x1c         transmit / receive FIFO thresholds
//   +0x20 / +0x24         transmit / receive FIFO levels (read only)
//   +0x28 status          0 busy, 1 transmit FIFO not full, 2 transmit FIFO
//                         empty, 3 receive FIFO not empty, 4 receive FIFO full
//   +0x2c interrupt mask
//   +0x30 interrupt status  raw bits AND mask: 0 transmit FIFO at or below
//                         its threshold, 1 transmit overflow, 2 receive
//                         underflow, 3 receive overrun, 4 receive FIFO above
//                         its threshold; 1-3 stay set until cleared
//   +0x48 interrupt clear read: clears bits 1-3
//   +0x60 data            write: push a frame (or control word) into the
//                         transmit FIFO; read: pop one from the receive FIFO
// Frame control, frame count, Microwire control and the divider take writes
// only while the controller is disabled, and the data register works only
// while it is enabled; anything else is the program's misuse and recorded as
// a board error. Any other offset is recorded as not modelled.
//
// Both FIFOs hold 16 frames. A frame pushed into a full transmit FIFO is
// lost (transmit overflow); a frame received into a full receive FIFO is
// lost (receive overrun); a pop from an empty receive FIFO reads 0 (receive
// underflow).
//
// Transfers start once the controller is enabled and a chip select bit is
// set: transmit modes send while the transmit FIFO has frames; a frame
// written in receive-only mode starts frame count + 1 receive frames (the
// written frame itself is not sent). Microwire sends a control word and then
// receives one data frame per control word, or, sequential, frame count + 1
// data frames after the first; in the transmit direction each control word
// is followed by a data frame from the FIFO (sequential: data frames go on
// while the FIFO has them).
//
// A frame takes its bits times the divider in SSI clock periods of virtual
// time (the SSI clock is the clock controller's APB clock through its
// divider at +0x3c). Frames go on back to back while there is work.
//
// A chip select reaches its device while its pin serves the controller
// (GPIO afsel) and its bit is set in the enabled controller, or while the
// pin is a software output driven low: a program can hold a chip select
// across transfers that way. The devices see select and release as the
// pins change.
//
// A controller may start shifting a little after its chip select is
// written: with start_latency n, the first frame after a chip-select write
// that finds the wire idle goes out only once n further register accesses
// have been served (0, the default: at once).
//
// A status read while a frame is on the wire, a transmit-level read while
// frames wait to go out and a receive-level read that finds nothing let
// virtual time run on to the end of the frame on the wire, as the polling
// processor would spend it: a poll loop costs about one read a frame.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/gpio.h"
#include "sim/rct.h"
#include "sim/spi/spi_device.h"

namespace sim {

class SsiController : public Device {
public:
    SsiController(VirtualClock& clock, const Rct& rct, const Gpio& gpio, Bus& bus)
        : clock_(clock), rct_(rct), gpio_(gpio), bus_(bus)
    {
    }

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Puts a device on chip select cs (0-7), or takes it off (nullptr).
    void attach(unsigned cs, SpiDevice* device);
    // The GPIO pins changed: chip selects follow them.
    void pins_changed();

    // The board's wiring of chip selects 0-7 to GPIO pins.
    static constexpr std::array<uint8_t, 8> kChipSelectPins = {5, 6, 48, 49, 88, 89, 90, 91};
    static constexpr unsigned kFifoDepth = 16;

    // Fault: the busy bit of the status never clears (a controller that
    // hangs).
    bool stuck_busy = false;
    // Register accesses between a chip-select write and the first frame.
    unsigned start_latency = 0;

    // State for tests.
    bool enabled() const { return enabled_; }
    uint32_t chip_selects() const { return chip_selects_; }
    uint32_t frame_control() const { return frame_control_; }
    uint32_t frame_count() const { return frame_count_; }
    uint32_t baud_divider() const { return baud_divider_; }
    uint32_t microwire_control() const { return microwire_control_; }
    uint32_t raw_interrupts();
    size_t frames_clocked() const { return frames_clocked_; }
    // The SSI clock and the virtual time of one frame of bits bits.
    uint64_t ssi_hz() const;
    Picoseconds frame_time(unsigned bits) const;
    bool selected(unsigned cs) const;

    static constexpr uint32_t kStatusBusy = 0x01;
    static constexpr uint32_t kStatusTxNotFull = 0x02;
    static constexpr uint32_t kStatusTxEmpty = 0x04;
    static constexpr uint32_t kStatusRxNotEmpty = 0x08;
    static constexpr uint32_t kStatusRxFull = 0x10;
    static constexpr uint32_t kIntTxEmpty = 0x01;
    static constexpr uint32_t kIntTxOverflow = 0x02;
    static constexpr uint32_t kIntRxUnderflow = 0x04;
    static constexpr uint32_t kIntRxOverrun = 0x08;
    static constexpr uint32_t kIntRxFull = 0x10;

private:
    enum Format : unsigned { motorola = 0, ti = 1, microwire = 2 };

    unsigned data_bits() const { return (frame_control_ & 0xf) + 1; }
    unsigned control_bits() const { return ((frame_control_ >> 12) & 0xf) + 1; }
    unsigned format() const { return (frame_control_ >> 4) & 3; }
    unsigned transfer_mode() const { return (frame_control_ >> 8) & 3; }
    bool microwire_sequential() const { return (microwire_control_ & 1) != 0; }
    bool microwire_transmit() const { return (microwire_control_ & 2) != 0; }

    // Runs the wire up to time t: completes frames, starts the next ones.
    void run_until(Picoseconds t);
    // Starts the next frame at time at if there is one; false if idle.
    bool start_frame(Picoseconds at);
    void finish_frame();
    void push_received(uint16_t frame);
    void stop();
    void update_selects();
    // The one selected device (nullptr for none); two at once is recorded.
    SpiDevice* target();
    uint32_t status() const;
    void misuse(const char* what, uint32_t offset);
    // Lets time run on to the end of the frame on the wire.
    void wait_for_wire();
    uint32_t read_register(uint32_t offset, unsigned size);
    void write_register(uint32_t offset, uint32_t value, unsigned size);
    // One register access served while the start is held back.
    void count_start_latency();

    VirtualClock& clock_;
    const Rct& rct_;
    const Gpio& gpio_;
    Bus& bus_;
    std::array<SpiDevice*, 8> devices_{};
    std::array<bool, 8> was_selected_{};

    bool enabled_ = false;
    uint32_t frame_control_ = 0;
    uint32_t frame_count_ = 0;
    uint32_t microwire_control_ = 0;
    uint32_t chip_selects_ = 0;
    uint32_t baud_divider_ = 0;
    uint32_t tx_threshold_ = 0;
    uint32_t rx_threshold_ = 0;
    uint32_t interrupt_mask_ = 0;
    uint32_t sticky_ = 0;  // overflow, underflow, overrun
    std::deque<uint16_t> tx_;
    std::deque<uint16_t> rx_;

    // The frame on the wire.
    enum class Kind { none, exchange, receive, mw_read, mw_read_next, mw_write, mw_write_next };
    Kind on_wire_ = Kind::none;
    Picoseconds frame_done_ = 0;
    std::optional<uint16_t> out_;       // frame or control word going out
    std::optional<uint16_t> out_data_;  // Microwire data frame going out
    bool receive_into_fifo_ = false;
    // Receive frames still to clock (receive only, sequential Microwire).
    uint32_t receive_left_ = 0;
    // A sequential Microwire transfer is past its control word.
    bool mw_in_sequence_ = false;
    size_t frames_clocked_ = 0;
    bool clock_error_recorded_ = false;
    // Accesses still to pass before the first frame may start.
    unsigned start_holdoff_ = 0;
};

}  // namespace sim
