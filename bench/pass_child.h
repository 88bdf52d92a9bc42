// What the programming benchmarks share: a pass run in a child process (the
// native firmware runs once per process, and the child's peak memory is its
// own: the parent forks it before it holds any of the packed file), the
// board of the SD-boot passes, and the check that a pass programmed every
// image it was given.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "sim/board.h"
#include "sd_board.h"

namespace bench {

using WallClock = std::chrono::steady_clock;

inline double ms_since(WallClock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(WallClock::now() - t0).count();
}

// What a child reports of its pass.
struct PassFigures {
    double ms = 0;              // the pass itself: loading the images and running to the breakpoint
    int outcome = -1;           // 0: breakpoint with every present image programmed
    uint64_t virtual_ps = 0;    // the board's clock at the end: what the pass takes on a real board
    uint64_t instructions = 0;  // emulated passes: ARM instructions executed
    uint64_t cpu_ps = 0;        // emulated passes: the part of virtual_ps the instructions took
    uint32_t check = 0;         // the floor: its results folded, printed so that none is optimised away
};

struct ChildResult {
    PassFigures pass;
    long peak_kb = 0;  // the child's peak resident set
};

// Runs fn (returning PassFigures) in a child.
template <typename Fn> ChildResult in_child(Fn fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const PassFigures f = fn();
        (void)!write(fds[1], &f, sizeof f);
        _exit(0);
    }
    close(fds[1]);
    ChildResult r;
    if (read(fds[0], &r.pass, sizeof r.pass) != static_cast<ssize_t>(sizeof r.pass))
        r.pass = PassFigures{};
    close(fds[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    r.peak_kb = usage.ru_maxrss;
    return r;
}

// Keeps the faster of two results of one pass (a failed one wins, so that a
// failure is never hidden) and the larger peak memory.
inline void keep_best(ChildResult& best, const ChildResult& r, bool first)
{
    const long peak = r.peak_kb > best.peak_kb ? r.peak_kb : best.peak_kb;
    if (first || r.pass.outcome != 0 || (best.pass.outcome == 0 && r.pass.ms < best.pass.ms))
        best = r;
    best.peak_kb = peak;
}

// Every pass of passes once a round, each in a child, for rounds rounds:
// taking turns, so that a slow spell of the machine falls on all of them
// alike and the ratios between them hold. The fastest of each pass's runs,
// and the largest peak memory it reached.
template <typename Pass> std::vector<ChildResult> best_of_rounds(int rounds, const std::vector<Pass>& passes)
{
    std::vector<ChildResult> best(passes.size());
    for (int i = 0; i < rounds; ++i) {
        bool failed = false;
        for (size_t k = 0; k < passes.size(); ++k) {
            keep_best(best[k], passes[k](), i == 0);
            failed = failed || best[k].pass.outcome != 0;
        }
        if (failed)
            break;
    }
    return best;
}

// The fastest of rounds runs of one pass fn (returning PassFigures), each in
// a child.
template <typename Fn> ChildResult best_of(int rounds, Fn fn)
{
    const std::vector<std::function<ChildResult()>> pass = {[&] { return in_child(fn); }};
    return best_of_rounds(rounds, pass).front();
}

// The board of an SD-boot pass: strapped to boot from SD/MMC, an 8 GB SDHC
// card in slot 3 (the first controller, the SD card build's medium).
inline sim::BoardConfig sd_boot_board()
{
    return sd_board(8ull << 30);
}

// 0 when the result record says every present image was programmed (and
// the board recorded no error), else why not.
inline int pass_outcome(sim::Board& board, bool stopped)
{
    constexpr uint32_t kResultRecordAddress = 0xc1a00000u;
    constexpr uint32_t kResultMagic = 0xb0329ac3u;
    uint32_t record[22];
    std::memcpy(record, board.dram.at(kResultRecordAddress), sizeof record);
    if (!stopped || record[0] != kResultMagic || !board.errors().empty())
        return 1;
    for (int id = 0; id < 20; ++id)
        if ((record[2 + id] >> 24) != 0)
            return 2;
    return 0;
}

}  // namespace bench
