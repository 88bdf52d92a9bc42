// What a simulated board is made of. Small enough to be written by hand
// (and read from a file by the host programs) so that a scenario needs no code.
#pragma once

#include <cstdint>
#include <string>

#include "sim/nand_config.h"
#include "sim/sdmmc/sd_config.h"

namespace sim {

// System configuration words for the boot media the firmware supports:
// boot type 0 (NAND, boot-media mask 0x1) and boot type 4 (SD/MMC, strap
// bit 18, boot-media mask 0x40).
constexpr uint32_t kStrapsBootNand = 0;
constexpr uint32_t kStrapsBootSdmmc = 0x40000;

struct BoardConfig {
    // The reset-and-clock controller's system configuration word (boot
    // straps and host-interface bits). 0: boot from NAND.
    uint32_t system_config = kStrapsBootNand;
    NandConfig nand;
    // SD/MMC cards in the slots and host controller faults; default none.
    SdConfig sd;
    // Bytes the console UART receives, queued at power-on and arriving one
    // character time apart once the firmware sets a baud rate.
    std::string uart_input;
};

}  // namespace sim
