// The flashkiln command line run in-process, with what it printed.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "host/cli.h"

struct Cli {
    // Holds -1 until flashkiln_main has returned its own status.
    int status = -1;
    std::string out;
    std::string err;
};

inline Cli flashkiln(std::vector<std::string> args)
{
    args.insert(args.begin(), "flashkiln");
    // These pointers borrow the strings in args, so args must not change between here and the end
    // of the call.
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    Cli r;
    r.status = host::flashkiln_main(static_cast<int>(argv.size()), argv.data(), out, err);
    r.out = out.str();
    r.err = err.str();
    return r;
}
