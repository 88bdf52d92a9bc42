/*
 * Models the controller's registers and carries out NAND commands and page transfers on the chips.
 * An operation changes the chip and the host buffer at once, while its visible outcome waits in
 * pending_ until the virtual clock reaches done_at. Register reads move the clock to that point,
 * so a polling loop ends quickly. A transfer begins only when the controller has been started and
 * the DMA channel is armed. Misuse is recorded as a board error, and where an operation cannot go
 * on, done and error bits are set so that polling software still gets an end.
 */
#include "sim/nand/fio_controller.h"

#include <array>
#include <cstring>

#include "sim/board.h"
#include "sim/flash_io.h"
#include "sim/nand/hamming_ecc.h"
#include "sim/nand/nand_timing.h"
#include "sim/nand/spare_layout.h"

namespace sim {

namespace {

constexpr uint32_t kBase = 0x60001000;
constexpr uint32_t kStart = 0x80000000u;      // FIO_DMA_CTRL: start / running
constexpr uint32_t kSdTarget = 0x30000000u;   // FIO_DMA_CTRL: the SD/MMC side's routing
constexpr uint32_t kCountMask = 0x007fffffu;  // FIO_DMA_CTRL: byte count
constexpr uint32_t kNandOpBits = 0x0c0a0400u; // NAND_CTRL bits an operation ORs in
constexpr uint32_t kCtrlPage2k = 1u << 25;
constexpr uint32_t kCtrlRow3 = 1u << 24;
constexpr uint32_t kCmdCodeMask = 0xfu;
// Polls in a row without a register write before the model decides the software is waiting for
// nothing.
constexpr uint32_t kIdlePollLimit = 1000000;

// Chip status byte: pass/fail in bit 0, ready in bit 6, not protected in bit 7.
constexpr uint32_t kChipFail = 0x01;
constexpr uint32_t kChipReady = 0x40;
constexpr uint32_t kChipWritable = 0x80;

enum class Op { page_program, page_read, spare_program, spare_read };

// The transfers the controller knows, as the register values select them.
struct OpRow {
    const char* name;
    Op op;
    bool ecc;
    // Compared as a whole word, so an extra bit set in FIO_CTRL means no row matches.
    uint32_t fio_ctrl;
    uint32_t nand_op;   // NAND_CTRL & kNandOpBits
    uint32_t dma_ctrl;  // FIO_DMA_CTRL without the count
    // This and to_port must agree with what the DMA channel was set up for, so the two sides
    // cannot disagree on direction.
    bool descriptor;
    bool to_port;
};

// No two rows share the same set of values, so at most one can match and their order does not
// matter.
constexpr OpRow kOps[] = {
    {"page program with ECC", Op::page_program, true, 0x11, 0x04020000, 0xc6800000, false, true},
    {"page program", Op::page_program, false, 0x01, 0x00000000, 0xc6800000, false, true},
    {"page read with ECC", Op::page_read, true, 0x15, 0x04080400, 0x86800000, false, false},
    {"page read", Op::page_read, false, 0x01, 0x00000400, 0x86800000, false, false},
    {"spare program", Op::spare_program, false, 0x10, 0x0c000000, 0xc1800000, true, true},
    {"spare read", Op::spare_read, false, 0x11, 0x0c000000, 0x81800000, true, false},
};

// NAND_CTRL tells the controller the page size, the chip size (which chip
// an address selects) and the row address cycles; a value that does not
// describe the fitted part would address it wrongly.
std::string geometry_mismatch(uint32_t nand_ctrl, const ChipModelSpec& part)
{
    // Returns an empty string when everything fits. Size code 4 means 128 MB and is compared with
    // one die, not the package.
    const uint32_t main_size = (nand_ctrl & kCtrlPage2k) ? 2048 : 512;
    const uint64_t chip_bytes = uint64_t(1) << (((nand_ctrl >> 4) & 7) + 23);
    const bool row3 = (nand_ctrl & kCtrlRow3) != 0;
    // Two row cycles carry 16 bits of page number. A 128 MB die of 2048-byte pages has exactly
    // 65536 pages and needs two; a 256 MB die has 131072 and needs three.
    const bool part_row3 = uint64_t(part.pages_per_block) * part.blocks_per_chip > 65536;
    if (main_size != part.main_size)
        return "NAND_CTRL " + hex_word(nand_ctrl) + " gives " + std::to_string(main_size) + "-byte pages, the chip has " +
               std::to_string(part.main_size);
    if (chip_bytes != part.chip_bytes())
        return "NAND_CTRL " + hex_word(nand_ctrl) + " gives a chip of " + std::to_string(chip_bytes >> 20) +
               " MB, the chip has " + std::to_string(part.chip_bytes() >> 20) + " MB";
    if (row3 != part_row3)
        return "NAND_CTRL " + hex_word(nand_ctrl) + " gives " + (row3 ? "3" : "2") + " row address cycles, the chip needs " +
               (part_row3 ? "3" : "2");
    return {};
}

Picoseconds us(uint32_t n) { return Picoseconds(n) * kMicrosecond; }

}  // namespace

uint32_t FioController::read(uint32_t offset, unsigned size)
{
    Board& board = io_.board();
    if (size != 4 || (offset & 3)) {
        board.error("fio: " + std::to_string(size * 8) + "-bit read at " + hex_word(kBase + offset) + " not modelled");
        return 0;
    }
    // Runs before the register is picked, so the value returned already shows the finished
    // operation. This holds for every aligned word read, not just the status registers.
    settle(true);
    switch (offset) {
    case kFioCtrl:
        return fio_ctrl;
    case kFioDmaCtrl:
        // Counted before the value is returned: if the poll leads to fail_now(), this same read
        // already shows the start bit cleared.
        note_poll();
        return fio_dma_ctrl;
    case kFioDmaAddr:
        return fio_dma_addr;
    case kFioDmaStatus:
        note_poll();
        return fio_dma_status;
    case kNandCtrl:
        return nand_ctrl;
    case kNandCmd:
        return nand_cmd;
    case kNandStatus:
        return nand_status;
    case kNandId:
        return nand_id;
    case kNandDone:
        note_poll();
        return nand_done;
    default:
        // The timing words are just kept for reading back; the durations used below come from the
        // part's own figures.
        if (offset >= kNandTim0 && offset < kNandTim0 + 6 * 4)
            return nand_tim[(offset - kNandTim0) / 4];
        board.error("fio: read of unknown register " + hex_word(kBase + offset));
        return 0;
    }
}

void FioController::write(uint32_t offset, uint32_t value, unsigned size)
{
    Board& board = io_.board();
    if (size != 4 || (offset & 3)) {
        board.error("fio: " + std::to_string(size * 8) + "-bit write at " + hex_word(kBase + offset) + " not modelled");
        return;
    }
    // A write does not move the clock. It finishes an operation that is already due, but one still
    // running stays in flight and the checks below can catch it.
    settle(false);
    // A write shows the software is doing something, so the count of idle polls starts again.
    idle_polls_ = 0;
    switch (offset) {
    case kFioCtrl:
        fio_ctrl = value;
        return;
    case kFioDmaCtrl:
        if (!(value & kStart)) {
            // Idle value: a controller side started but not yet running
            // stops waiting for the DMA channel.
            fio_dma_ctrl = value;
            // A running transfer is not cancelled by this write; it still ends at its scheduled
            // time.
            if (!pending_.active)
                started_ = false;
            return;
        }
        if (pending_.active || started_) {
            board.error("fio: FIO_DMA_CTRL " + hex_word(value) + " starts a transfer while one is running");
            return;
        }
        if (value & kSdTarget) {
            board.error("fio: FIO_DMA_CTRL " + hex_word(value) + " starts a transfer for the SD/MMC side, not modelled");
            // Stored without the start bit, so software polling for it to clear does not wait for
            // a transfer that will not run.
            fio_dma_ctrl = value & ~kStart;
            return;
        }
        fio_dma_ctrl = value;
        started_ = true;
        try_start_transfer();
        return;
    case kFioDmaAddr:
        fio_dma_addr = value;
        return;
    case kFioDmaStatus:
        // Completion only ORs bits in, so software has to write this register, and NAND_DONE
        // likewise, to clear the flags of an earlier operation.
        fio_dma_status = value;
        return;
    case kNandCtrl:
        nand_ctrl = value;
        return;
    case kNandCmd:
        nand_cmd = value;
        command(value);
        return;
    case kNandStatus:
        nand_status = value;
        return;
    case kNandDone:
        nand_done = value;
        return;
    default:
        if (offset >= kNandTim0 && offset < kNandTim0 + 6 * 4) {
            nand_tim[(offset - kNandTim0) / 4] = value;
            return;
        }
        board.error("fio: write of " + hex_word(value) + " to " +
                    (offset == kNandId ? "the read-only NAND_ID" : "unknown register " + hex_word(kBase + offset)));
        return;
    }
}

void FioController::settle(bool poll)
{
    if (!pending_.active)
        return;
    VirtualClock& clock = io_.board().clock;
    // Skips the waiting time in one step: the first poll of a 2000 us erase finds it done.
    if (poll)
        clock.advance_to(pending_.done_at);
    if (clock.now() >= pending_.done_at)
        complete();
}

void FioController::note_poll()
{
    if (pending_.active)
        return;
    // With nothing in flight, both sides set or both clear is consistent; just one set means a
    // transfer that cannot begin.
    if (started_ != io_.dma.armed()) {
        // One side of a transfer waits for the other, which never comes.
        io_.board().clock.advance(kNandHangTimeout);
        // The time-out has been spent on the clock first, as it would be by software waiting on
        // real hardware.
        fail_now(started_ ? "transfer never began: the controller was started but DMA channel 0 was not"
                          : "transfer never began: DMA channel 0 was started but the controller was not",
                 true);
        return;
    }
    // A poll that has just completed an operation counts too. The count restarts after the
    // failure, so an endless loop records one error per million polls.
    if (++idle_polls_ >= kIdlePollLimit) {
        idle_polls_ = 0;
        fail_now("done and status registers polled " + std::to_string(kIdlePollLimit) +
                     " times with no operation in flight",
                 true);
    }
}

// Ends an operation immediately, without going through pending_. Both done and error are set, so
// loops on either register finish.
void FioController::fail_now(const std::string& what, bool transfer)
{
    io_.board().error("fio: " + what);
    nand_done |= 1;
    fio_dma_status |= kStatusDone | kStatusError;
    // A failed command also drops a transfer that is half set up; otherwise the side left waiting
    // would lead to a second failure at the next poll.
    if (transfer || started_ || io_.dma.armed()) {
        started_ = false;
        fio_dma_ctrl &= ~kStart;
        io_.dma.finish();
    }
}

// Overwrites pending_, so callers must make sure nothing is in flight. command() and
// try_start_transfer() both check this first.
void FioController::schedule(Pending p, Picoseconds duration)
{
    p.active = true;
    p.done_at = io_.board().clock.now() + duration;
    pending_ = p;
}

void FioController::complete()
{
    const Pending p = pending_;
    // Cleared before the results are published, so the controller already counts as idle when the
    // DMA engine is told to finish.
    pending_ = Pending{};
    if (!p.error.empty())
        io_.board().error("fio: " + p.error);
    // Done is set for failures as well; the outcome is told by the status bits.
    nand_done |= 1;
    fio_dma_status |= p.dma_status;
    if (p.sets_id)
        nand_id = p.id;
    if (p.sets_status)
        nand_status = p.status;
    if (p.transfer) {
        fio_dma_ctrl &= ~kStart;
        io_.dma.finish();
    }
}

void FioController::command(uint32_t value)
{
    Board& board = io_.board();
    // The command is dropped and the running operation keeps its result. A half-prepared transfer,
    // checked next, is recorded as an error but does not stop the command.
    if (pending_.active) {
        board.error("fio: NAND_CMD " + hex_word(value) + " while an operation is in flight");
        return;
    }
    if (started_ || io_.dma.armed())
        board.error("fio: NAND_CMD " + hex_word(value) + " while a transfer is being set up");

    // The low four bits hold the command and the rest the address, so addresses are multiples of
    // 16.
    const uint32_t code = value & kCmdCodeMask;
    const uint32_t address = value & ~kCmdCodeMask;
    Pending p;
    // A hung chip never comes back ready; the model gives up after the
    // time-out with the error status.
    auto hang = [&](const char* what) {
        p.error = "NAND chip " + std::to_string(selected_chip_) + " never became ready after " + what +
                  " (hung chip); ended with an error status";
        // Callers set the ID or status fields of p before calling, and those are still delivered
        // when the time-out ends.
        p.dma_status = kStatusDone | kStatusError;
        schedule(p, kNandHangTimeout);
    };
    // Reset and read status carry no address: they go to the chip of the
    // last addressed command or transfer.
    NandChip* selected = nullptr;
    // Checked anew each time, as the routing may have changed since the chip was selected. An
    // unreachable chip leaves selected null.
    if (static_cast<unsigned>(selected_chip_) < io_.chip_count() &&
        io_.reachable(static_cast<unsigned>(selected_chip_), nand_ctrl))
        selected = &io_.chip(static_cast<unsigned>(selected_chip_));

    switch (code) {
    case kCmdReset:
        if (selected && selected->hung)
            return hang("RESET");
        // Clears the failure that READ STATUS would report. Without a reachable chip the command
        // still completes after the usual reset time.
        if (selected)
            selected->failed = false;
        return schedule(p, kNandResetTime);

    case kCmdReadStatus:
        p.sets_status = true;
        if (selected && selected->hung) {
            // Failed and not ready: 0x01, with the ready bit left clear.
            p.status = kChipFail;
            return hang("READ STATUS");
        }
        // A writable chip gives 0xc0 after a success and 0xc1 after a failure; with write protect
        // active a success reads 0x40.
        if (selected)
            p.status = kChipReady | (io_.write_enabled() ? kChipWritable : 0) | (selected->failed ? kChipFail : 0);
        return schedule(p, kNandCommandTime);

    case kCmdReadId: {
        // A chip that is not there or not reached leaves the bus idle: 0.
        p.sets_id = true;
        const FlashIo::Target t = io_.target(nand_ctrl, address);
        if (t.index >= 0) {
            // Only a chip that answers becomes the selected one, so a probe of an empty position
            // leaves the earlier selection in place.
            selected_chip_ = t.index;
            NandChip& chip = io_.chip(static_cast<unsigned>(t.index));
            if (chip.hung)
                return hang("READ ID");
            p.id = chip.part().id_word();
        }
        return schedule(p, kNandCommandTime);
    }

    case kCmdErase: {
        const FlashIo::Target t = io_.target(nand_ctrl, address);
        if (t.index < 0)
            return fail_now("erase at " + hex_word(address) + " (NAND_CTRL " + hex_word(nand_ctrl) + ") reaches no chip", false);
        selected_chip_ = t.index;
        NandChip& chip = io_.chip(static_cast<unsigned>(t.index));
        const ChipModelSpec& part = chip.part();
        const std::string mismatch = geometry_mismatch(nand_ctrl, part);
        if (!mismatch.empty())
            return fail_now("erase: " + mismatch, false);
        const uint64_t block_bytes = uint64_t(part.main_size) * part.pages_per_block;
        // With 128 KB blocks, offset 0x40000 is block 2, while 0x40800 is refused.
        if (t.offset % block_bytes != 0)
            return fail_now("erase at " + hex_word(address) + " is not the start of a block", false);
        if (chip.hung)
            return hang("ERASE");
        const uint32_t block = static_cast<uint32_t>(t.offset / block_bytes);
        const uint32_t device_block = static_cast<uint32_t>(t.index) * part.blocks_per_chip + block;
        // The order matters: an erase fault is taken last, so a once-fault is not used up by an
        // erase that fails anyway through write protection or a factory-bad block.
        bool ok = io_.write_enabled() && !chip.is_factory_bad(block) &&
                  !io_.take_fault(NandFaultKind::erase_fail, device_block, 0);
        if (ok)
            chip.erase_block(block);
        // A failed erase raises no board error and leaves the block as it was. Software learns of
        // it through READ STATUS.
        chip.failed = !ok;
        return schedule(p, us(part.t_erase_us));
    }

    default:
        return fail_now("unknown NAND command " + hex_word(value), false);
    }
}

void FioController::try_start_transfer()
{
    if (started_ && io_.dma.armed() && !pending_.active)
        start_transfer();
}

// Programs one page, numbered within its chip. A null main means a spare-only program. The result
// is the pass or fail the chip reports, which is not always what happened to the page.
bool FioController::program_page(unsigned chip_index, uint32_t page, const uint8_t* main, const uint8_t* spare,
                                 const uint8_t* main_codes)
{
    NandChip& chip = io_.chip(chip_index);
    const ChipModelSpec& part = chip.part();
    const uint32_t block = page / part.pages_per_block;
    const uint32_t device_block = chip_index * part.blocks_per_chip + block;
    const uint32_t in_block = page % part.pages_per_block;
    if (chip.is_factory_bad(block) || io_.take_fault(NandFaultKind::program_fail, device_block, in_block))
        return false;
    // The fault where the chip reports success but stores nothing; only reading the spare back
    // reveals it.
    if (!main && io_.take_fault(NandFaultKind::spare_program_ignored, device_block, in_block))
        return true;
    const unsigned programs = chip.program(page, main, spare, main_codes);
    // Equality rather than greater-than keeps it to one error per page between erases. With four
    // allowed, the fifth program is reported and the sixth is not; both are still carried out.
    if (programs == part.max_partial_programs + 1)
        io_.board().error("NAND chip " + std::to_string(chip_index) + " block " + std::to_string(block) + " page " +
                          std::to_string(in_block) + ": " + std::to_string(programs) +
                          " programs since its erase, the part allows " + std::to_string(part.max_partial_programs));
    // Must follow the program, so the flips land on the newly stored contents.
    io_.flip_after_program(chip_index, page);
    return true;
}

// Checks the whole set-up before touching memory or pages. A rejected set-up goes through
// fail_now(), which releases the DMA side as well; a hung chip or an injected DMA error is
// scheduled and ends later with the error status.
void FioController::start_transfer()
{
    started_ = false;
    const FioDma::Transfer m = io_.dma.transfer();
    if (!m.ok)
        return fail_now(m.problem, true);

    const OpRow* row = nullptr;
    for (const OpRow& r : kOps) {
        // The byte count is masked out here and compared on its own below, which gives a clearer
        // message when just the lengths differ.
        if (r.fio_ctrl == fio_ctrl && r.nand_op == (nand_ctrl & kNandOpBits) &&
            r.dma_ctrl == (fio_dma_ctrl & ~kCountMask) && r.descriptor == m.descriptor && r.to_port == m.to_port)
            row = &r;
    }
    if (!row)
        return fail_now("no known transfer: FIO_CTRL " + hex_word(fio_ctrl) + ", NAND_CTRL " + hex_word(nand_ctrl) +
                            ", FIO_DMA_CTRL " + hex_word(fio_dma_ctrl) + ", DMA_CH0_CTRL " + hex_word(io_.dma.ctrl),
                        true);
    const std::string name = row->name;
    const uint32_t n = fio_dma_ctrl & kCountMask;
    if (n != m.count)
        return fail_now(name + ": the controller moves " + std::to_string(n) + " bytes, the DMA channel " +
                            std::to_string(m.count),
                        true);
    const FlashIo::Target t = io_.target(nand_ctrl, fio_dma_addr);
    if (t.index < 0)
        return fail_now(name + " at " + hex_word(fio_dma_addr) + " (NAND_CTRL " + hex_word(nand_ctrl) + ") reaches no chip",
                        true);
    const unsigned chip_index = static_cast<unsigned>(t.index);
    NandChip& chip = io_.chip(chip_index);
    const ChipModelSpec& part = chip.part();
    const std::string mismatch = geometry_mismatch(nand_ctrl, part);
    if (!mismatch.empty())
        return fail_now(name + ": " + mismatch, true);
    const bool main_area = row->op == Op::page_program || row->op == Op::page_read;
    const uint32_t unit = main_area ? part.main_size : part.spare_size;
    // A transfer may cover several pages, but only whole areas: 4096 bytes are two 2048-byte
    // pages, and 128 spare bytes are two 64-byte spares.
    if (n == 0 || n % unit != 0)
        return fail_now(name + " of " + std::to_string(n) + " bytes: not whole " + std::to_string(unit) +
                            "-byte areas",
                        true);
    if (t.offset % part.main_size != 0)
        return fail_now(name + " at " + hex_word(fio_dma_addr) + ": not the start of a page", true);
    // Addresses count main bytes only, for spare transfers too. With 2048-byte pages, offset
    // 0x1800 is page 3 in both cases.
    const uint32_t first = static_cast<uint32_t>(t.offset / part.main_size);
    const uint32_t count = n / unit;
    // A transfer does not carry on into the next chip, even if that one is fitted.
    if (first + count > chip.pages())
        return fail_now(name + " runs past the end of chip " + std::to_string(chip_index), true);
    // Set only after the checks, so a rejected transfer does not change which chip READ STATUS
    // asks.
    selected_chip_ = t.index;

    Pending p;
    p.transfer = true;
    p.dma_status = kStatusDone;
    // No data moves in this case; the transfer ends after the time-out with both done and error
    // set.
    if (chip.hung) {
        p.error = "NAND chip " + std::to_string(chip_index) + " never became ready during a " + name +
                  " (hung chip); ended with an error status";
        p.dma_status |= kStatusError;
        return schedule(p, kNandHangTimeout);
    }
    // The engine reads the buffer of a program and writes that of a read.
    uint8_t* mem = io_.board().host_memory(m.memory, n, !m.to_port);
    if (!mem)
        return fail_now(name + ": the buffer at " + hex_word(m.memory) + " (+" + std::to_string(n) + ") is not " +
                            (m.to_port ? "memory" : "memory the engine may write"),
                        true);
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t page = first + i;
        const uint32_t device_block = chip_index * part.blocks_per_chip + page / part.pages_per_block;
        // All pages are searched before any data moves, so a fault on the third page leaves the
        // first two untouched as well. Being an injected fault, it sets the error status but
        // records no board error.
        if (io_.take_fault(NandFaultKind::dma_error, device_block, page % part.pages_per_block)) {
            p.dma_status |= kStatusError;
            return schedule(p, kNandCommandTime);
        }
    }

    const Picoseconds main_bus = part.main_size * kNandByteTime;
    const Picoseconds spare_bus = part.spare_size * kNandByteTime;
    const uint32_t sectors = part.main_size / kEccSectorSize;
    Picoseconds duration = 0;
    switch (row->op) {
    case Op::page_program: {
        // When writes are not enabled the loop does not run: no page changes, no time is added,
        // and the transfer completes with the chip marked as failed.
        bool ok = io_.write_enabled();
        // Room for the 64 spare bytes of a large page; a small page uses the first 16.
        std::array<uint8_t, 64> ecc_spare;
        std::array<uint8_t, 12> codes;
        // Stops at the first page that fails. Earlier pages keep their new contents and later ones
        // are not programmed.
        for (uint32_t i = 0; ok && i < count; ++i) {
            const uint8_t* data = mem + i * part.main_size;
            const uint8_t* spare = nullptr;
            if (row->ecc) {
                // The complemented code goes into the spare in the same
                // program; every other spare byte is programmed as 0xff,
                // which keeps it.
                ecc_spare.fill(0xff);
                for (uint32_t s = 0; s < sectors; ++s) {
                    const auto code = sector_hamming_code(data + s * kEccSectorSize);
                    for (uint32_t j = 0; j < kEccCodeSize; ++j) {
                        // The plain code is handed to the chip along with the data, so a later
                        // read can compare it with what the spare holds.
                        codes[s * kEccCodeSize + j] = code[j];
                        ecc_spare[ecc_offset(part.main_size, s) + j] = static_cast<uint8_t>(~code[j]);
                    }
                }
                spare = ecc_spare.data();
            }
            // Added before the attempt, so a page that fails still takes its programming time.
            duration += main_bus + us(part.t_prog_us);
            ok = program_page(chip_index, first + i, data, spare, row->ecc ? codes.data() : nullptr);
        }
        chip.failed = !ok;
        break;
    }
    case Op::page_read: {
        // One flag for the whole transfer: software learns that some page mismatched, not which
        // one.
        bool ecc_flag = false;
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t page = first + i;
            uint8_t* data = mem + i * part.main_size;
            const uint8_t* raw = chip.stored(page);
            duration += us(part.t_read_us) + main_bus;
            if (!raw) {
                // Erased: data and code agree (both all ones).
                std::memset(data, 0xff, part.main_size);
                continue;
            }
            // Data is delivered as stored, flipped bits included. The ECC check below only reports
            // and corrects nothing.
            std::memcpy(data, raw, part.main_size);
            if (row->ecc && !ecc_flag) {
                const uint8_t* codes = chip.sector_codes(page);
                const uint8_t* spare = raw + part.main_size;
                for (uint32_t s = 0; s < sectors; ++s) {
                    for (uint32_t j = 0; j < kEccCodeSize; ++j) {
                        // The cast is needed because ~ works on int: for a code byte of 0x0f it
                        // gives -16, which would never equal the stored 0xf0.
                        if (static_cast<uint8_t>(~codes[s * kEccCodeSize + j]) !=
                            spare[ecc_offset(part.main_size, s) + j])
                            ecc_flag = true;
                    }
                }
            }
        }
        if (ecc_flag)
            p.dma_status |= kStatusEcc;
        // Reads report success even on an ECC mismatch, which shows in the DMA status instead.
        // This also clears a failure left by an earlier program or erase.
        chip.failed = false;
        break;
    }
    case Op::spare_program: {
        bool ok = io_.write_enabled();
        for (uint32_t i = 0; ok && i < count; ++i) {
            duration += spare_bus + us(part.t_prog_us);
            // No data and no codes are passed, so the page's main area is not part of this
            // program.
            ok = program_page(chip_index, first + i, nullptr, mem + i * part.spare_size);
        }
        chip.failed = !ok;
        break;
    }
    case Op::spare_read:
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* raw = chip.stored(first + i);
            uint8_t* data = mem + i * part.spare_size;
            duration += us(part.t_read_us) + spare_bus;
            // A page with no storage is erased, so its spare reads as all ones.
            if (raw)
                std::memcpy(data, raw + part.main_size, part.spare_size);
            else
                std::memset(data, 0xff, part.spare_size);
        }
        chip.failed = false;
        break;
    }
    // The chip and the buffer have already changed; only the done and status bits wait for the
    // clock.
    schedule(p, duration);
}

}  // namespace sim
