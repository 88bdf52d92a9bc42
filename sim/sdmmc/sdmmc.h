// The SD/MMC side of the board: the two host controllers and the cards in
// the three slots. The first controller reaches the card of slot 3 or of
// slot 11, as FIO_CTRL bit 0 selects at each command (clear: 3, set: 11);
// both follow its bus power. The second controller reaches slot 4.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/sdmmc/sd_card.h"
#include "sim/sdmmc/sd_config.h"
#include "sim/sdmmc/sd_host.h"

namespace sim {

class Board;

class Sdmmc {
public:
    static constexpr uint32_t kHostBase[2] = {0x60002000, 0x6000c000};

    explicit Sdmmc(Board& board);
    Sdmmc(const Sdmmc&) = delete;
    Sdmmc& operator=(const Sdmmc&) = delete;

    SdHost host[2]{SdHost{*this, 0}, SdHost{*this, 1}};

    // The card in a slot (3, 11 or 4), or nullptr.
    SdCard* card(uint32_t slot);
    // Puts a card into a slot (replacing any); it takes the slot's power as
    // it is. False with a board error for a slot or size the board cannot
    // take.
    bool insert(const SdCardConfig& config);
    void remove(uint32_t slot);

    // --- for the controllers ---
    Board& board() { return board_; }
    const Board& board() const { return board_; }
    SdCard* selected_card(unsigned host_index);
    void power(unsigned host_index, bool on);

private:
    static int slot_index(uint32_t slot);  // -1 for no slot of the board

    Board& board_;
    std::unique_ptr<SdCard> cards_[3];  // slots 3, 11, 4
    bool powered_[2] = {};
};

}  // namespace sim
