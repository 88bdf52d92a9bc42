// Image header check, CRC-32 and the console report helpers: their exact
// console text and results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board_fixture.h"
#include "firmware/peripherals/uart.h"
#include "firmware/programmer/flprog.h"
#include "firmware/programmer/image_table.h"
#include "firmware/programmer/main_flow.h"
#include "firmware/programmer/part_table.h"

namespace {

class ReportTest : public BoardTest {
protected:
    // The UART has to be up before a helper prints, since the tests read its output back from the
    // board.
    void SetUp() override { uart_init(); }
    // Returns everything printed since the start of the test. Tests that check several outputs in
    // turn remember the size and cut off the earlier part.
    std::string console() { return board.uart.output(); }
};

// Bit by bit, straight from the polynomial: the reference for the table.
uint32_t crc32_bitwise(const uint8_t* p, size_t n)
{
    // Starting from all ones and inverting at the end makes the CRC of zero bytes come out as 0,
    // which the empty cases below rely on.
    uint32_t c = 0xffffffffu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        // Each step handles one bit, lowest first, which is why the polynomial appears in its
        // bit-reversed form.
        for (int k = 0; k < 8; k++)
            c = (c & 1u) ? (c >> 1) ^ 0xedb88320u : c >> 1;
    }
    return ~c;
}

TEST(Crc32, CheckValues)
{
    struct Case {
        std::string data;
        uint32_t crc;
    };
    // Fixed values check crc32() independently of crc32_bitwise(), so a mistake common to both
    // would still show.
    const Case cases[] = {
        {"", 0u},
        {"123456789", 0xcbf43926u},
        {"a", 0xe8b7be43u},
        {std::string(32, '\0'), 0x190a55adu},
        {"The quick brown fox jumps over the lazy dog", 0x414fa339u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(crc32(c.data.data(), static_cast<uint32_t>(c.data.size())), c.crc) << c.data;

    // The odd size leaves three bytes over after the last group of four, so a long run also passes
    // through the tail handling.
    std::vector<uint8_t> buf(100003);
    // i * 131 repeats every 256 bytes; the i >> 9 term changes the pattern every 512 bytes, so
    // that blocks taken in the wrong order would show.
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    EXPECT_EQ(crc32(buf.data(), static_cast<uint32_t>(buf.size())), crc32_bitwise(buf.data(), buf.size()));
}

// The loop takes whole aligned words in the middle: every start alignment
// and every split into leading bytes, words and trailing bytes gives the
// byte-wise result, and no byte outside [start, start + len) counts.
TEST(Crc32, EveryAlignmentAndLength)
{
    std::vector<uint8_t> buf(96);
    for (size_t i = 0; i < buf.size(); i++)
        buf[i] = static_cast<uint8_t>(i * 167 + 29);
    for (size_t start = 0; start < 8; start++) {
        // start + len reaches 80 at most, so the byte changed behind the range is still inside the
        // 96-byte buffer.
        for (size_t len = 0; len + start <= 80; len++) {
            const uint32_t want = len == 0 ? 0 : crc32_bitwise(buf.data() + start, len);
            const uint8_t before = buf[start + len];
            buf[start + len] ^= 0xffu;  // a byte just past the end must not count
            EXPECT_EQ(crc32(buf.data() + start, static_cast<uint32_t>(len)), want) << start << " " << len;
            // Put back because the next, longer run includes this byte.
            buf[start + len] = before;
        }
    }
}

// A header with a payload, every field settable.
struct Image {
    std::vector<uint8_t> bytes;
    // The vector starts zeroed, so fields not set here, such as the load address and the flags,
    // read as 0. The CRC covers the payload alone, so changing a header field later does not make
    // it stale.
    explicit Image(uint32_t payload_len) : bytes(FW_IMAGE_HEADER_SIZE + payload_len)
    {
        for (uint32_t i = 0; i < payload_len; i++)
            bytes[FW_IMAGE_HEADER_SIZE + i] = static_cast<uint8_t>(i ^ 0x5a);
        set(FW_HDR_VER_NUM, 0x00010003u);
        set(FW_HDR_VER_DATE, 0x07e1010bu);
        set(FW_HDR_IMG_LEN, payload_len);
        set(FW_HDR_MAGIC, FLPROG_IMAGE_MAGIC);
        set(FW_HDR_CRC32, crc32_bitwise(bytes.data() + FW_IMAGE_HEADER_SIZE, payload_len));
    }
    // Stores the value lowest byte first whatever the host's byte order, and byte by byte so that
    // alignment does not matter: 0x00010003 becomes 03 00 01 00.
    void set(uint32_t off, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            bytes[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};

// Several cases break two fields at once. The result then shows which check comes first: magic,
// version, date, and the CRC last.
TEST_F(ReportTest, ValidationStopsAtTheFirstFailure)
{
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> fields;  // offset, value
        int result;
        std::string console;
    };
    // Eight hex digits and the terminating zero.
    char hex[9];
    // Has the same payload as the images in the loop, so its CRC is the computed value that the
    // failing CRC case must print.
    const Image reference(1000);
    std::snprintf(hex, sizeof hex, "%08x", crc32_bitwise(reference.bytes.data() + FW_IMAGE_HEADER_SIZE, 1000));
    const std::string payload_crc = hex;
    // In the last case the length field is 0 although 1000 payload bytes follow. The CRC of
    // nothing is 0, so a stored 0 passes, which shows that the length comes from the header.
    const Case cases[] = {
        {"good", {}, 0, "verifying image crc ... done\r\n"},
        {"magic and version", {{FW_HDR_MAGIC, 0xa324eb91u}, {FW_HDR_VER_NUM, 0}}, -1, "wrong magic!\r\n"},
        {"version", {{FW_HDR_VER_NUM, 0}, {FW_HDR_VER_DATE, 0}}, -4, "invalid version!\r\n"},
        {"date before crc", {{FW_HDR_VER_DATE, 0}, {FW_HDR_CRC32, 1}}, -5, "invalid date!\r\n"},
        {"crc",
         {{FW_HDR_CRC32, 0x12345678u}},
         -3,
         "verifying image crc ... 0x" + payload_crc + " != 0x12345678 failed!\r\n"},
        {"empty payload, crc 0", {{FW_HDR_IMG_LEN, 0}, {FW_HDR_CRC32, 0}}, 0, "verifying image crc ... done\r\n"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        // A new image for each case, so that spoiled fields do not carry over.
        Image img(1000);
        for (const auto& [off, v] : c.fields)
            img.set(off, v);
        EXPECT_EQ(flprog_validate_image(img.bytes.data()), c.result) << c.name;
        EXPECT_EQ(console().substr(seen), c.console) << c.name;
        seen = console().size();
    }
}

TEST_F(ReportTest, HeaderLines)
{
    // 0x1234 is printed in decimal as 4660. The version word 0x00010003 splits into 1 and 3, and
    // the date word 0x07e1010b into 0x07e1 = 2017, 1 and 0x0b = 11.
    Image img(0x1234);
    // Does not match the payload, which is fine here because output_header() prints the fields
    // without checking them.
    img.set(FW_HDR_CRC32, 0x0badf00du);
    img.set(FW_HDR_MEM_ADDR, 0xc0008000u);
    img.set(FW_HDR_FLAG, 0x18u);
    // Unaligned: the helpers read the header byte by byte.
    std::vector<uint8_t> shifted(1);
    // The copy begins at index 1, which puts the header's 32-bit fields on odd addresses.
    shifted.insert(shifted.end(), img.bytes.begin(), img.bytes.end());
    output_header(shifted.data() + 1);
    EXPECT_EQ(console(), "\tcrc32:\t\t0x0badf00d\r\n"
                         "\tver_num:\t1.3\r\n"
                         "\tver_date:\t2017/1/11\r\n"
                         "\timg_len:\t4660\r\n"
                         "\tmem_addr:\t0xc0008000\r\n"
                         "\tflag:\t\t0x00000018\r\n"
                         "\tmagic:\t\t0xa324eb90\r\n");
}

TEST_F(ReportTest, OutcomeLines)
{
    // The sign does not matter: 2 and -2 give the same text. INT_MIN has no positive counterpart
    // in an int, so it gets a question mark instead of a number.
    const std::pair<int, std::string> cases[] = {
        {0, "\r\nprogram ok\r\n"},
        {-1, "\r\nfailed: (wrong magic number)!\r\n"},
        {-2, "\r\nfailed: (invalid length)!\r\n"},
        {2, "\r\nfailed: (invalid length)!\r\n"},
        {-6, "\r\nfailed: (program image failed)!\r\n"},
        {-8, "\r\nfailed: (set ptb failed)!\r\n"},
        // No text for these: never looked up outside the nine texts.
        {-9, "\r\nfailed: (error code 9)!\r\n"},
        {-20, "\r\nfailed: (error code 20)!\r\n"},
        {11, "\r\nfailed: (error code 11)!\r\n"},
        {INT_MIN, "\r\nfailed: (error code ?)!\r\n"},
    };
    for (const auto& [code, text] : cases) {
        const size_t seen = console().size();
        output_failure(code);
        EXPECT_EQ(console().substr(seen), text) << code;
    }
}

TEST_F(ReportTest, ReportBadBlockAndProgressLines)
{
    // The top byte is the error code and the low 24 bits are the length: 0x0b080000 is code 11
    // with length 0x80000, hence a failure. A word without length bits prints nothing, even with a
    // code in it.
    output_report("cal", 0x0b080000u);
    output_report("bst", 0x01000000u);  // no length bits: no line
    output_report("pri", 0x00000001u);
    output_report("rom", 0u);
    // The second argument picks the wording: 1 and 3 give the initial text, 2 the late developed
    // one and 0 the other one.
    output_bad_block(7, 1);
    output_bad_block(8, 2);
    output_bad_block(9, 3);
    output_bad_block(10, 0);
    // The line ends in a bare carriage return, so the next progress report overwrites it on a
    // terminal.
    EXPECT_EQ(output_progress(42, 0), 0);
    EXPECT_EQ(console(), "cal:\t*** FAILED! ***\r\n"
                         "pri:\tsuccess\r\n"
                         "initial bad block. <block 7>\r\nTry next block...\r\n"
                         "late developed bad block. <block 8>\r\nTry next block...\r\n"
                         "initial bad block. <block 9>\r\nTry next block...\r\n"
                         "other bad block. <block 10>\r\nTry next block...\r\n"
                         "progress: 42%\r");
}

// Only the first media partition with a negative log status gets a line.
TEST_F(ReportTest, MediaLineNamesTheFirstFailure)
{
    // With no failure in the log there must be no output at all.
    flprog_print_media_line();
    EXPECT_EQ(console(), "");
    // Entry 19 is set before 17, so the line has to follow the position in the log and not the
    // order of the writes.
    fw_prog_log.entry[19].status = -26;
    fw_prog_log.entry[17].status = -1;
    fw_prog_log.entry[14].status = -6;  // not a media partition
    flprog_print_media_line();
    EXPECT_EQ(console(), "\r\nstg:\tfailed!!\n");
}

// The size of the code goes into the top byte and the length into the low 24 bits, the form
// output_report() takes apart. -20 becomes 0x14, and 0x1000000 has no bits below 24, so only the
// code is left of it.
TEST(ResultWord, LengthAndCode)
{
    EXPECT_EQ(flprog_result_word(0x1234, 0), 0x1234u);
    EXPECT_EQ(flprog_result_word(0x1234, -6), 0x06001234u);
    EXPECT_EQ(flprog_result_word(0x1000000, -2), 0x02000000u);  // length bits wrap
    EXPECT_EQ(flprog_result_word(0x80000, 11), 0x0b080000u);
    EXPECT_EQ(flprog_result_word(0x100, -20), 0x14000100u);
}

}  // namespace
