// The lines that operation tests through drive-sim run on: a plain one, and a two-wire line that
// hands every request back at once, before the drive's answer (drive-sim --echo). A test runs
// on each as the parameter of its suite:
//   class DownloadOnEachLineTest : public SystemCodeTest,
//                                  public ::testing::WithParamInterface<Line> {};
//   INSTANTIATE_TEST_SUITE_P(Lines, DownloadOnEachLineTest, kEachLine, lineName);
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace linktest {

enum class Line { Plain, Echoing };

inline const auto kEachLine = ::testing::Values(Line::Plain, Line::Echoing);

inline std::string lineName(const ::testing::TestParamInfo<Line>& info) {
    return info.param == Line::Echoing ? "Echoing" : "Plain";
}

// drive-sim's arguments for a drive on that line.
inline std::vector<std::string> onLine(Line line, std::vector<std::string> args = {}) {
    if (line == Line::Echoing)
        args.emplace_back("--echo");
    return args;
}

} // namespace linktest
