/*
 * Lets GoogleTest take its options from argv, then runs the tests.
 */
#include "gtest_exit.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return testsupport::runAllTests();
}
