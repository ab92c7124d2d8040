// libFuzzer target: arbitrary line bytes, cut into frames with arbitrary gaps, answered by
// the drive with every kind of fault queued, or first heard by its bootstrap loader. Nothing
// may crash, overrun or grow unbounded.
#include "control.h"
#include "drive_model.h"
#include "faults.h"
#include "frame_reader.h"
#include "name_list.h"
#include "responder.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace drivesim;
    std::span<const std::uint8_t> input(data, size);
    if (input.empty())
        return 0;
    DriveConfig config;
    config.identity = static_cast<std::uint16_t>((input[0] & 0x07) << 8);
    config.maxBaud = (input[0] & 0x08) ? std::optional<std::uint32_t>(38400) : std::nullopt;
    config.bootstrap = (input[0] & 0x80) != 0;
    config.eraseTime = std::chrono::milliseconds(30);
    config.names = parseNameList("block B 1\nblock C -1\nvariable V\n");
    DriveModel model(config);
    auto now = FrameReader::Clock::now();
    model.setClock([&now] { return now; });
    FaultQueue faults;
    if (input[0] & 0x10)
        runCommand("exception 2 1", model, faults, {});
    if (input[0] & 0x20)
        runCommand("noise 9", model, faults, {});
    if (input[0] & 0x40)
        runCommand("badcrc 2", model, faults, {});
    input = input.subspan(1);

    FrameReader reader;
    // Chunks: one length byte (its top bit adds a silence before the chunk), then bytes.
    while (!input.empty()) {
        const std::uint8_t head = input[0];
        input = input.subspan(1);
        const std::size_t length = std::min<std::size_t>(head & 0x7F, input.size());
        if (head & 0x80)
            now += FrameReader::kMinSilence * 2;
        auto chunk = input.first(length);
        if (const auto deadline = model.loaderDeadline(); deadline && now >= *deadline)
            model.loaderSilence(now);
        chunk = chunk.subspan(model.loaderInput(chunk, now));
        for (const auto& frame : reader.feed(chunk, now)) {
            if (frame.size() > FrameReader::kMaxFrame)
                __builtin_trap();
            respond(model, faults, frame);
            model.applyPendingBaud();
        }
        input = input.subspan(length);
    }
    if (auto frame = reader.silence(now + FrameReader::kMinSilence * 2))
        respond(model, faults, *frame);
    return 0;
}
