/*
 * Checks the splitting of lines into tokens and the lenient reading of numbers. NextToken keeps
 * the rest of the line between calls: a call with text starts a new line, and a call with an empty
 * text continues the pending one. That pending line belongs to the calling thread. ReadNumber
 * takes what it can from the start of a text and gives 0 where no number can be read or it is out
 * of range.
 */
#include "text_helpers.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using vortan::NextToken;
using vortan::ReadNumber;

namespace {

// All tokens of a line until the remaining text is used up, plus one more call.
std::vector<std::string> tokens(std::string_view line, std::string_view separator, int calls) {
    // The first call sets both line and separator. Later calls pass "ignored" to show that the
    // separator of the first call stays in force.
    std::vector<std::string> result{NextToken(line, separator)};
    for (int i = 1; i < calls; ++i)
        result.push_back(NextToken("", "ignored"));
    return result;
}

// Runs of spaces count as one separator, while two commas enclose an empty token. An empty
// separator means tab if the line has one, otherwise comma. Inside quotes a backslash escapes a
// quote or a backslash, but \n stays as two characters.
TEST(NextToken, SplitsLines) {
    const struct {
        std::string line;
        std::string separator;
        std::vector<std::string> expected;
    } cases[] = {
        {"VARID  Speed", " ", {"VARID", "Speed", ""}},
        {"a \t b   c", " ", {"a", "\t", "b", "c", ""}},
        {"a,b\tc,d\te", "", {"a,b", "c,d", "e", ""}}, // a tab in the line: split at tabs
        {"a,b,,c", "", {"a", "b", "", "c", ""}},
        {"x::y::", "::", {"x", "y", "", ""}},
        {R"("say \"hi\" \\ \n",next)", ",", {R"(say "hi" \ \n)", "next", ""}},
        {R"("a,b" , c)", ",", {"a,b", " c", ""}},
        {R"("no separator after")", ",", {"no separator after", "", ""}},
        {R"("unclosed)", ",", {"unclosed", "", ""}},
        {R"(x "q" y)", " ", {"x", "q", "y", ""}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokens(c.line, c.separator, static_cast<int>(c.expected.size())), c.expected)
            << c.line;
}

TEST(NextToken, EachThreadSplitsItsOwnLine) {
    // Leaves "b,c" pending on this thread while the other one splits its own line.
    EXPECT_EQ(NextToken("a,b,c", ","), "a");
    std::string other;
    std::thread([&] {
        other = NextToken("1 2", " ");
        other += NextToken("", "");
    }).join();
    EXPECT_EQ(other, "12");
    EXPECT_EQ(NextToken("", ""), "b");
    EXPECT_EQ(NextToken("", ""), "c");
}

// Up to four hex digits are read as a signed 16-bit value, so &HFFFF is -1 but &H0FFFF is 65535;
// longer ones are signed 32-bit, and nine digits give 0. Spaces between digits are skipped, a
// carriage return ends the number.
TEST(ReadNumber, LenientRules) {
    const struct {
        std::string text;
        double expected;
    } cases[] = {
        {"1,5", 1.5},
        {"12abc", 12},
        {"", 0},
        {"x1", 0},
        {"&HFF", 255},
        {"&HFFFF", -1},
        {"1 2", 12},
        {" \t\n-3.25", -3.25},
        {"+7", 7},
        {".5", 0.5},
        {"5.", 5},
        {"1,5,6", 1.5},
        {"1.5,6", 1.5},
        {"2E3", 2000},
        {"2d-1", 0.2},
        {"2E", 2},
        {"2E+x", 2},
        {"-", 0},
        {"-0", 0},
        {"&h7fff", 32767},
        {"&H8000", -32768},
        {"&H0FFFF", 65535},
        {"&HFFFFFFFF", -1},
        {"&H7FFFFFFF", 2147483647},
        {"&H123456789", 0},
        {"&HG", 0},
        {"&H", 0},
        {"&O17", 15},
        {"&O177777", 65535},
        {"&o7778", 511},
        {"1E400", 0},
        {"1 E 2", 100},
        {"12\r3", 12},
        {"- 4", -4},
        {"0x10", 0},
        {"1e-400", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReadNumber(c.text), c.expected) << '"' << c.text << '"';
}

} // namespace
