/*
 * Plays the drive's side of the line. handleFrame() lets classify() pick out frames meant for the
 * drive, checks their form, and passes a Request to read() or write(), whose Result becomes a
 * reply or an exception. The stage decides which address answers and, through hidden(), which
 * registers exist. In the loader stage frames are ignored and raw bytes go through loaderInput()
 * and loaderSilence() instead. A speed change or restart asked for by a frame is only marked; the
 * caller must send the reply first and then call applyPendingBaud().
 */
#include "drive_model.h"

#include "frame_reader.h"
#include "modbus_rtu.h"

#include <algorithm>

namespace drivesim {

namespace {

struct SpeedCode {
    std::uint16_t code;
    std::uint32_t baud;
};
// Evaluated while building the constexpr table below, so a speed without a code stops the build
// instead of giving a wrong entry.
constexpr SpeedCode documented(std::int32_t speed) {
    return {static_cast<std::uint16_t>(*drive::SpeedCode(speed)),
            static_cast<std::uint32_t>(speed)};
}
// The documented codes, and the drive's others that no master of ours uses.
constexpr std::array<SpeedCode, 6> kSpeedCodes{{{0, 2400},
                                                {1, 4800},
                                                documented(drive::kOperatorSpeed),
                                                {3, 19200},
                                                {4, 38400},
                                                documented(drive::kDownloadSpeed)}};

// A read's byte count is one byte: 125 registers (250 bytes) is the most a reply carries.
constexpr std::uint16_t kMaxCount = 125;
// Shown in the speed register when the table has no code for the drive's speed.
constexpr std::uint16_t kNoSpeedCode = 0xFFFF;

// 40152 holds the number of programs plus one: 1 is a drive without programs.
constexpr std::uint16_t programsValue(std::uint16_t programs) {
    return static_cast<std::uint16_t>(programs + 1);
}

// High byte first, as Modbus sends words: 0x01 0x2C gives 300. The caller must have made sure that
// i + 1 is inside the span.
std::uint16_t wordAt(std::span<const std::uint8_t> bytes, std::size_t i) {
    return static_cast<std::uint16_t>(bytes[i] << 8 | bytes[i + 1]);
}

void appendWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// For these registers the count field is no register count, so read() must sort them out before
// its count checks.
bool isNameRegister(std::int32_t number) {
    return number == reg::kVariableCount || number == reg::kVariableName ||
           number == reg::kBlockCount || number == reg::kBlockValue || number == reg::kBlockName;
}

void appendName(std::vector<std::uint8_t>& out, const std::string& name) {
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
}

// Least significant byte first, the other way round from appendWord(): 0x00012345 becomes 45 23 01
// 00.
void appendLongLE(std::vector<std::uint8_t>& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

std::vector<std::uint8_t> withCrc(std::vector<std::uint8_t> frame) {
    frame.resize(frame.size() + 2);
    modbus::setCrc(frame);
    return frame;
}

} // namespace

std::optional<std::uint32_t> baudForCode(std::uint16_t code) {
    for (const auto& s : kSpeedCodes)
        if (s.code == code)
            return s.baud;
    return std::nullopt;
}

std::optional<std::uint16_t> codeForBaud(std::uint32_t baud) {
    for (const auto& s : kSpeedCodes)
        if (s.baud == baud)
            return s.code;
    return std::nullopt;
}

DriveModel::DriveModel(const DriveConfig& config)
    : config_(config), holding_(reg::kLastHolding - reg::kFirstHolding + 1, 0), baud_(config.baud),
      running_(config.running), erase_(config.eraseTime) {
    // Writes the register array directly, past setRegister(), so setting the speed here does not
    // go through changeSpeed() and its maxBaud test.
    const auto set = [this](std::int32_t number, std::uint16_t value) { holding(number) = value; };
    set(reg::kIdentity, config.identity);
    set(reg::kCurrent, config.current);
    set(reg::kVoltage, config.voltage);
    set(reg::kSoftware, config.software);
    set(reg::kHardware, config.hardware);
    set(reg::kPrograms, programsValue(config.programs));
    set(reg::kSpeed, codeForBaud(config.baud).value_or(kNoSpeedCode));
    if (config.accepted) {
        set(reg::kLowestAccepted, config.accepted->lowest);
        set(reg::kHighestAccepted, config.accepted->highest);
    }
    // boot() resets the speed register but none of the others filled above, so identity and
    // versions outlast a start in the loader.
    if (config.bootstrap)
        enterBootstrap();
}

std::uint8_t DriveModel::address() const {
    return stage_ == Stage::DownloadProgram ? drive::kDownloadProgramAddress : config_.address;
}

bool DriveModel::fullIdentification() const {
    if (config_.fullIdentification)
        return *config_.fullIdentification;
    const std::uint8_t type = driveType();
    return type == 4 || type == 6 || type == 7;
}

// No range check: number must lie between kFirstHolding and kLastHolding, which callers that take
// a number from outside test first.
std::uint16_t DriveModel::holding(std::int32_t number) const {
    return holding_[static_cast<std::size_t>(number - reg::kFirstHolding)];
}

std::uint16_t& DriveModel::holding(std::int32_t number) {
    return holding_[static_cast<std::size_t>(number - reg::kFirstHolding)];
}

// Registers the program running in the drive does not have: the download program knows only
// what a download needs; the firmware lacks some registers on drives without full
// identification, and the accepted versions where the drive has none configured.
bool DriveModel::hidden(std::int32_t number) const {
    // A list of what is there, so all other registers, the identity and program count among them,
    // are refused until the restart. The speed register also needs config_.speedRegister.
    if (stage_ == Stage::DownloadProgram)
        return !(number == reg::kMemoryPointer || number == reg::kMemoryWindow ||
                 number == reg::kErase || number == reg::kDownloadEnd ||
                 (number == reg::kSpeed && config_.speedRegister));
    if (number == reg::kSpeed)
        return !hasSpeedRegister();
    const bool accepted = number == reg::kLowestAccepted || number == reg::kHighestAccepted;
    if (accepted && !config_.accepted)
        return true;
    if (fullIdentification())
        return false;
    // The accepted versions are in this list too: on a drive without full identification they stay
    // hidden even when configured.
    return number == reg::kCurrent || number == reg::kVoltage || number == reg::kSoftware ||
           number == reg::kHardware || number == reg::kPrograms || number == reg::kFreeMemory ||
           number == reg::kHardwareRange || accepted;
}

DriveModel::Target DriveModel::classify(std::span<const std::uint8_t> frame) const {
    // The length test comes first: four bytes are address, function and CRC, and handleFrame()
    // reads request[1] relying on it. A frame with a bad CRC gets no answer at all, not even an
    // exception.
    if (stage_ == Stage::Loader || frame.size() < 4 || !modbus::crcOk(frame))
        return Target::Ignore;
    if (frame[0] == address())
        return Target::Drive;
    if (frame[0] == 0)
        return Target::Broadcast;
    return Target::Ignore;
}

// Function 3 is answered as 0x83. A request too short to hold a function counts as function 0.
std::vector<std::uint8_t> DriveModel::exceptionReply(std::span<const std::uint8_t> request,
                                                     std::uint8_t code) const {
    const std::uint8_t function = request.size() > 1 ? request[1] : 0;
    return withCrc({address(), static_cast<std::uint8_t>(function | modbus::kExceptionBit), code});
}

// nullopt means the line stays quiet. A broadcast write is carried out, but neither its success
// nor its failure is answered.
std::optional<std::vector<std::uint8_t>>
DriveModel::handleFrame(std::span<const std::uint8_t> request) {
    const Target target = classify(request);
    if (target == Target::Ignore)
        return std::nullopt;
    const std::uint8_t function = request[1];
    const bool broadcast = target == Target::Broadcast;
    if (function != modbus::kReadHolding && function != modbus::kWriteMultiple)
        return broadcast
                   ? std::nullopt
                   : std::optional(exceptionReply(request, modbus::Exception::IllegalFunction));
    if (broadcast && function != modbus::kWriteMultiple)
        return std::nullopt;

    const bool isRead = function == modbus::kReadHolding;
    // A write is address, function, start, count, byte count, data and CRC: 9 bytes plus the data.
    // Two registers need a byte count of 4 and a frame of 13 bytes. The size is tested before
    // request[6] is read, and the product is not cut to a byte, so a count of 130 cannot pass as
    // 4.
    const bool wellFormed = isRead ? request.size() == modbus::kReadRequestLength
                                   : request.size() >= 9 &&
                                         request.size() == std::size_t{9} + request[6] &&
                                         request[6] == 2U * wordAt(request, 4);
    if (!wellFormed)
        return broadcast
                   ? std::nullopt
                   : std::optional(exceptionReply(request, modbus::Exception::IllegalDataValue));

    Request r{function, wordAt(request, 2), wordAt(request, 4), {}};
    if (!isRead)
        r.data = request.subspan(7, request[6]);
    const Result result = isRead ? read(r) : write(r);
    if (broadcast)
        return std::nullopt;
    if (result.exception)
        return exceptionReply(request, *result.exception);
    std::vector<std::uint8_t> reply{address(), function};
    if (isRead) {
        // Taken from the data itself and not from the count field, which for name and free memory
        // reads says nothing about the reply's length.
        reply.push_back(static_cast<std::uint8_t>(result.data.size()));
        reply.insert(reply.end(), result.data.begin(), result.data.end());
    } else {
        appendWord(reply, r.address);
        appendWord(reply, r.count);
    }
    return withCrc(std::move(reply));
}

DriveModel::Result DriveModel::read(const Request& r) {
    const std::int32_t number = reg::kFirstHolding + r.address;
    // The name registers take a count or a number from 0 in the count field.
    if (isNameRegister(number))
        return hidden(number) ? Result{{}, modbus::Exception::IllegalDataAddress}
                              : readNames(number, r.count);
    if (r.count == 0)
        return {{}, modbus::Exception::IllegalDataValue};
    // The free memory register takes a selector in the count field, not a count.
    if (number == reg::kFreeMemory)
        return readFreeMemory(r);
    if (r.count > kMaxCount)
        return {{}, modbus::Exception::IllegalDataValue};
    // Holding registers go first because readHolding() tests hidden() for each one in the range,
    // while the test below looks at the first register only.
    if (number >= reg::kFirstHolding && number <= reg::kLastHolding)
        return readHolding(r);
    if (hidden(number))
        return {{}, modbus::Exception::IllegalDataAddress};
    if (number == reg::kMemoryPointer) {
        if (r.count != 2)
            return {{}, modbus::Exception::IllegalDataValue};
        Result result;
        appendWord(result.data, static_cast<std::uint16_t>(pointer_ >> 16));
        appendWord(result.data, static_cast<std::uint16_t>(pointer_ & 0xFFFF));
        return result;
    }
    if (number == reg::kMemoryWindow) {
        Result result;
        result.data.resize(2U * r.count);
        memory_.read(pointer_, result.data);
        // The pointer moves on by the bytes read, so repeated reads walk through memory: 125
        // registers advance it by 250. The mask keeps it inside the address range.
        pointer_ = (pointer_ + 2U * r.count) & SparseMemory::kAddressMask;
        return result;
    }
    if (number == reg::kHardwareRange)
        return readHardwareRange(r);
    return {{}, modbus::Exception::IllegalDataAddress};
}

DriveModel::Result DriveModel::write(const Request& r) {
    const std::int32_t number = reg::kFirstHolding + r.address;
    // Handlers below rely on this and on the form check in handleFrame(): r.data holds exactly two
    // bytes per register, 2 to 250 in all.
    if (r.count == 0 || r.count > kMaxCount)
        return {{}, modbus::Exception::IllegalDataValue};
    if (number >= reg::kFirstHolding && number <= reg::kLastHolding)
        return writeHolding(r);
    if (hidden(number))
        return {{}, modbus::Exception::IllegalDataAddress};
    if (number == reg::kMemoryPointer) {
        if (r.count != 2)
            return {{}, modbus::Exception::IllegalDataValue};
        // The first word holds address bits 16 to 23, so anything above 0xFF is refused and the
        // old pointer stays. Words 0x0001 and 0x2345 give 0x012345.
        const std::uint16_t page = wordAt(r.data, 0);
        if (page > 0xFF)
            return {{}, modbus::Exception::IllegalDataValue};
        pointer_ = static_cast<std::uint32_t>(page) << 16 | wordAt(r.data, 2);
        return {};
    }
    if (number == reg::kMemoryWindow) {
        ++memoryWrites_;
        memory_.write(pointer_, r.data);
        pointer_ =
            (pointer_ + static_cast<std::uint32_t>(r.data.size())) & SparseMemory::kAddressMask;
        return {};
    }
    if (number == reg::kErase)
        return erase(r);
    if (number == reg::kDownloadEnd)
        return endDownload(r);
    if (number == reg::kRegistration)
        return registerProgram(r);
    return {{}, modbus::Exception::IllegalDataAddress};
}

DriveModel::Result DriveModel::readHolding(const Request& r) const {
    const std::int32_t first = reg::kFirstHolding + r.address;
    const std::int32_t last = first + r.count - 1;
    if (last > reg::kLastHolding)
        return {{}, modbus::Exception::IllegalDataAddress};
    Result result;
    for (std::int32_t number = first; number <= last; ++number) {
        if (hidden(number))
            return {{}, modbus::Exception::IllegalDataAddress};
        appendWord(result.data, holding(number));
    }
    return result;
}

// nullopt means the write may go on. A known speed above maxBaud passes here too; changeSpeed()
// deals with it later.
std::optional<modbus::Exception> DriveModel::validateSpeedWrite(std::uint16_t code) const {
    if (baudForCode(code))
        return std::nullopt;
    return modbus::Exception::IllegalDataValue;
}

DriveModel::Result DriveModel::writeHolding(const Request& r) {
    const std::int32_t first = reg::kFirstHolding + r.address;
    const std::int32_t last = first + r.count - 1;
    if (last > reg::kLastHolding)
        return {{}, modbus::Exception::IllegalDataAddress};
    // This pass only checks, so a refused request leaves no register half written.
    for (std::int32_t number = first; number <= last; ++number) {
        if (hidden(number))
            return {{}, modbus::Exception::IllegalDataAddress};
        if (number == reg::kSpeed) {
            if (const auto code = validateSpeedWrite(wordAt(r.data, 2U * (number - first))))
                return {{}, code};
        }
    }
    for (std::int32_t number = first; number <= last; ++number) {
        const std::uint16_t value = wordAt(r.data, 2U * (number - first));
        holding(number) = value;
        // The reply still has to go out at the present speed, so baud_ is left alone until
        // applyPendingBaud().
        if (number == reg::kSpeed)
            pendingBaud_ = baudForCode(value);
    }
    return {};
}

DriveModel::Result DriveModel::readFreeMemory(const Request& r) const {
    // The high byte of the count field selects the kind and the low byte must be 1: 0x0101 asks
    // for kind 1.
    const std::size_t kind = r.count >> 8;
    if (hidden(reg::kFreeMemory) || (r.count & 0xFF) != 1 || kind >= kMemoryKinds ||
        (kind == drive::kSystemCodeEnd && !config_.systemEnd))
        return {{}, modbus::Exception::IllegalDataAddress};
    Result result;
    result.data.push_back(static_cast<std::uint8_t>(kind));
    result.data.push_back(0);
    appendLongLE(result.data, config_.freeMemory[kind].first);
    appendLongLE(result.data, config_.freeMemory[kind].last);
    return result;
}

DriveModel::Result DriveModel::readHardwareRange(const Request& r) const {
    if (r.count != 1)
        return {{}, modbus::Exception::IllegalDataValue};
    return {{static_cast<std::uint8_t>(config_.hardwareRange.lowest),
             static_cast<std::uint8_t>(config_.hardwareRange.highest)}};
}

// parameter is the request's count field: the two count registers want 1 there, the others take an
// index from 0.
DriveModel::Result DriveModel::readNames(std::int32_t number, std::uint16_t parameter) const {
    const auto& blocks = config_.names.blocks;
    const auto& variables = config_.names.variables;
    Result result;
    if (number == reg::kBlockCount || number == reg::kVariableCount) {
        if (parameter != 1)
            return {{}, modbus::Exception::IllegalDataValue};
        const auto blockCount = static_cast<std::uint16_t>(blocks.size());
        if (number == reg::kBlockCount) {
            appendWord(result.data, blockCount);
        } else {
            // Beside the variables the drive tells the blocks again, after a word of zeros.
            appendWord(result.data, static_cast<std::uint16_t>(variables.size()));
            appendWord(result.data, 0);
            appendWord(result.data, blockCount);
        }
        return result;
    }
    if (number == reg::kVariableName) {
        if (parameter >= variables.size())
            return {{}, modbus::Exception::IllegalDataAddress};
        appendName(result.data, variables[parameter]);
        return result;
    }
    if (parameter >= blocks.size())
        return {{}, modbus::Exception::IllegalDataAddress};
    const NamedBlock& block = blocks[parameter];
    if (number == reg::kBlockName) {
        appendName(result.data, block.name);
    } else {
        // The 16-bit value after the block's own is its number.
        appendLongLE(result.data, block.value);
        result.data.push_back(static_cast<std::uint8_t>(parameter & 0xFF));
        result.data.push_back(static_cast<std::uint8_t>(parameter >> 8));
    }
    return result;
}

DriveModel::Result DriveModel::registerProgram(const Request& r) {
    if (r.count != 2)
        return {{}, modbus::Exception::IllegalDataValue};
    // Each register's high half carries the earlier byte: on the wire, least significant first.
    std::uint32_t start = 0;
    // Data bytes 45 23 01 00 give 0x00012345, the reverse of the pointer register's order.
    for (std::size_t i = 0; i < 4; ++i)
        start |= static_cast<std::uint32_t>(r.data[i]) << (8 * i);
    registrations_.push_back(start);
    std::uint16_t& programs = holding(reg::kPrograms);
    // Stops at 0xFFFF instead of wrapping to 0.
    if (programs < 0xFFFF)
        ++programs;
    return {};
}

DriveModel::Result DriveModel::erase(const Request& r) {
    if (r.count != 1 || wordAt(r.data, 0) != 1)
        return {{}, modbus::Exception::IllegalDataValue};
    // Only the firmware can see the drive running; the download program runs in a drive that is
    // off.
    if (running_ && stage_ == Stage::Firmware)
        return {{}, modbus::Exception::NegativeAcknowledge};
    // The same write both starts the cycle and asks about it. The first one and those sent while
    // it runs succeed; once it is complete the answer is the address exception at the end.
    switch (erase_.command(clock_())) {
    case EraseCycle::Answer::Started:
        // The programs live in the flash: they go with it.
        memory_.erase(config_.flash.first, config_.flash.last);
        holding(reg::kPrograms) = programsValue(0);
        return {};
    case EraseCycle::Answer::Erasing:
        return {};
    case EraseCycle::Answer::Complete:
        break;
    }
    return {{}, modbus::Exception::IllegalDataAddress};
}

DriveModel::Result DriveModel::endDownload(const Request& r) {
    if (r.count != 1 || wordAt(r.data, 0) != 1)
        return {{}, modbus::Exception::IllegalDataValue};
    // The answer still goes out at the download speed; the restart comes after it.
    restartPending_ = true;
    // applyPendingBaud() looks at the restart first, and boot() then sets this same speed and
    // clears the mark.
    pendingBaud_ = config_.baud;
    return {};
}

// Starts a stage with the line settings of a fresh drive. Memory, registrations and the other
// registers are kept, so a downloaded program is still there after the restart.
void DriveModel::boot(Stage stage) {
    stage_ = stage;
    baud_ = config_.baud;
    holding(reg::kSpeed) = codeForBaud(config_.baud).value_or(kNoSpeedCode);
    pendingBaud_.reset();
    restartPending_ = false;
    pointer_ = 0;
    erase_.reset();
    if (stage == Stage::Loader)
        loader_.restart(FrameReader::silenceFor(config_.baud));
}

void DriveModel::enterBootstrap() {
    boot(Stage::Loader);
}

std::size_t DriveModel::loaderInput(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (stage_ != Stage::Loader)
        return 0;
    const std::size_t taken = loader_.feed(bytes, now);
    // The last stream byte starts the download program at once. loader_ is not restarted there, so
    // stream() can still be read, and bytes beyond the returned count are left to the caller.
    if (loader_.complete())
        boot(Stage::DownloadProgram);
    return taken;
}

std::optional<DriveModel::Clock::time_point> DriveModel::loaderDeadline() const {
    if (stage_ != Stage::Loader)
        return std::nullopt;
    return loader_.silenceDeadline();
}

std::optional<std::vector<std::uint8_t>> DriveModel::loaderSilence(Clock::time_point now) {
    // The stage is tested first so that the loader's state is left alone in the other stages;
    // nullopt also covers a burst that was no wake-up.
    if (stage_ != Stage::Loader || !loader_.silence(now))
        return std::nullopt;
    return std::vector<std::uint8_t>{BootstrapLoader::kAcknowledge};
}

void DriveModel::changeSpeed(std::uint16_t code) {
    const auto wanted = baudForCode(code);
    if (!wanted)
        return;
    // A drive asked for a speed its UART cannot run hears nothing at that speed and goes
    // back to the one it had: seen from the line, it stays where it was.
    if (config_.maxBaud && *wanted > *config_.maxBaud) {
        // A write has already stored the refused code in the register, so the code of the speed in
        // use is put back.
        holding(reg::kSpeed) = codeForBaud(baud_).value_or(kNoSpeedCode);
        return;
    }
    baud_ = *wanted;
    holding(reg::kSpeed) = code;
}

// To be called after the reply has been sent. A restart outranks a speed change, as boot() sets
// the speed itself.
void DriveModel::applyPendingBaud() {
    if (restartPending_) {
        boot(Stage::Firmware);
        return;
    }
    if (!pendingBaud_)
        return;
    const auto code = codeForBaud(*pendingBaud_);
    pendingBaud_.reset();
    if (code)
        changeSpeed(*code);
}

// hidden() is not asked, so the control side sees registers a master is refused.
std::optional<std::uint16_t> DriveModel::getRegister(std::int32_t number) const {
    if (number < reg::kFirstHolding || number > reg::kLastHolding)
        return std::nullopt;
    return holding(number);
}

bool DriveModel::setRegister(std::int32_t number, std::uint16_t value) {
    if (number < reg::kFirstHolding || number > reg::kLastHolding)
        return false;
    if (number == reg::kSpeed) {
        if (!baudForCode(value))
            return false;
        // No reply is waiting here, so the speed changes at once. True comes back even when
        // maxBaud keeps the old speed.
        changeSpeed(value);
        return true;
    }
    holding(number) = value;
    return true;
}

} // namespace drivesim
