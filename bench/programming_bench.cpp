// What programming the sample set costs, every figure in one run:
//  - the native pass (the programmer linked in, on the default board)
//    against a floor measured here over the same payload bytes: a
//    byte-wise table CRC-32, two copies and one compare;
//  - the emulated pass (the ARM image under Unicorn) against the native one,
//    and the ARM instructions it executes per programmed payload byte;
//  - the virtual (on-board) duration of each pass per MB of payload;
//  - the peak memory (resident set) of each run;
//  - a 4 GB multi-chip part (k9nbg08, four chips): bring-up and the whole
//    pass natively;
//  - the SD path: a native SD-boot pass of the SD card build (sector-media
//    type 3) onto an 8 GB SDHC card, by the program programming_bench_sd.
// Every pass runs in a child process (the native firmware runs once per
// process, and a child's peak memory is its own); host times are the best
// of a few runs, so run it on a quiet machine.
//
//   programming_bench [PACKED_FILE]   (default: the build's sample set)
#include <array>
#include <cstdio>
#include <cstring>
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

constexpr int kRounds = 3;

ChildResult native_pass(const std::vector<uint8_t>& packed, const sim::BoardConfig& config = {})
{
    return bench::best_of(kRounds, [&] {
        sim::Board board(config);
        PassFigures f;
        std::string error;
        const auto t0 = bench::WallClock::now();
        if (!host::load_native_program(board, packed, error))
            return f;
        const bool stopped = host::run_native(board).stopped_on_breakpoint;
        f.ms = bench::ms_since(t0);
        f.outcome = bench::pass_outcome(board, stopped);
        f.virtual_ps = board.clock.now();
        return f;
    });
}

ChildResult emulated_pass(const std::vector<uint8_t>& packed)
{
    return bench::best_of(kRounds, [&] {
        sim::Board board;
        host::Emulator emu(board);
        const auto t0 = bench::WallClock::now();
        const host::EmulationResult r = emu.run(packed);
        PassFigures f;
        f.ms = bench::ms_since(t0);
        f.outcome = bench::pass_outcome(board, r.stop.kind == host::StopKind::breakpoint);
        f.virtual_ps = board.clock.now();
        f.instructions = r.instructions;
        return f;
    });
}

// The board alone with the 4 GB part: its models and their storage.
ChildResult big_part_board(const sim::BoardConfig& config)
{
    return bench::best_of(kRounds, [&] {
        PassFigures f;
        const auto t0 = bench::WallClock::now();
        sim::Board board(config);
        f.ms = bench::ms_since(t0);
        f.outcome = board.errors().empty() ? 0 : 1;
        return f;
    });
}

// The SD-boot pass, from its own program's one line of figures.
ChildResult sd_pass(const std::string& packed_path)
{
    ChildResult r;
    const std::string command = std::string("'") + FLASHKILN_SD_PASS_PROGRAM + "' '" + packed_path + "'";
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

// The floor: what any programmer of these bytes must at least do.
double floor_ms(const std::vector<std::vector<uint8_t>>& payloads, uint32_t& sink)
{
    std::array<uint32_t, 256> table;
    for (uint32_t i = 0; i < 256; ++i)
        table[i] = crc_table_entry(i);
    double best = 1e30;
    for (int round = 0; round < 5; ++round) {
        const auto t0 = bench::WallClock::now();
        for (const auto& p : payloads) {
            uint32_t c = 0xffffffffu;
            for (uint8_t b : p)
                c = (c >> 8) ^ table[(c ^ b) & 0xff];
            std::vector<uint8_t> a(p.size()), b(p.size());
            std::memcpy(a.data(), p.data(), p.size());
            std::memcpy(b.data(), a.data(), p.size());
            sink ^= c ^ uint32_t(std::memcmp(a.data(), b.data(), p.size()));
        }
        best = std::min(best, bench::ms_since(t0));
    }
    return best;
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
    std::string error;
    const auto packed = host::read_image_file(path, host::kImageAreaEnd, error);
    if (!packed) {
        std::fprintf(stderr, "programming_bench: %s\n", error.c_str());
        return 2;
    }
    const auto tables = host::find_image_tables(packed->data(), packed->size());
    if (tables.size() != 1) {
        std::fprintf(stderr, "programming_bench: %s is no packed programmer file\n", path.c_str());
        return 2;
    }
    // The payload bytes a pass programs (variant 0 of a multi-variant bst).
    const host::ImageTable table = host::read_image_table(packed->data(), tables[0]);
    std::vector<std::vector<uint8_t>> payloads;
    uint64_t payload_bytes = 0;
    for (int id = 0; id < host::kImagePartitions; ++id) {
        if (id == host::kPtbId || table.end[id] <= table.begin[id] || table.end[id] > packed->size())
            continue;
        const uint8_t* h = packed->data() + table.begin[id];
        uint32_t len = host::get_le32(h + host::kHdrImgLen);
        if (id == host::kBstId && len > host::kBstMaxLength)
            len = host::get_le32(h + host::kHdrBstLen0);
        payloads.emplace_back(h + host::kImageHeaderSize, h + host::kImageHeaderSize + len);
        payload_bytes += len;
    }
    const double mb = double(payload_bytes) / double(1u << 20);
    std::printf("sample set: %s, %zu images, %llu payload bytes (%.1f MB)\n", path.c_str(), payloads.size(),
                static_cast<unsigned long long>(payload_bytes), mb);

    uint32_t sink = 0;
    const double floor = floor_ms(payloads, sink);
    payloads.clear();
    payloads.shrink_to_fit();

    const long parent_kb = resident_kb();
    const ChildResult native = native_pass(*packed);
    const ChildResult emulated = emulated_pass(*packed);
    sim::BoardConfig big;
    big.nand.chip = "k9nbg08";
    const ChildResult big_board = big_part_board(big);
    const ChildResult big_pass = native_pass(*packed, big);
    const ChildResult sd = sd_pass(path);

    const auto virtual_per_mb = [&](const ChildResult& r) { return double(r.pass.virtual_ps) * 1e-12 / mb; };
    const auto row = [&](const char* what, const ChildResult& r, const char* relation) {
        std::printf("%-34s %9.1f ms %-22s %7.3f s/MB virtual  %8ld KB peak  %s\n", what, r.pass.ms, relation,
                    virtual_per_mb(r), r.peak_kb, outcome_text(r.pass.outcome));
    };
    char rel[64];
    std::printf("\n%-34s %9.1f ms  (check %08x)\n", "floor (CRC-32, 2 copies, compare)", floor, sink);
    std::snprintf(rel, sizeof rel, "= %.2f x the floor", native.pass.ms / floor);
    row("native pass, default board", native, rel);
    std::snprintf(rel, sizeof rel, "= %.2f x native", emulated.pass.ms / native.pass.ms);
    row("emulated pass, default board", emulated, rel);
    std::printf("%-34s %9llu    = %.2f per payload byte\n", "ARM instructions (emulated pass)",
                static_cast<unsigned long long>(emulated.pass.instructions),
                double(emulated.pass.instructions) / double(payload_bytes));
    std::printf("%-34s %9.1f ms %-22s %25s %8ld KB peak  %s\n", "4 GB k9nbg08 x4: board models only", big_board.pass.ms,
                "", "", big_board.peak_kb, big_board.pass.outcome == 0 ? "no board error" : "FAILED: board errors");
    std::snprintf(rel, sizeof rel, "= %.2f x default board", big_pass.pass.ms / native.pass.ms);
    row("4 GB k9nbg08 x4: native pass", big_pass, rel);
    std::snprintf(rel, sizeof rel, "= %.2f x NAND native", sd.pass.ms / native.pass.ms);
    row("SD boot, 8 GB SDHC: native pass", sd, rel);
    std::printf("(each peak includes the %ld KB this program holds when it starts a pass: the packed file)\n",
                parent_kb);
    const bool all_ok = native.pass.outcome == 0 && emulated.pass.outcome == 0 && big_pass.pass.outcome == 0 &&
                        sd.pass.outcome == 0 && big_board.pass.outcome == 0;
    return all_ok ? 0 : 1;
}
