/*
 * Answers a serial bus as a small flash memory, with two separate ways in. SPI frames are taken
 * bit by bit in exchange, which passes each completed byte to take_byte; that steps through
 * command, address and data and sets the byte to send next. Microwire calls set an operation and
 * address in control_word, which read_data and write_data then use and advance. Selecting the chip
 * restarts both.
 */
#include "sim/spi/spi_flash.h"

namespace sim {

void SpiFlash::select()
{
    state_ = State::command;
    in_bits_ = 0;
    out_byte_ = 0xff;
    out_bits_ = 0;
    mw_op_ = MwOp::none;
}

void SpiFlash::release()
{
    state_ = State::ignoring;
    mw_op_ = MwOp::none;
}

void SpiFlash::take_byte(uint8_t in)
{
    uint8_t next_out = 0xff;
    switch (state_) {
    case State::command:
        command_ = in;
        commands.push_back(in);
        address_ = 0;
        address_bytes_ = 0;
        state_ = (in == kRead || in == kProgram) ? State::address : State::ignoring;
        break;
    case State::address:
        address_ = (address_ << 8) | in;
        if (++address_bytes_ == 3) {
            if (command_ == kRead) {
                state_ = State::reading;
                // The first data byte is loaded as the last address byte ends, so it goes out
                // during the next byte. With 16-bit frames 0x0300 and 0x0010, the third frame
                // returns the bytes at 0x10 and 0x11.
                next_out = byte_at(address_);
            } else {
                state_ = State::programming;
            }
        }
        break;
    case State::reading:
        address_++;
        next_out = byte_at(address_);
        break;
    case State::programming:
        if (!contents.empty()) {
            // Programming 0x3c over 0xf0 leaves 0x30. The byte after address 0x1ff goes to 0x100,
            // not 0x200.
            contents[address_ % contents.size()] &= in;
            // The address wraps inside its page, as on the parts.
            address_ = (address_ & ~(kPageSize - 1)) | ((address_ + 1) & (kPageSize - 1));
        }
        break;
    case State::ignoring:
        break;
    }
    out_byte_ = next_out;
    out_bits_ = 0;
}

uint16_t SpiFlash::exchange(std::optional<uint16_t> mosi, unsigned bits)
{
    uint16_t miso = 0;
    for (unsigned i = bits; i-- > 0;) {
        // An undriven line is taken as ones; a read in progress ignores what comes in, so
        // receive-only frames can clock out its data.
        const unsigned bit_in = mosi ? (*mosi >> i) & 1u : 1u;
        const unsigned bit_out = out_bits_ < 8 ? (out_byte_ >> (7 - out_bits_)) & 1u : 1u;
        out_bits_++;
        miso = static_cast<uint16_t>((miso << 1) | bit_out);
        in_byte_ = static_cast<uint8_t>((in_byte_ << 1) | bit_in);
        if (++in_bits_ == 8) {
            in_bits_ = 0;
            take_byte(in_byte_);
        }
    }
    return miso;
}

void SpiFlash::control_word(uint16_t word, unsigned bits)
{
    // Below three bits no address bit is left after the opcode, and the previous operation stays
    // in force. An 8-bit word 0x85 is a read (binary 10) at address 5.
    if (bits < 3)
        return;
    const unsigned opcode = (word >> (bits - 2)) & 3u;
    mw_address_ = word & ((1u << (bits - 2)) - 1u);
    mw_op_ = opcode == 2 ? MwOp::read : opcode == 1 ? MwOp::write : MwOp::none;
}

uint16_t SpiFlash::read_data(unsigned bits)
{
    if (mw_op_ != MwOp::read)
        return all_ones(bits);
    uint16_t v;
    if (bits <= 8) {
        v = byte_at(mw_address_);
    } else {
        v = static_cast<uint16_t>(byte_at(2 * mw_address_) << 8 | byte_at(2 * mw_address_ + 1));
        // A frame of 9 to 15 bits takes the top bits of the word: bytes 0xab and 0xcd give 0xabc
        // in 12 bits.
        v = static_cast<uint16_t>(v >> (16 - bits));
    }
    mw_address_++;
    return static_cast<uint16_t>(v & all_ones(bits));
}

void SpiFlash::write_data(uint16_t data, unsigned bits)
{
    if (mw_op_ != MwOp::write || contents.empty())
        return;
    if (bits <= 8) {
        contents[mw_address_ % contents.size()] = static_cast<uint8_t>(data);
    } else {
        // Aligned to the top to match read_data: 0xabc in 12 bits is stored as 0xab, 0xc0. Unlike
        // SPI programming, this replaces the old bytes.
        const uint16_t v = static_cast<uint16_t>(data << (16 - bits));
        contents[(2 * mw_address_) % contents.size()] = static_cast<uint8_t>(v >> 8);
        contents[(2 * mw_address_ + 1) % contents.size()] = static_cast<uint8_t>(v);
    }
    mw_address_++;
}

}  // namespace sim
