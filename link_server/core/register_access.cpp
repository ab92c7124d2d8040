/*
 * Reads and writes drive registers through the Modbus line, and moves drive memory in two steps: a
 * pointer written as page and offset, then a window register that carries the data. Written bytes
 * collect in PendingBytes, which begins at PendingAddress, and go out in blocks of BlockSize; a
 * shorter rest stays until more bytes or a flush. PointerAddress and ReadPointer hold the address
 * expected after the last block, so consecutive blocks need no new pointer write.
 */
#include "register_access.h"

#include "drive_map.h"
#include "link_error.h"
#include "modbus_rtu.h"

namespace vortan {

namespace {
constexpr std::int16_t kRetries = 2;
constexpr std::int64_t kReadBlock = 32;
} // namespace

std::int32_t AddressPage(std::int32_t address) {
    // Bits 16 to 23: 0x123456 gives page 0x12, leaving offset 0x3456 for the second pointer
    // register.
    return (address & 0xFF0000) / 65536;
}

double NumberOf(const RegisterValue& value) {
    if (const auto* number = std::get_if<double>(&value))
        return *number;
    if (const auto* byte = std::get_if<std::uint8_t>(&value))
        return *byte;
    // True counts as -1, not 1.
    return std::get<bool>(value) ? -1.0 : 0.0;
}

const std::vector<RegisterValue>& RegisterAccess::ReadRegisters(std::int32_t reg,
                                                                std::int32_t count) {
    const std::vector<std::uint8_t> bytes =
        line_.ModbusTransaction(modbus::kReadHolding, reg, count, {}, kRetries);
    // The returned reference is to this member, so the next read replaces what the caller sees.
    RegisterValues = DecodeRegisterValues(reg, count, bytes);
    return RegisterValues;
}

double RegisterAccess::ReadRegister(std::int32_t reg) {
    const auto& values = ReadRegisters(reg, 1);
    if (values.empty())
        throw platform::error(platform::Subscript);
    return NumberOf(values.front());
}

void RegisterAccess::WriteRegisters(std::int32_t reg, std::span<const std::int32_t> values) {
    std::vector<std::uint8_t> data;
    data.reserve(2 * values.size());
    for (const std::int32_t v : values) {
        // High byte first, and just the low 16 bits: 0x12345 goes out as 23 45, -1 as FF FF.
        data.push_back(static_cast<std::uint8_t>((v & 0xFF00) >> 8));
        data.push_back(static_cast<std::uint8_t>(v & 0xFF));
    }
    line_.ModbusTransaction(modbus::kWriteMultiple, reg, static_cast<std::int32_t>(values.size()),
                            data, kRetries);
}

void RegisterAccess::WriteRegisterOnce(std::int32_t reg, std::int32_t value) {
    const std::uint8_t data[] = {static_cast<std::uint8_t>((value & 0xFF00) >> 8),
                                 static_cast<std::uint8_t>(value & 0xFF)};
    // No retries: a lost answer reaches the caller as an error instead of a second write.
    line_.ModbusTransaction(modbus::kWriteMultiple, reg, 1, data, 0);
}

void RegisterAccess::WriteRegisterBytes(std::int32_t reg, std::span<const std::uint8_t> bytes) {
    if (bytes.size() % 2 != 0)
        throw LinkError(err::OddLength);
    line_.ModbusTransaction(modbus::kWriteMultiple, reg,
                            static_cast<std::int32_t>(bytes.size() / 2), bytes, kRetries);
}

std::int32_t RegisterAccess::WriteDriveMemory(std::int32_t address,
                                              std::span<const std::uint8_t> data) {
    if (address < 0)
        throw platform::error(platform::InvalidArgument,
                              "drive memory address " + std::to_string(address));
    return TakeDriveMemory(address, data);
}

std::int32_t RegisterAccess::AppendDriveMemory(std::span<const std::uint8_t> data) {
    return TakeDriveMemory(std::nullopt, data);
}

std::int32_t RegisterAccess::FlushDriveMemory() {
    return TakeDriveMemory(std::nullopt, {});
}

void RegisterAccess::ResetDriveMemory() {
    // Bytes not yet sent are dropped. A zero PointerAddress forces a pointer write before the next
    // block.
    PendingBytes.clear();
    PendingAddress = 0;
    PointerAddress = 0;
}

std::int32_t RegisterAccess::TakeDriveMemory(std::optional<std::int32_t> address,
                                             std::span<const std::uint8_t> data) {
    // A block size of 0 would send empty blocks for ever.
    if (BlockSize <= 0 || BlockSize % 2 != 0)
        throw platform::error(platform::InvalidArgument, "block size " + std::to_string(BlockSize));
    // A call without bytes is a flush and also sends the last short block.
    const bool broughtBytes = !data.empty();
    try {
        const auto pending = static_cast<std::int32_t>(PendingBytes.size());
        // With 10 bytes pending from 0x1000, a write to 0x100A just joins them; another address
        // first sends what is pending, since the buffer holds one unbroken run.
        if (address && *address != PendingAddress + pending) {
            if (!PendingBytes.empty())
                FlushDriveMemory();
            PendingAddress = *address;
        }
        PendingBytes.insert(PendingBytes.end(), data.begin(), data.end());
    } catch (const ServerError& e) {
        host_.CheckCancel("");
        host_.ReportStatus("Error - " + e.description(), true);
    }
    WritePendingBlocks(broughtBytes);
    // The address just past the last byte taken in, sent or still pending.
    return PendingAddress + static_cast<std::int32_t>(PendingBytes.size());
}

void RegisterAccess::WritePendingBlocks(bool broughtBytes) {
    BlockRetry retry(line_, host_, RetryCancel);
    for (;;) {
        const std::size_t n = PendingBytes.size();
        const auto blockSize = static_cast<std::size_t>(BlockSize);
        // With a block size of 32, 70 appended bytes send two blocks and keep 6; a flush goes on
        // until those are out too.
        if (n < blockSize && (broughtBytes || n == 0)) {
            host_.ReportStatus("", false);
            return;
        }
        retry.AwaitLine();
        const double attemptStart = line_.Clock().Now();
        try {
            // Zero is also the reset value, so a match there does not prove that the drive's
            // pointer was set.
            if (PointerAddress != PendingAddress || PointerAddress == 0) {
                const std::int32_t page = AddressPage(PendingAddress);
                const std::int32_t pointer[] = {page, PendingAddress - page * 65536};
                WriteRegisters(drive::kMemoryPointerRegister, pointer);
                PointerAddress = PendingAddress;
            }
            if (n < blockSize) {
                // Registers are two bytes, so 5 bytes become 6. The filler joins PendingBytes, so
                // a repeat finds an even length and adds no second one.
                if (n % 2 != 0)
                    PendingBytes.push_back(0xFF);
                SendBlock(PendingBytes.size());
            } else {
                SendBlock(blockSize);
            }
            retry.Succeeded();
        } catch (const ServerError& e) {
            retry.Failed(e, attemptStart);
        }
    }
}

// The pointer is moved on before the block goes out, so a failed block leaves it apart from
// PendingAddress and the next pass writes the pointer again before repeating the block.
void RegisterAccess::SendBlock(std::size_t size) {
    PointerAddress += static_cast<std::int32_t>(size);
    // No retries here: if only the answer was lost, the drive's pointer may have moved, and a bare
    // repeat would land behind the first copy.
    line_.ModbusTransaction(modbus::kWriteMultiple, drive::kMemoryWindowRegister,
                            static_cast<std::int32_t>(size / 2),
                            std::span<const std::uint8_t>(PendingBytes).first(size), 0);
    // Reached when the write did not throw; a throw above keeps the bytes and PendingAddress for
    // the repeat.
    PendingBytes.erase(PendingBytes.begin(),
                       PendingBytes.begin() + static_cast<std::ptrdiff_t>(size));
    PendingAddress += static_cast<std::int32_t>(size);
}

std::vector<std::uint8_t> RegisterAccess::ReadDriveMemory(std::int64_t address,
                                                          std::int64_t count) {
    // A negative address carries on where the last read ended.
    if (address >= 0)
        ReadAddress = address;
    std::vector<std::uint8_t> bytes;
    BlockRetry retry(line_, host_, CancelAtRetry::Always);
    while (count > 0) {
        retry.AwaitLine();
        const double attemptStart = line_.Clock().Now();
        try {
            if (ReadPointer != ReadAddress || ReadPointer == 0) {
                const auto page = static_cast<std::int32_t>((ReadAddress >> 16) & 0xFF);
                const std::int32_t pointer[] = {
                    page, static_cast<std::int32_t>(ReadAddress - std::int64_t{page} * 65536)};
                WriteRegisters(drive::kMemoryPointerRegister, pointer);
                ReadPointer = ReadAddress;
            }
            // An odd count is rounded up to whole registers: 5 asks for 3 registers and returns 6
            // bytes.
            const std::int64_t n = count < kReadBlock ? count + count % 2 : kReadBlock;
            // Moved on before the read: a failed read makes the next pass set the pointer again.
            ReadPointer += n;
            const std::vector<std::uint8_t> data =
                line_.ModbusTransaction(modbus::kReadHolding, drive::kMemoryWindowRegister,
                                        static_cast<std::int32_t>(n / 2), {}, 0);
            bytes.insert(bytes.end(), data.begin(), data.end());
            ReadAddress += n;
            count = count < kReadBlock ? 0 : count - kReadBlock;
            retry.Succeeded();
        } catch (const ServerError& e) {
            retry.Failed(e, attemptStart);
        }
    }
    host_.ReportStatus("", false);
    return bytes;
}

} // namespace vortan
