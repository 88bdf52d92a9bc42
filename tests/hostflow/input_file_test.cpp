// Files a user names as input: only regular files are read, each at
// exactly its size, and every other kind (a FIFO that would block a read
// for ever, a device, a /proc file whose size says nothing) is refused by
// every command, by name, with exit status 2.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "host/cli.h"
#include "host/image_file.h"
#include "hostflow_support.h"

namespace {

using namespace hostflow;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A FIFO that nobody writes: opening it for reading the usual way blocks.
std::string fifo(const std::string& name)
{
    const std::string path = temp_path(name);
    // mkfifo fails when the path already exists, so a leftover from an earlier run has to go
    // first.
    std::filesystem::remove(path);
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    return path;
}

TEST(InputFileTest, ARegularFileIsReadAtExactlyItsSize)
{
    // The empty file, the single byte and an odd length well past 64 KiB cover a read that has
    // nothing to do, a minimal one and one that ends off any round block size.
    for (size_t len : {0u, 1u, 70001u}) {
        SCOPED_TRACE(len);
        const std::string path = temp_path("file.bin");
        const auto bytes = noise(len, uint32_t(len));
        write_file(path, bytes);
        std::string error;
        auto file = host::InputFile::open(path, error);
        ASSERT_TRUE(file) << error;
        EXPECT_EQ(file->size(), len);
        std::vector<uint8_t> got(len + 1, 0xa5);  // one byte past the size stays untouched
        ASSERT_TRUE(file->read_all(got.data(), error)) << error;
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), got.begin()));
        // The guard byte also makes the empty case meaningful: with len 0 the buffer still has one
        // byte, and it must keep its 0xa5.
        EXPECT_EQ(got[len], 0xa5);
    }
}

TEST(InputFileTest, WhatIsNoRegularFileIsRefusedByNameWithoutBlocking)
{
    // The FIFO has no writer, so an open that blocked would hang the test instead of failing it.
    // /proc/self/status differs from the others: it reports itself as a regular file of 0 bytes
    // but yields text when read, so checking the kind is not enough and the size has to be
    // compared with what a read gives.
    const struct {
        std::string path;
        const char* error;
    } cases[] = {
        {fifo("fifo"), "is a FIFO, not a regular file"},
        {::testing::TempDir(), "is a directory, not a regular file"},
        {"/dev/null", "is a character device, not a regular file"},
        {"/proc/self/status", "its size (0 bytes) is not what reading it gives (a file of /proc or /sys?)"},
        {"/nonexistent/file.bin", "cannot open: No such file or directory"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(host::InputFile::open(c.path, error)) << c.path;
        // The whole message is compared, not a part of it: the path exactly as the caller gave it,
        // a colon, then the reason.
        EXPECT_EQ(error, c.path + ": " + c.error);
    }
}

TEST(InputFileTest, AFileThatChangesAfterItWasSizedIsNotTakenShortOrLong)
{
    const std::string path = temp_path("changing.bin");
    std::string error;
    // Twice the sized length, so the buffer has room for the 104 bytes the grown file ends up
    // with.
    std::vector<uint8_t> buf(200);

    write_file(path, noise(100, 1));
    auto grown = host::InputFile::open(path, error);
    ASSERT_TRUE(grown) << error;
    // The temporary stream is destroyed at the end of this statement, which flushes the four bytes
    // to the file before read_all runs. The open has already fixed the size at 100, so the read
    // must notice the surplus rather than return the first 100 bytes as if they were the whole
    // file.
    std::ofstream(path, std::ios::binary | std::ios::app) << "more";
    EXPECT_FALSE(grown->read_all(buf.data(), error));
    EXPECT_THAT(error, HasSubstr("holds more than its 100 bytes"));

    // Writing truncates, so the file is back at 100 bytes when the second open sizes it.
    write_file(path, noise(100, 1));
    auto shrunk = host::InputFile::open(path, error);
    ASSERT_TRUE(shrunk) << error;
    // The cut comes after the open: 60 bytes remain where 100 were promised, and the error must
    // give both numbers.
    std::filesystem::resize_file(path, 60);
    EXPECT_FALSE(shrunk->read_all(buf.data(), error));
    EXPECT_THAT(error, HasSubstr("ended after 60 of its 100 bytes"));
}

TEST(InputFileTest, EveryCommandRefusesAFifoOrAProcFileWhereverItIsNamed)
{
    const std::string program = temp_path("program.bin"), payload = temp_path("bld.img");
    write_file(program, fake_program(0x3000, 0x800));
    write_file(payload, noise(100, 2));
    const std::string out = temp_path("fw.bin");
    // One FIFO serves all the cases below; as nothing ever writes to it, any command that opened
    // it in the blocking way would stop the test here.
    const std::string pipe = fifo("input");
    const std::string proc = "/proc/self/status";
    const auto board_naming = [](const std::string& name, const std::string& json) {
        const std::string path = temp_path(name);
        write_text(path, json);
        return path;
    };
    // The raw string ends just after the quote that opens the JSON value, and the ordinary string
    // after the path closes it, giving {"nand": {"initial_dump": "<path>"}}.
    const std::string dump_board = board_naming("dump.json", R"({"nand": {"initial_dump": ")" + pipe + "\"}}");
    const std::string card_board =
        board_naming("card.json", R"({"sd": {"cards": [{"initial_image": ")" + proc + "\"}]}}");
    const struct {
        std::vector<std::string> args;
        // The text that must stand right before ": " in the message. For a file named on the
        // command line it is the path alone; for one named inside a board file the JSON key comes
        // first, with the card's index, so the user can find the entry.
        std::string named;
    } cases[] = {
        {{"pack", pipe, "-o", out}, pipe},
        {{"pack", program, "-o", out, "--image", "bld=" + pipe}, pipe},
        {{"pack", program, "-o", out, "--image", "bst=" + payload + "," + pipe}, pipe},
        {{"pack", program, "-o", out, "--image", "hal=" + proc}, proc},
        {{"run", pipe, "-q"}, pipe},
        {{"emulate", pipe, "-q"}, pipe},
        {{"emulate", proc, "-q"}, proc},
        {{"run", "--board", pipe, "-q"}, pipe},
        {{"emulate", payload, "--board", pipe, "-q"}, pipe},
        {{"run", "--board", proc, "-q"}, proc},
        {{"run", "--board", dump_board, "-q"}, "nand.initial_dump: " + pipe},
        {{"emulate", payload, "--board", card_board, "-q"}, "sd.cards[0].initial_image: " + proc},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.named);
        const Cli r = flashkiln(c.args);
        EXPECT_EQ(r.status, host::kExitBadInput);
        EXPECT_THAT(r.err, HasSubstr(c.named + ": "));
        // Standard output stays empty on a refusal; the report goes to the error stream only.
        EXPECT_THAT(r.out, IsEmpty());
    }
    // The pack cases all name this output, so a refused input must not leave a packed file behind.
    EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
