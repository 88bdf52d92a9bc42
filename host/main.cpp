// flashkiln: the host's entry point (see cli.h).
#include <exception>
#include <iostream>
#include <new>

#include "host/cli.h"
#include "sim/out_of_memory.h"

int main(int argc, char** argv)
{
    // The last guard: what an input asks of memory and the host cannot give
    // ends in a report and the bad-input status, never in an abort. The
    // board's storage is gone by the time this runs, so reporting needs none.
    try {
        return host::flashkiln_main(argc, argv, std::cout, std::cerr);
    } catch (const sim::OutOfMemory& e) {
        std::cerr << "flashkiln: out of memory: " << e.what() << "\n";
    } catch (const std::bad_alloc&) {
        std::cerr << "flashkiln: out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "flashkiln: " << e.what() << "\n";
        return host::kExitRunFailed;
    }
    return host::kExitBadInput;
}
