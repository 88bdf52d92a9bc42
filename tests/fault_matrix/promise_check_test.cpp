// The promise checks themselves: after a clean run, flash changed behind the
// programmer's back (a byte of a programmed image, a byte of a block that no
// partition may touch, a table copy) must make them fail, with the message
// that names the broken promise. And a few rows of the fault matrix on the
// full sample set (24 MB of images), where the large partitions' last
// blocks lie deep in the device.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <sstream>

#include "matrix_support.h"

namespace {

using namespace fault_matrix;
using ::testing::HasSubstr;

struct Tamper {
    const char* name;
    uint32_t block, page, offset;  // the raw byte changed
    const char* message;           // what the checks must report
};

void PrintTo(const Tamper& t, std::ostream* os)
{
    *os << t.name;
}

class PromiseCheck : public ::testing::TestWithParam<Tamper> {};

TEST_P(PromiseCheck, SeesFlashChangedBehindTheProgrammersBack)
{
    const Tamper& t = GetParam();
    const ImageSet& set = small_set();
    if (!set.available)
        GTEST_SKIP() << "no programmer image (the ARM cross build is off)";
    BoardRun run = run_native(board_config("{}"), set);
    ASSERT_EQ(result_code(run, 5), 0u);

    std::string dump = dump_of(*run.board);
    const size_t raw = 2048 + 64;
    dump[(size_t(t.block) * 64 + t.page) * raw + t.offset] ^= 0x10;
    std::istringstream in(dump);
    std::string error;
    ASSERT_TRUE(run.board->flash_io.read_dump(in, error)) << error;

    ::testing::TestPartResultArray failures;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        check_promises(run, set);
    }
    std::string all;
    for (int i = 0; i < failures.size(); ++i)
        all += failures.GetTestPartResult(i).message() + std::string("\n");
    EXPECT_GT(failures.size(), 0);
    EXPECT_THAT(all, HasSubstr(t.message));
}

INSTANTIATE_TEST_SUITE_P(
    Tampering, PromiseCheck,
    ::testing::Values(Tamper{"byte_of_pri", 10, 17, 300, "does not hold its payload"},
                      Tamper{"byte_behind_pri_data_in_its_last_page", 12, 21, 2000, "not padded with 0xff"},
                      Tamper{"byte_in_the_media_area", 600, 0, 5, "changed outside the ranges"},
                      Tamper{"byte_behind_the_data_in_rom", 200, 3, 2048 + 40, "changed outside the ranges"},
                      // A changed data byte leaves the page's stored code behind: the copy
                      // no longer reads, as the programmer's load fails on it.
                      Tamper{"mirror_table", 1022, 0, 0, "a bad block table is missing"}),
    [](const ::testing::TestParamInfo<Tamper>& info) { return std::string(info.param.name); });

// The full sample set: bst (three variants), bld, hal, pri 20 MB, rom 26 MB
// (the sample sizes) and dsp on the default chip: pri lies in blocks 7-166,
// rom in 167-374, dsp in 375-410.
struct SampleRow {
    const char* name;
    std::string board;
    std::map<int, uint32_t> codes;  // every other image: success
    std::vector<const char*> lines;
};

// Erase failures of blocks first..last, as board-file faults.
std::string erase_failures(uint32_t first, uint32_t last)
{
    std::string out;
    for (uint32_t b = first; b <= last; ++b)
        out += (b == first ? "" : ", ") + std::string(R"({"kind": "erase_fail", "block": )") + std::to_string(b) + "}";
    return out;
}

void PrintTo(const SampleRow& r, std::ostream* os)
{
    *os << r.name;
}

class SampleSetMatrix : public ::testing::TestWithParam<SampleRow> {};

TEST_P(SampleSetMatrix, KeepsThePromises)
{
    const SampleRow& row = GetParam();
    const ImageSet& set = sample_set();
    if (!set.available)
        GTEST_SKIP() << "no packed sample set (the ARM cross build is off)";
    BoardRun run = run_native(board_config(row.board), set);
    EXPECT_EQ(run.stop, "breakpoint");
    for (const auto& [id, payload] : set.payloads) {
        const auto it = row.codes.find(id);
        EXPECT_EQ(result_code(run, id), it == row.codes.end() ? 0u : it->second) << id;
    }
    std::string console = plain(run.console);
    for (const char* line : row.lines)
        EXPECT_THAT(console, HasSubstr(line));
    check_promises(run, set);
    EXPECT_THAT(run.board->errors(), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Rows, SampleSetMatrix,
                         ::testing::Values(
                             // Bad blocks in the first and the middle of rom and a worn one at its
                             // end: every image still fits its range.
                             SampleRow{"rom_first_middle_and_late",
                                       R"({"nand": {"factory_bad": [167, 250],
                      "faults": [{"kind": "program_fail", "block": 260, "page": 40, "once": true}]}})",
                                       {},
                                       {"initial bad block. <block 167>", "program failed. <block 260, page 40>"}},
                             // dsp's blocks fail their erase one after the other (the layout
                             // cannot know): its image no longer fits, it fails, and nothing of it
                             // spills into raw behind it.
                             SampleRow{"dsp_out_of_room",
                                       R"({"nand": {"faults": [)" + erase_failures(376, 395) + "]}}",
                                       {{10, 6}},
                                       {"Not enough space for programming this partition!"}}),
                         [](const ::testing::TestParamInfo<SampleRow>& info) { return std::string(info.param.name); });

}  // namespace
