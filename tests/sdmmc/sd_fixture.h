// A board with SD/MMC cards for the driver and layer tests: the cards'
// configuration, a recorder of every command the firmware starts on either
// controller (with the transfer registers as they were at that moment), and
// direct access to what the card model stores.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "board_fixture.h"

// One command as the controller saw it start.
struct SdCommand {
    uint32_t base = 0;  // controller
    uint16_t cmd = 0;   // command word
    uint32_t arg = 0;
    uint16_t blocks = 0;  // block count register
    uint16_t mode = 0;    // transfer mode register
    uint32_t dma = 0;     // SDMA address register

    uint32_t index() const { return cmd >> 8; }
};

sim::SdCardConfig card_config(sim::SdCardKind kind, uint32_t slot = 3, uint64_t capacity = 0,
                              std::vector<sim::SdFault> faults = {});
sim::BoardConfig board_with(std::vector<sim::SdCardConfig> cards, bool sd_boot = true);

class SdBoardTest : public BoardTest {
protected:
    explicit SdBoardTest(const sim::BoardConfig& config);
    ~SdBoardTest() override;

    // The card model in a slot (fails the test when there is none).
    sim::SdCard& card_model(uint32_t slot);
    // The sectors as the card model holds them.
    std::vector<uint8_t> stored(uint32_t slot, uint64_t sector, uint32_t count);
    void store(uint32_t slot, uint64_t sector, const std::vector<uint8_t>& bytes);

    std::string console() const;
    // Commands with this index, in order.
    std::vector<SdCommand> commands_of(uint32_t index) const;
    // Data commands (reads and writes of sectors), in order.
    std::vector<SdCommand> transfers() const;
    uint8_t host_control(uint32_t base) const;

    std::vector<SdCommand> commands;

private:
    struct Tap;
    std::vector<std::unique_ptr<Tap>> taps_;
};

// Bytes with a different value at every position, seeded.
std::vector<uint8_t> pattern(size_t len, uint32_t seed);
