// Identification against a scripted controller: IDs no catalogued part
// answers with (none at all, unknown trailing bytes), and the exact
// register sequence of the chip-enable probe.
#include <vector>

#include "firmware/arch/io.h"
#include "firmware/nand/nand.h"
#include "firmware/nand/nand_db.h"
#include "firmware/nand/nand_priv.h"
#include "nand_fixture.h"
#include "firmware/src/bld/gpio.h"

namespace {

// Stands in for the flash I/O controller block: every command finishes at
// once; READ ID answers with the ID of the chip its address falls in.
class ScriptedController : public sim::Device {
public:
    uint64_t chip_bytes = 1;
    std::vector<uint32_t> ids;  // by chip; missing chips answer 0
    bool silent_in_probe = false;  // no answer in chip-enable mode 2
    bool never_done = false;       // a controller that stopped signalling
    uint64_t slow_done_reads = 0;  // reads of the done register after each command that still answer 0
    uint64_t done_reads = 0;

    struct Command {
        uint32_t word;
        uint32_t ctrl;  // NAND_CTRL at the time
    };
    std::vector<Command> commands;

    uint32_t read(uint32_t offset, unsigned) override
    {
        if (offset == kId)
            return id_;
        if (offset == kDone) {
            done_reads++;
            if (pending_slow_ > 0) {
                pending_slow_--;
                return 0;
            }
            return never_done ? 0 : done_;
        }
        return regs_.get(offset);
    }
    void write(uint32_t offset, uint32_t value, unsigned) override
    {
        if (offset == kCmd) {
            const uint32_t ctrl = regs_.get(kCtrl);
            commands.push_back({value, ctrl});
            if ((value & 0xf) == 0xa) {
                const uint64_t addr = (uint64_t(ctrl >> 28) << 32) | (value & ~0xfu);
                const uint64_t chip = addr / chip_bytes;
                id_ = chip < ids.size() ? ids[chip] : 0;
                if (silent_in_probe && (ctrl & 0xc) == 0x8)
                    id_ = 0;
            }
            done_ = 1;
            pending_slow_ = slow_done_reads;
            return;
        }
        if (offset == kDone) {
            done_ = value;
            return;
        }
        regs_.set(offset, value);
    }

    std::vector<Command> read_ids() const
    {
        std::vector<Command> r;
        for (const Command& c : commands)
            if ((c.word & 0xf) == 0xa)
                r.push_back(c);
        return r;
    }

private:
    static constexpr uint32_t kCtrl = 0x120;
    static constexpr uint32_t kCmd = 0x124;
    static constexpr uint32_t kId = 0x144;
    static constexpr uint32_t kDone = 0x150;
    sim::RegisterFile regs_;
    uint32_t id_ = 0;
    uint32_t done_ = 0;
    uint64_t pending_slow_ = 0;
};

class ScriptedIdent : public NandTest {
protected:
    void SetUp() override
    {
        boot();
        board().bus.unmap(0x60001000);
        board().bus.map(0x60001000, 0x1000, fio, "scripted_fio");
    }
    ScriptedController fio;
};

TEST_F(ScriptedIdent, NoIdAfterFiveReadsTakesTheBuiltInProfile)
{
    ASSERT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, -1);
    EXPECT_EQ(flnand.banks, 1u);
    EXPECT_EQ(flnand.main_size, 2048u);
    EXPECT_EQ(flnand.blocks_per_bank, 1024u);
    // Five reads of chip 0, and no probe of further chips.
    const auto reads = fio.read_ids();
    ASSERT_EQ(reads.size(), 5u);
    for (const auto& c : reads)
        EXPECT_EQ(c.word, NAND_CMD_READ_ID);
}

TEST_F(ScriptedIdent, Adf1FamilyIsNeverProbed)
{
    // Two chips answer 0xadf1801d, the ID of hy27uf081g2a and hy27u1g8f2c.
    fio.chip_bytes = 128u << 20;
    fio.ids = {0xadf1801du, 0xadf1801du};
    ASSERT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, -1);
    EXPECT_EQ(flnand.banks, 1u);
    EXPECT_EQ(fio.read_ids().size(), 1u);
}

TEST_F(ScriptedIdent, UnknownTrailingBytesMatchOnMakerAndDevice)
{
    fio.chip_bytes = 64u << 20;
    fio.ids = {0xad76aabbu};
    ASSERT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, 6);  // hy27us08121b, the first 0xad 0x76
    EXPECT_EQ(flnand.banks, 1u);
}

TEST_F(ScriptedIdent, IdThatNoListedRecordKnowsTakesTheBuiltInProfile)
{
    // An unknown maker, then a known part with the list emptied: neither
    // pass finds a record, and the profile is taken without a probe.
    fio.chip_bytes = 512u << 20;
    fio.ids = {0x12345678u};
    ASSERT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, -1);
    EXPECT_EQ(flnand.banks, 1u);
    EXPECT_EQ(fio.read_ids().size(), 1u);

    fio.ids = {0x98dc9015u};  // tc58nvg2s3e, list index 40
    fio.commands.clear();
    G_nand_db[0] = nullptr;
    nand_db_id = 0;
    EXPECT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, -1);
    EXPECT_EQ(flnand.banks, 1u);
    EXPECT_EQ(flnand.blocks_per_bank, 1024u);
    EXPECT_EQ(fio.read_ids().size(), 1u);
}

TEST_F(ScriptedIdent, FourChipsOfTheK9K4G08IdGetTheOneChipRecord)
{
    const uint32_t id = 0xecdcc115u;
    fio.chip_bytes = uint64_t(k9k4g08.pages_per_block) * k9k4g08.blocks_per_bank * k9k4g08.main_size;
    fio.ids = {id, id, id, id};
    ASSERT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, 23);
    EXPECT_EQ(flnand.banks, 4u);

    // Two probes after the first ID read: each asks chip k at k x chip
    // bytes, in chip-enable mode 2 with the identification bit and the
    // address bits from bit 32 up in control bits 28-31.
    const auto reads = fio.read_ids();
    ASSERT_EQ(reads.size(), 9u);
    const uint32_t probe_ctrl = (k9k4g08.control & ~0xf000000cu) | 0x00800000u | 0x8u;
    for (int p = 0; p < 2; p++) {
        for (uint32_t k = 0; k < 4; k++) {
            const uint64_t a = k * fio.chip_bytes;
            const auto& c = reads[1 + 4 * p + k];
            EXPECT_EQ(c.word, uint32_t(a) | 0xau);
            EXPECT_EQ(c.ctrl, probe_ctrl | uint32_t(a >> 32) << 28);
        }
    }
}

TEST_F(ScriptedIdent, ProbeAddressesBeyondFourGigabytesUseTheHighBits)
{
    // Pretend chips of 2 GB so chip 2 and 3 lie above 4 GB.
    const uint32_t id = 0xecd35195u;
    fio.chip_bytes = 2ull << 30;
    fio.ids = {id, id, id, id};
    // nand_probe_banks reads the geometry from the record it is given.
    nand_db_entry rec = k9k8g08;
    rec.blocks_per_bank = 16384;  // 16384 x 64 x 2048 = 2 GB
    EXPECT_EQ(nand_probe_banks(id, &rec), 4);
    const auto reads = fio.read_ids();
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[2].word, 0x0000000au);
    EXPECT_EQ(reads[2].ctrl >> 28, 1u);
    EXPECT_EQ(reads[3].word, 0x8000000au);
    EXPECT_EQ(reads[3].ctrl >> 28, 1u);
    EXPECT_EQ(nand_probe_banks(id, nullptr), 0);
}

TEST_F(ScriptedIdent, ProbeRestoresTheChipEnablePins)
{
    const uint32_t id = 0xecd35195u;
    fio.chip_bytes = 1ull << 30;
    fio.ids = {id, id};
    gpio_config_sw_out(47);
    gpio_set(47);
    const uint32_t bank1 = 0x7000a000u;
    const uint32_t data = readl(bank1), afsel = readl(bank1 + 0x18), mask = readl(bank1 + 0x28);
    EXPECT_EQ(nand_probe_banks(id, &k9k8g08), 2);
    EXPECT_EQ(readl(bank1), data);
    EXPECT_EQ(readl(bank1 + 0x18), afsel);
    EXPECT_EQ(readl(bank1 + 0x28), mask);
    EXPECT_NE(readl(NAND_EXT_CE) & 4u, 0u);  // nand_reset settles the routing
}

TEST_F(ScriptedIdent, NoChipAnsweringTheProbeLeavesNoBanks)
{
    // Chip 0 answers the first ID read, then not the probe.
    fio.chip_bytes = 512u << 20;
    fio.ids = {0x98dc9015u};  // tc58nvg2s3e
    fio.silent_in_probe = true;
    const int r = nand_init();
    EXPECT_EQ(r, -1);
    EXPECT_EQ(flag_flnand_init, 0u);
    EXPECT_EQ(nand_db_id, 40);
    EXPECT_EQ(flnand.banks, 0u);
    EXPECT_EQ(flnand.main_size, 2048u);  // filled all the same
    EXPECT_EQ(nand_is_init(), 0);

    // Routing, pins and the chip-enable mode stay as they were.
    writel(NAND_EXT_CE, 0);
    flnand.control |= 0x8;
    nand_reset();
    EXPECT_EQ(readl(NAND_EXT_CE), 0u);
    EXPECT_EQ(flnand.control & 0xcu, 0x8u);
    EXPECT_FALSE(board().gpio.hardware_function(47));
}

}  // namespace

namespace {

TEST_F(ScriptedIdent, ControllerThatNeverSignalsDoneEndsBringUp)
{
    // Every wait runs out its limit, so bring-up ends with the built-in
    // profile instead of hanging, after a bounded number of reads.
    fio.never_done = true;
    EXPECT_EQ(nand_init(), 0);
    EXPECT_EQ(nand_db_id, -1);
    EXPECT_GE(fio.done_reads, uint64_t{NAND_POLL_LIMIT});
    EXPECT_LE(fio.done_reads, uint64_t{NAND_POLL_LIMIT} * 16);
    const uint64_t before = fio.done_reads;
    EXPECT_EQ(nand_erase_block(3), -1);
    EXPECT_GE(fio.done_reads - before, uint64_t{NAND_POLL_LIMIT});
    EXPECT_FALSE(board().gpio.level(39));
}

TEST_F(ScriptedIdent, APollAfterOneThatRanOutGetsItsFullBudgetAgain)
{
    fio.never_done = true;
    EXPECT_EQ(nand_command(NAND_CMD_RESET), -1);  // one command that never finished

    // The controller answers again, but slowly: far more than one pass and
    // well within the limit. The next command must wait for it.
    fio.never_done = false;
    fio.slow_done_reads = 5000;
    const uint64_t before = fio.done_reads;
    EXPECT_EQ(nand_command(NAND_CMD_RESET), 0);
    EXPECT_EQ(fio.done_reads - before, 5001u);
}

TEST_F(ScriptedIdent, EraseCommandAndStatusFailure)
{
    flnand.pages_per_block = 64;
    flnand.main_size = 2048;
    flnand.control = 0x02e00140u;
    writel(NAND_STATUS, 1);  // the chip reports the erase failed
    fio.commands.clear();
    EXPECT_EQ(nand_erase_block(3), -1);
    // Erase of page 0 of block 3, the status read, then a chip reset.
    ASSERT_EQ(fio.commands.size(), 3u);
    EXPECT_EQ(fio.commands[0].word, 0x60009u);
    EXPECT_EQ(fio.commands[0].ctrl, 0x02e00140u);
    EXPECT_EQ(fio.commands[1].word, 0x0cu);
    EXPECT_EQ(fio.commands[2].word, 0x02u);
    EXPECT_EQ(readl(FIO_CTRL), 1u);
    EXPECT_FALSE(board().gpio.level(39));
}

}  // namespace
