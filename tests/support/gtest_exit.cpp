/*
 * Keeps GoogleTest's result, except that success with skipped tests becomes kSkippedExitCode.
 */
#include "gtest_exit.h"

namespace testsupport {

int runAllTests() {
    const int result = RUN_ALL_TESTS();
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    if (result == 0 && unit.skipped_test_count() > 0)
        return kSkippedExitCode;
    return result;
}

} // namespace testsupport
