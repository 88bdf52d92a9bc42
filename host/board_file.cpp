/*
 * Turns a JSON board file into a sim::BoardConfig, or into one error message that names the
 * offending field. read_board_file loads the text and passes the file's folder on; parse_board
 * guards size, nesting and duplicate keys, then lets nand() and sd() build their parts. Those go
 * from the device's size to the things that must fit in it, so the part, chip count or capacity is
 * settled before bad blocks, faults and start files are checked. Small readers such as number,
 * text and flag check a value's type and take its path in where, for the message.
 */
#include "host/board_file.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "host/image_file.h"
#include "sim/nand/chip_catalog.h"
#include "sim/sdmmc/sd_card.h"

namespace host {

namespace {

using nlohmann::json;

// The deepest form accepted is a card fault, at 6 levels: board, sd, cards, card, faults, fault. A
// format that nests further than 8 needs this raised.
constexpr size_t kMaxDepth = 8;
constexpr size_t kMaxString = 4096;

// Parse errors as exceptions inside this file only: every one becomes the
// single message of parse_board.
struct BoardError {
    std::string what;
};

// Callers must run inside parse_board's try block, the one place that catches BoardError.
[[noreturn]] void fail(const std::string& where, const std::string& what)
{
    throw BoardError{where + ": " + what};
}

// Brackets nest no deeper than a board file needs, checked before parsing.
bool nesting_within(const std::string& text, size_t limit)
{
    // A bracket inside a string is text and does not count, so the scan follows quotes and
    // escapes. Whether brackets pair up is not judged here but left to the parser.
    size_t depth = 0;
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and the second backslash of a pair does not escape what follows.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if (c == ']' || c == '}') {
            // Depth is unsigned: without this test a stray closing bracket would wrap it round and
            // spoil the count. The parser reports such text later.
            if (depth > 0)
                --depth;
        }
    }
    return true;
}

// nlohmann-json keeps the last of two equal keys without a word, but a
// board file that names "chip" twice says two things: the parse watches
// for that and names the first field given twice ("nand.faults[].kind").
class DuplicateKeys {
public:
    // Called by the parser as it goes. frames_ mirrors the open objects and arrays, and true is
    // returned throughout because false would make the parser drop the element.
    bool operator()(int, json::parse_event_t event, json& parsed)
    {
        switch (event) {
        case json::parse_event_t::object_start:
        case json::parse_event_t::array_start:
            // A new frame has its own key set, so the same name in two sibling objects, such as
            // "kind" in two faults, is no duplicate.
            frames_.push_back(Frame{event == json::parse_event_t::object_start, {}, {}});
            break;
        case json::parse_event_t::object_end:
        case json::parse_event_t::array_end:
            if (!frames_.empty())
                frames_.pop_back();
            break;
        case json::parse_event_t::key:
            if (!frames_.empty() && parsed.is_string()) {
                Frame& f = frames_.back();
                // The key is stored before the test because path() reads it from the frame. A
                // later duplicate leaves first_ alone.
                f.key = parsed.get<std::string>();
                if (!f.keys.insert(f.key).second && first_.empty())
                    first_ = path();
            }
            break;
        case json::parse_event_t::value:
            break;
        }
        return true;
    }
    // The first field given twice, empty when none was.
    const std::string& first() const { return first_; }

private:
    struct Frame {
        bool object;
        std::set<std::string> keys;
        std::string key;
    };
    std::string path() const
    {
        std::string p;
        // Frames for nand, faults, an array and kind build up "nand", "nand.faults",
        // "nand.faults[]" and "nand.faults[].kind" in turn. Keys are cut to 64 characters to keep
        // the message short.
        for (const Frame& f : frames_)
            p += f.object ? (p.empty() ? "" : ".") + f.key.substr(0, 64) : "[]";
        return p;
    }
    std::vector<Frame> frames_;
    std::string first_;
};

void only_keys(const json& obj, const std::string& where, std::initializer_list<const char*> keys)
{
    // The type test also protects the callers, which go on to use contains() and [] on the value
    // as an object.
    if (!obj.is_object())
        fail(where, "must be an object");
    for (const auto& item : obj.items()) {
        bool known = false;
        for (const char* k : keys)
            known = known || item.key() == k;
        if (!known)
            fail(where, "unknown field \"" + item.key().substr(0, 64) + "\"");
    }
}

// An unsigned number: a JSON integer, or a string in decimal or
// 0x-hexadecimal.
uint64_t number64(const json& v, const std::string& where, uint64_t max)
{
    uint64_t n = 0;
    // The order of the tests matters: is_number_integer is true for unsigned values too, so only a
    // negative number may reach the second branch. A fraction such as 1.5 matches none of the
    // three and is refused.
    if (v.is_number_unsigned()) {
        n = v.get<uint64_t>();
    } else if (v.is_number_integer()) {
        fail(where, "must not be negative");
    } else if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        const bool is_hex = s.size() > 2 && (s.compare(0, 2, "0x") == 0 || s.compare(0, 2, "0X") == 0);
        const std::string digits = is_hex ? s.substr(2) : s;
        // The digit limits keep std::stoull from throwing: 16 hex digits are exactly 64 bits, and
        // the largest 19-digit decimal, 9999999999999999999, is below 2^64 - 1. Signs and spaces,
        // which stoull would take, fail the digit test.
        if (digits.empty() || digits.size() > (is_hex ? 16 : 19) ||
            digits.find_first_not_of(is_hex ? "0123456789abcdefABCDEF" : "0123456789") != std::string::npos)
            fail(where, "\"" + s.substr(0, 64) + "\" is not a number");
        // The base is given outright, so a leading zero does not mean octal: "010" is 10.
        n = std::stoull(digits, nullptr, is_hex ? 16 : 10);
    } else {
        fail(where, "must be a number");
    }
    if (n > max)
        fail(where, std::to_string(n) + " is out of range (at most " + std::to_string(max) + ")");
    return n;
}

uint32_t number(const json& v, const std::string& where, uint32_t max = std::numeric_limits<uint32_t>::max())
{
    return static_cast<uint32_t>(number64(v, where, max));
}

std::string text(const json& v, const std::string& where)
{
    // Tested first because get_ref would throw the library's own exception on another type, and
    // parse_board catches BoardError alone.
    if (!v.is_string())
        fail(where, "must be a string");
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() > kMaxString)
        fail(where, "is longer than " + std::to_string(kMaxString) + " characters");
    return s;
}

bool flag(const json& v, const std::string& where)
{
    if (!v.is_boolean())
        fail(where, "must be true or false");
    return v.get<bool>();
}

// A name from a fixed table; any other name fails with `is_not`, which
// lists the names that would do.
template <typename Kind> struct Named {
    const char* name;
    Kind kind;
};
// Matching is exact, case included. The is_not text is written by hand beside the table, so a new
// name has to be added to both.
template <typename Kind, size_t N>
Kind named(const std::string& name, const Named<Kind> (&table)[N], const std::string& where, const char* is_not)
{
    for (const auto& k : table)
        if (name == k.name)
            return k.kind;
    fail(where, "\"" + name.substr(0, 64) + "\" is not " + is_not);
}

// A file the board starts from, named relative to the board file's folder:
// its path and its size, which the caller checks against the device.
struct StartFile {
    std::string path;
    uint64_t size = 0;
};

// Opens the file to find out that it can be opened and how large it is, but reads none of its
// contents; the config later carries just the path.
StartFile start_file(const json& v, const std::string& where, const std::string& base_dir)
{
    std::filesystem::path p = text(v, where);
    if (p.is_relative() && !base_dir.empty())
        p = std::filesystem::path(base_dir) / p;
    std::string error;
    const auto file = InputFile::open(p.string(), error);
    if (!file)
        fail(where, error);
    return StartFile{p.string(), file->size()};
}

uint32_t straps_of(const std::string& boot, const std::string& where)
{
    if (boot == "nand")
        return kStrapsNand;
    if (boot == "sdmmc")
        return kStrapsSdmmc;
    if (boot == "spi-prom")
        return kStrapsSpiProm;
    if (boot == "none")
        return kStrapsNone;
    fail(where, "\"" + boot.substr(0, 64) + "\" is not a boot medium (nand, sdmmc, spi-prom, none)");
}

// Takes a bare number, 12, or an object, {"block": 12, "page": 1}, whose page may be 0 or 1. The
// range test after the branch serves both forms, against the block count of all chips together.
sim::NandBadBlock bad_block(const json& v, const std::string& where, uint32_t blocks)
{
    sim::NandBadBlock b;
    if (v.is_object()) {
        only_keys(v, where, {"block", "page"});
        if (!v.contains("block"))
            fail(where, "needs a \"block\"");
        b.block = number(v["block"], where + ".block");
        if (v.contains("page"))
            b.page = number(v["page"], where + ".page", 1);
    } else {
        b.block = number(v, where);
    }
    if (b.block >= blocks)
        fail(where,
             "block " + std::to_string(b.block) + " is outside the device (" + std::to_string(blocks) + " blocks)");
    return b;
}

sim::NandFault fault(const json& v, const std::string& where, const sim::ChipModelSpec& part, uint32_t blocks,
                     uint32_t chips)
{
    only_keys(v, where, {"kind", "block", "page", "once", "area", "offset", "bit", "chip"});
    if (!v.contains("kind"))
        fail(where, "needs a \"kind\"");
    const std::string kind = text(v["kind"], where + ".kind");
    sim::NandFault f;
    // A hang belongs to a chip, not a block, so it is settled before the block requirement below.
    // chips is at least 1, which keeps chips - 1 from wrapping.
    if (kind == "chip_hang") {
        f = sim::NandFault::chip_hang(v.contains("chip") ? number(v["chip"], where + ".chip", chips - 1) : 0);
        return f;
    }
    const Named<sim::NandFaultKind> kinds[] = {{"program_fail", sim::NandFaultKind::program_fail},
                                               {"erase_fail", sim::NandFaultKind::erase_fail},
                                               {"dma_error", sim::NandFaultKind::dma_error},
                                               {"bit_flip", sim::NandFaultKind::bit_flip},
                                               {"spare_program_ignored", sim::NandFaultKind::spare_program_ignored}};
    f.kind = named(kind, kinds, where + ".kind",
                   "a fault (program_fail, erase_fail, dma_error, bit_flip, spare_program_ignored, chip_hang)");
    if (!v.contains("block"))
        fail(where, "needs a \"block\"");
    f.block = number(v["block"], where + ".block", blocks - 1);
    if (v.contains("page"))
        f.page = static_cast<int32_t>(number(v["page"], where + ".page", part.pages_per_block - 1));
    if (v.contains("once"))
        f.once = flag(v["once"], where + ".once");
    // area, offset and bit are read for a bit flip alone; with another kind they pass only_keys
    // and have no effect.
    if (f.kind == sim::NandFaultKind::bit_flip) {
        if (!v.contains("page"))
            fail(where, "a bit flip needs a \"page\"");
        // Without "once" a bit flip gets true here, while the other kinds keep NandFault's
        // default.
        if (!v.contains("once"))
            f.once = true;
        const std::string area = v.contains("area") ? text(v["area"], where + ".area") : "main";
        // The size of the chosen area bounds offset below. For ecc it is 3 bytes per 512 main
        // bytes: 2048 / 512 * 3 = 12, so offsets 0 to 11.
        uint32_t area_size = part.main_size;
        if (area == "main")
            f.area = sim::NandArea::main;
        else if (area == "spare")
            f.area = sim::NandArea::spare, area_size = part.spare_size;
        else if (area == "ecc")
            f.area = sim::NandArea::ecc, area_size = part.main_size / 512 * 3;
        else
            fail(where + ".area", "\"" + area.substr(0, 64) + "\" is not an area (main, spare, ecc)");
        f.offset = v.contains("offset") ? number(v["offset"], where + ".offset", area_size - 1) : 0;
        f.bit = v.contains("bit") ? number(v["bit"], where + ".bit", 7) : 0;
    }
    return f;
}

sim::NandConfig nand(const json& v, const std::string& base_dir)
{
    only_keys(v, "nand", {"chip", "chips", "factory_bad", "faults", "initial_dump"});
    sim::NandConfig c;
    // part supplies the geometry for the checks below, so it has to be settled before anything
    // counted in blocks or pages is read.
    const sim::ChipModelSpec* part = &sim::default_chip();
    if (v.contains("chip")) {
        c.chip = text(v["chip"], "nand.chip");
        part = sim::find_chip(c.chip);
        if (!part)
            fail("nand.chip", "\"" + c.chip.substr(0, 64) +
                                  "\" is no known part (a record name, \"builtin\" or an ID "
                                  "such as \"0xecd35195\")");
    }
    if (v.contains("chips")) {
        c.chip_count = number(v["chips"], "nand.chips", part->chips);
        // 0 stands for no count given, as the fallback below shows, so a file may not state it.
        if (c.chip_count == 0)
            fail("nand.chips", "must be at least 1");
    }
    const uint32_t chips = c.chip_count ? c.chip_count : part->chips;
    // Block numbers run across the chips: two chips of 1024 blocks accept 0 to 2047.
    const uint32_t blocks = part->blocks_per_chip * chips;
    if (v.contains("factory_bad")) {
        const json& list = v["factory_bad"];
        if (!list.is_array())
            fail("nand.factory_bad", "must be a list");
        if (list.size() > kMaxBoardFactoryBad)
            fail("nand.factory_bad", "has more than " + std::to_string(kMaxBoardFactoryBad) + " blocks");
        for (size_t i = 0; i < list.size(); ++i)
            c.factory_bad.push_back(bad_block(list[i], "nand.factory_bad[" + std::to_string(i) + "]", blocks));
    }
    if (v.contains("faults")) {
        const json& list = v["faults"];
        if (!list.is_array())
            fail("nand.faults", "must be a list");
        if (list.size() > kMaxBoardFaults)
            fail("nand.faults", "has more than " + std::to_string(kMaxBoardFaults) + " faults");
        for (size_t i = 0; i < list.size(); ++i)
            c.faults.push_back(fault(list[i], "nand.faults[" + std::to_string(i) + "]", *part, blocks, chips));
    }
    if (v.contains("initial_dump")) {
        const StartFile dump = start_file(v["initial_dump"], "nand.initial_dump", base_dir);
        // 64 bits wide so that the product below is too. For pages of 2048 + 64 bytes, 64 pages
        // and 1024 blocks the device is 138412032 bytes, and a dump must be a multiple of 2112.
        const uint64_t raw_page = part->main_size + part->spare_size;
        const uint64_t device = raw_page * part->pages_per_block * blocks;
        // A dump shorter than the device starts the rest erased.
        if (dump.size > device || dump.size % raw_page != 0)
            fail("nand.initial_dump", dump.path + " (" + std::to_string(dump.size) +
                                          " bytes) is not a dump of this device: whole pages of " +
                                          std::to_string(raw_page) + " bytes, at most " + std::to_string(device) +
                                          " bytes");
        c.initial_dump = dump.path;
    }
    return c;
}

// The SD/MMC side of the board: cards by slot, and the host controllers.
// sectors: the card's size, which a sector fault must lie inside.
sim::SdFault sd_fault(const json& v, const std::string& where, uint64_t sectors)
{
    only_keys(v, where, {"kind", "sector", "command", "app", "argument", "once"});
    if (!v.contains("kind"))
        fail(where, "needs a \"kind\"");
    const std::string kind = text(v["kind"], where + ".kind");
    const Named<sim::SdFaultKind> kinds[] = {{"stuck_busy", sim::SdFaultKind::stuck_busy},
                                             {"read_crc_error", sim::SdFaultKind::read_crc_error},
                                             {"write_crc_error", sim::SdFaultKind::write_crc_error},
                                             {"write_error", sim::SdFaultKind::write_error},
                                             {"command_no_response", sim::SdFaultKind::command_no_response},
                                             {"write_stuck_busy", sim::SdFaultKind::write_stuck_busy}};
    sim::SdFault f;
    f.kind = named(kind, kinds, where + ".kind",
                   "an SD fault (stuck_busy, read_crc_error, write_crc_error, write_error, command_no_response, "
                   "write_stuck_busy)");
    if (v.contains("sector"))
        f.sector = number(v["sector"], where + ".sector");
    // Whether the sector is tested depends on the kind, so this follows named(). A sector left out
    // is tested at its default value.
    if (f.on_sector() && f.sector >= sectors)
        fail(where + ".sector",
             "sector " + std::to_string(f.sector) + " is outside the card (" + std::to_string(sectors) + " sectors)");
    if (v.contains("command"))
        f.command = number(v["command"], where + ".command", 63);
    if (v.contains("app"))
        f.app = flag(v["app"], where + ".app");
    if (v.contains("argument")) {
        // A separate flag tells a given argument of 0 from none given.
        f.any_argument = false;
        f.argument = number(v["argument"], where + ".argument");
    }
    if (v.contains("once"))
        f.once = flag(v["once"], where + ".once");
    return f;
}

sim::SdConfig sd(const json& v, const std::string& base_dir)
{
    only_keys(v, "sd", {"cards", "host_reset_hangs"});
    sim::SdConfig c;
    if (v.contains("cards")) {
        const json& cards = v["cards"];
        if (!cards.is_array() || cards.size() > 3)
            fail("sd.cards", "must be a list of at most three cards (slots 3, 11, 4)");
        for (size_t i = 0; i < cards.size(); ++i) {
            const std::string where = "sd.cards[" + std::to_string(i) + "]";
            const json& card = cards[i];
            only_keys(card, where, {"slot", "kind", "capacity", "faults", "initial_image"});
            sim::SdCardConfig cc;
            if (card.contains("slot")) {
                cc.slot = number(card["slot"], where + ".slot");
                if (cc.slot != 3 && cc.slot != 11 && cc.slot != 4)
                    fail(where + ".slot", "must be 3, 11 or 4");
            }
            // This also runs for a card without "slot": two such cards share the default, and the
            // second is refused.
            for (const sim::SdCardConfig& other : c.cards)
                if (other.slot == cc.slot)
                    fail(where + ".slot", "slot " + std::to_string(cc.slot) + " holds a card already");
            if (card.contains("kind")) {
                const std::string kind = text(card["kind"], where + ".kind");
                const Named<sim::SdCardKind> kinds[] = {{"sd_v1", sim::SdCardKind::sd_v1},
                                                        {"sd_v2", sim::SdCardKind::sd_v2},
                                                        {"sdhc", sim::SdCardKind::sdhc},
                                                        {"mmc", sim::SdCardKind::mmc},
                                                        {"emmc", sim::SdCardKind::emmc}};
                cc.kind = named(kind, kinds, where + ".kind", "a card (sd_v1, sd_v2, sdhc, mmc, emmc)");
            }
            if (card.contains("capacity"))
                cc.capacity = number64(card["capacity"], where + ".capacity", uint64_t(2) << 40);
            // A capacity of 0 selects the default of the card's kind, which is why the kind is
            // read first.
            const uint64_t wanted = cc.capacity ? cc.capacity : sim::SdCard::default_capacity(cc.kind);
            const uint64_t capacity = sim::SdCard::fit_capacity(cc.kind, wanted);
            if (capacity == 0)
                fail(where + ".capacity", std::to_string(wanted) + " bytes is too small for this kind of card");
            // A size that would be rounded down is refused, so the card has exactly the size the
            // file states.
            if (capacity != wanted)
                fail(where + ".capacity", "the card's CSD cannot state " + std::to_string(wanted) +
                                              " bytes; the nearest size below it is " + std::to_string(capacity));
            // Faults and the image come after the capacity because both are checked against it.
            if (card.contains("faults")) {
                const json& list = card["faults"];
                if (!list.is_array() || list.size() > kMaxBoardFaults)
                    fail(where + ".faults", "must be a list of at most " + std::to_string(kMaxBoardFaults) + " faults");
                for (size_t k = 0; k < list.size(); ++k)
                    cc.faults.push_back(sd_fault(list[k], where + ".faults[" + std::to_string(k) + "]",
                                                 capacity / sim::SdStorage::kSectorSize));
            }
            if (card.contains("initial_image")) {
                const StartFile image = start_file(card["initial_image"], where + ".initial_image", base_dir);
                constexpr uint64_t kSector = sim::SdStorage::kSectorSize;
                if (image.size % kSector != 0 || image.size > capacity)
                    fail(where + ".initial_image", image.path + " (" + std::to_string(image.size) +
                                                       " bytes) is not an image of this card: whole sectors of " +
                                                       std::to_string(kSector) + " bytes, at most " +
                                                       std::to_string(capacity) + " bytes");
                cc.initial_image = image.path;
            }
            c.cards.push_back(std::move(cc));
        }
    }
    if (v.contains("host_reset_hangs")) {
        const json& hangs = v["host_reset_hangs"];
        if (!hangs.is_array() || hangs.size() != 2)
            fail("sd.host_reset_hangs", "must be a list of two flags (the controllers at 0x60002000 and 0x6000c000)");
        // The list order is the controller order: the first flag goes to hosts[0].
        for (size_t i = 0; i < 2; ++i)
            c.hosts[i].reset_hangs = flag(hangs[i], "sd.host_reset_hangs[" + std::to_string(i) + "]");
    }
    return c;
}


}  // namespace

// The guards on the raw text run first, then the parse, then the fields in a fixed order, so a
// file with several mistakes reports the first one met. config is returned after the last field
// has passed; no partly filled one gets out.
std::optional<sim::BoardConfig> parse_board(const std::string& text_in, const std::string& base_dir, std::string& error)
{
    if (text_in.size() > kMaxBoardFileBytes) {
        error = "the board file is larger than " + std::to_string(kMaxBoardFileBytes) + " bytes";
        return std::nullopt;
    }
    if (!nesting_within(text_in, kMaxDepth)) {
        error = "the board file nests deeper than " + std::to_string(kMaxDepth) + " levels";
        return std::nullopt;
    }
    DuplicateKeys duplicates;
    // std::ref is needed because the parser takes its callback by value: a copy would collect the
    // keys and leave this object's first() empty. The false turns parse errors into a discarded
    // value in place of exceptions.
    const json doc = json::parse(text_in, std::ref(duplicates), false);
    if (doc.is_discarded()) {
        error = "the board file is not valid JSON";
        return std::nullopt;
    }
    // Comes after the discarded test, so broken JSON is reported as such even if a key was
    // repeated before the error.
    if (!duplicates.first().empty()) {
        error = "the field \"" + duplicates.first() + "\" is given twice";
        return std::nullopt;
    }
    try {
        only_keys(doc, "board", {"description", "boot", "system_config", "nand", "sd", "uart_input"});
        sim::BoardConfig config;
        // The description has no place in the config; the call is made for its type and length
        // checks.
        if (doc.contains("description"))
            text(doc["description"], "description");
        // Both fields set config.system_config, so with both present the later one would silently
        // win.
        if (doc.contains("boot") && doc.contains("system_config"))
            fail("board", "give either \"boot\" or \"system_config\", not both");
        if (doc.contains("boot"))
            config.system_config = straps_of(text(doc["boot"], "boot"), "boot");
        if (doc.contains("system_config"))
            config.system_config = number(doc["system_config"], "system_config");
        if (doc.contains("nand"))
            config.nand = nand(doc["nand"], base_dir);
        if (doc.contains("sd"))
            config.sd = sd(doc["sd"], base_dir);
        if (doc.contains("uart_input"))
            config.uart_input = text(doc["uart_input"], "uart_input");
        return config;
    } catch (const BoardError& e) {
        error = e.what;
        return std::nullopt;
    }
}

std::optional<sim::BoardConfig> read_board_file(const std::string& path, std::string& error)
{
    auto file = InputFile::open(path, error);
    if (!file) {
        error = "the board file " + error;
        return std::nullopt;
    }
    // An oversized file is refused by its size, unread.
    if (file->size() > kMaxBoardFileBytes) {
        error = path + ": the board file is larger than " + std::to_string(kMaxBoardFileBytes) + " bytes";
        return std::nullopt;
    }
    std::string text(static_cast<size_t>(file->size()), '\0');
    if (!file->read_all(reinterpret_cast<uint8_t*>(text.data()), error))
        return std::nullopt;
    // "boards/a.json" gives "boards", so its dump "flash.bin" is sought at "boards/flash.bin". A
    // path without a folder gives an empty string, and relative names stay as written.
    const auto dir = std::filesystem::path(path).parent_path().string();
    auto config = parse_board(text, dir, error);
    if (!config)
        error = path + ": " + error;
    return config;
}

}  // namespace host
