// The SD/MMC side of a board: which cards sit in which slots, how big they
// are, what goes wrong with them, and what goes wrong with the two host
// controllers. Default: no card anywhere.
//
// Slots are named by the codes the firmware uses: 3 and 11 are the two card
// positions of the first controller (0x60002000; FIO_CTRL bit 0 clear
// selects 3, set selects 11), 4 is the second controller (0x6000c000).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class SdCardKind {
    sd_v1,  // SD 1.x: no answer to CMD8, byte addressing, CSD version 1
    sd_v2,  // SD 2.0 standard capacity: answers CMD8, byte addressing, CSD version 1
    sdhc,   // SDHC / SDXC: CSD version 2, block addressing, needs HCS in ACMD41
    mmc,    // MMC before 4.0 (CSD spec_vers 3): byte addressing, no extended CSD
    emmc,   // eMMC (spec_vers 4): extended CSD, CMD6 switches, sector mode above 2 GB
};

enum class SdFaultKind {
    stuck_busy,           // ACMD41 / CMD1 always answer "still powering up"
    read_crc_error,       // reading the sector ends with a data CRC error, no data
    write_crc_error,      // writing the sector ends with a data CRC error, nothing stored
    write_error,          // the card reports a programming failure for the sector, nothing stored
    command_no_response,  // the card ignores this command (index, optionally argument)
    write_stuck_busy,     // the sector is stored, then the card holds the data line busy until
                          // its power is cut (a line reset does not free it)
};

struct SdFault {
    SdFaultKind kind = SdFaultKind::stuck_busy;
    uint32_t sector = 0;   // read/write faults: 512-byte sector number
    uint32_t command = 0;  // command_no_response: command index (CMDn or ACMDn)
    bool app = false;      // command_no_response: the index is an ACMD
    bool any_argument = true;
    uint32_t argument = 0;  // command_no_response when !any_argument
    bool once = false;      // only the first matching operation, else every one

    // A fault of one sector's reads or writes (the sector must be on the card).
    bool on_sector() const
    {
        return kind == SdFaultKind::read_crc_error || kind == SdFaultKind::write_crc_error ||
               kind == SdFaultKind::write_error || kind == SdFaultKind::write_stuck_busy;
    }

    static SdFault stuck_busy() { return SdFault{}; }
    static SdFault read_crc(uint32_t sector, bool once = false)
    {
        return data(SdFaultKind::read_crc_error, sector, once);
    }
    static SdFault write_crc(uint32_t sector, bool once = false)
    {
        return data(SdFaultKind::write_crc_error, sector, once);
    }
    static SdFault write_fail(uint32_t sector, bool once = false)
    {
        return data(SdFaultKind::write_error, sector, once);
    }
    static SdFault write_stuck(uint32_t sector, bool once = false)
    {
        return data(SdFaultKind::write_stuck_busy, sector, once);
    }
    static SdFault no_response(uint32_t command, bool once = false)
    {
        SdFault f;
        f.kind = SdFaultKind::command_no_response;
        f.command = command;
        f.once = once;
        return f;
    }
    static SdFault no_response(uint32_t command, uint32_t argument, bool once)
    {
        SdFault f = no_response(command, once);
        f.any_argument = false;
        f.argument = argument;
        return f;
    }

private:
    static SdFault data(SdFaultKind kind, uint32_t sector, bool once)
    {
        SdFault f;
        f.kind = kind;
        f.sector = sector;
        f.once = once;
        return f;
    }
};

struct SdCardConfig {
    uint32_t slot = 3;  // 3, 11 or 4
    SdCardKind kind = SdCardKind::sdhc;
    // Size in bytes; 0: the kind's default (SD 1.x / 2.0 and MMC 1 GB, SDHC
    // 8 GB, eMMC 4 GB). It must be one the card's CSD can state exactly:
    // CSD version 1 kinds up to 4 GB as (c_size + 1) x 2^(c_size_mult + 2) x
    // 2^read_bl_len, SDHC / SDXC a multiple of 512 KB up to 2 TB, eMMC a
    // multiple of 512 bytes up to 2 TB. Anything else is a board error and
    // the card takes the largest size below that its CSD can state.
    uint64_t capacity = 0;
    std::vector<SdFault> faults;
    // The busy of an erase (CMD38) is over as soon as the card has answered,
    // as on cards that only mark the range as erased.
    bool erase_busy_ends_at_once = false;
    // Raw card image to start from (sector 0 first); empty: every sector
    // reads zero. A shorter image leaves the rest zero.
    std::string initial_image;
};

// Host controller faults.
struct SdHostConfig {
    bool reset_hangs = false;  // software reset bits never clear
};

struct SdConfig {
    std::vector<SdCardConfig> cards;  // at most one per slot
    SdHostConfig hosts[2];            // [0] at 0x60002000, [1] at 0x6000c000
};

}  // namespace sim
