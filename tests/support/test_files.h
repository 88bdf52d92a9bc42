// Files of a test in the test program's temporary directory. The name
// carries the test and the process, so tests that run at the same time
// (ctest -j, or two build trees on one machine) never share a file.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

inline std::string temp_path(const std::string& name)
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = "flashkiln." + std::to_string(getpid()) + ".";
    if (info)
        prefix += std::string(info->test_suite_name()) + "." + info->name() + ".";
    for (char& c : prefix)
        if (c == '/')
            c = '_';
    return ::testing::TempDir() + prefix + name;
}
