/*
 * Puts a recorder between the bus and each of the two controllers for the life of a test and lets
 * the test query what was recorded. A register write reaches the recorder first, which keeps the
 * value, adds an entry when the command register is written, and passes the write on to the
 * controller model. The queries filter that list in order, while the sector helpers go straight to
 * the card model's storage, past bus and firmware.
 */
#include "sd_fixture.h"

#include "firmware/arch/io.h"
#include "firmware/peripherals/uart.h"

namespace {

constexpr uint32_t kHostBases[2] = {0x60002000u, 0x6000c000u};

// The index is the high byte and 0x20 the data-present bit: 0x123a is index 18 with data, so it
// counts. The index test keeps out commands that carry data but no stored sectors.
bool is_transfer(uint16_t cmd)
{
    const uint32_t index = cmd >> 8;
    return (cmd & 0x20u) && (index == 17 || index == 18 || index == 24 || index == 25);
}

}  // namespace

// Stands in front of a controller: notes the transfer registers as the
// firmware writes them and records each command when it is written.
struct SdBoardTest::Tap : sim::Device {
    Tap(SdBoardTest* t, uint32_t b, sim::Device* d) : test(t), base(b), inner(d) {}
    uint32_t read(uint32_t offset, unsigned size) override { return inner->read(offset, size); }
    void write(uint32_t offset, uint32_t value, unsigned size) override
    {
        // Offset and width must both match, so recording relies on 16-bit writes to the command
        // register. A register not rewritten before a command is recorded with its last written
        // value.
        if (offset == 0x00 && size == 4)
            dma = value;
        else if (offset == 0x06 && size == 2)
            blocks = static_cast<uint16_t>(value);
        else if (offset == 0x08 && size == 4)
            arg = value;
        else if (offset == 0x0c && size == 2)
            mode = static_cast<uint16_t>(value);
        else if (offset == 0x0e && size == 2)
            test->commands.push_back({base, static_cast<uint16_t>(value), arg, blocks, mode, dma});
        inner->write(offset, value, size);
    }
    SdBoardTest* test;
    uint32_t base;
    sim::Device* inner;
    uint32_t dma = 0, arg = 0;
    uint16_t blocks = 0, mode = 0;
};

sim::SdCardConfig card_config(sim::SdCardKind kind, uint32_t slot, uint64_t capacity, std::vector<sim::SdFault> faults)
{
    sim::SdCardConfig c;
    c.kind = kind;
    c.slot = slot;
    c.capacity = capacity;
    c.faults = std::move(faults);
    return c;
}

sim::BoardConfig board_with(std::vector<sim::SdCardConfig> cards, bool sd_boot)
{
    sim::BoardConfig config;
    if (sd_boot)
        config.system_config = sim::kStrapsBootSdmmc;
    config.sd.cards = std::move(cards);
    return config;
}

SdBoardTest::SdBoardTest(const sim::BoardConfig& config) : BoardTest(config)
{
    for (unsigned i = 0; i < 2; i++) {
        sim::Device& host = board.sdmmc.host[i];
        board.bus.unmap(kHostBases[i]);
        taps_.push_back(std::make_unique<Tap>(this, kHostBases[i], &host));
        board.bus.map(kHostBases[i], 0x1000, *taps_.back(), "sd host (recorded)");
    }
    // The console, as the programmer brings it up before any card.
    uart_init();
}

SdBoardTest::~SdBoardTest()
{
    // taps_ is destroyed after this body, so the controllers go back on the bus while the
    // recorders still exist.
    for (unsigned i = 0; i < 2; i++) {
        board.bus.unmap(kHostBases[i]);
        board.bus.map(kHostBases[i], 0x1000, board.sdmmc.host[i], "sd host");
    }
}

sim::SdCard& SdBoardTest::card_model(uint32_t slot)
{
    sim::SdCard* c = board.sdmmc.card(slot);
    // A reference cannot stand for an empty slot, so an exception ends the test here.
    if (!c)
        throw std::runtime_error("no card in slot " + std::to_string(slot));
    return *c;
}

std::vector<uint8_t> SdBoardTest::stored(uint32_t slot, uint64_t sector, uint32_t count)
{
    std::vector<uint8_t> out(static_cast<size_t>(count) * 512);
    for (uint32_t i = 0; i < count; i++)
        card_model(slot).storage().read(sector + i, out.data() + static_cast<size_t>(i) * 512);
    return out;
}

void SdBoardTest::store(uint32_t slot, uint64_t sector, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> padded(bytes);
    // Rounds up to whole sectors: 1200 bytes become (1200 + 511) / 512 = 3 sectors with 336 zeros
    // at the end. Empty input writes nothing.
    padded.resize((bytes.size() + 511) / 512 * 512, 0);
    for (size_t i = 0; i < padded.size() / 512; i++)
        card_model(slot).storage().write(sector + i, padded.data() + i * 512);
}

std::string SdBoardTest::console() const
{
    return board.uart.output();
}

std::vector<SdCommand> SdBoardTest::commands_of(uint32_t index) const
{
    std::vector<SdCommand> out;
    for (const SdCommand& c : commands)
        if (c.index() == index)
            out.push_back(c);
    return out;
}

std::vector<SdCommand> SdBoardTest::transfers() const
{
    std::vector<SdCommand> out;
    for (const SdCommand& c : commands)
        if (is_transfer(c.cmd))
            out.push_back(c);
    return out;
}

uint8_t SdBoardTest::host_control(uint32_t base) const
{
    return readb(base + 0x28);
}

std::vector<uint8_t> pattern(size_t len, uint32_t seed)
{
    std::vector<uint8_t> out(len);
    // The added constant gives seed 0 a nonzero state; the shifts below could never leave zero.
    uint32_t x = seed * 2654435761u + 0x9e3779b9u;
    for (size_t i = 0; i < len; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        out[i] = static_cast<uint8_t>(x | 1u);  // never zero: a sector of it is always stored
    }
    return out;
}
