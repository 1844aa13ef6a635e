// Cutting a client's byte stream into lines: terminators, lines split over several reads, and
// the length limit, at which a line is reported once and dropped up to its end.
#include "line_splitter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scpi::LinePiece;
using scpi::LineSplitter;
using scpi::MAX_LINE_BYTES;

const std::string TOO_LONG = "<too long>";

// Feeds the chunks in order and writes what came out, a too-long report as TOO_LONG.
std::vector<std::string> Split(const std::vector<std::string>& chunks, LineSplitter& splitter)
{
    std::vector<std::string> out;
    for (const std::string& chunk : chunks)
        for (const LinePiece& piece : splitter.Feed(chunk.data(), chunk.size()))
            out.push_back(piece.tooLong ? TOO_LONG : piece.line);
    return out;
}

struct SplitRow {
    const char* what;
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
    std::size_t pending;  // bytes held afterwards
};

TEST(LineSplitterTest, CutsLinesAtNewlines)
{
    const std::string limit(MAX_LINE_BYTES, 'A');
    const SplitRow rows[] = {
        {"one line", {"*IDN?\n"}, {"*IDN?"}, 0},
        {"carriage return dropped", {"*IDN?\r\n"}, {"*IDN?"}, 0},
        {"only a final carriage return", {"a\rb\r\r\n"}, {"a\rb\r"}, 0},
        {"several in one read", {"A\nB\n\nC\n"}, {"A", "B", "", "C"}, 0},
        {"split over reads", {"FR", "EQ 1", "00", "\nFR", "EQ?\n"}, {"FREQ 100", "FREQ?"}, 0},
        {"unfinished kept", {"OUTP ON\nOUTP"}, {"OUTP ON"}, 4},
        {"NUL bytes kept", {std::string("A\0B\n", 4)}, {std::string("A\0B", 3)}, 0},
        {"exactly at the limit", {limit + "\n"}, {limit}, 0},
        {"limit reached over reads", {limit.substr(0, 100), limit.substr(100), "\n"}, {limit}, 0},
        {"one byte over", {limit + "B\nNEXT\n"}, {TOO_LONG, "NEXT"}, 0},
        {"over the limit over many reads, reported once",
         {limit, "B", std::string(10000, 'C'), "D\nE\n"},
         {TOO_LONG, "E"},
         0},
        {"dropping continues into a new unfinished line", {limit + "X", "Y\nPART"}, {TOO_LONG}, 4},
        {"carriage return counts towards the limit", {limit + "\r\n"}, {TOO_LONG}, 0},
    };
    for (const SplitRow& row : rows) {
        LineSplitter splitter;
        EXPECT_EQ(Split(row.chunks, splitter), row.lines) << row.what;
        EXPECT_EQ(splitter.Pending(), row.pending) << row.what;
    }
}

// A definite-length block's bytes never end a line, however the reads cut it; a line end after
// it, inside a string, or in a malformed block header does.
TEST(LineSplitterTest, BlocksHoldAnyByte)
{
    const std::string data("\n\r;\"\x00\n", 6);
    const SplitRow rows[] = {
        {"block with line ends", {"D T,#16" + data + "\n*OPC?\n"}, {"D T,#16" + data, "*OPC?"}, 0},
        {"block cut over reads", {"D T,#", "1", "6" + data.substr(0, 2), data.substr(2) + "\r\n"}, {"D T,#16" + data}, 0},
        {"block ending in a carriage return keeps it", {"D #12\n\r\n"}, {"D #12\n\r"}, 0},
        {"two length digits", {"D #210\n\n\n\n\n\n\n\n\n\n\nX\n"}, {"D #210\n\n\n\n\n\n\n\n\n\n", "X"}, 0},
        {"#0 runs to the line end", {"D #0ab\nX\n"}, {"D #0ab", "X"}, 0},
        {"#H is a number", {"F #H3E8\nX\n"}, {"F #H3E8", "X"}, 0},
        {"malformed length", {"D #2x\nX\n"}, {"D #2x", "X"}, 0},
        {"a block inside a string is text", {"S '#15'\nX\n"}, {"S '#15'", "X"}, 0},
        {"an unterminated string ends at the line end", {"S 'open\n#13\n\nX\n"}, {"S 'open", "#13\n\nX"}, 0},
        {"ended by the message's end", {"D #19abc"}, {}, 8},
    };
    for (const SplitRow& row : rows) {
        LineSplitter splitter;
        EXPECT_EQ(Split(row.chunks, splitter), row.lines) << row.what;
        EXPECT_EQ(splitter.Pending(), row.pending) << row.what;
    }
    LineSplitter splitter;
    splitter.Feed("D #19abc", 8);
    const std::vector<LinePiece> last = splitter.Finish();
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].line, "D #19abc");
    EXPECT_EQ(Split({"X\n"}, splitter), std::vector<std::string>{"X"}) << "the block ended with the message";
    EXPECT_TRUE(splitter.Finish().empty());
}

// A block longer than the limit is dropped whole: its bytes never start a line.
TEST(LineSplitterTest, OversizedBlockIsDroppedToItsEnd)
{
    LineSplitter splitter;
    const std::string length = std::to_string(MAX_LINE_BYTES + 10);
    const std::string data(MAX_LINE_BYTES + 10, '\n');
    EXPECT_EQ(Split({"DATA:ARB:DAC T,#" + std::to_string(length.size()) + length, data, "\n*OPC?\n"}, splitter),
              (std::vector<std::string>{TOO_LONG, "*OPC?"}));
}

// An endless unterminated flood holds no more than the limit.
TEST(LineSplitterTest, FloodWithoutNewlineStaysBounded)
{
    LineSplitter splitter;
    const std::string block(65536, 'x');
    std::size_t reports = 0;
    for (int i = 0; i < 64; ++i) {
        for (const LinePiece& piece : splitter.Feed(block.data(), block.size()))
            reports += piece.tooLong ? 1 : 0;
        ASSERT_LE(splitter.Pending(), MAX_LINE_BYTES);
    }
    EXPECT_EQ(reports, 1u);
    EXPECT_EQ(Split({"\n*OPC?\n"}, splitter), std::vector<std::string>{"*OPC?"});
}

}  // namespace
