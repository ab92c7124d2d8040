/*
 * Covers the names of the cache files and the text kept in them. FormatSystemNames writes a strict
 * form with tabs and CR LF, while ReadSystemNames takes that form and much looser ones. The reader
 * skips lines it cannot use, but a block line whose value is no 32-bit integer makes it throw.
 */
#include "link_error.h"
#include "name_cache.h"

#include <gtest/gtest.h>
#include <string>

using vortan::SystemNames;

namespace {

// Families 4, 6 and 7 have a prefix; 0 and 1 have none, which leaves the version alone. The
// version is padded to two digits but never cut, so 5 gives 05 and 123 stays 123. The system code
// file differs in its extension only.
TEST(NameCacheFileName, FamilyPrefixAndTwoDigitVersion) {
    EXPECT_EQ(vortan::NameCacheFileName(4, 5), "7710QF05.DAT");
    EXPECT_EQ(vortan::NameCacheFileName(6, 23), "7730QF23.DAT");
    EXPECT_EQ(vortan::NameCacheFileName(7, 123), "7717QF123.DAT");
    EXPECT_EQ(vortan::NameCacheFileName(1, 23), "23.DAT");
    EXPECT_EQ(vortan::NameCacheFileName(0, 0), "00.DAT");
    EXPECT_EQ(vortan::NameCacheSystemCodeFileName(4, 5), "7710QF05.HEX");
    EXPECT_EQ(vortan::NameCacheSystemCodeFileName(1, 23), "23.HEX");
}

// "Torque, max" survives the round trip because a tab is written after it, and tabs win over
// commas on reading. The tab after each variable is needed although nothing follows it: the reader
// ignores a line without a separator.
TEST(FormatSystemNames, WrittenTextReadsBack) {
    // Written as a difference because 2147483648 does not fit an int, so its negative cannot be
    // written directly.
    const SystemNames names{{{"PID", 12}, {"Ramp Gen", -2147483647 - 1}},
                            {"Speed", "Torque, max", "Status"}};
    const std::string text = vortan::FormatSystemNames(names);
    EXPECT_EQ(text, "[BLOCKS]\r\nPID\t12\r\nRamp Gen\t-2147483648\r\n\r\n"
                    "[SYSVARS]\r\nSpeed\t\r\nTorque, max\t\r\nStatus\t\r\n");
    EXPECT_EQ(vortan::ReadSystemNames(text), names);
    EXPECT_EQ(vortan::ReadSystemNames(vortan::FormatSystemNames({})), SystemNames{});
}

// The separator is chosen line by line, and the name is what stands before the first one. A header
// ends the section before it even if its own name is empty or unknown, so "A,1" after "[]" no
// longer counts as a block.
TEST(ReadSystemNames, Lenient) {
    const struct {
        const char* what;
        std::string text;
        SystemNames names;
    } cases[] = {
        {"commas and a lower-case header",
         "[blocks]\nPID,12\n[SysVars]\nSpeed,\n",
         {{{"PID", 12}}, {"Speed"}}},
        {"tabs win over commas",
         "[BLOCKS]\na,b\t7\tx\n[SYSVARS]\nc,d\te\n",
         {{{"a,b", 7}}, {"c,d"}}},
        {"lines without separator, before a section or in others are ignored",
         "PID,1\n[BLOCKS]\nlonely\n[OTHER]\nx,1\n[SYSVARS]\nSpeed\nTorque,\n",
         {{}, {"Torque"}}},
        {"blanks around a value, a plus sign",
         "[BLOCKS]\nA, 12 \nB,+3\nC,-4\n",
         {{{"A", 12}, {"B", 3}, {"C", -4}}, {}}},
        {"quoted names, header with text after it", "[BLOCKS] x\n\"a,b\",5\n", {{{"a,b", 5}}, {}}},
        {"an empty section name opens a section of no use", "[BLOCKS]\n[]x,1\nA,1\n", {{}, {}}},
        {"CR LF runs", "\r\n\r\n[SYSVARS]\r\n\r\nA\t\r\rB\t", {{}, {"A", "B"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vortan::ReadSystemNames(c.text), c.names) << c.what;
}

// The whole field must be an integer, so "12abc" is a type mismatch here and not 12. A well-formed
// integer just outside the 32-bit range is an overflow instead.
TEST(ReadSystemNames, BlockValueNotA32BitIntegerFails) {
    const struct {
        std::string line;
        std::int32_t number;
    } cases[] = {
        {"A,x", vortan::platform::TypeMismatch},       {"A,", vortan::platform::TypeMismatch},
        {"A,1.5", vortan::platform::TypeMismatch},     {"A,12abc", vortan::platform::TypeMismatch},
        {"A,+-1", vortan::platform::TypeMismatch},     {"A,2147483648", vortan::platform::Overflow},
        {"A,-2147483649", vortan::platform::Overflow},
    };
    for (const auto& c : cases) {
        try {
            vortan::ReadSystemNames("[BLOCKS]\n" + c.line);
            // Reached only when nothing was thrown; without it a reader that accepted the line
            // would pass unnoticed.
            ADD_FAILURE() << c.line;
        } catch (const vortan::PlatformError& e) {
            EXPECT_EQ(e.number(), c.number) << c.line;
        }
    }
    // The same line in the variables section is a name and a field that is not read.
    EXPECT_EQ(vortan::ReadSystemNames("[SYSVARS]\nA,x").SystemVariables,
              std::vector<std::string>{"A"});
}

} // namespace
