// The simulated board: one virtual clock, the bus with every modelled block,
// the DRAM and the processor state. Only one board exists per process at a
// time (its DRAM takes a fixed host mapping).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board_config.h"
#include "sim/bus.h"
#include "sim/clock.h"
#include "sim/cpu.h"
#include "sim/dma_observer.h"
#include "sim/dram.h"
#include "sim/fio_glue.h"
#include "sim/flash_io.h"
#include "sim/gpio.h"
#include "sim/rct.h"
#include "sim/sdmmc/sdmmc.h"
#include "sim/spi/ssi_controller.h"
#include "sim/timers.h"
#include "sim/uart.h"
#include "sim/vic.h"
#include "sim/watchdog.h"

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
    Sdmmc sdmmc{*this};  // SD host controllers at 0x60002000 and 0x6000c000, the cards

    // Host pointer behind a DMA bus address: DRAM, or the program data the
    // board was given (set_program_data); nullptr for anything else. A fresh
    // board reaches DRAM only, which is all an emulated program has; in a
    // native run the firmware's globals are host globals and its seam hands
    // their range over. writable says whether the device writes the bytes.
    uint8_t* host_memory(uint32_t bus_addr, size_t len, bool writable = false) const;
    // The same, recording anything else as a bus error.
    uint8_t* dma_to_host(uint32_t bus_addr, size_t len, bool writable = false);
    // Told of every DRAM range a device is handed by the two above (nullptr
    // for none; the board does not own it).
    void set_dma_observer(DmaObserver* observer) { dma_observer_ = observer; }

    // Host memory that DMA may reach besides DRAM: the native firmware's
    // own data, below 4 GB. Devices read and write its initialised and
    // zeroed globals and only read its constants. Empty ranges for none.
    struct HostRange {
        uintptr_t begin = 0, end = 0;
    };
    struct ProgramData {
        HostRange data, bss, constants;
    };
    void set_program_data(const ProgramData& ranges) { program_data_ = ranges; }

    // A run that spends more virtual time than this is stuck (a poll on a
    // device that never answers): the host seam records it and ends the run
    // instead of hanging. Long enough for programming the largest chip.
    Picoseconds time_limit = 3600ull * 1000 * kMillisecond;
    // True once the clock has passed time_limit; records the error then.
    // The runners check it on every device access.
    bool past_time_limit();
    std::string time_limit_message() const;
    // True once so many errors were recorded that the run should stop.
    bool too_many_errors() const { return bus.error_limit_reached(); }

    // Everything that went wrong on the board (unmapped accesses, bus
    // errors, protocol violations), in order.
    const std::vector<std::string>& errors() const { return bus.errors(); }
    void error(std::string what) { bus.error(std::move(what)); }

private:
    ProgramData program_data_;
    DmaObserver* dma_observer_ = nullptr;
};

}  // namespace sim
