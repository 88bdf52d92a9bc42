// Pieces of the command line that are checks and texts rather than
// commands: the exit status of a refused command line, the exit-status
// help, the version, and which output files a run may write.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace host {

constexpr const char* kVersion = "flashkiln 0.1";

// Prints what CLI11 says about a command line it refused, or the help or
// version that was asked for, and gives the exit status: 0 for help and
// version, kExitBadInput for every usage error.
int command_line_status(const CLI::App& app, const CLI::ParseError& e, std::ostream& out, std::ostream& err);

// The exit statuses, for the end of --help.
std::string exit_status_help();

// A file that a run reads or writes, as the user named it.
struct RunFile {
    std::string what;  // for the user: "the packed file", "the NAND dump"
    std::string path;
    std::string option;  // the option that names an output ("--json")
};

// Empty when the run may write every one of outputs; otherwise why not: an
// output given an empty path, or one that is an input or another output.
// Files are compared as the files themselves, not their names: the same
// file through a hard link, a symlink or another spelling of its path is
// the same file, and so are two names that would create one new file. Two
// outputs on one device or FIFO (/dev/null) are no clash: neither
// overwrites what the other wrote.
std::string output_files_problem(const std::vector<RunFile>& inputs, const std::vector<RunFile>& outputs);

}  // namespace host
