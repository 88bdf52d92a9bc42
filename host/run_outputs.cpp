/*
 * Binds the output options of a run to a RunOutputs and, once the run is over, produces the files
 * and summary entries they ask for. write_run_outputs() works in a fixed order: console log,
 * result record from DRAM with its status line, then the flash contents. A file error returns at
 * once, so the summary then lacks whatever would have come later.
 */
#include "host/run_outputs.h"

#include <CLI/CLI.hpp>

#include <fstream>

#include "sim/board.h"
#include "host/flash_reader.h"
#include "host/hex.h"
#include "host/pack.h"
#include "host/summary.h"

namespace host {

// CLI11 keeps references to these strings and fills them during parsing, so outputs must still
// exist then. An option that is not given leaves its string alone, and an empty dump or console
// path means that no file is written.
void add_run_output_options(CLI::App& sub, RunOutputs& outputs)
{
    sub.add_option("--board", outputs.board_path, "Board file (JSON) describing the simulated board");
    sub.add_option("--dump", outputs.dump_path, "Write the NAND contents after the run as a raw dump to this file");
    sub.add_option("--console", outputs.console_path, "Write the console output of the run to this file");
}

bool write_run_outputs(const RunOutputs& outputs, const sim::Board& board, const std::string& console,
                       const std::optional<LoadedImages>& loaded, bool finished, nlohmann::json& summary,
                       std::ostream& err)
{
    if (!outputs.console_path.empty()) {
        std::ofstream out(outputs.console_path, std::ios::binary | std::ios::trunc);
        out << console;
        // Flushing before the test brings out write errors that would otherwise surface only when
        // the stream closes. A failed open is caught by the same test.
        out.flush();
        if (!out) {
            err << "flashkiln: cannot write the console log " << outputs.console_path << "\n";
            return false;
        }
    }
    const NandGeometry g = geometry_of(board.flash_io);
    const ResultRecord record = read_result_record(board);
    summary["result_record"] = result_json(record, loaded, finished);
    if (result_record_found(record)) {
        // One line for people; the summary has the rest.
        std::string ok, failed, not_reached;
        const auto add = [](std::string& list, int id) {
            list += (list.empty() ? "" : " ") + std::string(partition_name(id));
        };
        // The ids run past the image table to the media partitions, 15 to 19. An outcome of "none"
        // matches no branch, so such a partition is not named in the line.
        for (int id = 0; id < 20; ++id) {
            const std::string o = outcome(record, id, loaded, finished);
            if (o == "success")
                add(ok, id);
            else if (o == "failed")
                add(failed, id);
            else if (o == "not reached")
                add(not_reached, id);
        }
        // This line comes in addition to the one below, which still lists the failed partitions.
        if (record.magic() == kResultNoDeviceMagic)
            err << "flashkiln: result record: the boot medium names no flash device, nothing was programmed\n";
        err << "flashkiln: result record: programmed: " << (ok.empty() ? "none" : ok)
            << "; failed: " << (failed.empty() ? "none" : failed);
        // Only a run that stopped early has images it did not reach.
        if (!not_reached.empty())
            err << "; not reached: " << not_reached;
        err << "\n";
    } else {
        err << "flashkiln: no result record at " << hex(kResultRecordAddress)
            << (loaded ? ": the programmer did not finish its job" : "") << "\n";
    }
    if (!outputs.dump_path.empty()) {
        std::string error;
        if (!write_nand_dump(board, outputs.dump_path, error)) {
            err << "flashkiln: " << error << "\n";
            return false;
        }
        // The file is complete before it is opened again, and the flash records are then decoded
        // from it, not from the board.
        auto source = DumpFileSource::open(outputs.dump_path, g, error);
        if (!source) {
            err << "flashkiln: " << error << "\n";
            return false;
        }
        FlashReader reader(g, *source);
        summary["flash"] = flash_json(reader);
        // The path is added after flash_json() has been assigned, because that assignment replaces
        // the whole "flash" object.
        summary["flash"]["dump"] = outputs.dump_path;
    } else {
        BoardSource source(board.flash_io);
        FlashReader reader(g, source);
        summary["flash"] = flash_json(reader);
    }
    return true;
}

}  // namespace host
