// Board files: what a valid one sets, and that hostile ones end in one
// clear message, bounded in time and memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host/board_file.h"
#include "hostflow_support.h"

namespace {

using ::testing::HasSubstr;
using namespace hostflow;

// The three factory_bad entries use the three accepted forms: a plain number, an object with a
// page, and a hexadecimal string. The faults leave out different optional fields so that the
// defaults are checked too.
TEST(BoardFileTest, AFullBoardFileSetsEveryField)
{
    const std::string dump = temp_path("start.nand");
    write_file(dump, std::vector<uint8_t>(2 * 528, 0xff));  // two whole 512-byte pages
    // The dump is named without its directory, although it lies next to board.json. The last check
    // of this test compares against the full path, so the reader has to resolve the name against
    // the board file's own location.
    write_text(temp_path("board.json"), R"({
        "description": "two-chip 512-byte-page part with faults",
        "boot": "nand",
        "nand": {
            "chip": "k9f1208",
            "chips": 1,
            "factory_bad": [17, {"block": 40, "page": 1}, "0x30"],
            "faults": [
                {"kind": "program_fail", "block": 12, "page": 5, "once": true},
                {"kind": "erase_fail", "block": 13},
                {"kind": "bit_flip", "block": 3, "page": 0, "area": "spare", "offset": 13, "bit": 2},
                {"kind": "chip_hang", "chip": 0}
            ],
            "initial_dump": ")" + std::string(dump.substr(dump.rfind('/') + 1)) +
                                            R"("
        }
    })");
    std::string error;
    const auto c = host::read_board_file(temp_path("board.json"), error);
    // Stops the test on failure, because the checks below dereference the result.
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->system_config, host::kStrapsNand);
    EXPECT_EQ(c->nand.chip, "k9f1208");
    EXPECT_EQ(c->nand.chip_count, 1u);
    ASSERT_EQ(c->nand.factory_bad.size(), 3u);
    EXPECT_EQ(c->nand.factory_bad[1].block, 40u);
    EXPECT_EQ(c->nand.factory_bad[1].page, 1u);
    EXPECT_EQ(c->nand.factory_bad[2].block, 0x30u);
    ASSERT_EQ(c->nand.faults.size(), 4u);
    EXPECT_EQ(c->nand.faults[0].kind, sim::NandFaultKind::program_fail);
    EXPECT_EQ(c->nand.faults[0].page, 5);
    EXPECT_TRUE(c->nand.faults[0].once);
    // A fault without a page is stored as page -1, which cannot be confused with page 0.
    EXPECT_EQ(c->nand.faults[1].page, -1);
    EXPECT_EQ(c->nand.faults[2].area, sim::NandArea::spare);
    EXPECT_EQ(c->nand.faults[2].offset, 13u);
    EXPECT_EQ(c->nand.faults[2].bit, 2u);
    // The file gives no "once" for this fault, so a bit flip happens once by default.
    EXPECT_TRUE(c->nand.faults[2].once);
    EXPECT_EQ(c->nand.faults[3].kind, sim::NandFaultKind::chip_hang);
    // Relative to the board file.
    EXPECT_EQ(c->nand.initial_dump, dump);
}

// An empty object is valid and leaves the straps at 0. A raw "system_config" may be a number or a
// hexadecimal string, so 1024 and "0x400" give the same word.
TEST(BoardFileTest, BootMediaGiveTheirStraps)
{
    const struct {
        const char* json;
        uint32_t straps;
    } cases[] = {
        {R"({})", 0},
        {R"({"boot": "nand"})", host::kStrapsNand},
        {R"({"boot": "sdmmc"})", host::kStrapsSdmmc},
        {R"({"boot": "spi-prom"})", host::kStrapsSpiProm},
        {R"({"boot": "none"})", host::kStrapsNone},
        {R"({"system_config": "0x400"})", 0x400},
        {R"({"system_config": 1024})", 0x400},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto config = host::parse_board(c.json, "", error);
        ASSERT_TRUE(config) << c.json << ": " << error;
        EXPECT_EQ(config->system_config, c.straps) << c.json;
    }
}

TEST(BoardFileTest, HostileBoardFilesEndInOneClearMessage)
{
    // Far beyond the limit of 8 levels, and deep enough to strain a parser that recurses once per
    // level without a bound.
    const std::string nest = std::string(100000, '[') + std::string(100000, ']');
    std::string many_bad = R"({"nand": {"factory_bad": [)";
    // One entry more than the 65536 allowed. Block 1 exists on the device, so the length of the
    // list is the only thing to refuse.
    for (int i = 0; i < 65537; ++i)
        many_bad += (i ? ",1" : "1");
    many_bad += "]}}";
    const std::string short_dump = temp_path("short.nand");
    // 1000 bytes is not a whole number of pages on the built-in part, whose raw page is 2112
    // bytes.
    write_file(short_dump, std::vector<uint8_t>(1000, 0xff));
    // Many cases sit one step past a limit: 1024 on a device of 1024 blocks, page 64, bit 8, spare
    // offset 64, 4294967296 for a 32-bit word, and a file one byte over the maximum size. Where no
    // chip is named, the limits are those of the built-in part. The messages name the field or
    // quote the value, so each case also checks that the right rule refused the file.
    const struct {
        std::string json;
        const char* error;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"boot\": \"nand\"", "not valid JSON"},
        {"[]", "board: must be an object"},
        {nest, "nests deeper than 8 levels"},
        {std::string(host::kMaxBoardFileBytes + 1, ' '), "larger than 1048576 bytes"},
        {R"({"bot": "nand"})", "unknown field \"bot\""},
        {R"({"boot": "usb"})", "\"usb\" is not a boot medium"},
        {R"({"boot": 1})", "boot: must be a string"},
        {R"({"boot": "nand", "system_config": 0})", "either \"boot\" or \"system_config\""},
        {R"({"system_config": -1})", "must not be negative"},
        {R"({"system_config": 4294967296})", "out of range"},
        {R"({"system_config": "0x1g"})", "is not a number"},
        {R"({"system_config": 1.5})", "must be a number"},
        {R"({"nand": []})", "nand: must be an object"},
        {R"({"nand": {"chip": "k9zz"}})", "\"k9zz\" is no known part"},
        {R"({"nand": {"chip": "0x12345678"}})", "is no known part"},
        {R"({"nand": {"chips": 0}})", "must be at least 1"},
        {R"({"nand": {"chips": 2}})", "nand.chips: 2 is out of range (at most 1)"},
        {R"({"nand": {"factory_bad": [1024]}})", "block 1024 is outside the device (1024 blocks)"},
        {R"({"nand": {"factory_bad": [{"block": 1, "page": 2}]}})", "factory_bad[0].page: 2 is out of range"},
        {R"({"nand": {"factory_bad": [{"page": 1}]}})", "needs a \"block\""},
        {R"({"nand": {"factory_bad": 3}})", "must be a list"},
        {many_bad, "more than 65536 blocks"},
        {R"({"nand": {"faults": [{"kind": "melt", "block": 1}]}})", "\"melt\" is not a fault"},
        {R"({"nand": {"faults": [{"kind": "erase_fail"}]}})", "needs a \"block\""},
        {R"({"nand": {"faults": [{"kind": "program_fail", "block": 1, "page": 64}]}})", "page: 64 is out of range"},
        {R"({"nand": {"faults": [{"kind": "bit_flip", "block": 1}]}})", "a bit flip needs a \"page\""},
        {R"({"nand": {"faults": [{"kind": "bit_flip", "block": 1, "page": 0, "bit": 8}]}})", "bit: 8 is out of range"},
        {R"({"nand": {"faults": [{"kind": "bit_flip", "block": 1, "page": 0, "area": "spare", "offset": 64}]}})",
         "offset: 64 is out of range"},
        {R"({"nand": {"faults": [{"kind": "chip_hang", "chip": 1}]}})", "chip: 1 is out of range"},
        {R"({"nand": {"faults": [{"kind": "erase_fail", "block": 1, "once": "yes"}]}})", "must be true or false"},
        {R"({"nand": {"initial_dump": "/nonexistent/x.nand"}})", "/nonexistent/x.nand: cannot open"},
        {R"({"nand": {"initial_dump": ")" + short_dump + R"("}})", "is not a dump of this device"},
        {R"({"nand": {"chip": ")" + std::string(5000, 'a') + R"("}})", "longer than 4096 characters"},
        // The parser keeps the last of two equal keys; a board file must say one thing.
        {R"({"boot": "nand", "boot": "sdmmc"})", "the field \"boot\" is given twice"},
        {R"({"nand": {"chip": "k9f1208", "chips": 1, "chip": "builtin"}})", "the field \"nand.chip\" is given twice"},
        {R"({"nand": {"faults": [{"kind": "erase_fail", "block": 1}, {"kind": "erase_fail", "block": 2, "block": 3}]}})",
         "the field \"nand.faults[].block\" is given twice"},
    };
    for (const auto& c : cases) {
        // Some inputs are longer than a megabyte, so the trace shows just the start.
        SCOPED_TRACE(c.json.substr(0, 80));
        std::string error;
        EXPECT_FALSE(host::parse_board(c.json, "", error));
        EXPECT_THAT(error, HasSubstr(c.error));
        // The message must stay short even when the input is huge, so a 5000-character chip name
        // cannot be echoed in full.
        EXPECT_LT(error.size(), 400u);
    }
}

TEST(BoardFileTest, StartFilesAreCheckedAgainstTheDevice)
{
    // A dump is whole raw pages of the chosen part, at most the device (a
    // shorter one starts the rest erased); a card image whole sectors, at
    // most the card.
    const auto file = [](const std::string& name, uint64_t size) {
        const std::string path = temp_path(name);
        // The file has to exist before resize_file() can extend it. Growing it this way avoids
        // writing out images of up to 1 GiB byte by byte.
        write_file(path, {});
        std::filesystem::resize_file(path, size);  // sparse
        return path;
    };
    // Blocks x pages x raw page size, spare bytes included: 69206016 bytes for the k9f1208 and
    // 138412032 for the built-in part. The ull suffix makes the products 64-bit from the first
    // step.
    const uint64_t k9f1208 = 4096ull * 32 * 528, builtin = 1024ull * 64 * 2112;
    // The wrong-part cases depend on their sizes. A full k9f1208 dump is exactly 32768 pages of
    // 2112 bytes and would pass as a short dump of the built-in part, so 528 bytes are added to
    // break the page size. The other way round, a built-in dump is whole 528-byte pages but twice
    // the size of the k9f1208. For SDHC cards the CSD states the capacity in steps of 512 KiB, so
    // 1 GiB plus one sector cannot be expressed.
    const struct {
        std::string json;
        const char* error;  // nullptr: taken
    } cases[] = {
        {R"({"nand": {"chip": "k9f1208", "initial_dump": ")" + file("k9.nand", k9f1208) + "\"}}", nullptr},
        {R"({"nand": {"chip": "k9f1208", "initial_dump": ")" + file("short.nand", 3 * 528) + "\"}}", nullptr},
        {R"({"nand": {"chip": "k9f1208", "initial_dump": ")" + file("big.nand", k9f1208 + 528) + "\"}}",
         "(69206544 bytes) is not a dump of this device: whole pages of 528 bytes, at most 69206016 bytes"},
        {R"({"nand": {"initial_dump": ")" + file("k9-on-builtin.nand", k9f1208 + 528) + "\"}}",
         "is not a dump of this device: whole pages of 2112 bytes"},
        {R"({"nand": {"chip": "k9f1208", "initial_dump": ")" + file("builtin.nand", builtin) + "\"}}",
         "is not a dump of this device"},
        {R"({"sd": {"cards": [{"initial_image": ")" + file("card513.img", 513) + "\"}]}}",
         "(513 bytes) is not an image of this card: whole sectors of 512 bytes, at most 8589934592 bytes"},
        {R"({"sd": {"cards": [{"kind": "sdhc", "capacity": "0x40000000", "initial_image": ")" +
             file("card-full.img", 0x40000000) + "\"}]}}",
         nullptr},
        {R"({"sd": {"cards": [{"kind": "sdhc", "capacity": "0x40000000", "initial_image": ")" +
             file("card-over.img", 0x40000000 + 512) + "\"}]}}",
         "is not an image of this card"},
        {R"({"sd": {"cards": [{"kind": "sdhc", "capacity": "0x40000200"}]}})",
         "the card's CSD cannot state 1073742336 bytes; the nearest size below it is 1073741824"},
        {R"({"sd": {"cards": [{"kind": "sdhc", "capacity": "4096"}]}})",
         "4096 bytes is too small for this kind of card"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 120));
        std::string error;
        const auto config = host::parse_board(c.json, "", error);
        // A valid size must be accepted without an error. The message is printed only if that
        // fails.
        if (!c.error) {
            EXPECT_TRUE(config) << error;
            continue;
        }
        EXPECT_FALSE(config);
        EXPECT_THAT(error, HasSubstr(c.error));
    }
}

// The same refusals as in the parser tests, now through the program: each one must end with exit
// status 2 and carry its message to the error output. The missing file and the directory can be
// tested only here or through read_board_file(), since parse_board() is handed the text itself.
TEST(BoardFileTest, UnreadableBoardFilesAreRefusedByTheCommandLine)
{
    const std::string bad = temp_path("bad.json");
    write_text(bad, R"({"nand": {"chip": "nope"}})");
    const std::string twice = temp_path("twice.json");
    write_text(twice, R"({"nand": {"chip": "k9f1208", "chip": "builtin"}})");
    // The card image that used to pass the parser and fail the run.
    write_file(temp_path("card.img"), std::vector<uint8_t>(513, 0));
    const std::string card = temp_path("card.json");
    // The image is given by its bare file name, so it is found only if names are resolved against
    // the directory of card.json.
    write_text(card, R"({"boot": "sdmmc", "sd": {"cards": [{"slot": 3, "kind": "sdhc", "initial_image": ")" +
                         temp_path("card.img").substr(temp_path("card.img").rfind('/') + 1) + "\"}]}}");
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {twice, "the field \"nand.chip\" is given twice"},
        {card, "(513 bytes) is not an image of this card"},
        {"/nonexistent/board.json", "the board file /nonexistent/board.json: cannot open"},
        {::testing::TempDir(), "is a directory, not a regular file"},
        {bad, "\"nope\" is no known part"},
    };
    // Both commands take --board and have to refuse the same files in the same way.
    for (const char* cmd : {"run", "emulate"}) {
        for (const auto& c : cases) {
            std::vector<std::string> args = {cmd};
            // Compares the text and not the pointers. Only emulate takes an image argument ahead
            // of the options.
            if (std::string(cmd) == "emulate")
                args.push_back(bad);  // any file: the board is read before the image runs
            args.insert(args.end(), {"--board", c.path, "-q"});
            const Cli r = flashkiln(args);
            EXPECT_EQ(r.status, 2) << cmd << " " << c.path;
            EXPECT_THAT(r.err, HasSubstr(c.error));
        }
    }
}

TEST(BoardFileTest, UartInputIsTheBytesTheConsoleReceives)
{
    std::string error;
    // The raw string leaves the backslashes for the JSON parser, which turns the two escapes into
    // one CR and one LF byte. The expected value is therefore three bytes long.
    const std::optional<sim::BoardConfig> c = host::parse_board(R"({"uart_input": "y\r\n"})", "", error);
    ASSERT_TRUE(c) << error;
    EXPECT_EQ(c->uart_input, "y\r\n");
    // A number is refused and not converted to text.
    EXPECT_FALSE(host::parse_board(R"({"uart_input": 7})", "", error));
}

// The first card sets its fields explicitly and the second gives just its kind, so the defaults
// can be read from the second.
TEST(BoardFileTest, SdCardsFaultsAndHostsAreRead)
{
    const std::string image = temp_path("card.img");
    // Two whole 512-byte sectors, since an image of any other granularity would be refused before
    // the fields could be checked.
    write_file(image, std::vector<uint8_t>(1024, 0));
    std::string error;
    const auto c = host::parse_board(R"({"boot": "sdmmc", "sd": {
        "cards": [{"slot": 11, "kind": "emmc", "capacity": "0x100000000", "initial_image": ")" +
                                         image + R"(",
                   "faults": [{"kind": "write_error", "sector": 9, "once": true},
                              {"kind": "command_no_response", "command": 41, "app": true, "argument": "0x40ff8000"}]},
                  {"kind": "sd_v1"}],
        "host_reset_hangs": [false, true]}})",
                                     "", error);
    ASSERT_TRUE(c) << error;
    ASSERT_EQ(c->sd.cards.size(), 2u);
    EXPECT_EQ(c->sd.cards[0].slot, 11u);
    EXPECT_EQ(c->sd.cards[0].kind, sim::SdCardKind::emmc);
    // 4 GiB does not fit in 32 bits, so the capacity has to be carried in a 64-bit field.
    EXPECT_EQ(c->sd.cards[0].capacity, 0x100000000ull);
    EXPECT_EQ(c->sd.cards[0].initial_image, image);
    ASSERT_EQ(c->sd.cards[0].faults.size(), 2u);
    EXPECT_EQ(c->sd.cards[0].faults[0].kind, sim::SdFaultKind::write_error);
    EXPECT_EQ(c->sd.cards[0].faults[0].sector, 9u);
    EXPECT_TRUE(c->sd.cards[0].faults[0].once);
    EXPECT_EQ(c->sd.cards[0].faults[1].command, 41u);
    EXPECT_TRUE(c->sd.cards[0].faults[1].app);
    // Giving an "argument" limits the fault to commands with exactly that argument, so the
    // match-any flag must be off.
    EXPECT_FALSE(c->sd.cards[0].faults[1].any_argument);
    EXPECT_EQ(c->sd.cards[0].faults[1].argument, 0x40ff8000u);
    // No slot was given for this card, and 3 is the default.
    EXPECT_EQ(c->sd.cards[1].slot, 3u);
    EXPECT_EQ(c->sd.cards[1].kind, sim::SdCardKind::sd_v1);
    // The flags are taken in order, the first for host 0 and the second for host 1.
    EXPECT_FALSE(c->sd.hosts[0].reset_hangs);
    EXPECT_TRUE(c->sd.hosts[1].reset_hangs);

    // The refused capacity is 2 TiB plus one byte. Two cards may not share a slot, and with slots
    // 3, 11 and 4 there is room for three cards, so a list of four is refused. The host flags must
    // come as a pair, and a list with one flag is an error instead of leaving the other host at
    // its default.
    const struct {
        const char* json;
        const char* error;
    } bad[] = {
        {R"({"sd": {"cards": [{"slot": 5}]}})", "must be 3, 11 or 4"},
        {R"({"sd": {"cards": [{"slot": 4}, {"slot": 4}]}})", "slot 4 holds a card already"},
        {R"({"sd": {"cards": [{"kind": "sdxx"}]}})", "\"sdxx\" is not a card"},
        {R"({"sd": {"cards": [{"capacity": "0x20000000001"}]}})", "capacity: 2199023255553 is out of range"},
        {R"({"sd": {"cards": [{"faults": [{"kind": "smoke"}]}]}})", "is not an SD fault"},
        {R"({"sd": {"cards": [{"initial_image": "/nonexistent/card.img"}]}})", "/nonexistent/card.img: cannot open"},
        {R"({"sd": {"cards": [{}, {}, {}, {}]}})", "at most three cards"},
        {R"({"sd": {"host_reset_hangs": [true]}})", "a list of two flags"},
        {R"({"sd": {"card": []}})", "unknown field \"card\""},
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b.json);
        EXPECT_FALSE(host::parse_board(b.json, "", error));
        EXPECT_THAT(error, HasSubstr(b.error));
    }
}

// A card fault of one sector must lie on the card, as NAND faults lie on
// the device: one past the last sector is refused when the file is read
// (by the command line with exit code 2), the last sector passes.
TEST(BoardFileTest, SdSectorFaultsOutsideTheCardAreRefused)
{
    // A 1 GB SDHC card: 2097152 sectors.
    const auto board = [](const char* kind, uint32_t sector) {
        // 0x40000000 bytes / 512 = 2097152 sectors, counted from 0, so the last valid one is
        // 2097151. The capacity is stated in the file so that the limit does not depend on the
        // default card size.
        return std::string(R"({"boot": "sdmmc", "sd": {"cards": [{"kind": "sdhc", "capacity": "0x40000000", )") +
               R"("faults": [{"kind": ")" + kind + R"(", "sector": )" + std::to_string(sector) + "}]}]}}";
    };
    // The fault kinds that are tied to a sector. Each is tried on both sides of the limit.
    for (const char* kind : {"read_crc_error", "write_crc_error", "write_error", "write_stuck_busy"}) {
        SCOPED_TRACE(kind);
        std::string error;
        // The last sector must be accepted, or a check that is off by one could refuse it
        // unnoticed.
        const auto last = host::parse_board(board(kind, 2097151), "", error);
        ASSERT_TRUE(last) << error;
        EXPECT_EQ(last->sd.cards[0].faults[0].sector, 2097151u);
        EXPECT_FALSE(host::parse_board(board(kind, 2097152), "", error));
        // The path with its indices tells the user which card and which fault to correct when a
        // file lists several.
        EXPECT_THAT(error, HasSubstr("sd.cards[0].faults[0].sector"));
        EXPECT_THAT(error, HasSubstr("sector 2097152 is outside the card (2097152 sectors)"));
    }
    std::string error;
    const auto stuck = host::parse_board(board("write_stuck_busy", 9), "", error);
    ASSERT_TRUE(stuck) << error;
    // Checks that the name maps to its own kind, as the loop above looks only at the sector.
    EXPECT_EQ(stuck->sd.cards[0].faults[0].kind, sim::SdFaultKind::write_stuck_busy);

    // Repeats the refusal through a real file, because the command line reads the board from disk
    // and must turn the parse error into its exit status.
    const std::string path = temp_path("sd_fault_outside.json");
    write_text(path, board("write_error", 2097152));
    for (const char* cmd : {"run", "emulate"}) {
        // The board file also stands in as the image for emulate, which gets as far as reading the
        // board and no further.
        std::vector<std::string> args = {cmd};
        if (std::string(cmd) == "emulate")
            args.push_back(path);  // any file: the board is read before the image runs
        args.insert(args.end(), {"--board", path, "-q"});
        const Cli r = flashkiln(args);
        EXPECT_EQ(r.status, 2) << cmd;
        EXPECT_THAT(r.err, HasSubstr("is outside the card"));
    }
}

}  // namespace
