/*
 * Covers the two readers that take lines apart: Tokenizer, which hands out one piece per call, and
 * ReadNumber, which makes a number of nearly any text. Neither reports an error in these cases: a
 * used-up line gives empty tokens, and text that is no number gives 0.
 */
#include "number_reader.h"
#include "tokenizer.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using vortan::ReadNumber;
using vortan::Tokenizer;

namespace {

// All tokens of a line until the remaining text is used up, plus one more call.
std::vector<std::string> tokens(std::string_view line, std::string_view separator, int calls) {
    // The number of calls comes from the caller because an empty token does not mark the end:
    // "a,b,,c" has one in the middle.
    Tokenizer words(line, separator);
    std::vector<std::string> result;
    for (int i = 0; i < calls; ++i)
        result.push_back(words.Next());
    return result;
}

TEST(Tokenizer, SplitsLines) {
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

// A line split inside the splitting of another (a name read while a program line is split)
// leaves the outer one where it was.
TEST(Tokenizer, EachLineKeepsItsOwnPlace) {
    // The inner line is used up between two calls on the outer one, so a position shared by the
    // two objects would lose "b".
    Tokenizer outer("a,b,c", ",");
    EXPECT_EQ(outer.Next(), "a");
    Tokenizer inner("1 2", " ");
    EXPECT_EQ(inner.Next(), "1");
    EXPECT_EQ(inner.Next(), "2");
    EXPECT_EQ(outer.Next(), "b");
    EXPECT_EQ(outer.Next(), "c");
}

// White space is skipped even between digits, and reading stops at the first character that cannot
// go on: "1,5,6" is 1.5. Up to four hex digits are a signed 16-bit number, so &HFFFF is -1, while
// the five digits of &H0FFFF give 65535; more than eight give 0. Octal &O177777 stays positive. D
// works as an exponent sign like E, and an exponent out of range gives 0.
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
