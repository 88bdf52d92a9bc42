// Pieces of the command line that are checks and texts rather than
// commands: the exit status of a refused command line, the exit-status
// help, the version, and which output paths a run may take.
#pragma once

#include <CLI/CLI.hpp>

#include <ostream>
#include <string>

namespace host {

constexpr const char* kVersion = "flashkiln 0.1";

// Prints what CLI11 says about a command line it refused, or the help or
// version that was asked for, and gives the exit status: 0 for help and
// version, kExitBadInput for every usage error.
int command_line_status(const CLI::App& app, const CLI::ParseError& e, std::ostream& out, std::ostream& err);

// The exit statuses, for the end of --help.
std::string exit_status_help();

// Empty when path may receive the JSON summary of a run of image (image
// empty for none); otherwise why not: an empty path, or the image itself.
std::string json_path_problem(const std::string& path, const std::string& image);

}  // namespace host
