// The time line beside the progress bar: how long the operation has run and, once its progress
// says enough, about how long it has left.
#pragma once

#include <QString>
#include <cstdint>

namespace frontend {

// "0:42 elapsed", or "0:42 elapsed, about 1:05 left" from 1 % to 99 %: the rest is taken to
// go as fast as the part done. Hours show as "1:02:03".
QString OperationTimeText(std::int64_t elapsedMs, int progress);

} // namespace frontend
