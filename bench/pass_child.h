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

// The fastest of rounds passes; the peak memory is the largest seen.
template <typename Fn> ChildResult best_of(int rounds, Fn fn)
{
    ChildResult best;
    long peak = 0;
    for (int i = 0; i < rounds; ++i) {
        const ChildResult r = in_child(fn);
        peak = r.peak_kb > peak ? r.peak_kb : peak;
        if (i == 0 || r.pass.outcome != 0 || (best.pass.outcome == 0 && r.pass.ms < best.pass.ms))
            best = r;
        if (r.pass.outcome != 0)
            break;
    }
    best.peak_kb = peak;
    return best;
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
