// Streams the console while a program runs, like a serial terminal on the
// board's UART: every byte the UART model sends is handed to a sink as soon
// as it is written. The stream stands in front of the UART on the bus and
// forwards every access unchanged, so the run behaves exactly as without it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sim/device.h"

namespace sim {
class Board;
}

namespace host {

class ConsoleStream : public sim::Device {
public:
    using Sink = std::function<void(const std::string& bytes)>;

    // Takes the UART's place on board's bus until destroyed.
    ConsoleStream(sim::Board& board, Sink sink);
    ~ConsoleStream() override;
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

private:
    sim::Board& board_;
    Sink sink_;
    size_t sent_ = 0;
};

}  // namespace host
