// A device on one of the synchronous serial controller's chip selects, as
// the bus wires see it: it is selected and released, and it exchanges
// frames with the controller, most significant bit first.
#pragma once

#include <cstdint>
#include <optional>

namespace sim {

class SpiDevice {
public:
    virtual ~SpiDevice() = default;

    // The chip select was asserted / released.
    virtual void select() {}
    virtual void release() {}

    // One Motorola SPI or TI frame of bits bits (4 to 16). mosi is the
    // frame the controller drives, or nothing when it drives no data
    // (receive-only transfers: the line idles high). Returns the frame the
    // device drives back; an idle line reads all ones.
    virtual uint16_t exchange(std::optional<uint16_t> mosi, unsigned bits) = 0;

    // Microwire: a control word from the controller, then data frames in
    // the direction the controller's Microwire control gives: read_data
    // answers one data frame, write_data takes one.
    virtual void control_word(uint16_t word, unsigned bits) { (void)word, (void)bits; }
    virtual uint16_t read_data(unsigned bits) { return all_ones(bits); }
    virtual void write_data(uint16_t data, unsigned bits) { (void)data, (void)bits; }

    static uint16_t all_ones(unsigned bits) { return static_cast<uint16_t>((1u << bits) - 1u); }
};

}  // namespace sim
