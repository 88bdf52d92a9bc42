#include "sim/uart.h"

#include <cstdio>

namespace sim {

namespace {
constexpr uint32_t kRbrThr = 0x00;  // also divisor latch low under DLAB
constexpr uint32_t kDlh = 0x04;     // interrupt enable without DLAB (not modelled)
constexpr uint32_t kLcr = 0x0c;
constexpr uint32_t kLsr = 0x14;
constexpr unsigned kBitsPerCharacter = 10;  // start, 8 data, stop
}  // namespace

void Uart::feed_input(const std::string& bytes)
{
    for (char c : bytes)
        input_.push_back(InputByte{static_cast<uint8_t>(c), false, 0});
    schedule_input();
}

void Uart::schedule_input()
{
    const Picoseconds t = character_time();
    if (t == 0)
        return;
    for (InputByte& b : input_) {
        if (b.scheduled)
            continue;
        // Bytes wait for the line's baud rate, and each for the one before.
        const Picoseconds start = clock_.now() > input_line_free_ ? clock_.now() : input_line_free_;
        b.arrival = start + t;
        b.scheduled = true;
        input_line_free_ = b.arrival;
    }
}

uint32_t Uart::baud() const
{
    if (divisor_ == 0)
        return 0;
    const uint64_t den = 16ull * divisor_;
    return static_cast<uint32_t>((rct_.uart_hz() + den / 2) / den);
}

Picoseconds Uart::character_time() const
{
    // 10 bits of 16 x divisor UART clocks each.
    const uint64_t hz = rct_.uart_hz();
    if (divisor_ == 0 || hz == 0)
        return 0;
    const unsigned __int128 clocks = static_cast<unsigned __int128>(kBitsPerCharacter) * 16 * divisor_;
    return static_cast<Picoseconds>(clocks * kSecond / hz);
}

uint32_t Uart::line_status() const
{
    uint32_t lsr = 0;
    if (input_arrived())
        lsr |= kLsrDataReady;
    const Picoseconds now = clock_.now();
    if (now >= transmit_done_)
        lsr |= kLsrTransmitterEmpty | kLsrHoldingEmpty;
    else if (transmit_done_ - now <= character_time())
        lsr |= kLsrHoldingEmpty;  // only the shift register is still busy
    return lsr;
}

void Uart::transmit(uint8_t byte)
{
    if (baud() == 0 || character_time() == 0) {
        bus_.error("uart: byte transmitted before a baud rate is set (divisor or UART clock 0)");
        output_.push_back(static_cast<char>(byte));
        return;
    }
    const Picoseconds now = clock_.now();
    const Picoseconds t = character_time();
    if (now < transmit_done_ && transmit_done_ - now > t) {
        // Holding register still full: a 16550 overwrites it and the byte
        // before is lost.
        bus_.error("uart: transmit holding register overwritten while full");
        output_.back() = static_cast<char>(byte);
        return;
    }
    const Picoseconds start = now > transmit_done_ ? now : transmit_done_;
    transmit_done_ = start + t;
    output_.push_back(static_cast<char>(byte));
}

void Uart::unsupported(const char* what, uint32_t offset)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "uart: %s at offset 0x%03x not modelled", what, offset);
    bus_.error(buf);
}

uint32_t Uart::read(uint32_t offset, unsigned size)
{
    (void)size;
    switch (offset) {
    case kRbrThr:
        if (dlab())
            return divisor_ & 0xff;
        schedule_input();
        if (!input_arrived())
            return 0;  // nothing waiting: the buffer still holds its last byte, not modelled
        {
            const uint8_t b = input_.front().byte;
            input_.pop_front();
            return b;
        }
    case kDlh:
        if (dlab())
            return divisor_ >> 8;
        unsupported("interrupt enable read", offset);
        return 0;
    case kLcr:
        return lcr_;
    case kLsr: {
        schedule_input();
        const uint32_t lsr = line_status();
        // A poll that finds the transmitter busy, or no byte waiting while
        // one is on its way, lets virtual time run on to the line's next
        // change, as the polling processor would spend it. The answer is the
        // same, the run's duration barely moves, and a console-heavy run
        // costs two polls a byte instead of thousands.
        const Picoseconds now = clock_.now();
        Picoseconds next = 0;
        if (now < transmit_done_) {
            const Picoseconds t = character_time();
            const Picoseconds holding_free = transmit_done_ - t;
            next = now < holding_free ? holding_free : transmit_done_;
        }
        if ((lsr & kLsrDataReady) == 0 && !input_.empty() && input_.front().scheduled) {
            const Picoseconds arrival = input_.front().arrival;
            if (next == 0 || arrival < next)
                next = arrival;
        }
        clock_.advance_to(next);
        return lsr;
    }
    default:
        unsupported("read", offset);
        return 0;
    }
}

void Uart::write(uint32_t offset, uint32_t value, unsigned size)
{
    (void)size;
    const uint8_t b = static_cast<uint8_t>(value);
    switch (offset) {
    case kRbrThr:
        if (dlab()) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0xff00) | b);
            schedule_input();
        } else {
            transmit(b);
        }
        return;
    case kDlh:
        if (dlab()) {
            divisor_ = static_cast<uint16_t>((divisor_ & 0x00ff) | (b << 8));
            schedule_input();
        } else {
            unsupported("interrupt enable write", offset);
        }
        return;
    case kLcr:
        lcr_ = b;
        return;
    default:
        unsupported("write", offset);
        return;
    }
}

}  // namespace sim
