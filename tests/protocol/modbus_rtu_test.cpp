// The one request builder and the one reply length that the link server and the serial line
// library share: what each of them relied on before they shared it.
#include "modbus_rtu.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace modbus {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Lengthens the frame by two zero bytes first, because setCrc fills in room that is already there
// rather than appending. The argument is a copy, so the frame in a Case stays as it was.
Bytes framed(Bytes bytes) {
    bytes.resize(bytes.size() + 2);
    setCrc(bytes);
    return bytes;
}

TEST(ExpectedReplyLength, IsKnownOnlyOnceTheFirstBytesTellIt) {
    struct Case {
        const char* what;
        Bytes in;
        std::optional<std::size_t> length;
    };
    // A read answer is three leading bytes, the data and two CRC bytes, so 0x7C (124) data bytes
    // make 129. An exception is five bytes: address, function with its top bit set, code and CRC.
    // With three bytes of a read answer the length still counts as unknown; the fourth byte
    // settles it.
    const Case cases[] = {
        {"nothing yet", {}, std::nullopt},
        {"address and function", {0x01, 0x83}, std::nullopt},
        {"exception", {0x01, 0x83, 0x02}, 5},
        {"read, byte count only", {0x01, 0x03, 0x7C}, std::nullopt},
        {"read, data begun", {0x01, 0x03, 0x7C, 0x00}, 5 + 0x7C},
        {"write", {0x01, 0x10, 0x00}, 8},
        {"a function the master does not ask for", {0x01, 0x04, 0x02, 0x00}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(expectedReplyLength(c.in), c.length) << c.what;
}

TEST(BuildRequest, FramesAnyFunctionAndSendsOnlyTheRegistersCounted) {
    struct Case {
        const char* what;
        std::uint8_t function;
        std::int32_t reg;
        std::uint32_t count;
        Bytes data;
        Bytes frame; // without the CRC; empty: refused
    };
    // The register on the wire is the number less 40001, in 70000 numbers too: 40613 gives 612 =
    // 0x0264, and 70013 gives 30012 = 0x753C.
    const Case cases[] = {
        {"read", kReadHolding, 40613, 1, {}, {0x01, 0x03, 0x02, 0x64, 0x00, 0x01}},
        {"read with a parameter in the count",
         kReadHolding,
         70013,
         3 * 256 + 1,
         {},
         {0x01, 0x03, 0x75, 0x3C, 0x03, 0x01}},
        {"another function, framed like a read",
         0x04,
         40001,
         2,
         {0xAA},
         {0x01, 0x04, 0x00, 0x00, 0x00, 0x02}},
        {"the count's low 16 bits",
         kReadHolding,
         40001,
         0x10002,
         {},
         {0x01, 0x03, 0x00, 0x00, 0x00, 0x02}},
        {"write",
         kWriteMultiple,
         40031,
         1,
         {0x00, 0x08},
         {0x01, 0x10, 0x00, 0x1E, 0x00, 0x01, 0x02, 0x00, 0x08}},
        {"write, data beyond the count left out",
         kWriteMultiple,
         40031,
         1,
         {0x00, 0x08, 0xEE},
         {0x01, 0x10, 0x00, 0x1E, 0x00, 0x01, 0x02, 0x00, 0x08}},
        {"write, data short", kWriteMultiple, 40031, 2, {0x00, 0x08, 0x00}, {}},
    };
    for (const Case& c : cases) {
        // Room beyond the longest frame, 7 + 2 x 127 + 2 = 263 bytes. A refused request must
        // return 0, which leaves the buffer empty after the resize.
        Bytes out(300);
        const std::size_t length = buildRequest(out, 1, c.function, c.reg, c.count, c.data);
        out.resize(length);
        EXPECT_EQ(out, c.frame.empty() ? Bytes{} : framed(c.frame)) << c.what;
    }
}

} // namespace
} // namespace modbus
