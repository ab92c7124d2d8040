// How a GoogleTest program ends for CTest: failed, passed, or skipped (77) when a case was
// skipped and none failed, so that a skip shows in CTest's summary instead of passing unseen.
#pragma once

#include <gtest/gtest.h>

namespace testsupport {

inline constexpr int kSkippedExitCode = 77;

// RUN_ALL_TESTS() with the skip code.
int runAllTests();

} // namespace testsupport
