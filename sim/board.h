// The simulated board: one virtual clock, the bus with every modelled block,
// the DRAM and the processor state. Only one board exists per process at a
// time (its DRAM takes a fixed host mapping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "board_config.h"
#include "bus.h"
#include "clock.h"
#include "cpu.h"
#include "dram.h"
#include "fio_glue.h"
#include "flash_io.h"
#include "gpio.h"
#include "rct.h"
#include "spi/ssi_controller.h"
#include "timers.h"
#include "uart.h"
#include "vic.h"
#include "watchdog.h"

namespace sim {

class Board {
public:
    explicit Board(const BoardConfig& config = BoardConfig{});
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const BoardConfig config;
    VirtualClock clock;
    Bus bus{clock};
    Dram dram;
    Cpu cpu;

    Rct rct{clock, config, bus};
    Uart uart{clock, rct, bus};
    Gpio gpio{bus};
    // The SPI master; tests and runners attach the devices on its chip selects.
    SsiController spi{clock, rct, gpio, bus};
    Vic vic[2]{Vic{bus}, Vic{bus}};
    Timers timers{clock, rct, bus};
    Watchdog watchdog{clock, bus};
    StorageDevice pll_aux;  // 0x60013700, written once by the PLL start-up
    FioGlue fio_glue{bus};
    FlashIo flash_io{*this};

    // Host pointer behind a DMA bus address: DRAM, or one of the native
    // program's own globals (linked below 4 GB); nullptr for anything else.
    // A device that writes memory (writable) reaches only DRAM and the
    // program's data, never its code or constants.
    uint8_t* host_memory(uint32_t bus_addr, size_t len, bool writable = false) const;
    // The same, recording anything else as a bus error.
    uint8_t* dma_to_host(uint32_t bus_addr, size_t len, bool writable = false);

    // A run that spends more virtual time than this is stuck (a poll on a
    // device that never answers): the host seam records it and ends the run
    // instead of hanging. Long enough for programming the largest chip.
    Picoseconds time_limit = 3600ull * 1000 * kMillisecond;
    // True once the clock has passed time_limit; records the error then.
    // The runners check it on every device access.
    bool past_time_limit();

    // Everything that went wrong on the board (unmapped accesses, bus
    // errors, protocol violations), in order.
    const std::vector<std::string>& errors() const { return bus.errors(); }
    void error(std::string what) { bus.error(std::move(what)); }
};

}  // namespace sim
