// flashkiln: the host's entry point (see cli.h).
#include <iostream>

#include "host/cli.h"

int main(int argc, char** argv) { return host::flashkiln_main(argc, argv, std::cout, std::cerr); }
