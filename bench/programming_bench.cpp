// What programming the sample set costs, every figure in one run:
//  - the native pass (the programmer linked in, on the default board)
//    against a floor measured here over the same payload bytes: a
//    byte-wise table CRC-32, two copies and one compare, into buffers
//    allocated and touched before the timing starts;
//  - the emulated pass (the ARM image under Unicorn) against the native one,
//    and the ARM instructions it executes per programmed payload byte;
//  - the virtual (on-board) duration of each pass per MB of payload, and for
//    emulated passes the part of it the instructions took at the core clock;
//  - the peak memory (resident set) of each run;
//  - a 4 GB multi-chip part (k9nbg08, four chips): bring-up and the whole
//    pass natively;
//  - the SD path: an SD-boot pass of the SD card build (sector-media type 3)
//    onto an 8 GB SDHC card, natively (by the program programming_bench_sd)
//    and under the emulator with its default limits;
//  - one line per target with its limit, and whether it holds.
// Every pass runs in a child process, forked before this program reads any
// of the packed file, so that a child's peak memory is what its run holds
// (the native firmware also runs once per process). The passes take turns,
// round after round (five rounds, three for the SD-boot passes), and each
// keeps its fastest round, so that a slow spell of a shared machine falls on
// all of them alike; run it on a quiet machine, and say the load it ran
// under.
//
//   programming_bench [PACKED_FILE [SD_PACKED_FILE]]   (default: the build's sample sets)
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/emulator.h"
#include "host/image_file.h"
#include "host/native_runner.h"
#include "host/pack.h"
#include "pass_child.h"
#include "host/run_outputs.h"

namespace {

using bench::ChildResult;
using bench::PassFigures;

constexpr int kRounds = 5;
constexpr int kSdRounds = 3;

using Pass = std::function<ChildResult()>;

PassFigures native_pass(const std::string& path, const sim::BoardConfig& config = {})
{
    sim::Board board(config);
    PassFigures f;
    std::string error;
    const auto t0 = bench::WallClock::now();
    if (!host::load_native_program_file(board, path, error)) {
        std::fprintf(stderr, "programming_bench: %s\n", error.c_str());
        return f;
    }
    const bool stopped = host::run_native(board).stopped_on_breakpoint;
    f.ms = bench::ms_since(t0);
    f.outcome = bench::pass_outcome(board, stopped);
    f.virtual_ps = board.clock.now();
    return f;
}

// As `flashkiln emulate` runs it: the file read into DRAM, the default
// instruction budget and wall-clock limit.
PassFigures emulated_pass(const std::string& path, const sim::BoardConfig& config = {})
{
    sim::Board board(config);
    host::EmulatorOptions options;
    options.wall_clock_limit = std::chrono::seconds(600);
    host::Emulator emu(board, options);
    PassFigures f;
    std::string error;
    const auto t0 = bench::WallClock::now();
    const auto size = host::read_program_file(board, path, host::kMaxImageSize, error);
    if (!size) {
        std::fprintf(stderr, "programming_bench: %s\n", error.c_str());
        return f;
    }
    const host::EmulationResult r = emu.run_loaded(*size);
    f.ms = bench::ms_since(t0);
    if (r.stop.kind != host::StopKind::breakpoint)
        std::fprintf(stderr, "programming_bench: %s: %s\n", path.c_str(), r.stop.detail.c_str());
    f.outcome = bench::pass_outcome(board, r.stop.kind == host::StopKind::breakpoint);
    f.virtual_ps = board.clock.now();
    f.cpu_ps = board.clock.cpu_time();
    f.instructions = r.instructions;
    return f;
}

// The board alone with the 4 GB part: its models and their storage.
PassFigures big_part_board(const sim::BoardConfig& config)
{
    PassFigures f;
    const auto t0 = bench::WallClock::now();
    sim::Board board(config);
    f.ms = bench::ms_since(t0);
    f.outcome = board.errors().empty() ? 0 : 1;
    return f;
}

// One native SD-boot pass, from its own program's one line of figures (that
// program runs the pass in a child of its own).
ChildResult sd_native_pass(const std::string& packed_path)
{
    ChildResult r;
    const std::string command = std::string("'") + FLASHKILN_SD_PASS_PROGRAM + "' '" + packed_path + "' 1";
    FILE* out = popen(command.c_str(), "r");
    if (!out)
        return r;
    unsigned long long virtual_ps = 0;
    if (std::fscanf(out, "%lf %ld %d %llu", &r.pass.ms, &r.peak_kb, &r.pass.outcome, &virtual_ps) != 4)
        r.pass.outcome = -1;
    r.pass.virtual_ps = virtual_ps;
    if (pclose(out) != 0)
        r.pass.outcome = -1;
    return r;
}

uint32_t crc_table_entry(uint32_t i)
{
    for (int k = 0; k < 8; ++k)
        i = (i & 1) ? (i >> 1) ^ 0xedb88320u : i >> 1;
    return i;
}

// The payload bytes a pass programs (variant 0 of a multi-variant bst).
std::vector<std::vector<uint8_t>> payloads_of(const std::vector<uint8_t>& packed, const host::ImageTable& table)
{
    std::vector<std::vector<uint8_t>> payloads;
    for (int id = 0; id < host::kImagePartitions; ++id) {
        if (id == host::kPtbId || table.end[id] <= table.begin[id] || table.end[id] > packed.size())
            continue;
        const uint8_t* h = packed.data() + table.begin[id];
        uint32_t len = host::get_le32(h + host::kHdrImgLen);
        if (id == host::kBstId && len > host::kBstMaxLength)
            len = host::get_le32(h + host::kHdrBstLen0);
        payloads.emplace_back(h + host::kImageHeaderSize, h + host::kImageHeaderSize + len);
    }
    return payloads;
}


// The payloads of the packed file at path, or nothing with a message.
std::optional<std::vector<std::vector<uint8_t>>> read_payloads(const std::string& path)
{
    std::string error;
    const auto packed = host::read_image_file(path, host::kImageAreaEnd, error);
    if (!packed) {
        std::fprintf(stderr, "programming_bench: %s\n", error.c_str());
        return std::nullopt;
    }
    const auto tables = host::find_image_tables(packed->data(), packed->size());
    if (tables.size() != 1) {
        std::fprintf(stderr, "programming_bench: %s is no packed programmer file\n", path.c_str());
        return std::nullopt;
    }
    return payloads_of(*packed, host::read_image_table(packed->data(), tables[0]));
}

// The floor: what any programmer of these bytes must at least do, with
// buffers that are there already (allocating and first touching them is
// no work a programmer must do per image).
double floor_ms(const std::vector<std::vector<uint8_t>>& payloads, uint32_t& sink)
{
    std::array<uint32_t, 256> table;
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = crc_table_entry(i);
    size_t largest = 0;
    for (const auto& p : payloads)
        largest = std::max(largest, p.size());
    std::vector<uint8_t> a(largest, 1), b(largest, 2);
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = bench::WallClock::now();
        for (const auto& p : payloads) {
            uint32_t c = 0xffffffffu;
            for (uint8_t byte : p)
                c = (c >> 8) ^ table[(c ^ byte) & 0xff];
            std::memcpy(a.data(), p.data(), p.size());
            std::memcpy(b.data(), a.data(), p.size());
            sink ^= c ^ uint32_t(std::memcmp(a.data(), b.data(), p.size()));
        }
        best = std::min(best, bench::ms_since(t0));
    }
    return best;
}

// The floor as a pass of its own, so that it takes its turns with the others.
PassFigures floor_pass(const std::string& path)
{
    PassFigures f;
    const auto payloads = read_payloads(path);
    if (!payloads)
        return f;
    f.ms = floor_ms(*payloads, f.check);
    f.outcome = 0;
    return f;
}

// This process's resident set, which a child starts with.
long resident_kb()
{
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

const char* outcome_text(int outcome)
{
    switch (outcome) {
    case 0:
        return "every image programmed";
    case 1:
        return "FAILED: no clean stop on the breakpoint";
    case 2:
        return "FAILED: not every image programmed";
    default:
        return "FAILED: the pass did not run";
    }
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string path = argc > 1 ? argv[1] : FLASHKILN_SAMPLE_PACKED;
    const std::string sd_path = argc > 2 ? argv[2] : FLASHKILN_SAMPLE_SD_PACKED;

    // Every pass first, while this program holds none of the file.
    const long parent_kb = resident_kb();
    sim::BoardConfig big;
    big.nand.chip = "k9nbg08";
    const auto in_child = [](auto fn) -> Pass { return [fn] { return bench::in_child(fn); }; };
    const auto nand = bench::best_of_rounds(
        kRounds, std::vector<Pass>{in_child([&] { return floor_pass(path); }),
                                   in_child([&] { return native_pass(path); }),
                                   in_child([&] { return emulated_pass(path); }),
                                   in_child([&] { return big_part_board(big); }),
                                   in_child([&] { return native_pass(path, big); })});
    const ChildResult& floor_run = nand[0];
    const ChildResult& native = nand[1];
    const ChildResult& emulated = nand[2];
    const ChildResult& big_board = nand[3];
    const ChildResult& big_pass = nand[4];
    const auto sd_runs = bench::best_of_rounds(
        kSdRounds, std::vector<Pass>{[&] { return sd_native_pass(sd_path); },
                                     in_child([&] { return emulated_pass(sd_path, bench::sd_boot_board()); })});
    const ChildResult& sd = sd_runs[0];
    const ChildResult& sd_emulated = sd_runs[1];

    const auto payloads = read_payloads(path);
    if (!payloads)
        return 2;
    uint64_t payload_bytes = 0;
    for (const auto& p : *payloads)
        payload_bytes += p.size();
    const double mb = double(payload_bytes) / double(1u << 20);
    const double floor = floor_run.pass.ms;

    std::printf("sample set: %s, %zu images, %llu payload bytes (%.1f MB)\n", path.c_str(), payloads->size(),
                static_cast<unsigned long long>(payload_bytes), mb);
    std::printf("SD-boot set: %s (the same images behind the SD card build)\n", sd_path.c_str());
    const auto per_mb = [&](uint64_t ps) { return double(ps) * 1e-12 / mb; };
    const auto row = [&](const char* what, const ChildResult& r, const char* relation) {
        std::printf("%-36s %9.1f ms %-22s %7.3f s/MB virtual  %8ld KB peak  %s\n", what, r.pass.ms, relation,
                    per_mb(r.pass.virtual_ps), r.peak_kb, outcome_text(r.pass.outcome));
        if (r.pass.cpu_ps != 0)
            std::printf("%-36s %9s    %-22s %7.3f s/MB of it the CPU's (instructions at the core clock)\n", "", "",
                        "", per_mb(r.pass.cpu_ps));
    };
    char rel[64];
    std::printf("\n%-36s %9.1f ms  (check %08x)\n", "floor (CRC-32, 2 copies, compare)", floor,
                floor_run.pass.check);
    std::snprintf(rel, sizeof rel, "= %.2f x the floor", native.pass.ms / floor);
    row("native pass, default board", native, rel);
    std::snprintf(rel, sizeof rel, "= %.2f x native", emulated.pass.ms / native.pass.ms);
    row("emulated pass, default board", emulated, rel);
    const double per_byte = double(emulated.pass.instructions) / double(payload_bytes);
    std::printf("%-36s %9llu    = %.2f per payload byte\n", "ARM instructions (emulated pass)",
                static_cast<unsigned long long>(emulated.pass.instructions), per_byte);
    std::printf("%-36s %9.1f ms %-22s %25s %8ld KB peak  %s\n", "4 GB k9nbg08 x4: board models only",
                big_board.pass.ms, "", "", big_board.peak_kb,
                big_board.pass.outcome == 0 ? "no board error" : "FAILED: board errors");
    std::snprintf(rel, sizeof rel, "= %.2f x default board", big_pass.pass.ms / native.pass.ms);
    row("4 GB k9nbg08 x4: native pass", big_pass, rel);
    std::snprintf(rel, sizeof rel, "= %.2f x NAND native", sd.pass.ms / native.pass.ms);
    row("SD boot, 8 GB SDHC: native pass", sd, rel);
    std::snprintf(rel, sizeof rel, "= %.2f x SD native", sd_emulated.pass.ms / sd.pass.ms);
    row("SD boot, 8 GB SDHC: emulated pass", sd_emulated, rel);
    std::printf("%-36s %9llu    (budget %llu)\n", "ARM instructions (emulated SD boot)",
                static_cast<unsigned long long>(sd_emulated.pass.instructions),
                static_cast<unsigned long long>(host::EmulatorOptions{}.instruction_budget));
    std::printf("(each peak includes the %ld KB this program held when it started the passes)\n", parent_kb);

    // The targets, each with its limit.
    std::printf("\n");
    const auto target = [](const char* what, double value, double limit, const char* unit) {
        std::printf("target %-52s %9.2f%-4s <= %7.2f%-4s %s\n", what, value, unit, limit, unit,
                    value <= limit ? "holds" : "MISSED");
    };
    constexpr double kMiB = 1024.0;
    target("native pass / floor", native.pass.ms / floor, 1.5, " x");
    target("emulated pass / native pass", emulated.pass.ms / native.pass.ms, 3.0, " x");
    target("ARM instructions per payload byte", per_byte, 7.6, "");
    target("peak memory, native pass", double(native.peak_kb) / kMiB, 72.0, " MiB");
    target("peak memory, emulated pass", double(emulated.peak_kb) / kMiB, 72.0, " MiB");
    target("SD boot emulated / SD boot native", sd_emulated.pass.ms / sd.pass.ms, 20.0, " x");
    target("SD boot native / NAND native", sd.pass.ms / native.pass.ms, 8.0, " x");
    std::printf("target %-52s %s\n", "SD boot emulated within the default limits",
                sd_emulated.pass.outcome == 0 ? "holds (stopped on the breakpoint, every image programmed)"
                                              : "MISSED");

    const bool all_ok = floor_run.pass.outcome == 0 && native.pass.outcome == 0 && emulated.pass.outcome == 0 && big_pass.pass.outcome == 0 &&
                        sd.pass.outcome == 0 && sd_emulated.pass.outcome == 0 && big_board.pass.outcome == 0;
    return all_ok ? 0 : 1;
}
