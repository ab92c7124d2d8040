// What a link object is doing: idle, one of the long operations a client asked for, or the
// outcome of the last one. Clients read it as a number through Status().
#pragma once

#include <cstdint>
#include <string_view>

namespace vortan {

enum class OperationMode : std::int16_t {
    Failed = -1, // the last operation failed
    Idle = 0,    // nothing runs; the last operation, if any, succeeded
    SendProgram = 1,
    SendSystemCode = 2,
    GetSystemCode = 3,
    ClearAllPrograms = 4,
    FindDrive = 5, // the line searched for a drive at any address and speed
};

constexpr bool IsRunning(OperationMode mode) {
    return static_cast<std::int16_t>(mode) > 0;
}

// The status an operation ends with when the client cancels it.
constexpr std::string_view CancelledText(OperationMode mode) {
    switch (mode) {
    case OperationMode::SendProgram:
        return "Program load cancelled";
    case OperationMode::SendSystemCode:
        return "Send system code cancelled";
    case OperationMode::GetSystemCode:
        return "System code retrieval cancelled";
    case OperationMode::ClearAllPrograms:
        return "Clear All Quillo Programs cancelled";
    case OperationMode::FindDrive:
        return "Find drive cancelled";
    case OperationMode::Failed:
    case OperationMode::Idle:
        break;
    }
    return "Cancelled";
}

} // namespace vortan
