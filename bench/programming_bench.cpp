// What a full programming pass of the sample set costs, in one run:
//  - the native pass (the programmer linked in, on the default board)
//    against a floor measured here over the same payload bytes: a
//    byte-wise table CRC-32, two copies and one compare;
//  - the emulated pass (the ARM image under Unicorn) against the native one;
//  - ARM instructions per programmed payload byte: the smallest instruction
//    budget that still reaches the breakpoint, found by bisection (the
//    emulator stops exactly at its budget, so this is exact to the step);
//  - the peak memory (resident set) of each run.
// Every run is a child process: the native firmware runs once per process,
// and the child's peak memory is its own.
//
//   programming_bench [PACKED_FILE]   (default: the build's sample set)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board.h"
#include "emulator.h"
#include "image_file.h"
#include "native_runner.h"
#include "pack.h"
#include "run_outputs.h"
#include "summary.h"

namespace {

using WallClock = std::chrono::steady_clock;

double ms_since(WallClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(WallClock::now() - t0).count();
}

struct ChildResult {
    double ms = 0;     // the run itself
    long peak_kb = 0;  // the child's peak resident set
    int outcome = -1;  // 0: breakpoint with every image programmed
};

// Runs fn in a child; fn returns its outcome and the run's milliseconds.
template <typename Fn> ChildResult in_child(Fn fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double ms = 0;
        const int outcome = fn(ms);
        (void)!write(fds[1], &ms, sizeof ms);
        (void)!write(fds[1], &outcome, sizeof outcome);
        _exit(0);
    }
    close(fds[1]);
    ChildResult r;
    (void)!read(fds[0], &r.ms, sizeof r.ms);
    (void)!read(fds[0], &r.outcome, sizeof r.outcome);
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.peak_kb = usage.ru_maxrss;
    return r;
}

// 0 when the record says every present image was programmed.
int outcome_of(const sim::Board& board, bool stopped)
{
    const host::ResultRecord record = host::read_result_record(board);
    if (!stopped || record.magic() != host::kResultMagic || !board.errors().empty())
        return 1;
    for (int id = 0; id < 20; ++id)
        if ((record.part_result(id) >> 24) != 0)
            return 2;
    return 0;
}

ChildResult native_pass(const std::vector<uint8_t>& packed)
{
    return in_child([&](double& ms) {
        sim::Board board;
        std::string error;
        const auto t0 = WallClock::now();
        if (!host::load_native_program(board, packed, error))
            return 3;
        const bool stopped = host::run_native(board).stopped_on_breakpoint;
        ms = ms_since(t0);
        return outcome_of(board, stopped);
    });
}

// budget 0: the emulator's default.
ChildResult emulated_pass(const std::vector<uint8_t>& packed, uint64_t budget = 0)
{
    return in_child([&](double& ms) {
        sim::Board board;
        host::EmulatorOptions options;
        if (budget)
            options.instruction_budget = budget;
        host::Emulator emu(board, options);
        const auto t0 = WallClock::now();
        const host::EmulationResult r = emu.run(packed);
        ms = ms_since(t0);
        if (r.stop.kind == host::StopKind::budget_exhausted)
            return 4;
        return outcome_of(board, r.stop.kind == host::StopKind::breakpoint);
    });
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
    for (int round = 0; round < 3; ++round) {
        const auto t0 = WallClock::now();
        for (const auto& p : payloads) {
            uint32_t c = 0xffffffffu;
            for (uint8_t b : p)
                c = (c >> 8) ^ table[(c ^ b) & 0xff];
            std::vector<uint8_t> a(p.size()), b(p.size());
            std::memcpy(a.data(), p.data(), p.size());
            std::memcpy(b.data(), a.data(), p.size());
            sink ^= c ^ uint32_t(std::memcmp(a.data(), b.data(), p.size()));
        }
        best = std::min(best, ms_since(t0));
    }
    return best;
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
    std::printf("sample set: %s, %zu images, %llu payload bytes\n", path.c_str(), payloads.size(),
                static_cast<unsigned long long>(payload_bytes));

    uint32_t sink = 0;
    const double floor = floor_ms(payloads, sink);
    const ChildResult native = native_pass(*packed);
    const ChildResult emulated = emulated_pass(*packed);
    if (native.outcome != 0 || emulated.outcome != 0) {
        std::fprintf(stderr, "programming_bench: a pass did not program every image (native %d, emulated %d)\n",
                     native.outcome, emulated.outcome);
        return 1;
    }

    // Bisection on the budget: lo fails, hi reaches the breakpoint.
    uint64_t lo = 0, hi = 1;
    while (emulated_pass(*packed, hi).outcome != 0)
        lo = hi, hi *= 2;
    while (hi - lo > 1) {
        const uint64_t mid = lo + (hi - lo) / 2;
        (emulated_pass(*packed, mid).outcome == 0 ? hi : lo) = mid;
    }

    std::printf("floor (byte-wise CRC-32, two copies, one compare): %9.1f ms  (check %08x)\n", floor, sink);
    std::printf("native full pass:                                  %9.1f ms  = %.2f x the floor\n", native.ms,
                native.ms / floor);
    std::printf("emulated full pass:                                %9.1f ms  = %.2f x native\n", emulated.ms,
                emulated.ms / native.ms);
    std::printf("ARM instructions:                                  %9llu      = %.2f per payload byte\n",
                static_cast<unsigned long long>(hi), double(hi) / double(payload_bytes));
    std::printf("peak memory (resident):                 native %8ld KB, emulated %8ld KB\n", native.peak_kb,
                emulated.peak_kb);
    return 0;
}
