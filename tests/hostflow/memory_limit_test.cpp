// The flashkiln program under an address-space limit, as `ulimit -v` runs
// it: a board whose starting contents need more memory than the host gives
// ends with a message naming the file and the bad-input status, not with an
// abort. The real program runs in a child that sets the limit.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "hostflow_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define FLASHKILN_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FLASHKILN_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

using namespace hostflow;
using ::testing::HasSubstr;

struct Child {
    int status = -1;  // the exit code, or 128 + the signal that ended it
    std::string err;
};

// flashkiln with args, its address space limited to limit bytes.
Child run_limited(const std::vector<std::string>& args, rlim_t limit)
{
    const std::string err_path = temp_path("stderr.txt");
    std::vector<char*> argv{const_cast<char*>(FLASHKILN_BINARY)};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit as{limit, limit};
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int out = open("/dev/null", O_WRONLY);
        if (err >= 0 && out >= 0 && dup2(err, 2) >= 0 && dup2(out, 1) >= 0 && setrlimit(RLIMIT_AS, &as) == 0)
            execv(FLASHKILN_BINARY, argv.data());
        _exit(127);
    }
    Child child;
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return child;
    child.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(err_path);
    std::stringstream text;
    text << in.rdbuf();
    child.err = text.str();
    return child;
}

TEST(MemoryLimitTest, ADumpThatOutgrowsMemoryEndsInAReportAndTheBadInputStatus)
{
#ifdef FLASHKILN_ADDRESS_SANITIZER
    GTEST_SKIP() << "the address sanitizer reserves far more address space than the limit";
#endif
    // Zeros are not erased: every page of an all-zero dump is stored, so the
    // whole 4 GB part (four chips of 1 GB, 2112-byte raw pages) asks for
    // 4.4 GB. A dump of one block fits and runs.
    constexpr uint64_t kRawPage = 2112, kPages = 128ull * 4096 * 4;
    constexpr rlim_t kLimit = rlim_t(1) << 30;
    const struct {
        const char* name;
        uint64_t pages;
        int status;
        const char* err;  // then the dump's path
    } cases[] = {
        {"whole.nand", kPages, 2, "flashkiln: out of memory: the NAND dump '"},
        {"one-block.nand", 128, 0, "flashkiln: result record: programmed: none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dump = temp_path(c.name);
        std::ofstream(dump).close();
        std::filesystem::resize_file(dump, c.pages * kRawPage);  // sparse: no disk space taken
        const std::string board = dump + ".json";
        write_text(board, R"({"nand": {"chip": "k9nbg08", "initial_dump": ")" + dump + "\"}}");
        const Child child = run_limited({"run", "--board", board, "-q"}, kLimit);
        EXPECT_EQ(child.status, c.status) << child.err;
        EXPECT_THAT(child.err, HasSubstr(c.err));
        if (c.status == 2) {
            EXPECT_THAT(child.err, HasSubstr(dump + "' (" + std::to_string(kPages) + " pages) needs more memory"));
        }
        std::filesystem::remove(dump);
    }
}

}  // namespace
