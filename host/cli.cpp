#include "host/cli.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <fstream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "sim/board.h"
#include "host/board_file.h"
#include "host/cli_checks.h"
#include "host/console_stream.h"
#include "host/emulator.h"
#include "host/hex.h"
#include "host/native_runner.h"
#include "host/pack_command.h"
#include "host/run_outputs.h"
#include "host/run_report.h"
#include "host/summary.h"

namespace host {

namespace {

struct Options {
    std::string image;
    std::string json_path;
    RunOutputs outputs;  // board file, dump, console log
    bool json = false;   // --json given (perhaps with an empty path)
    bool quiet = false;
    uint64_t max_instructions = EmulatorOptions{}.instruction_budget;
    uint64_t time_limit_s = 600;
    bool check_cache = false;
};

// Digits only: CLI11's own conversion would take "-5" for an unsigned option
// and wrap it around to a huge budget.
std::string count_up_to(const std::string& s, uint64_t max)
{
    uint64_t v = 0;
    const char* end = s.data() + s.size();
    const bool digits = !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::from_chars(s.data(), end, v).ptr != end || v == 0 || v > max)
        return "Value " + s + " is not a whole number from 1 to " + std::to_string(max);
    return {};
}

std::string positive_count(const std::string& s)
{
    return count_up_to(s, UINT64_MAX);
}

// Wall-clock seconds: up to a year, which keeps the deadline far from the
// clock's range.
constexpr uint64_t kMaxTimeLimitSeconds = 365ull * 24 * 3600;
std::string time_limit_seconds(const std::string& s)
{
    return count_up_to(s, kMaxTimeLimitSeconds);
}

// The memory map of the emulated program, when it turned the MMU on.
std::optional<PageTableWalk> emulated_memory_map(const Emulator& emu)
{
    const auto control = emu.read_cp15(1, 0, 0, 0);
    const auto ttbr0 = emu.ttbr0();
    if (!control || !ttbr0 || (*control & 1u) == 0)
        return std::nullopt;
    return walk_page_tables(*ttbr0, [&emu](uint32_t a) { return emu.read_word(a); });
}

RunReport run_emulated(sim::Board& board, size_t image_size, const Options& opts)
{
    EmulatorOptions limits;
    limits.instruction_budget = opts.max_instructions;
    limits.wall_clock_limit = std::chrono::seconds(opts.time_limit_s);
    limits.check_cache = opts.check_cache;
    Emulator emu(board, limits);
    const EmulationResult result = emu.run_loaded(image_size);
    RunReport report;
    report.mode = "emulate";
    report.instructions = result.instructions;
    report.core_hz = board.rct.core_hz();
    if (limits.cpu_time)
        report.cpu_time = board.clock.cpu_time();
    report.image = opts.image;
    report.stop = stop_kind_name(result.stop.kind);
    report.stop_detail = result.stop.detail;
    if (result.stop.kind != StopKind::not_started) {
        report.stop_pc = result.stop.pc;
        report.memory_map = emulated_memory_map(emu);
    }
    return report;
}

RunReport run_natively(sim::Board& board)
{
    const NativeResult result = run_native(board);
    RunReport report;
    report.mode = "run";
    // The native reset path misses its breakpoint only when the run was
    // abandoned at the board's time limit, which an emulated run reports
    // under the same name.
    if (result.stopped_on_breakpoint) {
        report.stop = stop_kind_name(StopKind::breakpoint);
        report.stop_detail = "breakpoint after main returned";
    } else if (board.too_many_errors()) {
        report.stop = stop_kind_name(StopKind::error_limit);
        report.stop_detail = "run abandoned after " + std::to_string(board.bus.error_count()) + " board errors";
    } else {
        report.stop = stop_kind_name(StopKind::time_limit);
        report.stop_detail = "run abandoned at the board's virtual time limit";
    }
    return report;
}

int finish(RunReport& report, const sim::Board& board, const std::optional<LoadedImages>& loaded, std::ofstream* json,
           std::ostream& out, std::ostream& err, const Options& opts)
{
    report.result_record_missing = loaded && !result_record_found(read_result_record(board));
    report.duration = board.clock.now();
    report.console = board.uart.output();
    report.board_errors = board.errors();
    report.board_error_count = board.bus.error_count();
    // Before a lost console renames the stop: the record is read by how the
    // program ended.
    const bool finished = report.stop == stop_kind_name(StopKind::breakpoint);
    out.flush();
    // A console the user cannot see (stdout closed or full) fails the run.
    const bool console_lost = !opts.quiet && !out;
    if (console_lost) {
        report.stop = "console_not_written";
        report.stop_detail = "the console could not be written to standard output (" + report.stop_detail + ")";
    }

    err << stop_line(report) << "\n";
    for (const std::string& e : report.board_errors)
        err << "flashkiln: board error: " << e << "\n";
    if (report.board_error_count > report.board_errors.size())
        err << "flashkiln: and " << report.board_error_count - report.board_errors.size() << " more board errors\n";

    nlohmann::json extra;
    if (!write_run_outputs(opts.outputs, board, report.console, loaded, finished, extra, err))
        return kExitBadInput;
    if (json) {
        // Console bytes that are not UTF-8 are replaced rather than fail
        // the summary.
        nlohmann::json summary = report_json(report);
        summary.update(extra);
        *json << summary.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        json->flush();
        if (!*json) {
            err << "flashkiln: cannot write the JSON summary to " << opts.json_path << "\n";
            return kExitBadInput;
        }
    }
    return report.ok() ? kExitOk : kExitRunFailed;
}

// Every file the run reads: the program, the board file and the files it
// names (read at their paths as the board config holds them, relative
// ones resolved against the board file's folder).
std::vector<RunFile> run_inputs(bool emulate, const Options& opts, const sim::BoardConfig& config)
{
    std::vector<RunFile> inputs;
    if (!opts.image.empty())
        inputs.push_back({emulate ? "the image" : "the packed file", opts.image, ""});
    if (!opts.outputs.board_path.empty())
        inputs.push_back({"the board file", opts.outputs.board_path, ""});
    if (!config.nand.initial_dump.empty())
        inputs.push_back({"the board's initial NAND dump", config.nand.initial_dump, ""});
    for (const sim::SdCardConfig& card : config.sd.cards)
        if (!card.initial_image.empty())
            inputs.push_back(
                {"the initial image of the card in slot " + std::to_string(card.slot), card.initial_image, ""});
    return inputs;
}

// Every file the run writes (an empty --dump or --console asks for none).
std::vector<RunFile> run_outputs(const Options& opts)
{
    std::vector<RunFile> outputs;
    if (opts.json)
        outputs.push_back({"the JSON summary", opts.json_path, "--json"});
    if (!opts.outputs.dump_path.empty())
        outputs.push_back({"the NAND dump", opts.outputs.dump_path, "--dump"});
    if (!opts.outputs.console_path.empty())
        outputs.push_back({"the console log", opts.outputs.console_path, "--console"});
    return outputs;
}

int run_command(bool emulate, const Options& opts, std::ostream& out, std::ostream& err)
{
    sim::BoardConfig config;
    if (!opts.outputs.board_path.empty()) {
        std::string error;
        auto parsed = read_board_file(opts.outputs.board_path, error);
        if (!parsed) {
            err << "flashkiln: " << error << "\n";
            return kExitBadInput;
        }
        config = std::move(*parsed);
    }
    // Before a byte is written: an output that names an input or another
    // output would destroy or mix what the user gave or asked for.
    if (const std::string problem = output_files_problem(run_inputs(emulate, opts, config), run_outputs(opts));
        !problem.empty()) {
        err << "flashkiln: " << problem << "\n";
        return kExitBadInput;
    }
    // The program file goes straight into the board's DRAM, where it runs:
    // its bytes are held once for the whole run.
    sim::Board board(config);
    size_t image_size = 0;
    // Taken before the run, which may write over the loaded bytes.
    std::optional<LoadedImages> loaded;
    if (!opts.image.empty()) {
        std::string error;
        const uint8_t* bytes = board.dram.at(kImageLoadAddress);
        bool read = false;
        if (emulate) {
            if (const auto size = read_program_file(board, opts.image, kMaxImageSize, error)) {
                image_size = *size;
                loaded = loaded_images(bytes, image_size);
                read = true;
            }
        } else if (const auto program = load_native_program_file(board, opts.image, error)) {
            // The load has found the image table already.
            image_size = program->size;
            loaded = loaded_images_at(bytes, program->image_table);
            read = true;
        }
        if (!read) {
            err << "flashkiln: " << error << "\n";
            return kExitBadInput;
        }
    }
    std::ofstream json;
    if (opts.json) {
        json.open(opts.json_path, std::ios::binary | std::ios::trunc);
        if (!json) {
            err << "flashkiln: cannot create the JSON summary " << opts.json_path << "\n";
            return kExitBadInput;
        }
    }
    RunReport report;
    {
        std::optional<ConsoleStream> stream;
        if (!opts.quiet)
            stream.emplace(board, [&out](const std::string& bytes) { out << bytes << std::flush; });
        try {
            report = emulate ? run_emulated(board, image_size, opts) : run_natively(board);
        } catch (const std::bad_alloc&) {
            throw;  // running out of memory is reported by the last guard, with the bad-input status
        } catch (const std::exception& e) {
            err << "flashkiln: " << e.what() << "\n";
            return kExitRunFailed;
        }
    }
    if (emulate && report.stop == stop_kind_name(StopKind::not_started)) {
        err << "flashkiln: " << opts.image << ": " << report.stop_detail << "\n";
        return kExitBadInput;
    }
    return finish(report, board, loaded, json.is_open() ? &json : nullptr, out, err, opts);
}

}  // namespace

int flashkiln_main(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    CLI::App app{"flashkiln: the in-memory flash programmer on a simulated board"};
    app.require_subcommand(1);
    app.set_version_flag("--version", kVersion);
    app.footer(exit_status_help());
    Options opts;

    CLI::App* run = app.add_subcommand("run", "Run the firmware linked into this program natively on a simulated board");
    CLI::App* emulate = app.add_subcommand("emulate", "Run a target image under the ARM1176 emulator on a simulated board");
    emulate->add_option("image", opts.image, "Program image (.bin), loaded at " + hex(kImageLoadAddress))->required();
    emulate
        ->add_option("--max-instructions", opts.max_instructions,
                     "Instructions after which the run counts as runaway and fails")
        ->check(CLI::Validator(positive_count, "POSITIVE"))
        ->capture_default_str();
    emulate->add_option("--time-limit", opts.time_limit_s, "Wall-clock seconds after which the run stops and fails")
        ->check(CLI::Validator(time_limit_seconds, "POSITIVE"))
        ->capture_default_str();
    emulate->add_flag("--check-cache", opts.check_cache,
                      "Model a write-back data cache and fail the run when a DMA transfer and the cache disagree "
                      "(a missing clean or invalidate)");
    run->add_option("image", opts.image, "Packed file whose images and image table the native firmware reads");
    for (CLI::App* sub : {run, emulate}) {
        sub->add_option("--json", opts.json_path, "Write a JSON summary of the run to this file")
            ->each([&opts](const std::string&) { opts.json = true; });
        sub->add_flag("-q,--quiet", opts.quiet, "Do not print the console while the program runs");
        add_run_output_options(*sub, opts.outputs);
    }
    PackArgs pack_args;
    CLI::App* pack = add_pack_subcommand(app, pack_args);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return command_line_status(app, e, out, err);
    }
    if (pack->parsed())
        return pack_command(pack_args, out, err);
    return run_command(emulate->parsed(), opts, out, err);
}

}  // namespace host
