// The flash I/O DMA engine (0x60012000), channel 0: a direct transfer
// (source, destination and byte count in registers) or a descriptor transfer
// (a 48-byte descriptor in memory). It moves data between memory and the
// controller's data port 0x60000000; the controller starts the data flow once
// its own side is started too (see FioController).
#pragma once

#include <cstdint>
#include <string>

#include "sim/device.h"

namespace sim {

class FlashIo;

class FioDma : public Device {
public:
    static constexpr uint32_t kCh0Ctrl = 0x300;
    static constexpr uint32_t kCh0Src = 0x304;
    static constexpr uint32_t kCh0Dst = 0x308;
    static constexpr uint32_t kCh0Status = 0x30c;
    static constexpr uint32_t kCh0Desc = 0x380;
    static constexpr uint32_t kDone = 0x3f0;

    static constexpr uint32_t kEnable = 0x80000000u;     // CH0_CTRL: start / running
    static constexpr uint32_t kDescriptor = 0x40000000u;  // CH0_CTRL: descriptor transfer
    static constexpr uint32_t kToPort = 0x9e800000u;      // direct, memory to controller
    static constexpr uint32_t kFromPort = 0xae800000u;    // direct, controller to memory
    static constexpr uint32_t kCountMask = 0x007fffffu;
    static constexpr uint32_t kDataPort = 0x60000000u;
    static constexpr uint32_t kAttrToPort = 0x01710003u;
    static constexpr uint32_t kAttrFromPort = 0x01b10003u;
    static constexpr uint32_t kReportDone = 1u << 22;

    explicit FioDma(FlashIo& io) : io_(io) {}

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // The memory side of the transfer the channel is armed with.
    struct Transfer {
        bool ok = false;
        std::string problem;         // why not, when !ok
        bool descriptor = false;
        bool to_port = false;        // memory -> controller
        uint32_t count = 0;
        uint32_t memory = 0;         // bus address of the memory buffer
        uint32_t report = 0;         // descriptor: bus address of its report word
    };
    bool armed() const { return armed_; }
    Transfer transfer();
    // The channel has finished: done flag, running bit cleared, report word
    // written for a descriptor transfer.
    void finish();

    uint32_t ctrl = 0;
    uint32_t src = 0;
    uint32_t dst = 0;
    uint32_t status = 0;
    uint32_t desc = 0;
    uint32_t done = 0;

private:
    FlashIo& io_;
    bool armed_ = false;
    // The addresses the channel took when it was started.
    uint32_t armed_src_ = 0;
    uint32_t armed_dst_ = 0;
    uint32_t armed_desc_ = 0;
    uint32_t report_addr_ = 0;
};

}  // namespace sim
