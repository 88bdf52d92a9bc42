// A loop-back plug on a chip select: the data-in line is wired to the
// data-out line, so every frame comes back as it was sent (all ones when
// the controller drives no data). It keeps what it saw, for tests.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/spi/spi_device.h"

namespace sim {

class SpiLoopback : public SpiDevice {
public:
    struct Frame {
        std::optional<uint16_t> mosi;  // nothing: not driven
        unsigned bits;
        bool control;  // a Microwire control word
    };

    void select() override { selections++; }
    uint16_t exchange(std::optional<uint16_t> mosi, unsigned bits) override
    {
        frames.push_back(Frame{mosi, bits, false});
        return mosi ? *mosi : all_ones(bits);
    }
    void control_word(uint16_t word, unsigned bits) override { frames.push_back(Frame{word, bits, true}); }
    void write_data(uint16_t data, unsigned bits) override { frames.push_back(Frame{data, bits, false}); }
    uint16_t read_data(unsigned bits) override
    {
        frames.push_back(Frame{std::nullopt, bits, false});
        return all_ones(bits);
    }

    // The frames the controller drove, in order (undriven ones left out).
    std::vector<uint16_t> driven() const
    {
        std::vector<uint16_t> out;
        for (const Frame& f : frames)
            if (f.mosi)
                out.push_back(*f.mosi);
        return out;
    }

    std::vector<Frame> frames;
    unsigned selections = 0;
};

}  // namespace sim
