/*
 * Finds newly sent bytes by comparing the length of the UART's accumulated output with the length
 * already handed on.
 */
#include "host/console_stream.h"

#include "sim/board.h"

namespace host {

namespace {
// Where the board maps its console UART (one 4 KB page).
constexpr uint32_t kUartBase = 0x70005000u;
constexpr uint32_t kUartSize = 0x1000u;
}  // namespace

ConsoleStream::ConsoleStream(sim::Board& board, Sink sink) : board_(board), sink_(std::move(sink))
{
    // Output from before the stream was attached is skipped.
    sent_ = board_.uart.output().size();
    board_.bus.unmap(kUartBase);
    board_.bus.map(kUartBase, kUartSize, *this, "uart");
}

ConsoleStream::~ConsoleStream()
{
    // The board must outlive the stream, which still uses it here.
    board_.bus.unmap(kUartBase);
    board_.bus.map(kUartBase, kUartSize, board_.uart, "uart");
}

uint32_t ConsoleStream::read(uint32_t offset, unsigned size) { return board_.uart.read(offset, size); }

void ConsoleStream::write(uint32_t offset, uint32_t value, unsigned size)
{
    board_.uart.write(offset, value, size);
    const std::string& out = board_.uart.output();
    // With sent_ at 5 and 7 bytes now held, the sink gets the last two.
    if (out.size() > sent_) {
        sink_(out.substr(sent_));
        sent_ = out.size();
    }
}

}  // namespace host
