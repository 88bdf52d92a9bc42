/*
 * Models the register side of DMA channel 0 and works out which memory a transfer touches; no page
 * data is moved here. Writing the control register with the start bit arms the channel, latches
 * its addresses and tells the controller. transfer() then decodes the latched state into a
 * direction, count and memory address, or a reason for refusal. finish() disarms the channel,
 * raises the done flag and writes the report word, using the address that a successful transfer()
 * left behind.
 */
#include "sim/nand/fio_dma.h"

#include <cstring>

#include "sim/board.h"
#include "sim/flash_io.h"

namespace sim {

namespace {

// Descriptor words, as the engine reads them.
constexpr uint32_t kDescSrc = 0x00;
constexpr uint32_t kDescDst = 0x04;
constexpr uint32_t kDescNext = 0x08;
constexpr uint32_t kDescReport = 0x0c;
constexpr uint32_t kDescCount = 0x10;
constexpr uint32_t kDescAttr = 0x14;
constexpr uint32_t kDescWords = 0x18;
constexpr uint32_t kDescAlign = 32;

// Copies with memcpy because the descriptor is a plain byte pointer, so no alignment or aliasing
// assumption is needed.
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
        board.error("fio_dma: " + std::to_string(size * 8) + "-bit read at " + hex_word(0x60012000 + offset) + " not modelled");
        return 0;
    }
    // Settling comes before the register is picked, so a read during an operation returns the
    // values left by its completion.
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
        board.error("fio_dma: read of unknown register " + hex_word(0x60012000 + offset));
        return 0;
    }
}

void FioDma::write(uint32_t offset, uint32_t value, unsigned size)
{
    Board& board = io_.board();
    if (size != 4) {
        board.error("fio_dma: " + std::to_string(size * 8) + "-bit write at " + hex_word(0x60012000 + offset) + " not modelled");
        return;
    }
    // Unlike a read, a write doesn't move the clock: it only lets an operation that is already due
    // complete before the register changes.
    io_.controller.settle(false);
    switch (offset) {
    case kCh0Ctrl:
        // A refused restart returns before ctrl is touched, so the running transfer keeps its mode
        // and count.
        if ((value & kEnable) && armed_) {
            board.error("fio_dma: channel 0 started again while running");
            return;
        }
        ctrl = value;
        if (value & kEnable) {
            // The channel takes its addresses when it starts; later writes
            // do not reach the transfer.
            armed_ = true;
            armed_src_ = src;
            armed_dst_ = dst;
            armed_desc_ = desc;
            // Called last, so that armed() and the latched addresses are already valid if the
            // controller asks for them.
            io_.controller.try_start_transfer();
        }
        return;
    case kCh0Src:
    case kCh0Dst:
    case kCh0Desc:
        // The error doesn't block the write: the register takes the value, but the running
        // transfer keeps its latched copy.
        if (armed_)
            board.error("fio_dma: " + hex_word(value) + " written to " + hex_word(0x60012000 + offset) +
                        " while channel 0 runs");
        if (offset == kCh0Src)
            src = value;
        else if (offset == kCh0Dst)
            dst = value;
        else
            desc = value;
        return;
    case kCh0Status:
        status = value;
        return;
    case kDone:
        done = value;
        return;
    default:
        board.error("fio_dma: write of " + hex_word(value) + " to unknown register " + hex_word(0x60012000 + offset));
        return;
    }
}

FioDma::Transfer FioDma::transfer()
{
    Transfer t;
    // Cleared first, so that after any early return finish() sees zero and knows that no
    // descriptor was accepted.
    report_addr_ = 0;
    if (!(ctrl & kDescriptor)) {
        // The low 23 bits are the byte count and the rest must match a mode exactly. For example,
        // 0x9e800200 splits into kToPort and a count of 0x200, or 512 bytes.
        const uint32_t mode = ctrl & ~kCountMask;
        if (mode != kToPort && mode != kFromPort) {
            t.problem = "DMA_CH0_CTRL " + hex_word(ctrl) + " is no direct transfer to or from the controller";
            return t;
        }
        t.to_port = mode == kToPort;
        t.count = ctrl & kCountMask;
        t.memory = t.to_port ? armed_src_ : armed_dst_;
        const uint32_t port = t.to_port ? armed_dst_ : armed_src_;
        if (port != kDataPort) {
            t.problem = "direct transfer with the controller side at " + hex_word(port) + ", not the data port";
            return t;
        }
        t.ok = true;
        return t;
    }
    // Count bits must be zero here, since the length comes from the descriptor; only 0xc0000000
    // passes.
    if (ctrl != (kEnable | kDescriptor)) {
        t.problem = "DMA_CH0_CTRL " + hex_word(ctrl) + " is no descriptor transfer";
        return t;
    }
    t.descriptor = true;
    if (armed_desc_ % kDescAlign != 0) {
        t.problem = "descriptor at " + hex_word(armed_desc_) + " is not 32-byte aligned";
        return t;
    }
    const uint8_t* d = io_.board().host_memory(armed_desc_, kDescWords);
    if (!d) {
        t.problem = "descriptor at " + hex_word(armed_desc_) + " is not in memory";
        return t;
    }
    const uint32_t attr = word_at(d, kDescAttr);
    if (attr != kAttrToPort && attr != kAttrFromPort) {
        t.problem = "descriptor attributes " + hex_word(attr) + " not modelled";
        return t;
    }
    if (word_at(d, kDescNext) != 0) {
        t.problem = "descriptor chains are not modelled";
        return t;
    }
    t.to_port = attr == kAttrToPort;
    t.count = word_at(d, kDescCount);
    // Source and destination swap roles with the direction: the memory side is the source when
    // sending to the port, otherwise the destination.
    t.memory = word_at(d, t.to_port ? kDescSrc : kDescDst);
    t.report = word_at(d, kDescReport);
    const uint32_t port = word_at(d, t.to_port ? kDescDst : kDescSrc);
    if (port != kDataPort) {
        t.problem = "descriptor with the controller side at " + hex_word(port) + ", not the data port";
        return t;
    }
    // The engine writes the report word when it finishes: it must be memory.
    if (!io_.board().host_memory(t.report, 4, true)) {
        t.problem = "descriptor report word at " + hex_word(t.report) + " is not in memory";
        return t;
    }
    // Stored only once every check has passed, for finish() to use.
    report_addr_ = t.report;
    t.ok = true;
    return t;
}

void FioDma::finish()
{
    armed_ = false;
    // Only the start bit goes; the descriptor bit stays set and is tested below.
    ctrl &= ~kEnable;
    done |= 1;
    uint32_t report_addr = report_addr_;
    // Consumed here, so a later finish() can't write to an old report address.
    report_addr_ = 0;
    if (report_addr == 0 && (ctrl & kDescriptor)) {
        // Ended before the descriptor was taken (a stalled or refused
        // transfer): still report, so that a driver polling the report word
        // stops. (A descriptor or report word that is not memory was
        // recorded when the transfer was refused.)
        if (const uint8_t* d = io_.board().host_memory(armed_desc_, kDescWords))
            report_addr = word_at(d, kDescReport);
    }
    if (report_addr != 0) {
        if (uint8_t* report = io_.board().host_memory(report_addr, 4, true)) {
            const uint32_t v = kReportDone;
            std::memcpy(report, &v, 4);
        }
    }
}

}  // namespace sim
