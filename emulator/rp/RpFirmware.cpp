// The RP reader firmware: requests out of the host's byte stream, one handler
// per command, one reply frame per request (or none, when a test asks).

#include <memory>

#include <qkemu/Firmware.h>

#include "ReplyFaults.h"
#include "RpCommands.h"
#include "RpEnvelope.h"
#include "RpWire.h"

namespace qkemu {
namespace {

struct DeviceCommand {
    uint8_t code;
    RpHandler handler;
};

// Searched from the top by code. 0x63 and 0x64 are absent because RpFirmware::run handles them
// first, and a code without an entry is answered with kNotSupported.
constexpr DeviceCommand kDeviceCommands[] = {
    {0x01, rpHardwareVersion},
    {0x02, rpBeep},
    {0x03, rpLed},
    {0x04, rpRemark},
    {0x05, rpReadConfig},
    {0x06, rpWriteConfig},
    {0x07, rpRfField},
    {0x08, rpLcdFixedInfo},
    {0x09, rpLcdClear},
    {0x0A, rpBacklight},
    {0x0B, rpGetInputPass},
    {0x0C, rpEnterPassGet},
    {0x0D, rpPassGet},
    {0x0E, rpQuitPassGet},
    {0x0F, rpReadMagCard},
    {0x10, rpCardStatus},
    {0x11, rpLcdInfo},
    {0x12, rpVoice},
    {0x50, rpSerialNumber},
    {0x51, rpWriteSerialNumber},
    {0x90, rpSetBaud},
    {0x94, rpActiveKey},
    {0x95, rpDownloadMasterKey},
    {0x96, rpDownloadWorkKey},
    {0x97, rpDeviceParameters},
};

constexpr uint8_t kClassFirst = 0xC0;  // contact slot 0, memory cards
constexpr uint8_t kClassLast = 0xC5;   // contact slot 5
constexpr uint8_t kClassContactless = 0xC1;
constexpr uint8_t kInsContactFirst = 0x30;  // reset, APDU, power down
constexpr uint8_t kInsContactLast = 0x32;

// Serves both direct requests and those unpacked from an envelope. Codes below 0x100 go to the
// table; above that the high byte is the class and the low byte the instruction. So 0xC131 reaches
// contact slot 1, 0xC140 the contactless handler and 0xC040 the memory cards, while 0xC240 is not
// supported.
RpReply runPlainCommand(RpContext& ctx, uint16_t code, const Bytes& data) {
    if (code < 0x100) {
        for (const DeviceCommand& command : kDeviceCommands) {
            if (command.code == code) {
                return command.handler(ctx, data);
            }
        }
        return rpFail(rpstatus::kNotSupported);
    }
    const uint8_t cls = static_cast<uint8_t>(code >> 8);
    const uint8_t ins = static_cast<uint8_t>(code);
    // This range check also keeps the slot number computed below, class minus 0xC0, within 0 to 5.
    if (cls < kClassFirst || cls > kClassLast) {
        return rpFail(rpstatus::kNotSupported);
    }
    // Contact slot 1 and the contactless interface share class 0xC1; the
    // instruction tells them apart.
    if (ins >= kInsContactFirst && ins <= kInsContactLast) {
        return rpContactCommand(ctx, cls - kClassFirst, ins, data);
    }
    if (cls == kClassContactless) {
        return rpContactlessCommand(ctx, ins, data);
    }
    if (cls == kClassFirst) {
        return rpMemoryCardCommand(ctx, ins, data);
    }
    return rpFail(rpstatus::kNotSupported);
}

constexpr uint8_t kWrongSequence = 0x01;  // flipped into the echo when a test asks

// Joins the shared ReaderState, guarded by its mutex, with a frame reader and runtime of its own.
// The state is held by reference and must outlive this object.
class RpFirmware : public Firmware {
  public:
    RpFirmware(ReaderState& state, Link link) : state_(state), link_(link) {}

    void receive(const Bytes& bytes, ReplySink& sink) override {
        // One call may yield no request or several; they are answered in order, each taking the
        // lock anew.
        for (const RpRequest& request : reader_.feed(bytes)) {
            answer(request, sink);
        }
    }

  private:
    void answer(const RpRequest& request, ReplySink& sink) {
        std::unique_lock<std::recursive_mutex> lock(state_.mutex);
        // The lock travels in the context because handlers that wait, such as rpReadMagCard,
        // release it while pausing and take it again before they return.
        RpContext ctx{state_, link_, runtime_, lock};
        RpReply reply = run(ctx, request);
        // Applies to envelope replies too, whose ciphertext is longer than the inner data.
        if (reply.data.size() > kRpMaxData) {
            reply = rpFail(rpstatus::kBadParameter);
        }
        const std::optional<Faults> faults = takeReplyFaults(state_);
        // Faults are taken while the state is still locked; building and delivering the frame then
        // works without holding up other users of the state.
        lock.unlock();

        // A status fault replaces the status only; the data of the real reply is still sent.
        const uint16_t status =
            faults && faults->status ? static_cast<uint16_t>(*faults->status) : reply.status;
        // The reader echoes whatever sequence byte came in (0x00 for the
        // envelope), so the host can match the reply to its request.
        const uint8_t sequence =
            faults && faults->badSequence ? request.sequence ^ kWrongSequence : request.sequence;
        Bytes frame = buildRpReply(status, sequence, reply.data);
        if (faults) {
            const FrameMarks marks{0, rpReplyCheckAt(reply.data.size()),
                                   rpReplyEndAt(reply.data.size())};
            spoilFrame(frame, *faults, marks);
        }
        deliverReply(frame, faults, payloadOf(link_), sink);
    }

    RpReply run(RpContext& ctx, const RpRequest& request) {
        switch (request.code) {
            case kRpCmdSessionKey:
                return rpSessionKey(ctx);
            case kRpCmdEnvelope:
                // The inner command goes to runPlainCommand and not back to run, so it cannot open
                // another envelope. Capturing ctx by reference is enough because rpEnvelope calls
                // this before it returns.
                return rpEnvelope(ctx, request.data, [&ctx](uint16_t code, const Bytes& data) {
                    return runPlainCommand(ctx, code, data);
                });
            default:
                return runPlainCommand(ctx, request.code, request.data);
        }
    }

    ReaderState& state_;
    const Link link_;
    RpFrameReader reader_;
    // Lasts across requests: the session key from 0x63 waits here for 0x64, as do the active key
    // and a polled PIN entry for their later commands.
    RpRuntime runtime_;
};

}  // namespace

std::unique_ptr<Firmware> makeRpFirmware(ReaderState& state, Link link) {
    return std::make_unique<RpFirmware>(state, link);
}

}  // namespace qkemu
