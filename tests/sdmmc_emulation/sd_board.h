// The board the SD test programs are written for: booted from SD/MMC, a
// 1 GB SDHC card in slot 3 (the benchmark's SD-boot passes take a larger
// one).
#pragma once

#include "sim/board.h"

inline sim::BoardConfig sd_board(uint64_t capacity = 1ull << 30)
{
    sim::BoardConfig config;
    config.system_config = sim::kStrapsBootSdmmc;
    sim::SdCardConfig card;
    card.slot = 3;
    card.kind = sim::SdCardKind::sdhc;
    card.capacity = capacity;
    config.sd.cards.push_back(card);
    return config;
}
