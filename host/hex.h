// "0x0000abcd": addresses and register values in messages, as a debugger
// prints them (at least eight digits; sizes of 4 GB take nine).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace host {

inline std::string hex(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%08llx", static_cast<unsigned long long>(v));
    return buf;
}

}  // namespace host
