// What a simulated board is made of. Small enough to be written by hand
// (and read from a file by the host programs) so that a scenario needs no code.
#pragma once

#include <cstdint>
#include <string>

#include "nand_config.h"

namespace sim {

struct BoardConfig {
    // The reset-and-clock controller's system configuration word (boot
    // straps and host-interface bits). 0: boot from NAND.
    uint32_t system_config = 0;
    NandConfig nand;
    // Bytes the console UART receives, queued at power-on and arriving one
    // character time apart once the firmware sets a baud rate.
    std::string uart_input;
};

}  // namespace sim
