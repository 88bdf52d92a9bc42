/*
 * Wires the board together by placing each device model on the bus, and gives devices host
 * pointers for their DMA addresses. DRAM is tried first, then the program data ranges; through
 * dma_to_host a miss becomes an error in the list the bus keeps. The time limit check reports into
 * that same list.
 */
#include "sim/board.h"

#include <cstdio>

namespace sim {

Board::Board(const BoardConfig& cfg) : config(cfg)
{
    // Each block answers over its whole 4 KB page. The blocks that
    // firmware polls hardest come first in the bus's search.
    bus.map(0x70002000, 0x1000, spi, "spi");
    bus.map(0x70170000, 0x1000, rct, "rct");
    bus.map(0x70005000, 0x1000, uart, "uart");
    bus.map(0x70009000, 0x1000, gpio.bank[0], "gpio0");
    bus.map(0x7000a000, 0x1000, gpio.bank[1], "gpio1");
    bus.map(0x7000e000, 0x1000, gpio.bank[2], "gpio2");
    bus.map(0x7001e000, 0x1000, gpio.bank[3], "gpio3");
    bus.map(0x7000d000, 0x1000, gpio.pad, "gpio_pad");
    bus.map(0x60003000, 0x1000, vic[0], "vic0");
    bus.map(0x60010000, 0x1000, vic[1], "vic1");
    bus.map(0x7000b000, 0x1000, timers, "timers");
    bus.map(0x7000c000, 0x1000, watchdog, "watchdog");
    // One word is claimed here instead of a page, so this constructor leaves 0x60013704 unmapped.
    bus.map(0x60013700, 4, pll_aux, "pll_aux");
    bus.map(0x6000a000, 0x1000, fio_glue.a, "fio_glue_a");
    bus.map(0x6000b000, 0x1000, fio_glue.b, "fio_glue_b");
    bus.map(0x60001000, 0x1000, flash_io.controller, "fio");
    bus.map(0x60012000, 0x1000, flash_io.dma, "fio_dma");
    bus.map(Sdmmc::kHostBase[0], 0x1000, sdmmc.host[0], "sd0");
    bus.map(Sdmmc::kHostBase[1], 0x1000, sdmmc.host[1], "sd1");

    // Chip selects follow the pins.
    for (GpioBank& b : gpio.bank)
        b.on_change = [this] { spi.pins_changed(); };

    uart.feed_input(config.uart_input);
}

namespace {
bool inside(uint32_t addr, size_t len, const Board::HostRange& r)
{
    // Subtracting avoids the wrap that addr + len could cause, and is valid because addr < r.end
    // is tested first. For [0x1000, 0x1100), addr 0x10f0 passes with len 0x10 and fails with 0x11.
    // An empty range matches nothing, even for len 0.
    return addr >= r.begin && addr < r.end && len <= r.end - addr;
}
}  // namespace

uint8_t* Board::host_memory(uint32_t bus_addr, size_t len, bool writable) const
{
    if (dram.contains_bus(bus_addr, len)) {
        // The observer hears of the access before the pointer is handed out; accesses to program
        // data below are not reported to it.
        if (dma_observer_)
            dma_observer_->dma_access(bus_addr, len, writable);
        return dram.at(bus_addr);
    }
    const ProgramData& p = program_data_;
    if (inside(bus_addr, len, p.data) || inside(bus_addr, len, p.bss) ||
        (!writable && inside(bus_addr, len, p.constants)))
        return reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(bus_addr));
    return nullptr;
}

uint8_t* Board::dma_to_host(uint32_t bus_addr, size_t len, bool writable)
{
    if (uint8_t* p = host_memory(bus_addr, len, writable))
        return p;
    char buf[112];
    std::snprintf(buf, sizeof buf, "DMA bus error: 0x%08x (+%zu) is neither DRAM nor program data", bus_addr, len);
    error(buf);
    return nullptr;
}

std::string Board::time_limit_message() const
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "virtual time limit of %llu ms exceeded: the firmware is stuck in a poll",
                  static_cast<unsigned long long>(time_limit / kMillisecond));
    return buf;
}

bool Board::past_time_limit()
{
    if (clock.now() <= time_limit)
        return false;
    // Each call past the limit records another error, so callers should stop at the first true.
    error(time_limit_message());
    return true;
}

}  // namespace sim
