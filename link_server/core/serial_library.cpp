/*
 * Finds the serial line library and calls its exports through addresses looked up one at a time.
 * Each wrapper hands its own slot and export name to symbol(), which loads the library if need be,
 * fills the slot once and returns it for the cast and the call. The addresses stay usable as long
 * as handle_ keeps the library loaded, which is until the object is destroyed. Text exports go
 * through wholeText. No lock guards the slots or handle_, so one object must not be used from two
 * threads at once.
 */
#include "serial_library.h"

#include "link_error.h"

#include <dlfcn.h>
#include <string>
#include <system_error>

namespace vortan {

namespace {

constexpr const char* kLibraryName = "libvortanmb32.so";

std::string lastDlError() {
    // dlerror hands its message out once and then forgets it, so it is copied into a string
    // straight away; null means that no error was pending.
    const char* text = dlerror();
    return text ? text : "unknown reason";
}

using InitSerialFn = std::int32_t (*)(std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                                      std::int32_t);
using HandleFn = std::int32_t (*)(std::int32_t);
using GetCharFn = std::int32_t (*)(std::int32_t, std::int32_t*);
using GetCharsFn = std::int32_t (*)(std::int32_t, std::uint8_t*, std::int32_t);
using WriteCommFn = std::int32_t (*)(std::int32_t, const std::uint8_t*, std::int32_t);
using PortDeviceFn = std::int32_t (*)(std::int32_t, char*, std::int32_t, char*, std::int32_t);
using TextFn = std::int32_t (*)(char*, std::int32_t);

// The cast is unchecked: a function type above that differs from the real export still compiles
// and goes wrong only in the call.
template <typename Fn> Fn as(void* p) {
    return reinterpret_cast<Fn>(p);
}

// A text export asked twice: once for the length, once for the text. A text that grew between
// the two (a map file being edited) is taken as far as it fits.
template <typename Write> std::string wholeText(Write write) {
    // Null and size 0 ask for the length alone; an empty text and a negative answer both end here
    // as an empty string.
    const std::int32_t length = write(nullptr, 0);
    if (length <= 0)
        return {};
    // One byte more for the closing zero: a length of 5 gives a buffer of 6.
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    if (write(text.data(), static_cast<std::int32_t>(text.size())) < 0)
        return {};
    // Cuts at the first zero, which drops the terminator and also the unused rest when the text
    // became shorter between the two calls.
    text.resize(std::char_traits<char>::length(text.data()));
    return text;
}

} // namespace

struct SerialLibrary::Handle {
    void* library = nullptr;
    // The null test is for a Handle given up before any library was loaded into it, as when
    // symbol() throws during its search.
    ~Handle() {
        if (library)
            dlclose(library);
    }
};

SerialLibrary::SerialLibrary(std::vector<std::filesystem::path> folders)
    : folders_(std::move(folders)) {}

// Defaulted here and not in the header, because unique_ptr can delete a Handle only where its type
// is complete.
SerialLibrary::~SerialLibrary() = default;

std::filesystem::path SerialLibrary::programFolder() {
    std::error_code ec;
    // With the error code a link that cannot be read gives an empty path instead of an exception.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path{} : exe.parent_path();
}

std::vector<std::filesystem::path> SerialLibrary::defaultFolders() {
    const std::filesystem::path program = programFolder();
    // A program in /opt/x/bin yields that folder, then the configured library folder below /opt/x.
    return {program, program.parent_path() / TESMARK_INSTALL_LIBDIR};
}

void* SerialLibrary::symbol(void*& slot, const char* name) {
    if (slot)
        return slot;
    // handle_ is set only after a successful load, so a failed search is repeated in full by the
    // next call.
    if (!handle_) {
        std::string missing;
        auto handle = std::make_unique<Handle>();
        // The plain name first; a system that keeps only the versioned name (the plain link
        // belongs to a development package there) still has the library under its SONAME.
        const char* names[] = {kLibraryName, TESMARK_LIBRARY_SONAME};
        for (const auto& folder : folders_) {
            for (const char* name : names) {
                const auto path = folder / name;
                std::error_code ec;
                // Once a library is loaded, this test skips all remaining names and folders. A
                // folder that cannot be examined counts as not having the file.
                if (handle->library || !std::filesystem::exists(path, ec))
                    continue;
                handle->library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
                // A file that exists but does not load ends the search with its own reason, rather
                // than being passed over for a copy elsewhere.
                if (!handle->library)
                    throw platform::error(platform::LibraryNotLoaded, lastDlError());
            }
        }
        for (const char* name : names) {
            if (handle->library)
                break;
            // A name without a slash makes dlopen use the system's search path.
            handle->library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
            // Only the plain name's failure is kept, as the reason to show when the second name
            // fails too.
            if (!handle->library && name == names[0])
                missing = lastDlError();
        }
        if (!handle->library)
            throw platform::error(platform::LibraryNotLoaded, missing);
        handle_ = std::move(handle);
    }
    // Clears any older error, so that the text fetched after a failed dlsym belongs to this
    // lookup.
    dlerror();
    void* address = dlsym(handle_->library, name);
    if (!address)
        throw platform::error(platform::EntryPointNotFound, lastDlError());
    // A missing export throws before this, so its slot stays null and the next call looks it up
    // again, while the library stays loaded for the others.
    slot = address;
    return slot;
}

std::int32_t SerialLibrary::INITSERIAL(std::int32_t port, std::int32_t baud, std::int32_t dataBits,
                                       std::int32_t stopBits, std::int32_t parity) {
    return as<InitSerialFn>(symbol(initSerial_, "INITSERIAL"))(port, baud, dataBits, stopBits,
                                                               parity);
}

std::int32_t SerialLibrary::CLOSESERIAL(std::int32_t handle) {
    return as<HandleFn>(symbol(closeSerial_, "CLOSESERIAL"))(handle);
}

std::int32_t SerialLibrary::GET_CHAR(std::int32_t handle, std::int32_t* value) {
    return as<GetCharFn>(symbol(getChar_, "GET_CHAR"))(handle, value);
}

std::int32_t SerialLibrary::GET_CHARS(std::int32_t handle, std::uint8_t* bytes,
                                      std::int32_t count) {
    return as<GetCharsFn>(symbol(getChars_, "GET_CHARS"))(handle, bytes, count);
}

std::int32_t SerialLibrary::WRITECOMM(std::int32_t handle, const std::uint8_t* bytes,
                                      std::int32_t count) {
    return as<WriteCommFn>(symbol(writeComm_, "WRITECOMM"))(handle, bytes, count);
}

std::int32_t SerialLibrary::FLUSHCOMM(std::int32_t handle) {
    return as<HandleFn>(symbol(flushComm_, "FLUSHCOMM"))(handle);
}

std::int32_t SerialLibrary::OUTPUT_GONE(std::int32_t handle) {
    return as<HandleFn>(symbol(outputGone_, "OUTPUT_GONE"))(handle);
}

std::string SerialLibrary::PORT_DEVICE(std::int32_t port) {
    const auto fn = as<PortDeviceFn>(symbol(portDevice_, "PORT_DEVICE"));
    // Both passes of wholeText call the same fn; the second buffer of the export is declined with
    // null and 0.
    return wholeText(
        [&](char* text, std::int32_t size) { return fn(port, text, size, nullptr, 0); });
}

std::string SerialLibrary::PORT_MAP_PROBLEMS() {
    return wholeText(as<TextFn>(symbol(portMapProblems_, "PORT_MAP_PROBLEMS")));
}

std::string SerialLibrary::PORT_OPEN_REPORT() {
    return wholeText(as<TextFn>(symbol(portOpenReport_, "PORT_OPEN_REPORT")));
}

} // namespace vortan
