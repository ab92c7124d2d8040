#include "escaped_text.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// How a file name that cannot cross the bus as text is shown: every byte recoverable from the
// text, valid characters as they are.
TEST(EscapedTextTest, BytesThatAreNotUtf8AreShownByValue) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string shown;
    };
    const Case cases[] = {
        {"plain name.hex", true, "plain name.hex"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7.hex", true,
         "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA7.hex"}, // é, €, a 4-byte character
        {"caf\xE9.hex", false, "caf\\xe9.hex"},            // Latin-1
        {"\xFF", false, "\\xff"},
        {"\xC0\xAF", false, "\\xc0\\xaf"},                   // overlong "/"
        {"\xE0\x80\xAF", false, "\\xe0\\x80\\xaf"},          // overlong, three bytes
        {"\xED\xA0\x80", false, "\\xed\\xa0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", false, "\\xf4\\x90\\x80\\x80"}, // above U+10FFFF
        {"\xE2\x82", false, "\\xe2\\x82"},                   // cut short
        {"\xE2\x82x", false, "\\xe2\\x82x"},
        {"a\\xff", true, "a\\\\xff"}, // a backslash is doubled: not taken for an escape
        {"new\nline\t\x7f", true, "new\\nline\\t\\x7f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(vortan::IsValidUtf8(c.bytes), c.valid);
        EXPECT_EQ(vortan::EscapeBytes(c.bytes), c.shown);
    }
}

} // namespace
