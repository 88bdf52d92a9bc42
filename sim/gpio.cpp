/*
 * Keeps the GPIO and pad control registers as plain words and answers pin questions from them. Bus
 * writes change the bank words and then call on_change where a pin may be affected; level(),
 * is_output() and hardware_function() read those same words directly. Accesses with no modelled
 * register behind them are reported to the bus, and such reads return 0.
 */
#include "sim/gpio.h"

namespace sim {

uint32_t GpioBank::read(uint32_t offset, unsigned size)
{
    if (size == 4) {
        switch (offset) {
        case kData:
            return data;
        case kDir:
            return dir;
        case kAfsel:
            return afsel;
        case kMask:
            return mask;
        case kEnable:
            return enable;
        default:
            break;
        }
    }
    bus_->unmodelled("gpio", "read", offset, size);
    return 0;
}

void GpioBank::pins_changed()
{
    if (on_change)
        on_change();
}

void GpioBank::write(uint32_t offset, uint32_t value, unsigned size)
{
    if (size == 4) {
        switch (offset) {
        // With data 0x0f, mask 0x03 and a written value of 0xfc, the result is 0x0c.
        case kData:
            // Only pins under software control take the written level.
            data = (data & ~mask) | (value & mask);
            pins_changed();
            return;
        case kDir:
            dir = value;
            pins_changed();
            return;
        case kAfsel:
            afsel = value;
            pins_changed();
            return;
        case kMask:
            mask = value;
            pins_changed();
            return;
        // No pins_changed() here, as none of the pin queries depends on this word.
        case kEnable:
            enable = value;
            return;
        default:
            break;
        }
    }
    bus_->unmodelled("gpio", "write", offset, size);
}

// Offset 0x94 gives index 5, the first direction word.
int GpioPad::index_of(uint32_t offset)
{
    if (offset >= 0x80 && offset <= 0xa4 && offset % 4 == 0)
        return static_cast<int>((offset - 0x80) / 4);  // groups 0-4: ena 0-4, dir 5-9
    if (offset == 0x54)
        return 10;
    if (offset == 0x58)
        return 11;
    return -1;
}

// Unlike read(), an unknown offset gives 0 without an error being reported.
uint32_t GpioPad::word(uint32_t offset) const
{
    const int i = index_of(offset);
    return i < 0 ? 0 : words_[i];
}

uint32_t GpioPad::read(uint32_t offset, unsigned size)
{
    const int i = index_of(offset);
    if (size == 4 && i >= 0)
        return words_[i];
    bus_->unmodelled("gpio_pad", "read", offset, size);
    return 0;
}

void GpioPad::write(uint32_t offset, uint32_t value, unsigned size)
{
    const int i = index_of(offset);
    if (size == 4 && i >= 0) {
        words_[i] = value;
        return;
    }
    bus_->unmodelled("gpio_pad", "write", offset, size);
}

bool Gpio::level(unsigned pin) const
{
    // The range test must come first, as it keeps the bank index within 0 to 3. Pin 39 is bit 7 of
    // bank 1.
    return pin < 128 && ((bank[pin / 32].data >> (pin % 32)) & 1u) != 0;
}

bool Gpio::is_output(unsigned pin) const
{
    return pin < 128 && ((bank[pin / 32].dir >> (pin % 32)) & 1u) != 0;
}

bool Gpio::hardware_function(unsigned pin) const
{
    return pin < 128 && ((bank[pin / 32].afsel >> (pin % 32)) & 1u) != 0;
}

}  // namespace sim
