#include "modbus_master.h"

#include "line_rules.h"
#include "port_io.h"
#include "tick_clock.h"
#include "tty_control.h"
#include "vortanmb32.h"

#include <algorithm>
#include <poll.h>

namespace vortanmb32 {

namespace {

constexpr std::int32_t kAnswered = VORTANMB32_OK;
constexpr std::int32_t kNoAnswer = VORTANMB32_NO_ANSWER;
constexpr std::int32_t kNotSent = VORTANMB32_NOT_SENT;
constexpr std::int32_t kIncomplete = VORTANMB32_PENDING;
constexpr std::int32_t kOutputQueueSize = 4096;
// Longest single sleep while the request is still leaving the driver: short enough to follow
// the line closely, long enough not to busy a core.
constexpr std::int32_t kDrainStepMs = 20;

void sleepMs(std::int32_t ms) {
    ::poll(nullptr, 0, ms);
}

} // namespace

ModbusMaster::~ModbusMaster() {
    for (PortEntry& entry : PortTable) {
        if (entry.handle != -1)
            CLOSESERIAL(entry.handle);
        entry = PortEntry{};
    }
}

std::int32_t ModbusMaster::open(std::int32_t portNumber, std::int32_t baud, std::int32_t parity,
                                std::int32_t extraChars) {
    const std::span<ChannelRecord> table = std::span(ChannelTable).first(channelCount);
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (table[i].port != nullptr && table[i].portNumber == portNumber)
            return table[i].baud == baud ? static_cast<std::int32_t>(i) : -1;
    }
    const auto closed = std::find_if(table.begin(), table.end(), [](const ChannelRecord& record) {
        return record.port == nullptr;
    });
    const std::size_t index = static_cast<std::size_t>(closed - table.begin());
    if (closed == table.end()) {
        if (channelCount == ChannelTable.size())
            return -1;
        ++channelCount;
    }

    PortEntry* entry = AcquirePort(portNumber, baud, parity);
    if (entry == nullptr)
        return -1;
    ChannelRecord& record = ChannelTable[index];
    record = ChannelRecord{};
    record.port = entry;
    record.baud = baud;
    record.portNumber = portNumber;
    record.extraChars = extraChars;
    return static_cast<std::int32_t>(index);
}

void ModbusMaster::close(std::int32_t channel) {
    ChannelRecord* record = openChannel(channel);
    if (record == nullptr)
        return;
    ReleasePort(*record->port);
    *record = ChannelRecord{};
}

ChannelRecord* ModbusMaster::openChannel(std::int32_t channel) {
    if (channel < 0 || static_cast<std::size_t>(channel) >= channelCount)
        return nullptr;
    ChannelRecord& record = ChannelTable[static_cast<std::size_t>(channel)];
    return record.port != nullptr ? &record : nullptr;
}

PortEntry* ModbusMaster::AcquirePort(std::int32_t portNumber, std::int32_t baud,
                                     std::int32_t parity) {
    if (portNumber < 1 || portNumber > kPortCount)
        return nullptr;
    PortEntry& entry = PortTable[static_cast<std::size_t>(portNumber - 1)];
    if (entry.handle != -1) {
        if (entry.baud != baud)
            return nullptr;
        ++entry.users;
        return &entry;
    }
    const std::int32_t handle = INITSERIAL(portNumber, baud, 8, 1, parity);
    if (handle == -1)
        return nullptr;
    entry = PortEntry{handle, 1, baud, parity};
    return &entry;
}

void ModbusMaster::ReleasePort(PortEntry& entry) {
    if (--entry.users > 0)
        return;
    CLOSESERIAL(entry.handle);
    entry = PortEntry{};
}

ChannelRecord* ModbusMaster::startRequest(std::int32_t channel, std::int32_t slave,
                                          std::int32_t count, bool hasValues) {
    ChannelRecord* record = openChannel(channel);
    if (record == nullptr)
        return nullptr;
    // Forget the caller's buffers of the request abandoned here, so that no later answer can
    // be stored into them.
    record->state = RequestState::None;
    record->values = nullptr;
    record->received = nullptr;
    record->asked = 0;
    // A slave number beyond one byte would go out cut down to another slave's address.
    if (slave < 0 || slave > 0xFF || count < 1 || count > modbus::kMaxRegisters || !hasValues)
        return nullptr;
    return record;
}

std::int32_t ModbusMaster::readNoWait(std::int32_t channel, std::int32_t slave, std::int32_t reg,
                                      std::int32_t count, std::uint16_t* values,
                                      std::uint16_t* counter) {
    ChannelRecord* record = startRequest(channel, slave, count, values != nullptr);
    if (record == nullptr)
        return kNotSent;
    std::array<std::uint8_t, modbus::kReadRequestLength> frame{};
    modbus::buildReadRequest(frame, static_cast<std::uint8_t>(slave), reg,
                             static_cast<std::uint16_t>(count));
    record->values = values;
    record->received = counter;
    record->asked = count;
    return send(*record, frame, count);
}

std::int32_t ModbusMaster::writeNoWait(std::int32_t channel, std::int32_t slave, std::int32_t reg,
                                       std::int32_t count, const std::uint16_t* values) {
    ChannelRecord* record = startRequest(channel, slave, count, values != nullptr);
    if (record == nullptr)
        return kNotSent;
    const std::size_t n = static_cast<std::size_t>(count);
    std::array<std::uint8_t, 2 * modbus::kMaxRegisters> data{};
    for (std::size_t i = 0; i < n; ++i) {
        data[2 * i] = static_cast<std::uint8_t>(values[i] >> 8);
        data[2 * i + 1] = static_cast<std::uint8_t>(values[i] & 0xFF);
    }
    std::array<std::uint8_t, modbus::writeRequestLength(modbus::kMaxRegisters)> frame{};
    const std::size_t length =
        modbus::buildWriteRequest(frame, static_cast<std::uint8_t>(slave), reg,
                                  static_cast<std::uint16_t>(count), std::span(data).first(2 * n));
    return send(*record, std::span(frame).first(length), count);
}

std::int32_t ModbusMaster::send(ChannelRecord& record, std::span<const std::uint8_t> frame,
                                std::int32_t count) {
    const std::int32_t handle = record.port->handle;
    record.reply.start(frame);
    FLUSHCOMM(handle);
    if (record.received != nullptr)
        *record.received = 0;
    const auto length = static_cast<std::int32_t>(frame.size());
    if (WRITECOMM(handle, frame.data(), length) != length) {
        record.state = RequestState::Done;
        record.result = kNotSent;
        return kNotSent;
    }
    record.deadline = tickCount() + modbus::replyWindowMs(record.extraChars, count, record.baud);
    record.draining = false;
    record.state = RequestState::InFlight;
    return 0;
}

std::int32_t ModbusMaster::wait(std::int32_t channel) {
    ChannelRecord* record = openChannel(channel);
    if (record == nullptr || record->state == RequestState::None)
        return kNotSent;
    // Asking again after the result never stores the values a second time: the caller's
    // array holds only the registers asked for.
    if (record->state == RequestState::Done)
        return record->result;
    const std::int32_t result = PollReply(*record);
    if (result == kIncomplete)
        return kIncomplete;
    if (result == kAnswered)
        storeValues(*record);
    record->state = RequestState::Done;
    record->result = result;
    return result;
}

std::int32_t ModbusMaster::PollReply(ChannelRecord& record) {
    const std::int32_t handle = record.port->handle;
    record.draining = OUTPUT_GONE(handle) == 0;
    if (record.draining)
        return kIncomplete;
    std::array<std::uint8_t, modbus::kFrameCapacity> chunk{};
    while (!record.reply.complete() && !record.reply.full()) {
        // One read takes whatever is waiting. Bytes beyond the answer are dropped here rather
        // than left queued; either way the next request discards them before it is sent, and
        // the port's handle is not shared with anyone who could read them in between.
        const std::size_t got = readWaiting(
            handle, std::span(chunk).first(modbus::kFrameCapacity - record.reply.replyLength()));
        if (got == 0)
            break;
        record.reply.take(std::span(chunk).first(got), tickCount());
    }
    switch (record.reply.settle(tickCount(), record.deadline, modbus::frameGapMs(record.baud))) {
    case modbus::ReplyStep::Judge:
        return modbus::answerResult(record.reply.answer());
    case modbus::ReplyStep::NoAnswer:
        return kNoAnswer;
    case modbus::ReplyStep::AwaitBytes:
    case modbus::ReplyStep::AwaitQuiet:
        break;
    }
    return kIncomplete;
}

void ModbusMaster::storeValues(ChannelRecord& record) {
    const std::span<const std::uint8_t> answer = record.reply.answer();
    const std::size_t n = modbus::readValueCount(answer, record.asked);
    for (std::size_t i = 0; i < n; ++i) {
        record.values[i] = modbus::readValue(answer, i);
        if (record.received != nullptr)
            ++*record.received;
    }
}

std::int32_t ModbusMaster::waitForResult(std::int32_t channel) {
    // The answer cannot be in the moment the request was written, so sleep before the first
    // look instead of spending a status query and a read on it.
    for (;;) {
        sleepUntilProgress(*openChannel(channel));
        const std::int32_t result = wait(channel);
        if (result != kIncomplete)
            return result;
    }
}

void ModbusMaster::sleepUntilProgress(const ChannelRecord& record) {
    const std::int32_t handle = record.port->handle;
    if (record.draining) {
        // Draining is not something poll() reports (and a two-wire line's echo is readable
        // long before), so sleep about as long as the queued bytes take on the line.
        const std::int64_t queued = kOutputQueueSize - std::max(ROOMINOUTPUT(handle), 0);
        sleepMs(static_cast<std::int32_t>(std::clamp<std::int64_t>(
            queued * modbus::kCharacterBits * 1000 / record.baud, 1, kDrainStepMs)));
        return;
    }
    const std::int32_t timeout =
        record.reply.msUntilChange(tickCount(), record.deadline, modbus::frameGapMs(record.baud));
    pollfd p{handle, POLLIN, 0};
    if (::poll(&p, 1, timeout) <= 0)
        return;
    // A line that hung up or failed reports itself ready for ever without a byte to read;
    // waiting out the deadline keeps that from turning into a busy loop.
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 &&
        tty::queuedInput(handle).value_or(0) <= 0)
        sleepMs(timeout);
}

} // namespace vortanmb32
