// `flashkiln pack`: reads the program and the payload files named on the
// command line, packs them (pack.h) and writes the packed file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace host {

struct PackArgs {
    std::string program;                 // the programmer's ARM image (.bin)
    std::string output;                  // the packed file
    std::vector<std::string> images;     // "NAME=FILE" or, for bst, "bst=FILE,FILE,..."
    std::string version = "1.0";         // MAJOR.MINOR, every image
    std::string date;                    // YYYY-MM-DD, every image; empty: today (UTC)
    std::vector<std::string> mem_addrs;  // "NAME=ADDRESS"
    std::vector<std::string> flags;      // "NAME=VALUE"
};

// 0 when written (warnings on err), 2 with a message on err for bad input.
int pack_command(const PackArgs& args, std::ostream& out, std::ostream& err);

}  // namespace host

namespace CLI {
class App;
}

namespace host {

// The `pack` subcommand's options, filling args.
CLI::App* add_pack_subcommand(CLI::App& app, PackArgs& args);

}  // namespace host
