/*
 * Turns a run time and a percentage into the time text, both times through one helper.
 */
#include "operation_time.h"

namespace frontend {

namespace {

// Whole seconds, cut off, with a negative time counted as 0: 65000 ms gives "1:05", 3723000 ms
// gives "1:02:03".
QString Clock(std::int64_t ms) {
    const std::int64_t seconds = ms < 0 ? 0 : ms / 1000;
    const std::int64_t hours = seconds / 3600;
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60,
                                            hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesSeconds : minutesSeconds;
}

} // namespace

QString OperationTimeText(std::int64_t elapsedMs, int progress) {
    QString text = Clock(elapsedMs) + QStringLiteral(" elapsed");
    if (progress > 0 && progress < 100 && elapsedMs > 0) {
        // Rounded up to the second: "0:00 left" while work remains would be a promise.
        const std::int64_t left = elapsedMs * (100 - progress) / progress;
        // 42000 ms at 40 % leaves 42000 * 60 / 40 = 63000 ms, shown as "1:03".
        text += QStringLiteral(", about ") + Clock(left + 999) + QStringLiteral(" left");
    }
    return text;
}

} // namespace frontend
