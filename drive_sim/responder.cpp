/*
 * Works out the answer to one accepted frame. Frames for other addresses are ignored and
 * broadcasts are carried out unanswered; neither uses up a queued fault. For a frame to the drive
 * itself, the next fault decides whether the model handles the request and what becomes of its
 * reply. The queue hears of an answer only when there is a reply to send.
 */
#include "responder.h"

namespace drivesim {

Response respond(DriveModel& model, FaultQueue& faults, std::span<const std::uint8_t> frame) {
    switch (model.classify(frame)) {
    case DriveModel::Target::Ignore:
        return {};
    case DriveModel::Target::Broadcast:
        model.handleFrame(frame);
        return {};
    case DriveModel::Target::Drive:
        break;
    }
    FaultDecision d = faults.next(frame);
    Response response{std::nullopt, d.fault};
    switch (d.fault) {
    case Fault::Silent:
        break;
    case Fault::RawReply:
        response.reply = std::move(d.bytes);
        break;
    case Fault::Noise:
        // The request still takes effect, though its real reply is replaced; a raw reply leaves
        // the model untouched.
        model.handleFrame(frame);
        response.reply = std::move(d.bytes);
        break;
    case Fault::Exception:
        response.reply = model.exceptionReply(frame, d.exceptionCode);
        break;
    case Fault::Drop:
        // Carried out with the reply thrown away, whereas a silent drive does not handle the
        // request.
        model.handleFrame(frame);
        break;
    case Fault::BadCrc:
        response.reply = model.handleFrame(frame);
        if (response.reply)
            corruptCrc(*response.reply);
        break;
    case Fault::ShortRead:
        response.reply = model.handleFrame(frame);
        if (response.reply)
            shortenReadReply(*response.reply, d.dataBytes);
        break;
    case Fault::WrongByte: {
        // The first byte the write stored is kept inverted; a refused write stores nothing.
        const std::uint32_t at = model.memoryPointer();
        // The pointer is read before this call because a write moves it on. A stored 0x5A ends up
        // as 0xA5, while the reply is the one for the unaltered write.
        response.reply = model.handleFrame(frame);
        if (model.memoryPointer() != at)
            model.memory().write(at, static_cast<std::uint8_t>(model.memory().read(at) ^ 0xFF));
        break;
    }
    case Fault::None:
        response.reply = model.handleFrame(frame);
        break;
    }
    if (response.reply)
        faults.answered();
    return response;
}

const char* faultName(Fault fault) {
    switch (fault) {
    case Fault::None:
        return "";
    case Fault::Silent:
        return "silent";
    case Fault::RawReply:
        return "raw reply";
    case Fault::Exception:
        return "injected exception";
    case Fault::Drop:
        return "dropped";
    case Fault::Noise:
        return "noise";
    case Fault::BadCrc:
        return "bad CRC";
    case Fault::WrongByte:
        return "wrong byte kept";
    case Fault::ShortRead:
        return "short read reply";
    }
    return "";
}

} // namespace drivesim
