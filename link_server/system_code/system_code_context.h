// What the system code operations work with: the drive's registers and memory, the line under
// them, the host's cancel check, status and progress, the link object's line steps, and the
// folders of the files. Deliberately not the link object itself.
#pragma once

#include "download_record.h"
#include "modbus_transaction.h"
#include "operation_host.h"
#include "operation_mode.h"
#include "register_access.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace vortan {

struct SystemCodeContext {
    RegisterAccess& registers;
    ModbusLine& line;
    OperationHost& host;
    LineSetup& lineSetup;
    DownloadRecord& record;
    std::filesystem::path appFolder;  // the files the server writes (and reads first)
    std::filesystem::path dataFolder; // installed files the server only reads
    // The operation the client asked for: an operation run as a step of another one passes
    // its failure on instead of reporting it.
    OperationMode mode = OperationMode::Idle;
    // Read back what a download wrote and compare it.
    bool verify = false;
    // Set once the drive's flash is being replaced and until the new code is whole: a
    // download that stops meanwhile leaves the drive without working firmware, and the
    // operator must be told so.
    bool systemCodeIncomplete = false;
    // The HEX file a read-back wrote whole, set once it replaced the file of that name; a
    // read-back that fails or is cancelled leaves it as it was.
    std::filesystem::path writtenFile{};
};

// Follows the cancellation text of an operation that stopped while the flash was half
// written.
inline constexpr std::string_view kIncompleteSystemCodeText =
    " - the drive's system code is incomplete; send it again";

} // namespace vortan
