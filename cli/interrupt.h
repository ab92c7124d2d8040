// Turns SIGINT and SIGTERM into a Qt signal on the main thread (self-pipe), so that the
// event loop, not the signal handler, decides what an interrupt means.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

namespace cli {

class Interrupts : public QObject {
    Q_OBJECT
public:
    Interrupts();
    ~Interrupts() override;
    int count() const { return count_; }

signals:
    void interrupted(int count);

private:
    std::unique_ptr<QSocketNotifier> notifier_;
    int count_ = 0;
};

} // namespace cli
