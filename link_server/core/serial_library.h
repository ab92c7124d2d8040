// The serial line library, loaded at its first use and bound function by function, so a
// server without the library still starts and reports the missing piece when a port opens.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vortan {

class SerialLibrary {
public:
    // Folders tried in order before the normal library search path.
    explicit SerialLibrary(std::vector<std::filesystem::path> folders);
    ~SerialLibrary();
    SerialLibrary(const SerialLibrary&) = delete;
    SerialLibrary& operator=(const SerialLibrary&) = delete;

    // Each throws the platform's error for a library or an entry point that cannot be found.
    std::int32_t INITSERIAL(std::int32_t port, std::int32_t baud, std::int32_t dataBits,
                            std::int32_t stopBits, std::int32_t parity);
    std::int32_t CLOSESERIAL(std::int32_t handle);
    std::int32_t GET_CHAR(std::int32_t handle, std::int32_t* value);
    std::int32_t GET_CHARS(std::int32_t handle, std::uint8_t* bytes, std::int32_t count);
    std::int32_t WRITECOMM(std::int32_t handle, const std::uint8_t* bytes, std::int32_t count);
    std::int32_t FLUSHCOMM(std::int32_t handle);
    std::int32_t OUTPUT_GONE(std::int32_t handle);
    // The texts of the PORT_* exports, whole: the device of port 1..99 (empty for any other
    // number), the problems of the port map ('\n' between them), and the report of this
    // thread's last open.
    std::string PORT_DEVICE(std::int32_t port);
    std::string PORT_MAP_PROBLEMS();
    std::string PORT_OPEN_REPORT();

    // The folder of the running program.
    static std::filesystem::path programFolder();
    // The program's folder, then the library folder of an installed tree beside it. Listed
    // explicitly: a sanitizer's dlopen does not search the program's run path.
    static std::vector<std::filesystem::path> defaultFolders();

private:
    void* symbol(void*& slot, const char* name);

    std::vector<std::filesystem::path> folders_;
    struct Handle;
    std::unique_ptr<Handle> handle_;
    void* initSerial_ = nullptr;
    void* closeSerial_ = nullptr;
    void* getChar_ = nullptr;
    void* getChars_ = nullptr;
    void* writeComm_ = nullptr;
    void* flushComm_ = nullptr;
    void* outputGone_ = nullptr;
    void* portDevice_ = nullptr;
    void* portMapProblems_ = nullptr;
    void* portOpenReport_ = nullptr;
};

} // namespace vortan
