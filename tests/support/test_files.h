// Files of a test in a folder of the test process's own under the test
// program's temporary directory. The folder carries the process id, so tests
// that run at the same time (ctest -j, or two build trees on one machine)
// never share a file, and it is removed when the process ends, so that runs
// (whose dumps of large parts take a gigabyte) leave nothing behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_files_detail {

inline std::string& folder()
{
    static std::string path;
    return path;
}

inline void remove_folder()
{
    std::error_code ignored;
    std::filesystem::remove_all(folder(), ignored);
}

}  // namespace test_files_detail

inline std::string temp_path(const std::string& name)
{
    std::string& folder = test_files_detail::folder();
    if (folder.empty()) {
        folder = ::testing::TempDir() + "flashkiln." + std::to_string(getpid()) + "/";
        std::filesystem::create_directories(folder);
        std::atexit(test_files_detail::remove_folder);
    }
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string prefix = info ? std::string(info->test_suite_name()) + "." + info->name() + "." : "";
    for (char& c : prefix)
        if (c == '/')
            c = '_';
    return folder + prefix + name;
}
