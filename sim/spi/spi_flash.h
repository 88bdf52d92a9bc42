// A small serial flash on a chip select, byte-oriented like the common
// 25-series parts, with a Microwire face like the 93-series EEPROMs.
//
// Motorola SPI and TI frames are a bit stream, most significant bit first,
// cut into bytes whatever the frame size; a command starts with the first
// byte after the chip select is asserted:
// - 0x03 read: three address bytes, then the contents from that address
//   on, one byte per byte clocked, wrapping at the end;
// - 0x02 program: three address bytes, then data bytes, each stored as
//   old AND new (programming only clears bits) and wrapping inside the
//   256-byte page;
// - anything else: ignored until the chip select is released.
// The device drives all ones while it has nothing to say.
//
// Microwire: a control word's top two bits are the opcode (binary 10 read,
// 01 write) and the rest the address of a data frame: a byte for frames of
// up to 8 bits, a 16-bit word (big-endian) for longer frames. A read
// answers data frames from that address on (sequential reads go on to the
// next one); a write stores one data frame. Other opcodes are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/spi/spi_device.h"

namespace sim {

class SpiFlash : public SpiDevice {
public:
    explicit SpiFlash(size_t size = 4096) : contents(size, 0xff) {}

    void select() override;
    void release() override;
    uint16_t exchange(std::optional<uint16_t> mosi, unsigned bits) override;
    void control_word(uint16_t word, unsigned bits) override;
    uint16_t read_data(unsigned bits) override;
    void write_data(uint16_t data, unsigned bits) override;

    static constexpr uint8_t kRead = 0x03;
    static constexpr uint8_t kProgram = 0x02;
    static constexpr size_t kPageSize = 256;

    std::vector<uint8_t> contents;
    // Commands seen since the device was made, first bytes only.
    std::vector<uint8_t> commands;

private:
    enum class State { command, address, reading, programming, ignoring };
    void take_byte(uint8_t in);
    uint8_t byte_at(size_t addr) const { return contents.empty() ? 0xff : contents[addr % contents.size()]; }

    State state_ = State::ignoring;
    uint8_t command_ = 0;
    unsigned address_bytes_ = 0;
    size_t address_ = 0;
    uint8_t in_byte_ = 0;
    unsigned in_bits_ = 0;
    uint8_t out_byte_ = 0xff;
    unsigned out_bits_ = 0;  // bits of out_byte_ already sent
    // Microwire
    enum class MwOp { none, read, write };
    MwOp mw_op_ = MwOp::none;
    size_t mw_address_ = 0;
};

}  // namespace sim
