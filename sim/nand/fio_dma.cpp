#include "nand/fio_dma.h"

#include <cstdio>
#include <cstring>

#include "board.h"
#include "flash_io.h"

namespace sim {

namespace {

std::string hex(uint32_t v)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// Descriptor words, as the engine reads them.
constexpr uint32_t kDescSrc = 0x00;
constexpr uint32_t kDescDst = 0x04;
constexpr uint32_t kDescNext = 0x08;
constexpr uint32_t kDescReport = 0x0c;
constexpr uint32_t kDescCount = 0x10;
constexpr uint32_t kDescAttr = 0x14;
constexpr uint32_t kDescWords = 0x18;

uint32_t word_at(const uint8_t* p, uint32_t offset)
{
    uint32_t v;
    std::memcpy(&v, p + offset, 4);
    return v;
}

}  // namespace

uint32_t FioDma::read(uint32_t offset, unsigned size)
{
    Board& board = io_.board();
    if (size != 4) {
        board.error("fio_dma: " + std::to_string(size * 8) + "-bit read at " + hex(0x60012000 + offset) + " not modelled");
        return 0;
    }
    io_.controller.settle(true);
    switch (offset) {
    case kCh0Ctrl:
        io_.controller.note_poll();
        return ctrl;
    case kCh0Src:
        return src;
    case kCh0Dst:
        return dst;
    case kCh0Status:
        return status;
    case kCh0Desc:
        return desc;
    case kDone:
        io_.controller.note_poll();
        return done;
    default:
        board.error("fio_dma: read of unknown register " + hex(0x60012000 + offset));
        return 0;
    }
}

void FioDma::write(uint32_t offset, uint32_t value, unsigned size)
{
    Board& board = io_.board();
    if (size != 4) {
        board.error("fio_dma: " + std::to_string(size * 8) + "-bit write at " + hex(0x60012000 + offset) + " not modelled");
        return;
    }
    io_.controller.settle(false);
    switch (offset) {
    case kCh0Ctrl:
        if ((value & kEnable) && armed_) {
            board.error("fio_dma: channel 0 started again while running");
            return;
        }
        ctrl = value;
        if (value & kEnable) {
            armed_ = true;
            io_.controller.try_start_transfer();
        }
        return;
    case kCh0Src:
        src = value;
        return;
    case kCh0Dst:
        dst = value;
        return;
    case kCh0Status:
        status = value;
        return;
    case kCh0Desc:
        desc = value;
        return;
    case kDone:
        done = value;
        return;
    default:
        board.error("fio_dma: write of " + hex(value) + " to unknown register " + hex(0x60012000 + offset));
        return;
    }
}

FioDma::Transfer FioDma::transfer()
{
    Transfer t;
    report_addr_ = 0;
    if (!(ctrl & kDescriptor)) {
        const uint32_t mode = ctrl & ~kCountMask;
        if (mode != kToPort && mode != kFromPort) {
            t.problem = "DMA_CH0_CTRL " + hex(ctrl) + " is no direct transfer to or from the controller";
            return t;
        }
        t.to_port = mode == kToPort;
        t.count = ctrl & kCountMask;
        t.memory = t.to_port ? src : dst;
        const uint32_t port = t.to_port ? dst : src;
        if (port != kDataPort) {
            t.problem = "direct transfer with the controller side at " + hex(port) + ", not the data port";
            return t;
        }
        t.ok = true;
        return t;
    }
    if (ctrl != (kEnable | kDescriptor)) {
        t.problem = "DMA_CH0_CTRL " + hex(ctrl) + " is no descriptor transfer";
        return t;
    }
    t.descriptor = true;
    const uint8_t* d = io_.board().dma_to_host(desc, kDescWords);
    if (!d) {
        t.problem = "descriptor at " + hex(desc) + " is not in memory";
        return t;
    }
    const uint32_t attr = word_at(d, kDescAttr);
    if (attr != kAttrToPort && attr != kAttrFromPort) {
        t.problem = "descriptor attributes " + hex(attr) + " not modelled";
        return t;
    }
    if (word_at(d, kDescNext) != 0) {
        t.problem = "descriptor chains are not modelled";
        return t;
    }
    t.to_port = attr == kAttrToPort;
    t.count = word_at(d, kDescCount);
    t.memory = word_at(d, t.to_port ? kDescSrc : kDescDst);
    t.report = word_at(d, kDescReport);
    const uint32_t port = word_at(d, t.to_port ? kDescDst : kDescSrc);
    if (port != kDataPort) {
        t.problem = "descriptor with the controller side at " + hex(port) + ", not the data port";
        return t;
    }
    report_addr_ = t.report;
    t.ok = true;
    return t;
}

void FioDma::finish()
{
    armed_ = false;
    ctrl &= ~kEnable;
    done |= 1;
    uint32_t report_addr = report_addr_;
    report_addr_ = 0;
    if (report_addr == 0 && (ctrl & kDescriptor)) {
        // Ended before the descriptor was taken (a stalled or refused
        // transfer): still report, so that a driver polling the report word
        // stops.
        if (const uint8_t* d = io_.board().dma_to_host(desc, kDescWords))
            report_addr = word_at(d, kDescReport);
    }
    if (report_addr != 0) {
        if (uint8_t* report = io_.board().dma_to_host(report_addr, 4)) {
            const uint32_t v = kReportDone;
            std::memcpy(report, &v, 4);
        }
    }
}

}  // namespace sim
