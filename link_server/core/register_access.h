// Reading and writing the drive's registers and memory, on top of the Modbus transaction.
#pragma once

#include "block_retry.h"
#include "decoders.h"
#include "modbus_transaction.h"
#include "operation_host.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vortan {

// The 64 KB page of a 24-bit drive address (bits 16 to 23).
std::int32_t AddressPage(std::int32_t address);

// A decoded value as a number (a flag is -1 or 0, as the drive's tools count them).
double NumberOf(const RegisterValue& value);

class RegisterAccess {
public:
    RegisterAccess(ModbusLine& line, OperationHost& host) : line_(line), host_(host) {}

    // Reads count registers with two repeats and decodes them by the register's layout into
    // RegisterValues, which it also returns.
    const std::vector<RegisterValue>& ReadRegisters(std::int32_t reg, std::int32_t count);
    // The first value of such a read, for the registers that hold one number.
    double ReadRegister(std::int32_t reg);
    // values[j] goes to register reg + j, high byte first; only its low 16 bits count.
    void WriteRegisters(std::int32_t reg, std::span<const std::int32_t> values);
    // One value, sent once: for writes whose repetition is not harmless, where the caller
    // judges a lost answer itself.
    void WriteRegisterOnce(std::int32_t reg, std::int32_t value);
    // Two bytes per register in the order given; an odd count is error 19.
    void WriteRegisterBytes(std::int32_t reg, std::span<const std::uint8_t> bytes);
    // Streams bytes into drive memory in blocks of BlockSize through the memory pointer and
    // window registers: a run starts at an address (or goes on there when it is where the
    // pending bytes end) and whole blocks go out as they fill up; the rest waits for more
    // bytes or a flush. A failed block is repeated until it goes through or the operator
    // cancels (as RetryCancel allows). Each returns the address after the last byte taken.
    // Starts or continues a run at address (0 or above, else an argument error); without
    // data it writes out what is pending.
    std::int32_t WriteDriveMemory(std::int32_t address, std::span<const std::uint8_t> data);
    // Continues the current run.
    std::int32_t AppendDriveMemory(std::span<const std::uint8_t> data);
    // Writes out what is pending, the last block padded to whole registers.
    std::int32_t FlushDriveMemory();
    // Forgets the pending bytes and where the run and the drive's pointer stand.
    void ResetDriveMemory();
    // The bytes of drive memory from address on (a negative address continues where the last
    // read ended): count bytes, one more when count is odd (whole registers), read 32 at a time
    // through the memory window. A failed read is shown and repeated until it goes through or
    // the operator cancels.
    std::vector<std::uint8_t> ReadDriveMemory(std::int64_t address, std::int64_t count);

    std::vector<RegisterValue> RegisterValues;
    std::vector<std::uint8_t> PendingBytes;
    std::int32_t PendingAddress = 0;
    std::int32_t PointerAddress = 0;
    std::int16_t BlockSize = 0;
    CancelAtRetry RetryCancel = CancelAtRetry::Always;
    // Where the window reads stand, kept for the link object's whole life: the drive's memory
    // pointer does not forget between two operations either.
    std::int64_t ReadAddress = 0; // the next drive address to read
    std::int64_t ReadPointer = 0; // where the drive's memory pointer is believed to stand

private:
    // The write of the three above: a run at address when one is given, else where it stands.
    std::int32_t TakeDriveMemory(std::optional<std::int32_t> address,
                                 std::span<const std::uint8_t> data);
    void WritePendingBlocks(bool broughtBytes);
    void SendBlock(std::size_t size);

    ModbusLine& line_;
    OperationHost& host_;
};

} // namespace vortan
