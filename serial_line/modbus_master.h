// The Modbus RTU master behind the MODBUS_* exports: a port table shared by the channels of the
// process, and a channel table that grows as channels are opened and reuses closed records.
// Both are fixed arrays: the library needs no C++ runtime and no allocation.
#pragma once

#include "modbus_reply.h"

#include <array>
#include <cstdint>

namespace vortanmb32 {

inline constexpr std::int32_t kPortCount = 10;

struct PortEntry {
    std::int32_t handle = -1;
    std::int32_t users = 0;
    std::int32_t baud = 0;
    std::int32_t parity = 0;
};

enum class RequestState { None, InFlight, Done };

struct ChannelRecord {
    PortEntry* port = nullptr; // none while the channel is closed
    std::uint16_t* values = nullptr;
    std::uint16_t* received = nullptr;
    std::int32_t asked = 0;
    modbus::ReplyFrame reply;
    std::uint32_t deadline = 0;
    std::int32_t extraChars = 0;
    std::int32_t baud = 0;
    std::int32_t portNumber = 0;
    RequestState state = RequestState::None;
    std::int32_t result = 0; // once state is Done
    bool draining = false;   // the last look found the request still leaving the driver
};

class ModbusMaster {
public:
    constexpr ModbusMaster() = default;
    ModbusMaster(const ModbusMaster&) = delete;
    ModbusMaster& operator=(const ModbusMaster&) = delete;
    ~ModbusMaster();

    std::int32_t open(std::int32_t portNumber, std::int32_t baud, std::int32_t parity,
                      std::int32_t extraChars);
    void close(std::int32_t channel);
    std::int32_t readNoWait(std::int32_t channel, std::int32_t slave, std::int32_t reg,
                            std::int32_t count, std::uint16_t* values, std::uint16_t* counter);
    std::int32_t writeNoWait(std::int32_t channel, std::int32_t slave, std::int32_t reg,
                             std::int32_t count, const std::uint16_t* values);
    // Never blocks: -3 while the answer is incomplete.
    std::int32_t wait(std::int32_t channel);
    // Sleeps on the port until wait() has a result.
    std::int32_t waitForResult(std::int32_t channel);

private:
    ChannelRecord* openChannel(std::int32_t channel);
    PortEntry* AcquirePort(std::int32_t portNumber, std::int32_t baud, std::int32_t parity);
    void ReleasePort(PortEntry& entry);
    // Abandons the request in flight; a refused request leaves none.
    ChannelRecord* startRequest(std::int32_t channel, std::int32_t slave, std::int32_t count,
                                bool hasValues);
    std::int32_t send(ChannelRecord& record, std::span<const std::uint8_t> frame,
                      std::int32_t count);
    std::int32_t PollReply(ChannelRecord& record);
    void storeValues(ChannelRecord& record);
    void sleepUntilProgress(const ChannelRecord& record);

    std::array<PortEntry, kPortCount> PortTable{};
    // Open channels never share a port number, so at most kPortCount records are open and the
    // table grows by one more at most: the record an open that then fails was given.
    std::array<ChannelRecord, kPortCount + 1> ChannelTable{};
    std::size_t channelCount = 0;
};

} // namespace vortanmb32
