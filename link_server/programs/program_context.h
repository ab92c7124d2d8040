// What the program load works with: the drive's registers and memory, the line under them, the
// host's cancel check, status and progress, the link object's poll, the tables of the load and
// the server's folder. Deliberately not the link object itself.
#pragma once

#include "modbus_transaction.h"
#include "operation_host.h"
#include "register_access.h"
#include "section_header.h"
#include "system_names.h"

#include <array>
#include <filesystem>
#include <vector>

namespace vortan {

// The tables of a program load, kept by the link object from one load to the next.
struct ProgramTables {
    std::vector<SectionInfo> Sections;                  // in file order
    std::array<SectionInfo, kMemoryKinds> FreeMemory{}; // by kind, after allocation
    SystemNames Names;
};

struct ProgramContext {
    RegisterAccess& registers;
    ModbusLine& line;
    OperationHost& host;
    LineSetup& lineSetup;
    ProgramTables& tables;
    std::filesystem::path appFolder; // the name cache files
    // Read back the FLASH sections sent, and compare, before the program is registered.
    bool verify = false;
};

} // namespace vortan
