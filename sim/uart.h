// Model of the console UART at 0x70005000: the subset of a 16550 that a
// polled console uses, registers on 32-bit strides.
//
// Line control with the divisor latch (DLAB), the divisor latch, line
// status (bit 0 data ready, bit 5 holding register empty, bit 6
// transmitter empty), transmit capture and a receive queue. FIFOs,
// interrupts and modem lines are not modelled; touching them is recorded as
// an error, as is any other offset.
//
// Received bytes arrive one after the other, each one character time after
// it was queued or after the byte before it arrived, whichever is later
// (the sender waits while the line has no baud rate yet: a byte queued
// then starts when the divisor is set); line status bit 0
// is set while an arrived byte waits. Arrived bytes wait in order: the
// queue stands for the sender's flow control, so nothing is overrun.
//
// Sending a byte takes one character time (start, 8 data, stop bits at the
// baud rate the divisor gives from the UART clock) of virtual time: line
// status bit 6 reads 0 until the previous byte has left. A line-status read
// that finds the transmitter busy moves virtual time on to the line's next
// change (holding register free, or the last byte gone), so polling costs
// two reads a byte rather than one per access time. A poll that finds no
// byte waiting while one is on its way does the same for its arrival.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/device.h"
#include "sim/rct.h"

namespace sim {

class Uart : public Device {
public:
    Uart(VirtualClock& clock, const Rct& rct, Bus& bus) : clock_(clock), rct_(rct), bus_(bus) {}

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // Every byte transmitted since the board started: the console.
    const std::string& output() const { return output_; }
    // Bytes for the firmware to receive, in order, after any still queued;
    // they start arriving now.
    void feed_input(const std::string& bytes);
    // Bytes queued that the firmware has not read yet.
    size_t input_pending() const { return input_.size(); }
    // The baud rate the divisor gives from the UART clock, rounded to the
    // nearest integer; 0 until a divisor is set.
    uint32_t baud() const;

    uint16_t divisor() const { return divisor_; }
    uint8_t line_control() const { return lcr_; }

    // Line-status bits.
    static constexpr uint32_t kLsrDataReady = 0x01;
    static constexpr uint32_t kLsrHoldingEmpty = 0x20;
    static constexpr uint32_t kLsrTransmitterEmpty = 0x40;

private:
    bool dlab() const { return (lcr_ & 0x80) != 0; }
    Picoseconds character_time() const;
    void transmit(uint8_t byte);
    uint32_t line_status() const;
    // Gives the queued bytes that have none their arrival times, once the
    // line has a baud rate.
    void schedule_input();
    bool input_arrived() const
    {
        return !input_.empty() && input_.front().scheduled && input_.front().arrival <= clock_.now();
    }
    void unsupported(const char* what, uint32_t offset);

    VirtualClock& clock_;
    const Rct& rct_;
    Bus& bus_;

    uint8_t lcr_ = 0;
    uint16_t divisor_ = 0;
    std::string output_;
    struct InputByte {
        uint8_t byte;
        bool scheduled;
        Picoseconds arrival;
    };
    std::deque<InputByte> input_;
    // When the last scheduled byte arrives (arrived).
    Picoseconds input_line_free_ = 0;
    // When the byte in the shift register (and the one waiting behind it in
    // the holding register, if any) has left the line.
    Picoseconds transmit_done_ = 0;
};

}  // namespace sim
