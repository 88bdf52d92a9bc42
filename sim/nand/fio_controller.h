// The flash I/O controller's NAND side (registers at 0x60001000): commands
// to the chips, page and spare transfers through the DMA engine, hardware
// ECC, the done and status bits.
//
// A transfer starts when both sides are started: DMA channel 0 (CH0_CTRL
// written with bit 31) and the controller (FIO_DMA_CTRL written with bit 31).
// The operation is decoded from FIO_CTRL, the operation bits of NAND_CTRL,
// FIO_DMA_CTRL and the channel's mode exactly as the driver writes them; a
// combination that is not one of the known operations is a board error.
//
// An operation runs for its datasheet time. Its data moves at once, but its
// done and status bits appear only when the virtual clock reaches its end; a
// read of any register of the controller or the DMA engine while it is in
// flight is the driver polling, and moves the clock to that end, so polling
// costs no host time and the run's virtual duration stays the hardware's.
//
// Nothing here ever leaves a driver polling forever: a hung chip, a transfer
// whose other side is never started, a command the model does not know, or
// a done bit polled with nothing in flight all end, after a bound of virtual
// time, with a board error and the done bits set with an error status.
#pragma once

#include <cstdint>
#include <string>

#include "sim/clock.h"
#include "sim/device.h"

namespace sim {

class FlashIo;

class FioController : public Device {
public:
    static constexpr uint32_t kFioCtrl = 0x000;
    static constexpr uint32_t kFioDmaCtrl = 0x080;
    static constexpr uint32_t kFioDmaAddr = 0x084;
    static constexpr uint32_t kFioDmaStatus = 0x08c;
    static constexpr uint32_t kNandCtrl = 0x120;
    static constexpr uint32_t kNandCmd = 0x124;
    static constexpr uint32_t kNandTim0 = 0x128;  // to kNandTim0 + 0x14
    static constexpr uint32_t kNandStatus = 0x140;
    static constexpr uint32_t kNandId = 0x144;
    static constexpr uint32_t kNandDone = 0x150;

    // FIO_DMA_STATUS bits.
    static constexpr uint32_t kStatusDone = 1u << 24;
    static constexpr uint32_t kStatusError = 1u << 25;
    static constexpr uint32_t kStatusEcc = 1u << 26;

    // Command codes (low bits of NAND_CMD, the byte address above them).
    static constexpr uint32_t kCmdReset = 0x2;
    static constexpr uint32_t kCmdErase = 0x9;
    static constexpr uint32_t kCmdReadId = 0xa;
    static constexpr uint32_t kCmdReadStatus = 0xc;

    explicit FioController(FlashIo& io) : io_(io) {}

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;

    // The DMA engine's channel has been started.
    void try_start_transfer();
    // Completes the operation in flight when it is due; with poll, the
    // caller is waiting for it and the clock moves on to its end.
    void settle(bool poll);
    // A done or status register was read (poll safety, see above).
    void note_poll();
    bool busy() const { return pending_.active; }

    uint32_t fio_ctrl = 0;
    uint32_t fio_dma_ctrl = 0;
    uint32_t fio_dma_addr = 0;
    uint32_t fio_dma_status = 0;
    uint32_t nand_ctrl = 0;
    uint32_t nand_cmd = 0;
    uint32_t nand_tim[6] = {};
    uint32_t nand_status = 0;
    uint32_t nand_id = 0;
    uint32_t nand_done = 0;

private:
    struct Pending {
        bool active = false;
        Picoseconds done_at = 0;
        bool transfer = false;        // the DMA channel finishes with it
        uint32_t dma_status = 0;      // FIO_DMA_STATUS bits it sets
        bool sets_id = false;
        uint32_t id = 0;
        bool sets_status = false;
        uint32_t status = 0;
        std::string error;            // board error recorded at the end
    };

    void command(uint32_t value);
    void start_transfer();
    // Programs one page of chip chip_index (main and/or spare, see
    // NandChip::program) as the chip would: false for a program that fails.
    bool program_page(unsigned chip_index, uint32_t page, const uint8_t* main, const uint8_t* spare,
                      const uint8_t* main_codes = nullptr);
    // Ends at once with a board error and an error status (transfer: also
    // the DMA side).
    void fail_now(const std::string& what, bool transfer);
    void schedule(Pending p, Picoseconds duration);
    void complete();
    void stall_check();

    FlashIo& io_;
    Pending pending_;
    bool started_ = false;      // FIO_DMA_CTRL started, transfer not yet running
    int selected_chip_ = 0;     // chip of the last addressed command or transfer
    uint32_t idle_polls_ = 0;
};

}  // namespace sim
