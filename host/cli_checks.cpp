#include "host/cli_checks.h"

#include <filesystem>

#include "host/cli.h"

namespace host {

int command_line_status(const CLI::App& app, const CLI::ParseError& e, std::ostream& out, std::ostream& err)
{
    // CLI11 prints help, version and the error message in its own words;
    // only the status is this program's.
    const int cli11_status = app.exit(e, out, err);
    return cli11_status == static_cast<int>(CLI::ExitCodes::Success) ? kExitOk : kExitBadInput;
}

std::string exit_status_help()
{
    return "Exit status: " + std::to_string(kExitOk) + " the program stopped on its breakpoint with no board error; " +
           std::to_string(kExitRunFailed) +
           " the run failed (fault, exception, WFI, runaway, time limit, board errors, a programmer that left no "
           "result record, console not written); " +
           std::to_string(kExitBadInput) + " unusable command line, input or output file.";
}

namespace {

namespace fs = std::filesystem;

// Where a path leads: every symlink followed, also one to a file that does
// not exist yet (which writing through it would create), and the rest of
// the path made absolute and normal.
fs::path destination(const std::string& path)
{
    std::error_code ec;
    fs::path at = fs::absolute(path, ec);
    // Bounded, as the system bounds it: a symlink loop leads nowhere new.
    for (int hops = 0; hops < 40 && fs::is_symlink(fs::symlink_status(at, ec)); ++hops) {
        const fs::path target = fs::read_symlink(at, ec);
        if (ec)
            break;
        at = target.is_absolute() ? target : at.parent_path() / target;
    }
    const fs::path resolved = fs::weakly_canonical(at, ec);
    return ec ? at.lexically_normal() : resolved;
}

// Whether a and b are one file: one that exists is known by its identity
// (device and inode), one that does not by where its path leads.
bool same_file(const std::string& a, const std::string& b)
{
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec)
            return same;
    }
    return destination(a) == destination(b);
}

// A character device or a FIFO: what is written there is passed on, not
// kept in a file.
bool is_stream(const std::string& path)
{
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return !ec && (fs::is_character_file(st) || fs::is_fifo(st));
}

}  // namespace

std::string output_files_problem(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs)
{
    for (size_t i = 0; i < outputs.size(); ++i) {
        const RunFile& out = outputs[i];
        if (out.path.empty())
            return out.what + " needs a file name (" + out.option + " was given an empty path)";
        for (const RunFile& in : inputs)
            if (same_file(out.path, in.path))
                return out.what + " " + out.path + " would overwrite " + in.what + " " + in.path;
        for (size_t j = 0; j < i; ++j)
            if (same_file(out.path, outputs[j].path) && !is_stream(out.path))
                return outputs[j].what + " " + outputs[j].path + " and " + out.what + " " + out.path + " are one file";
    }
    return {};
}

}  // namespace host
