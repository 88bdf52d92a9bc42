/*
 * Fills the three card slots from the configuration and finds the card that each host controller
 * talks to. Slots have the numbers 3, 11 and 4 outside and the indexes 0, 1 and 2 inside; indexes
 * 0 and 1 belong to host 0, index 2 to host 1. Bus power is remembered per host, so that a card
 * inserted later starts with the power its slot has at that time.
 */
#include "sim/sdmmc/sdmmc.h"

#include "sim/board.h"

namespace sim {

Sdmmc::Sdmmc(Board& board) : board_(board)
{
    const SdConfig& config = board.config.sd;
    for (unsigned i = 0; i < 2; ++i)
        host[i].reset_hangs = config.hosts[i].reset_hangs;
    for (const SdCardConfig& card : config.cards) {
        // The first card listed for a slot stays. An unknown slot passes this test and is reported
        // by insert.
        if (slot_index(card.slot) >= 0 && cards_[slot_index(card.slot)]) {
            board.error("SD config: two cards in slot " + std::to_string(card.slot));
            continue;
        }
        insert(card);
    }
}

int Sdmmc::slot_index(uint32_t slot)
{
    switch (slot) {
    case 3:
        return 0;
    case 11:
        return 1;
    case 4:
        return 2;
    default:
        return -1;
    }
}

SdCard* Sdmmc::card(uint32_t slot)
{
    const int i = slot_index(slot);
    return i < 0 ? nullptr : cards_[i].get();
}

bool Sdmmc::insert(const SdCardConfig& config)
{
    const int i = slot_index(config.slot);
    if (i < 0) {
        board_.error("SD config: slot " + std::to_string(config.slot) + " does not exist (3, 11 or 4)");
        return false;
    }
    // A capacity of 0 asks for the kind's default. A size that fit_capacity changes is reported
    // and the card goes in with the fitted size; a result of 0 refuses the card.
    const uint64_t wanted = config.capacity ? config.capacity : SdCard::default_capacity(config.kind);
    const uint64_t capacity = SdCard::fit_capacity(config.kind, wanted);
    if (capacity == 0) {
        board_.error("SD config: a card of " + std::to_string(wanted) + " bytes is too small for its kind");
        return false;
    }
    if (capacity != wanted)
        board_.error("SD config: the card's CSD cannot state " + std::to_string(wanted) + " bytes; it holds " +
                     std::to_string(capacity));
    auto card = std::make_unique<SdCard>(config.kind, capacity, config.slot, board_.clock);
    if (config.erase_busy_ends_at_once)
        card->set_erase_busy(0);
    // A fault that cannot apply is reported and dropped, and the card still goes in with its other
    // faults.
    for (const SdFault& fault : config.faults) {
        if (fault.on_sector() && fault.sector >= card->storage().sectors()) {
            board_.error("SD config: fault at sector " + std::to_string(fault.sector) + " is outside the card");
            continue;
        }
        if (fault.kind == SdFaultKind::command_no_response && fault.command > 63) {
            board_.error("SD config: no command " + std::to_string(fault.command));
            continue;
        }
        card->add_fault(fault);
    }
    if (!config.initial_image.empty()) {
        std::string error;
        if (!card->storage().load_image(config.initial_image, error))
            board_.error("SD config: card image: " + error.substr(0, 300));
    }
    const unsigned host_index = i == 2 ? 1 : 0;
    card->set_power(powered_[host_index]);
    // The slot changes only here, so a refused size or an OutOfMemory from load_image leaves the
    // previous card in place.
    cards_[i] = std::move(card);
    return true;
}

void Sdmmc::remove(uint32_t slot)
{
    const int i = slot_index(slot);
    if (i >= 0)
        cards_[i].reset();
}

SdCard* Sdmmc::selected_card(unsigned host_index)
{
    if (host_index == 1)
        return cards_[2].get();
    // An empty slot gives nullptr, even when this host's other slot holds a card.
    return (board_.flash_io.controller.fio_ctrl & 1) ? cards_[1].get() : cards_[0].get();
}

void Sdmmc::power(unsigned host_index, bool on)
{
    powered_[host_index] = on;
    for (int i = 0; i < 3; ++i) {
        if (cards_[i] && (i == 2 ? 1u : 0u) == host_index)
            cards_[i]->set_power(on);
    }
}

}  // namespace sim
