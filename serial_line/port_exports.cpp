// The PORT_* exports: where a port leads, what is wrong with the map, setting a port's line in
// the user's map, what the last open found.
#include "device_path.h"
#include "map_update.h"
#include "open_report.h"
#include "vortanmb32.h"

#include <algorithm>

namespace {

using namespace vortanmb32;

// A caller's buffer as the exports take it: NULL with size 0 only measures.
bool validBuffer(const char* text, int32_t size) {
    return size >= 0 && (text != nullptr || size == 0);
}

std::span<char> bufferOf(char* text, int32_t size) {
    return text == nullptr ? std::span<char>{} : std::span(text, static_cast<std::size_t>(size));
}

int32_t lengthOf(const TextOut& out) {
    return static_cast<int32_t>(out.needed());
}

} // namespace

extern "C" {

int32_t PORT_DEVICE(int32_t port, char* device, int32_t deviceSize, char* options,
                    int32_t optionsSize) {
    if (!validBuffer(device, deviceSize) || !validBuffer(options, optionsSize))
        return -1;
    ResolvedPort resolved;
    if (!resolvePort(port, resolved))
        return -1;
    TextOut deviceText(bufferOf(device, deviceSize));
    deviceText << std::string_view(resolved.device.data());
    TextOut optionsText(bufferOf(options, optionsSize));
    optionsText << rtsOption(resolved.rts);
    return std::max(lengthOf(deviceText), lengthOf(optionsText));
}

int32_t PORT_MAP_PROBLEMS(char* text, int32_t size) {
    if (!validBuffer(text, size))
        return -1;
    TextOut out(bufferOf(text, size));
    describeMapProblems(out);
    return lengthOf(out);
}

int32_t PORT_MAP_SET(int32_t port, const char* device, const char* options, char* report,
                     int32_t reportSize) {
    if (!validBuffer(report, reportSize))
        return -1;
    TextOut out(bufferOf(report, reportSize));
    return setUserMapEntry(port, device, options, out) ? 0 : -1;
}

int32_t PORT_OPEN_REPORT(char* text, int32_t size) {
    if (!validBuffer(text, size))
        return -1;
    TextOut out(bufferOf(text, size));
    out << openReport();
    return lengthOf(out);
}

} // extern "C"
