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

std::string json_path_problem(const std::string& path, const std::string& image)
{
    if (path.empty())
        return "the JSON summary needs a file name (--json was given an empty path)";
    if (image.empty())
        return {};
    std::error_code ec;
    const bool same = std::filesystem::exists(path, ec) && std::filesystem::equivalent(path, image, ec);
    if (same || std::filesystem::weakly_canonical(path, ec) == std::filesystem::weakly_canonical(image, ec))
        return "the JSON summary " + path + " would overwrite the image " + image;
    return {};
}

}  // namespace host
