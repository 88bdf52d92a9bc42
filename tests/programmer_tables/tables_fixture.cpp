/*
 * Builds a simulated board, runs the firmware's start-up calls on it and gives the tests direct
 * access to what its flash and card hold. boot() must come before any helper that touches the
 * board, since they all go through board_; boot_sd() adds the card set-up on top of it. The flash
 * helpers turn a block number that counts across chips into a chip and a page within that chip,
 * then go to the model's storage without the firmware's NAND driver. The exceptions are the
 * helpers that store a table, which use firmware calls. Console output is handed out piecemeal
 * through a position that boot() and new_console() move forward.
 */
#include "tables_fixture.h"

#include <cstring>
#include <ostream>

#include "firmware/hal/util.h"
#include "firmware/nand/nand.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/part_table.h"
#include "firmware/programmer/partition.h"
#include "firmware/programmer/scratch.h"
#include "firmware/sdmmc/sm.h"

sim::BoardConfig tables_board(const std::string& chip, const std::vector<uint32_t>& factory_bad, uint32_t chips)
{
    sim::BoardConfig config;
    config.nand.chip = chip;
    config.nand.chip_count = chips;
    for (uint32_t b : factory_bad)
        config.nand.factory_bad.push_back(sim::NandBadBlock{b, 0});
    return config;
}

sim::BoardConfig sd_tables_board(bool card, std::vector<sim::SdFault> faults)
{
    sim::BoardConfig config;
    config.system_config = kSdBootStraps;
    if (card) {
        sim::SdCardConfig c;
        c.slot = kSdSlot;
        c.kind = sim::SdCardKind::sdhc;
        c.capacity = 1ull << 30;
        c.faults = std::move(faults);
        config.sd.cards.push_back(c);
    }
    return config;
}

uint32_t le32(const uint8_t* p)
{
    // Each byte is widened before the shift, so a top byte of 0x80 or more does not overflow a
    // signed int. Bytes 78 56 34 12 give 0x12345678 at any alignment.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::ostream& operator<<(std::ostream& os, const MetaEntry& e)
{
    return os << "{" << e.sblk << ", " << e.nblk << "}";
}

// Needs at least 0x800 bytes. Twenty 16-byte entries end at 0x140, where the magic lies; twenty
// device words from 0x144 end at 0x194, and the checksum sits at 0x224.
StoredMeta decode_meta(const std::vector<uint8_t>& bytes)
{
    StoredMeta m;
    const uint8_t* p = bytes.data();
    for (int i = 0; i < 20; i++) {
        m.part.push_back({le32(p + 16 * i), le32(p + 16 * i + 4)});
        const char* name = reinterpret_cast<const char*>(p + 16 * i + 8);
        // A name of eight characters has no terminator, so the length is capped.
        m.names.emplace_back(name, strnlen(name, 8));
        m.part_dev.push_back(le32(p + 0x144 + 4 * i));
    }
    m.magic = le32(p + 0x140);
    m.crc = le32(p + 0x224);
    m.crc_of_bytes = reference_crc32(p, 0x224);
    m.tail_zero = true;
    for (size_t i = 0x194; i < 0x224; i++)
        m.tail_zero = m.tail_zero && p[i] == 0;
    // Resumes behind the checksum word, which is not part of the zero area.
    for (size_t i = 0x228; i < 0x800; i++)
        m.tail_zero = m.tail_zero && p[i] == 0;
    return m;
}

TablesTest::~TablesTest()
{
    // Runs before board_ is destroyed, so the binding never points at a dead board.
    host_attach_board(nullptr);
}

void TablesTest::TearDown()
{
    if (board_) {
        EXPECT_THAT(board_->errors(), ::testing::IsEmpty());
    }
}

void TablesTest::boot(const sim::BoardConfig& config, const std::function<void()>& before_nand)
{
    // One board at a time: its DRAM takes a fixed mapping.
    host_attach_board(nullptr);
    // Released explicitly because the assignment below would construct the new board while the old
    // one still existed.
    board_.reset();
    board_ = std::make_unique<sim::Board>(config);
    host_attach_board(board_.get());
    // The default callback is empty, and calling an empty std::function throws.
    if (before_nand)
        before_nand();
    enable_fio_dma();
    rct_reset_fio();
    fio_exit_random_mode();
    uart_init();
    set_part_dev();
    nand_dev_init();
    console_seen_ = console().size();
}

void TablesTest::boot_sd(const sim::BoardConfig& config)
{
    boot(config);
    ASSERT_EQ(sm_dev_init_flprog(static_cast<int>(kSdSlot)), 0) << console();
    ASSERT_EQ(sm_is_init(), 1u);
    // boot() set this mark before the card set-up, whose output must not count as new either.
    console_seen_ = console().size();
}

std::vector<uint8_t> TablesTest::card_bytes(uint64_t sector, uint32_t count) const
{
    const sim::SdStorage& s = board_->sdmmc.card(kSdSlot)->storage();
    std::vector<uint8_t> out(static_cast<size_t>(count) * sim::SdStorage::kSectorSize);
    for (uint32_t i = 0; i < count; i++)
        s.read(sector + i, out.data() + static_cast<size_t>(i) * sim::SdStorage::kSectorSize);
    return out;
}

void TablesTest::fill_card(uint64_t sector, uint32_t count, uint8_t value)
{
    sim::SdStorage& s = board_->sdmmc.card(kSdSlot)->storage();
    const std::vector<uint8_t> bytes(sim::SdStorage::kSectorSize, value);
    for (uint32_t i = 0; i < count; i++)
        s.write(sector + i, bytes.data());
}

std::string TablesTest::new_console()
{
    const std::string all = console();
    std::string fresh = all.substr(console_seen_);
    console_seen_ = all.size();
    return fresh;
}

std::vector<uint8_t> TablesTest::main_of(uint32_t block, uint32_t page) const
{
    const uint32_t chip = block / blocks_per_chip();
    // With 1024 blocks of 64 pages per chip, page 2 of block 1030 is page 6 * 64 + 2 = 386 of chip
    // 1.
    const uint32_t p = (block % blocks_per_chip()) * pages_per_block() + page;
    return board_->flash_io.chip(chip).main(p);
}

std::vector<uint8_t> TablesTest::spare_of(uint32_t block, uint32_t page) const
{
    const uint32_t chip = block / blocks_per_chip();
    const uint32_t p = (block % blocks_per_chip()) * pages_per_block() + page;
    return board_->flash_io.chip(chip).spare(p);
}

bool TablesTest::page_erased(uint32_t block, uint32_t page) const
{
    const uint32_t chip = block / blocks_per_chip();
    const uint32_t p = (block % blocks_per_chip()) * pages_per_block() + page;
    return board_->flash_io.chip(chip).is_erased(p);
}

bool TablesTest::block_erased(uint32_t block) const
{
    for (uint32_t p = 0; p < pages_per_block(); p++) {
        if (!page_erased(block, p))
            return false;
    }
    return true;
}

std::vector<uint8_t> TablesTest::block_bytes(uint32_t block, uint32_t offset, uint32_t len) const
{
    std::vector<uint8_t> out;
    // Reading starts at a page boundary, so offset must be a multiple of the page size: 4096 is
    // page 2 with 2048-byte pages and page 8 with 512-byte ones. The surplus of the last page is
    // cut off below.
    for (uint32_t page = offset / page_size(); out.size() < len; page++) {
        const std::vector<uint8_t> m = main_of(block, page);
        out.insert(out.end(), m.begin(), m.end());
    }
    out.resize(len);
    return out;
}

void TablesTest::put_page(uint32_t block, uint32_t page, const std::vector<uint8_t>& main, uint8_t marker)
{
    const uint32_t chip = block / blocks_per_chip();
    const uint32_t p = (block % blocks_per_chip()) * pages_per_block() + page;
    sim::NandChip& c = board_->flash_io.chip(chip);
    std::vector<uint8_t> raw = c.page(p);
    std::memcpy(raw.data(), main.data(), std::min<size_t>(main.size(), c.main_size()));
    // The marker is byte 5 of the spare on 512-byte pages and byte 0 on larger ones.
    raw[c.main_size() + (c.main_size() == 512 ? 5 : 0)] = marker;
    c.store_page(p, raw.data());
}

void TablesTest::set_marker(uint32_t block, uint32_t page)
{
    const uint32_t chip = block / blocks_per_chip();
    const uint32_t p = (block % blocks_per_chip()) * pages_per_block() + page;
    sim::NandChip& c = board_->flash_io.chip(chip);
    // The whole page is read and stored back so that only the marker byte changes.
    std::vector<uint8_t> raw = c.page(p);
    raw[c.main_size() + (c.main_size() == 512 ? 5 : 0)] = 0x00;
    c.store_page(p, raw.data());
}

std::vector<uint32_t> TablesTest::table_blocks() const
{
    std::vector<uint32_t> out;
    // Looks at the first chip only.
    for (uint32_t b = 0; b < blocks_per_chip(); b++) {
        if (page_erased(b, 0))
            continue;
        const std::vector<uint8_t> s = spare_of(b, 0);
        const std::string sig(reinterpret_cast<const char*>(&s[1]), 4);
        if (sig == "Bbt0" || sig == "1tbB")
            out.push_back(b);
    }
    return out;
}

uint32_t TablesTest::ptb_block() const
{
    uint32_t b = flnand.sblk[PART_ID_PTB];
    // Skips factory-bad blocks but not worn ones, which the table writer can take back into use.
    // The partition must have one good block, or the search runs past its end.
    while (board_->flash_io.chip(b / blocks_per_chip()).is_factory_bad(b % blocks_per_chip()))
        b++;
    return b;
}

StoredMeta TablesTest::write_table_read_meta()
{
    uint8_t table[4096];
    std::memset(table, 0xff, sizeof table);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(flprog_set_part_table(table), 0);
    return decode_meta(block_bytes(ptb_block(), 4096, 2048));
}

void TablesTest::store_table_and_meta(const uint8_t* table, const std::vector<uint8_t>& meta)
{
    const uint32_t block = ptb_block();
    ASSERT_EQ(nand_erase_block(block), 0);
    std::memcpy(page_data, table, 4096);
    std::memcpy(page_data + 4096, meta.data(), 2048);
    // Three pages hold the 4096 + 2048 bytes only when a page is 2048 bytes, so this helper needs
    // such a part.
    ASSERT_EQ(nand_prog_pages(block, 0, 3, page_data), 0);
}
