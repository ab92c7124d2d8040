#include "simulator.h"

#include "line_rules.h"
#include "modbus_rtu.h"
#include "responder.h"
#include "text.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <system_error>
#include <unistd.h>

namespace drivesim {

namespace {

// Longest control line kept while waiting for its newline.
constexpr std::size_t kMaxInputLine = 1 << 16;

double lineSeconds(std::size_t bytes, std::uint32_t baud) {
    return static_cast<double>(bytes) * modbus::kCharacterBits / baud;
}

FrameReader::Clock::duration lineTime(std::size_t bytes, std::uint32_t baud) {
    return std::chrono::duration_cast<FrameReader::Clock::duration>(
        std::chrono::duration<double>(lineSeconds(bytes, baud)));
}

} // namespace

Simulator::Simulator(const Options& options, DriveModel& model, PtyLine line, FrameLog& log,
                     Relink relink)
    : options_(options), model_(model), line_(std::move(line)), relink_(std::move(relink)),
      log_(log), timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)) {
    if (!timer_)
        throw std::system_error(errno, std::generic_category(), "timerfd_create");
    reader_.setSilence(FrameReader::silenceFor(model_.baud()));
    if (options_.silentAfter)
        faults_.silentAfter(*options_.silentAfter);
}

void Simulator::print(const std::string& text) {
    std::string line = text + '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // nobody listens any more: the line goes on without them
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

int Simulator::run(int signalFd) {
    while (!quit_) {
        std::array<pollfd, 4> fds{{{line_ ? line_->masterFd() : -1, POLLIN, 0},
                                   {timer_.get(), POLLIN, 0},
                                   {signalFd, POLLIN, 0},
                                   {inputOpen_ ? STDIN_FILENO : -1, POLLIN, 0}}};
        // To the nanosecond: a wait rounded up to whole milliseconds would end a request's
        // frame up to a millisecond late and make every answer late with it.
        timespec timeout{};
        const timespec* wait = nullptr;
        if (const auto deadline = nextDeadline()) {
            const auto left = std::max(Clock::duration::zero(), *deadline - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            wait = &timeout;
        }
        if (::ppoll(fds.data(), fds.size(), wait, nullptr) < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "poll");
        }
        if (fds[2].revents & POLLIN) {
            signalfd_siginfo info{};
            if (::read(signalFd, &info, sizeof info) > 0)
                log_.note("signal " + std::to_string(info.ssi_signo) + ": stopping");
            break;
        }
        // A silence that has passed ends what came before it, before new bytes are taken.
        endSilences();
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
            readLine();
        if (fds[1].revents & POLLIN) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n =
                ::read(timer_.get(), &expirations, sizeof expirations);
            sendDue();
        }
        endSilences();
        if (fds[3].revents & (POLLIN | POLLHUP | POLLERR))
            readInput();
    }
    if (!options_.memoryFile.empty() && !saveMemory())
        saveFailed_ = true;
    return saveFailed_ ? 1 : 0;
}

std::optional<Simulator::Clock::time_point> Simulator::nextDeadline() const {
    const auto frame = reader_.silenceDeadline();
    const auto loader = model_.loaderDeadline();
    if (frame && loader)
        return std::min(*frame, *loader);
    return frame ? frame : loader;
}

void Simulator::endSilences() {
    const auto now = Clock::now();
    if (const auto deadline = reader_.silenceDeadline(); deadline && now >= *deadline) {
        if (auto frame = reader_.silence(now))
            onFrame(*frame, reader_.frameStarts().front());
    }
    if (const auto deadline = model_.loaderDeadline(); deadline && now >= *deadline) {
        if (auto ack = model_.loaderSilence(now)) {
            log_.note("bootstrap loader woken");
            queueReply(std::move(*ack), false, now);
        }
    }
}

void Simulator::readLine() {
    // One read per wake-up: a PC flooding the line cannot starve the control commands and
    // the reply timer (poll() wakes again while bytes are left).
    std::array<std::uint8_t, 1024> buffer{};
    if (!line_)
        return;
    const ssize_t n = line_->read(buffer);
    if (n <= 0)
        return;
    std::span<const std::uint8_t> bytes = std::span(buffer).first(static_cast<std::size_t>(n));
    stats_.receivedBytes += bytes.size();
    stats_.lineSeconds += lineSeconds(bytes.size(), line_->pcSpeed().value_or(model_.baud()));
    if (options_.echo) {
        line_->write(bytes);
        log_.frame("ECHO", bytes);
    }
    if (model_.stage() == DriveModel::Stage::Loader)
        bytes = toLoader(bytes);
    const auto frames = reader_.feed(bytes, Clock::now());
    const auto starts = reader_.frameStarts();
    for (std::size_t i = 0; i < frames.size(); ++i)
        onFrame(frames[i], starts[i]);
    // Only now: whoever waits for the count may change the PC side's speed at once, and the
    // frames these bytes completed were to be judged at the speed they came at.
    notifyRxBytes();
}

// The loader hears bytes, not frames. Returns the bytes left over once the download program
// runs: the start of its first request.
std::span<const std::uint8_t> Simulator::toLoader(std::span<const std::uint8_t> bytes) {
    if (faults_.isSilent()) {
        log_.frame("RX", bytes, "ignored: silent");
        return {};
    }
    if (const auto pc = line_->pcSpeed(); pc && *pc != model_.baud()) {
        log_.frame("RX", bytes,
                   "ignored by the bootstrap loader: PC side at " + std::to_string(*pc) +
                       ", loader at " + std::to_string(model_.baud()));
        return {};
    }
    const bool woken = model_.loader().woken();
    const std::size_t taken = model_.loaderInput(bytes, Clock::now());
    log_.frame("RX", bytes.first(taken), woken ? "bootstrap stream" : "bootstrap loader");
    if (model_.stage() == DriveModel::Stage::DownloadProgram) {
        const std::string size = std::to_string(model_.loader().stream().size());
        log_.note("bootstrap stream of " + size + " bytes taken: download program at address " +
                  std::to_string(model_.address()));
        print("EVENT BOOTSTRAP " + size + " BYTES");
    }
    return bytes.subspan(taken);
}

void Simulator::onFrame(const std::vector<std::uint8_t>& frame, Clock::time_point start) {
    // Sent at another speed, the frame is noise to the drive's UART: it takes none of the
    // drive's line time, so what the drive hears next is not held back by it.
    if (const auto pc = line_ ? line_->pcSpeed() : std::nullopt; pc && *pc != model_.baud()) {
        log_.frame("RX", frame,
                   "ignored: PC side at " + std::to_string(*pc) + ", drive at " +
                       std::to_string(model_.baud()));
        return;
    }
    const Clock::time_point ready = crossed(start, frame.size());
    if (model_.stage() == DriveModel::Stage::Loader) {
        log_.frame("RX", frame, "ignored: bootstrap loader");
        return;
    }
    if (!modbus::crcOk(frame)) {
        log_.frame("RX", frame, "ignored: bad CRC");
        return;
    }
    ++stats_.received;
    stats_.gapSeconds +=
        std::chrono::duration<double>(RequestSpacing::silenceFor(model_.baud())).count();
    const std::string early = checkSpacing(start);
    const auto target = model_.classify(frame);
    if (target != DriveModel::Target::Ignore && frame.size() > 1 &&
        frame[1] == modbus::kWriteMultiple)
        ++stats_.writes;
    const bool wasSilent = faults_.isSilent();
    const std::size_t registered = model_.registrations().size();
    Response response = respond(model_, faults_, frame);
    if (model_.registrations().size() != registered) {
        const std::string start = hexAddress(model_.registrations().back());
        log_.note("program registered at " + start);
        print("EVENT REGISTER " + start);
    }
    if (faults_.isSilent() && !wasSilent)
        log_.note("silent from now on");
    const bool speedChange = model_.pendingBaud().has_value();
    std::string note = faultName(response.fault);
    if (target == DriveModel::Target::Ignore)
        note = "other address";
    else if (target == DriveModel::Target::Broadcast)
        note = "broadcast";
    if (!early.empty())
        note = note.empty() ? early : note + "; " + early;
    log_.frame("RX", frame, note, start);
    if (target == DriveModel::Target::Drive)
        notifyRequest(frame);
    if (response.reply)
        queueReply(std::move(*response.reply), speedChange, ready);
    else if (speedChange)
        speedChanged();
}

Simulator::Clock::time_point Simulator::crossed(Clock::time_point start, std::size_t bytes) {
    // On a real line a request is complete only once its last byte has crossed, after the
    // bytes at the drive's speed that were sent before it.
    if (!options_.lineTime)
        return start;
    receiveFree_ = std::max(start, receiveFree_) + lineTime(bytes, model_.baud());
    return receiveFree_;
}

std::string Simulator::checkSpacing(Clock::time_point start) {
    const auto gap = spacing_.early(start, model_.baud());
    if (!gap)
        return {};
    ++stats_.early;
    if (!log_.enabled())
        return {};
    const auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d); };
    char text[96];
    std::snprintf(text, sizeof text, "early: %.3f ms after the reply, %.3f ms of silence owed",
                  ms(*gap).count(), ms(RequestSpacing::silenceFor(model_.baud())).count());
    return text;
}

void Simulator::queueReply(std::vector<std::uint8_t> bytes, bool speedChange,
                           Clock::time_point ready) {
    Clock::time_point due = Clock::now();
    if (options_.lineTime) {
        const auto start = std::max(ready, lastDue_);
        lastDue_ = start + lineTime(bytes.size(), model_.baud());
        due = lastDue_;
    } else if (options_.usbLatencyMs == 0) {
        send({due, std::move(bytes), speedChange});
        return;
    }
    // The reply has left the drive at its due time, known now; the adapter may hold it longer.
    spacing_.replyEnded(due);
    if (options_.usbLatencyMs != 0)
        due = adapterDelivers(due);
    out_.push_back({due, std::move(bytes), speedChange});
    armTimer();
}

Simulator::Clock::time_point Simulator::adapterDelivers(Clock::time_point arrived) const {
    // The adapter's timer runs on its own, so a reply waits from nothing up to a whole period.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::milliseconds(options_.usbLatencyMs));
    const auto since = arrived - adapterEpoch_;
    return adapterEpoch_ + (since + period - Clock::duration(1)) / period * period;
}

void Simulator::sendDue() {
    const auto now = Clock::now();
    while (!out_.empty() && out_.front().due <= now) {
        const Outgoing reply = std::move(out_.front());
        out_.pop_front();
        send(reply);
    }
    armTimer();
}

void Simulator::send(const Outgoing& reply) {
    // Without line emulation the whole reply is on its way once written. The time is taken
    // before the write: the PC cannot have it sooner, so a drive-sim slowed down by a busy
    // machine never takes a request for early that was not.
    const auto writing = Clock::now();
    if (line_ && line_->write(reply.bytes)) {
        ++stats_.sent;
        stats_.sentBytes += reply.bytes.size();
        stats_.lineSeconds += lineSeconds(reply.bytes.size(), model_.baud());
        if (!options_.lineTime && options_.usbLatencyMs == 0)
            spacing_.replyEnded(writing);
        log_.frame("TX", reply.bytes, {}, writing);
    } else {
        log_.frame("TX", reply.bytes, "lost: the line does not take it");
    }
    if (reply.speedChange)
        speedChanged();
}

void Simulator::armTimer() {
    itimerspec spec{};
    if (!out_.empty()) {
        const auto due = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             out_.front().due.time_since_epoch())
                             .count();
        // An absolute time of 0 would disarm the timer; a due time is never that early.
        spec.it_value.tv_sec = static_cast<time_t>(due / 1'000'000'000);
        spec.it_value.tv_nsec = static_cast<long>(due % 1'000'000'000);
        if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0)
            spec.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer_.get(), TFD_TIMER_ABSTIME, &spec, nullptr);
}

void Simulator::speedChanged() {
    const std::uint32_t before = model_.baud();
    const bool restart = model_.restartPending();
    model_.applyPendingBaud();
    if (restart) {
        log_.note("download ended: restarted at " + std::to_string(model_.baud()) + ", address " +
                  std::to_string(model_.address()));
        print("EVENT RESTART " + std::to_string(model_.baud()));
    } else if (model_.baud() != before)
        log_.note("line speed " + std::to_string(before) + " -> " + std::to_string(model_.baud()));
    else
        log_.note("line speed stays " + std::to_string(before));
    reader_.setSilence(FrameReader::silenceFor(model_.baud()));
}

void Simulator::readInput() {
    std::array<char, 4096> buffer{};
    const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    if (n <= 0) {
        inputOpen_ = false; // end of input: go on answering the line
        return;
    }
    input_.append(buffer.data(), static_cast<std::size_t>(n));
    std::size_t newline;
    while (!quit_ && (newline = input_.find('\n')) != std::string::npos) {
        const std::string line = input_.substr(0, newline);
        input_.erase(0, newline + 1);
        execute(line);
    }
    if (input_.size() > kMaxInputLine) {
        input_.clear();
        print("ERR command line too long");
    }
}

void Simulator::execute(std::string_view line) {
    if (line.find_first_not_of(" \t\r") == std::string_view::npos)
        return;
    const bool wasSilent = faults_.isSilent();
    const std::uint32_t before = model_.baud();
    const auto stage = model_.stage();
    CommandResult result = runCommand(line, model_, faults_, stats_);
    if (result.error.empty() && result.action == CommandResult::Action::Unplug)
        result.error = unplug();
    if (result.error.empty() && result.action == CommandResult::Action::Plug) {
        std::string path;
        result.error = plug(path);
        if (result.error.empty())
            result.lines.push_back("PTY " + path);
    }
    if (model_.stage() != stage && model_.stage() == DriveModel::Stage::Loader)
        log_.note("bootstrap loader at " + std::to_string(model_.baud()));
    if (model_.baud() != before)
        reader_.setSilence(FrameReader::silenceFor(model_.baud()));
    if (faults_.isSilent() != wasSilent)
        log_.note(faults_.isSilent() ? "silent" : "answering again");
    if (result.error.empty() && result.action == CommandResult::Action::Save) {
        if (options_.memoryFile.empty())
            result.error = "no --memory-file given";
        else if (!saveMemory())
            result.error = "saving memory failed";
    }
    if (result.action == CommandResult::Action::Quit)
        quit_ = true;
    for (const auto& text : result.lines)
        print(text);
    print(result.error.empty() ? "OK" : "ERR " + result.error);
    if (result.error.empty() && result.action == CommandResult::Action::NotifyRxBytes) {
        rxBytesWanted_ = result.count;
        notifyRxBytes(); // perhaps heard already
    }
    if (result.error.empty() && result.action == CommandResult::Action::NotifyRequest)
        requestWanted_ = result.request;
}

void Simulator::notifyRequest(std::span<const std::uint8_t> frame) {
    if (!requestWanted_ || requestRegister(frame) != requestWanted_->reg)
        return;
    if (requestWanted_->skip > 0) {
        --requestWanted_->skip;
        return;
    }
    requestWanted_.reset();
    print("EVENT REQUEST " + std::to_string(*requestRegister(frame)));
}

void Simulator::notifyRxBytes() {
    if (rxBytesWanted_ && stats_.receivedBytes >= *rxBytesWanted_) {
        rxBytesWanted_.reset();
        print("EVENT RXBYTES " + std::to_string(stats_.receivedBytes));
    }
}

std::string Simulator::unplug() {
    if (!line_)
        return "not plugged in";
    // Replies still on their way are lost with the line, and a half-heard request too.
    out_.clear();
    armTimer();
    reader_ = FrameReader{};
    reader_.setSilence(FrameReader::silenceFor(model_.baud()));
    spacing_.reset();
    line_.reset();
    if (relink_) {
        try {
            relink_({});
        } catch (const std::exception&) { // the name is left; the device behind it is gone
        }
    }
    log_.note("line unplugged");
    return {};
}

std::string Simulator::plug(std::string& path) {
    if (line_)
        return "already plugged in";
    try {
        line_.emplace(model_.baud());
    } catch (const std::system_error& e) {
        return std::string("plug: ") + e.what();
    }
    path = line_->slavePath();
    if (relink_) {
        try {
            relink_(path);
        } catch (const std::exception& e) {
            return std::string("plug: ") + e.what();
        }
    }
    log_.note("line plugged in at " + path);
    return {};
}

bool Simulator::saveMemory() {
    const std::string error = model_.memory().save(options_.memoryFile);
    if (error.empty())
        return true;
    std::fprintf(stderr, "drive-sim: %s\n", error.c_str());
    return false;
}

} // namespace drivesim
