#include "open_report.h"

#include <array>

namespace vortanmb32 {

namespace {

// Trivial and zero-initialised: no constructor runs per thread and nothing needs the C++
// runtime. Longer reports are cut.
constinit thread_local std::array<char, 2048> reportText{};

} // namespace

TextOut startOpenReport() {
    return TextOut(reportText);
}

std::string_view openReport() {
    return std::string_view(reportText.data());
}

} // namespace vortanmb32
