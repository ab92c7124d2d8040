// The real libvortanmb32.so, loaded by file name as its users load it. Each instance holds its
// own reference: when the last one goes, the library unloads and its tables start afresh.
#pragma once

#include "vortanmb32.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace serial_line_test {

// The slash in the path makes dlopen take exactly this file instead of searching the library
// directories.
inline const std::string kLibraryPath = std::string(TESMARK_BIN_DIR) + "/libvortanmb32.so";

class Library {
public:
    // RTLD_NOW brings out unresolved symbols here and not at some later call; RTLD_LOCAL keeps the
    // exports out of the global symbol scope. A failed load is recorded without ending the test
    // and leaves the pointers null, so callers check the object before using it.
    Library() : handle_(::dlopen(kLibraryPath.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) {
            ADD_FAILURE() << ::dlerror();
            return;
        }
        bind(INITSERIAL, "INITSERIAL");
        bind(CLOSESERIAL, "CLOSESERIAL");
        bind(GET_CHAR, "GET_CHAR");
        bind(GET_CHARS, "GET_CHARS");
        bind(WRITECOMM, "WRITECOMM");
        bind(FLUSHCOMM, "FLUSHCOMM");
        bind(OUTPUT_GONE, "OUTPUT_GONE");
        bind(ROOMINOUTPUT, "ROOMINOUTPUT");
        bind(MODBUS_OPEN, "MODBUS_OPEN");
        bind(MODBUS_CLOSE, "MODBUS_CLOSE");
        bind(MODBUS_READ, "MODBUS_READ");
        bind(MODBUS_WRITE, "MODBUS_WRITE");
        bind(MODBUS_READ_NWAIT, "MODBUS_READ_NWAIT");
        bind(MODBUS_WRITE_NWAIT, "MODBUS_WRITE_NWAIT");
        bind(MODBUS_WAIT, "MODBUS_WAIT");
        bind(MODBUS_STRERROR, "MODBUS_STRERROR");
        bind(PORT_DEVICE, "PORT_DEVICE");
        bind(PORT_MAP_PROBLEMS, "PORT_MAP_PROBLEMS");
        bind(PORT_MAP_SET, "PORT_MAP_SET");
        bind(PORT_OPEN_REPORT, "PORT_OPEN_REPORT");
    }
    // A copy would close the same handle a second time.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    ~Library() {
        if (handle_ != nullptr)
            ::dlclose(handle_);
    }

    // Tells that the library was loaded, not that each export was found; bind reports a missing
    // one by itself.
    explicit operator bool() const { return handle_ != nullptr; }

    // The members carry the names of the exports, so the :: is needed to reach the declarations in
    // the header. decltype takes their types without using the functions, so the test binary need
    // not link the library, and a changed signature shows up when the tests are compiled.
    decltype(&::INITSERIAL) INITSERIAL = nullptr;
    decltype(&::CLOSESERIAL) CLOSESERIAL = nullptr;
    decltype(&::GET_CHAR) GET_CHAR = nullptr;
    decltype(&::GET_CHARS) GET_CHARS = nullptr;
    decltype(&::WRITECOMM) WRITECOMM = nullptr;
    decltype(&::FLUSHCOMM) FLUSHCOMM = nullptr;
    decltype(&::OUTPUT_GONE) OUTPUT_GONE = nullptr;
    decltype(&::ROOMINOUTPUT) ROOMINOUTPUT = nullptr;
    decltype(&::MODBUS_OPEN) MODBUS_OPEN = nullptr;
    decltype(&::MODBUS_CLOSE) MODBUS_CLOSE = nullptr;
    decltype(&::MODBUS_READ) MODBUS_READ = nullptr;
    decltype(&::MODBUS_WRITE) MODBUS_WRITE = nullptr;
    decltype(&::MODBUS_READ_NWAIT) MODBUS_READ_NWAIT = nullptr;
    decltype(&::MODBUS_WRITE_NWAIT) MODBUS_WRITE_NWAIT = nullptr;
    decltype(&::MODBUS_WAIT) MODBUS_WAIT = nullptr;
    decltype(&::MODBUS_STRERROR) MODBUS_STRERROR = nullptr;
    decltype(&::PORT_DEVICE) PORT_DEVICE = nullptr;
    decltype(&::PORT_MAP_PROBLEMS) PORT_MAP_PROBLEMS = nullptr;
    decltype(&::PORT_MAP_SET) PORT_MAP_SET = nullptr;
    decltype(&::PORT_OPEN_REPORT) PORT_OPEN_REPORT = nullptr;

    // The calling thread's report of its last open, whole.
    std::string openReport() const {
        // The first call, without a buffer, gives the length without the terminator. The second
        // passes one more than size(), because the terminating zero goes into the place
        // std::string keeps for its own.
        std::string text(static_cast<std::size_t>(PORT_OPEN_REPORT(nullptr, 0)), '\0');
        PORT_OPEN_REPORT(text.data(), static_cast<int32_t>(text.size() + 1));
        return text;
    }

private:
    // F is deduced from the member, so the address dlsym returns is cast to that export's own
    // type. POSIX permits this cast from an object pointer to a function pointer.
    template <typename F> void bind(F& function, const char* name) {
        function = reinterpret_cast<F>(::dlsym(handle_, name));
        if (function == nullptr)
            ADD_FAILURE() << "missing export " << name;
    }

    void* handle_;
};

} // namespace serial_line_test
