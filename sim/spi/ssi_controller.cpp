/*
 * Models a synchronous serial controller whose frames take time on the virtual clock. Data writes
 * fill a transmit FIFO; start_frame takes what the next frame needs from it and sets when that
 * frame ends, and finish_frame then trades the data with the selected device and fills the receive
 * FIFO. Nothing runs in the background: register accesses and pin changes first call run_until to
 * catch up with the clock, and act on the state after that. Polls of the status and FIFO levels
 * may move the clock on to the end of the current frame.
 */
#include "sim/spi/ssi_controller.h"

#include <cstdio>

namespace sim {

namespace {
// Offsets from the start of the controller's register block. These registers take 32-bit accesses;
// other sizes are reported as unmodelled.
constexpr uint32_t kFrameControl = 0x00;
constexpr uint32_t kFrameCount = 0x04;
constexpr uint32_t kEnable = 0x08;
constexpr uint32_t kMicrowire = 0x0c;
constexpr uint32_t kChipSelect = 0x10;
constexpr uint32_t kBaud = 0x14;
constexpr uint32_t kTxThreshold = 0x18;
constexpr uint32_t kRxThreshold = 0x1c;
constexpr uint32_t kTxLevel = 0x20;
constexpr uint32_t kRxLevel = 0x24;
constexpr uint32_t kStatus = 0x28;
constexpr uint32_t kIntMask = 0x2c;
constexpr uint32_t kIntStatus = 0x30;
constexpr uint32_t kIntClear = 0x48;
constexpr uint32_t kData = 0x60;

// The clock controller's SSI divider, fed from the APB clock.
constexpr uint32_t kRctSsiDivider = 0x3c;

uint16_t masked(uint16_t v, unsigned bits)
{
    return static_cast<uint16_t>(v & SpiDevice::all_ones(bits));
}
}  // namespace

void SsiController::attach(unsigned cs, SpiDevice* device)
{
    if (cs >= devices_.size())
        return;
    // Frames that ended before now still belong to the old device, so they are finished before the
    // swap.
    run_until(clock_.now());
    if (devices_[cs] && was_selected_[cs])
        devices_[cs]->release();
    devices_[cs] = device;
    // Forgetting the old state makes update_selects see an edge if the chip select is asserted, so
    // a device attached at that moment still gets its select() call.
    was_selected_[cs] = false;
    update_selects();
}

void SsiController::pins_changed()
{
    // Frames that ended before the pin changed are finished against the selection that held then;
    // was_selected_ still has it until update_selects runs.
    run_until(clock_.now());
    update_selects();
}

uint64_t SsiController::ssi_hz() const
{
    const uint32_t d = rct_.reg(kRctSsiDivider);
    // A divider of 0 means that the clock is off, which callers see as a rate of 0.
    return d ? rct_.apb_hz() / d : 0;
}

Picoseconds SsiController::frame_time(unsigned bits) const
{
    const uint64_t hz = ssi_hz();
    // With the clock off a frame takes no time, so a driver waiting for it is not stuck;
    // start_frame records the error.
    if (hz == 0)
        return 0;
    // A divider of 0 runs the wire at the SSI clock itself.
    const uint64_t divider = baud_divider_ ? baud_divider_ : 1;
    // 8 bits at a divider of 4 are 32 clocks, which take 32 microseconds at an SSI clock of 1 MHz.
    const unsigned __int128 clocks = static_cast<unsigned __int128>(bits) * divider;
    return static_cast<Picoseconds>(clocks * kSecond / hz);
}

bool SsiController::selected(unsigned cs) const
{
    const unsigned pin = kChipSelectPins[cs];
    // A pin on its hardware function follows the controller's enable and select bits. Otherwise
    // those bits do not matter here, and a pin that is not an output selects nothing.
    if (gpio_.hardware_function(pin))
        return enabled_ && ((chip_selects_ >> cs) & 1u) != 0;
    // A software output holds the (active-low) select itself.
    return gpio_.is_output(pin) && !gpio_.level(pin);
}

void SsiController::update_selects()
{
    for (unsigned cs = 0; cs < devices_.size(); cs++) {
        const bool now_selected = selected(cs);
        if (now_selected == was_selected_[cs])
            continue;
        // Recorded even when no device is attached, because target() counts asserted selects and
        // attach() relies on the state.
        was_selected_[cs] = now_selected;
        if (!devices_[cs])
            continue;
        if (now_selected)
            devices_[cs]->select();
        else
            devices_[cs]->release();
    }
}

SpiDevice* SsiController::target()
{
    SpiDevice* found = nullptr;
    unsigned count = 0;
    for (unsigned cs = 0; cs < devices_.size(); cs++) {
        if (!was_selected_[cs])
            continue;
        count++;
        if (!found)
            found = devices_[cs];
    }
    // The error does not stop the frame: it goes to the attached device with the lowest selected
    // number. With none attached the result is nullptr, and the callers read all ones.
    if (count > 1)
        bus_.error("spi: a frame clocked with more than one chip select asserted");
    return found;
}

void SsiController::misuse(const char* what, uint32_t offset)
{
    char buf[112];
    std::snprintf(buf, sizeof buf, "spi: %s (offset 0x%03x)", what, offset);
    bus_.error(buf);
}

void SsiController::stop()
{
    tx_.clear();
    rx_.clear();
    // A frame still on the wire is dropped: finish_frame never runs for it, so the device does not
    // see it. The set-up registers, thresholds, interrupt mask and select bits keep their values.
    on_wire_ = Kind::none;
    receive_left_ = 0;
    mw_in_sequence_ = false;
    sticky_ = 0;
    start_holdoff_ = 0;
}

void SsiController::push_received(uint16_t frame)
{
    // On overrun the new frame is lost and the older ones stay. The sticky bit lasts until the
    // interrupt clear register is read or the controller is disabled.
    if (rx_.size() >= kFifoDepth) {
        sticky_ |= kIntRxOverrun;
        return;
    }
    rx_.push_back(frame);
}

// Puts the next frame on the wire, starting at time at, and returns whether it did. It may be
// called at any moment: a busy wire, a start held back or too few queued frames just give false,
// and a later call tries again.
bool SsiController::start_frame(Picoseconds at)
{
    // Some select bit must be set even where a GPIO pin does the selecting; with none, written
    // frames wait in the FIFO.
    if (!enabled_ || chip_selects_ == 0 || on_wire_ != Kind::none || start_holdoff_ > 0)
        return false;
    const unsigned dbits = data_bits();
    unsigned bits = dbits;
    Kind kind = Kind::none;
    if (format() == microwire) {
        const bool sequential = microwire_sequential();
        if (microwire_transmit()) {
            if (mw_in_sequence_ && sequential) {
                if (tx_.empty()) {
                    mw_in_sequence_ = false;  // the FIFO ran dry: the sequence is over
                    return false;
                }
                out_data_ = tx_.front();
                tx_.pop_front();
                kind = Kind::mw_write_next;
            } else {
                // A control word and its data frame go out together.
                if (tx_.size() < 2)
                    return false;
                out_ = tx_.front();
                tx_.pop_front();
                out_data_ = tx_.front();
                tx_.pop_front();
                kind = Kind::mw_write;
                bits = control_bits() + dbits;
            }
        } else if (mw_in_sequence_ && sequential) {
            kind = Kind::mw_read_next;
        } else {
            if (tx_.empty())
                return false;
            out_ = tx_.front();
            tx_.pop_front();
            kind = Kind::mw_read;
            bits = control_bits() + dbits;
            // The register holds the number of frames less one: a value of 3 gives four data
            // frames, the first of them sent along with the control word.
            if (sequential)
                receive_left_ = frame_count_ + 1;
        }
    } else {
        switch (transfer_mode()) {
        case 0:
        case 1:
            if (tx_.empty())
                return false;
            out_ = tx_.front();
            tx_.pop_front();
            // Mode 0 keeps the device's answer. Mode 1 clocks the same frame and drops the answer,
            // so the receive FIFO cannot overrun.
            receive_into_fifo_ = transfer_mode() == 0;
            kind = Kind::exchange;
            break;
        case 2:
            // Zero means that no transfer is running. Once started, the remaining frames follow
            // one another without further writes.
            if (receive_left_ == 0) {
                // The frame written only starts the transfer; it is not sent.
                if (tx_.empty())
                    return false;
                tx_.pop_front();
                receive_left_ = frame_count_ + 1;
            }
            kind = Kind::receive;
            break;
        default:
            bus_.unmodelled("spi", "transfer mode 3", kFrameControl, 4);
            // Emptying the FIFO lets a driver that polls for an empty transmit FIFO go on.
            tx_.clear();
            return false;
        }
    }
    if (ssi_hz() == 0 && !clock_error_recorded_) {
        clock_error_recorded_ = true;
        bus_.error("spi: frames clocked while the SSI clock is off");
    }
    on_wire_ = kind;
    // When frames follow one another, at is the end of the previous one and not the current time,
    // so late polling adds no gap between them.
    frame_done_ = at + frame_time(bits);
    return true;
}

void SsiController::finish_frame()
{
    const Kind kind = on_wire_;
    // The wire is freed first because start_frame refuses to start while a frame is on it.
    on_wire_ = Kind::none;
    frames_clocked_++;
    SpiDevice* device = target();
    // The sizes are those the frame started with: frame control cannot change while the controller
    // is enabled, and disabling it drops the frame.
    const unsigned dbits = data_bits();
    const unsigned cbits = control_bits();
    switch (kind) {
    case Kind::exchange: {
        const uint16_t in = device ? device->exchange(masked(*out_, dbits), dbits) : SpiDevice::all_ones(dbits);
        if (receive_into_fifo_)
            push_received(masked(in, dbits));
        break;
    }
    case Kind::receive:
        // No value is passed, so the device knows that the controller drives no data. The frame
        // counts against receive_left_ even if the full FIFO loses it.
        push_received(masked(device ? device->exchange(std::nullopt, dbits) : SpiDevice::all_ones(dbits), dbits));
        receive_left_--;
        break;
    case Kind::mw_read:
        if (device)
            device->control_word(masked(*out_, cbits), cbits);
        push_received(masked(device ? device->read_data(dbits) : SpiDevice::all_ones(dbits), dbits));
        if (microwire_sequential()) {
            receive_left_--;
            // A frame count of 0 ends the sequence here, after one data frame.
            mw_in_sequence_ = receive_left_ > 0;
        }
        break;
    case Kind::mw_read_next:
        push_received(masked(device ? device->read_data(dbits) : SpiDevice::all_ones(dbits), dbits));
        receive_left_--;
        mw_in_sequence_ = receive_left_ > 0;
        break;
    case Kind::mw_write:
        if (device) {
            device->control_word(masked(*out_, cbits), cbits);
            device->write_data(masked(*out_data_, dbits), dbits);
        }
        // The sequence lasts while data is queued. If the FIFO is empty when this frame ends,
        // start_frame closes it, and the next frame written is taken as a control word.
        mw_in_sequence_ = microwire_sequential();
        break;
    case Kind::mw_write_next:
        if (device)
            device->write_data(masked(*out_data_, dbits), dbits);
        break;
    case Kind::none:
        break;
    }
}

void SsiController::run_until(Picoseconds t)
{
    // Finishes every frame due by t and starts its successor at once. With frames of 32
    // microseconds from time 0 and t at 100, three are finished (32, 64, 96) and the fourth stays
    // on the wire until 128.
    while (on_wire_ != Kind::none && frame_done_ <= t) {
        const Picoseconds end = frame_done_;
        finish_frame();
        start_frame(end);
    }
}

void SsiController::wait_for_wire()
{
    // An idle wire costs no time, so polling with nothing in flight leaves the clock alone.
    if (on_wire_ == Kind::none)
        return;
    clock_.advance_to(frame_done_);
    run_until(clock_.now());
}

uint32_t SsiController::status() const
{
    uint32_t s = 0;
    // stuck_busy holds the busy bit set whatever the wire does.
    if (on_wire_ != Kind::none || stuck_busy)
        s |= kStatusBusy;
    if (tx_.size() < kFifoDepth)
        s |= kStatusTxNotFull;
    if (tx_.empty())
        s |= kStatusTxEmpty;
    if (!rx_.empty())
        s |= kStatusRxNotEmpty;
    if (rx_.size() >= kFifoDepth)
        s |= kStatusRxFull;
    return s;
}

uint32_t SsiController::raw_interrupts()
{
    run_until(clock_.now());
    uint32_t raw = sticky_;
    // The two FIFO conditions are worked out from the levels each time, so reading the clear
    // register does not remove them. Transmit counts at or below its threshold, receive only
    // above: a receive threshold of 3 needs four frames.
    if (tx_.size() <= tx_threshold_)
        raw |= kIntTxEmpty;
    if (rx_.size() > rx_threshold_)
        raw |= kIntRxFull;
    return raw;
}

void SsiController::count_start_latency()
{
    // The delay counts register accesses, not time: with a latency of 2, the second access after
    // the chip-select write starts the frame. The test for zero also covers an access that
    // disabled the controller and so cancelled the delay.
    if (start_holdoff_ > 0 && --start_holdoff_ == 0)
        start_frame(clock_.now());
}

uint32_t SsiController::read(uint32_t offset, unsigned size)
{
    // The access is served as the controller stands; the start it holds
    // back comes after it.
    const bool holding = start_holdoff_ > 0;
    const uint32_t value = read_register(offset, size);
    if (holding)
        count_start_latency();
    return value;
}

void SsiController::write(uint32_t offset, uint32_t value, unsigned size)
{
    // A chip-select write starts the count afresh rather than counting.
    const bool holding = start_holdoff_ > 0 && offset != kChipSelect;
    write_register(offset, value, size);
    if (holding)
        count_start_latency();
}

uint32_t SsiController::read_register(uint32_t offset, unsigned size)
{
    if (size != 4) {
        bus_.unmodelled("spi", "read", offset, size);
        return 0;
    }
    run_until(clock_.now());
    switch (offset) {
    case kFrameControl:
        return frame_control_;
    case kFrameCount:
        return frame_count_;
    case kEnable:
        return enabled_ ? 1 : 0;
    case kMicrowire:
        return microwire_control_;
    case kChipSelect:
        return chip_selects_;
    case kBaud:
        return baud_divider_;
    case kTxThreshold:
        return tx_threshold_;
    case kRxThreshold:
        return rx_threshold_;
    case kTxLevel:
        // Polls that wait for the wire cost the wire's time.
        if (!tx_.empty())
            wait_for_wire();
        return static_cast<uint32_t>(tx_.size());
    case kRxLevel:
        if (rx_.empty())
            wait_for_wire();
        return static_cast<uint32_t>(rx_.size());
    case kStatus:
        // The current frame is finished before the flags are read, so a busy flag here means that
        // another frame has followed it, or that stuck_busy is set.
        wait_for_wire();
        return status();
    case kIntMask:
        return interrupt_mask_;
    case kIntStatus:
        return raw_interrupts() & interrupt_mask_;
    // Reading clears the sticky error bits and returns 1 if there were any. Errors of frames that
    // ended up to now are included, since run_until has already run.
    case kIntClear: {
        const uint32_t any = sticky_ != 0 ? 1 : 0;
        sticky_ = 0;
        return any;
    }
    case kData: {
        if (!enabled_) {
            misuse("data read while the controller is disabled", offset);
            return 0;
        }
        if (rx_.empty()) {
            // Reading an empty FIFO gives 0 and leaves only this bit to tell it from a received 0.
            sticky_ |= kIntRxUnderflow;
            return 0;
        }
        const uint16_t v = rx_.front();
        rx_.pop_front();
        return v;
    }
    default:
        bus_.unmodelled("spi", "read", offset, size);
        return 0;
    }
}

void SsiController::write_register(uint32_t offset, uint32_t value, unsigned size)
{
    if (size != 4) {
        bus_.unmodelled("spi", "write", offset, size);
        return;
    }
    run_until(clock_.now());
    // The set-up registers hold still while the controller runs.
    auto set_up = [&](uint32_t& reg, uint32_t mask, const char* what) {
        // A refused write is reported and the register keeps its old value; the driver has to
        // disable the controller first, which empties both FIFOs.
        if (enabled_)
            misuse(what, offset);
        else
            reg = value & mask;
    };
    switch (offset) {
    case kFrameControl:
        set_up(frame_control_, 0xf3ff, "frame control written while the controller is enabled");
        return;
    case kFrameCount:
        set_up(frame_count_, 0xffff, "frame count written while the controller is enabled");
        return;
    case kMicrowire:
        set_up(microwire_control_, 0x7, "Microwire control written while the controller is enabled");
        return;
    case kBaud:
        set_up(baud_divider_, 0xffff, "baud divider written while the controller is enabled");
        return;
    case kEnable:
        if ((value & 1) == 0)
            stop();
        enabled_ = (value & 1) != 0;
        // Hardware-driven selects depend on the enable bit, so enabling asserts those already
        // chosen and disabling releases them.
        update_selects();
        start_frame(clock_.now());
        return;
    case kChipSelect:
        chip_selects_ = value & 0xff;
        // The delay applies only when a select is set on an idle wire. Clearing the selects does
        // not stop a frame already on the wire; it ends without any device whose select was
        // released.
        start_holdoff_ = chip_selects_ != 0 && on_wire_ == Kind::none ? start_latency : 0;
        update_selects();
        start_frame(clock_.now());
        return;
    case kTxThreshold:
        tx_threshold_ = value & 0xff;
        return;
    case kRxThreshold:
        rx_threshold_ = value & 0xff;
        return;
    case kIntMask:
        interrupt_mask_ = value & 0x1f;
        return;
    case kData:
        if (!enabled_) {
            misuse("data written while the controller is disabled", offset);
            return;
        }
        // A frame on the wire has already left the FIFO, so in modes 0 and 1 a driver can write
        // kFifoDepth + 1 frames in a burst before one is lost.
        if (tx_.size() >= kFifoDepth) {
            sticky_ |= kIntTxOverflow;  // the frame is lost
            return;
        }
        tx_.push_back(static_cast<uint16_t>(value));
        // Starts at once on an idle wire; otherwise the frame stays queued and run_until takes it
        // when the current one ends.
        start_frame(clock_.now());
        return;
    case kTxLevel:
    case kRxLevel:
    case kStatus:
    case kIntStatus:
    case kIntClear:
        misuse("write to a read-only register", offset);
        return;
    default:
        bus_.unmodelled("spi", "write", offset, size);
        return;
    }
}

}  // namespace sim
