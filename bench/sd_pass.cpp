// One native programming pass of a packed file on the SD path: the
// programmer built for the SD card on the first controller (sector-media
// type 3), a board strapped to boot from SD/MMC with an SDHC card in that
// slot. A program of its own because the firmware is linked in once per
// program, built for one media type; programming_bench runs it and prints
// its figures beside the others.
//
//   programming_bench_sd PACKED_FILE [ROUNDS]   (default 3; the fastest counts)
// prints one line: host ms, peak resident KB, outcome (0: every image
// programmed), virtual picoseconds.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/native_runner.h"
#include "host/pack.h"
#include "pass_child.h"
#include "host/run_outputs.h"

int main(int argc, char** argv)
{
    const int rounds = argc == 3 ? std::atoi(argv[2]) : 3;
    if ((argc != 2 && argc != 3) || rounds < 1) {
        std::fprintf(stderr, "usage: programming_bench_sd PACKED_FILE [ROUNDS]\n");
        return 2;
    }
    static_assert(FLASHKILN_SM_TYPE == 3, "the SD card build");
    const std::string path = argv[1];
    const bench::ChildResult r = bench::best_of(rounds, [&] {
        sim::Board board(bench::sd_boot_board());
        bench::PassFigures f;
        const auto t0 = bench::WallClock::now();
        std::string error;
        if (!host::load_native_program_file(board, path, error)) {
            std::fprintf(stderr, "programming_bench_sd: %s\n", error.c_str());
            return f;
        }
        const bool stopped = host::run_native(board).stopped_on_breakpoint;
        f.ms = bench::ms_since(t0);
        f.outcome = bench::pass_outcome(board, stopped);
        f.virtual_ps = board.clock.now();
        return f;
    });
    std::printf("%.3f %ld %d %" PRIu64 "\n", r.pass.ms, r.peak_kb, r.pass.outcome, r.pass.virtual_ps);
    return 0;
}
