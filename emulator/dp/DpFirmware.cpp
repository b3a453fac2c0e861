// The DP reader firmware: requests out of the serial stream or USB packets,
// one handler per command, one reply frame per request (or none, when a test
// asks).

#include <memory>
#include <optional>

#include <qkemu/Firmware.h>

#include "../rp/ReplyFaults.h"
#include "DpCommands.h"
#include "DpWire.h"

namespace qkemu {
namespace {

struct DpCommand {
    uint8_t code;
    DpHandler handler;
};

constexpr DpCommand kCommands[] = {
    {0x20, dpResetSlot},
    {0x21, dpBlockExchange},
    {0x40, dpPinEntry},
    {0x51, dpSetSerialNumber},
    {0x60, dpMemWrite},
    {0x61, dpMemRead},
    {0x62, dpEepromWrite},
    {0x64, dpMemVerify},
    {0x65, dpMemReadCode},
    {0x66, dpMemChangeCode},
    {0x67, dpMemErrorCounter},
    {0x6D, dp4428WriteProtect},
    {0x6E, dp4428ReadProtected},
    {0x6F, dp4428Protect},
    {0x74, dp4442ReadProtection},
    {0x75, dp4442WriteProtection},
    {0xB0, dpVersion},
    {0xB2, dpPowerOn},
    {0xB3, dpPowerOff},
    {0xB4, dpBeepOrPin},
    {0xB6, dpWriteSerialNumber},
    {0xB7, dpReadSerialNumber},
    {0xB9, dpStatusByte},
    {0xCC, dpKeypadRead},
    {0xDD, dpVoice},
    {0xDE, dpLcdText},
    {0xDF, dpLcdClear},
};

constexpr uint8_t kOptionCodes[] = {0x01, 0x03, 0x04};

DpReply runCommand(DpContext& ctx, const DpRequest& request) {
    for (const uint8_t option : kOptionCodes) {
        if (request.code == option) {
            return dpOption(ctx, option, request.data);
        }
    }
    for (const DpCommand& command : kCommands) {
        if (command.code == request.code) {
            return command.handler(ctx, request.data);
        }
    }
    return dpFail(dpstatus::kNotSupported);
}

class DpFirmware : public Firmware {
  public:
    DpFirmware(ReaderState& state, Link link) : state_(state), link_(link), reader_(link) {}

    void receive(const Bytes& bytes, ReplySink& sink) override {
        for (const DpRequest& request : reader_.feed(bytes)) {
            answer(request, sink);
        }
    }

  private:
    void answer(const DpRequest& request, ReplySink& sink) {
        std::unique_lock<std::recursive_mutex> lock(state_.mutex);
        DpContext ctx{state_, link_, runtime_, lock};
        DpReply reply = runCommand(ctx, request);
        if (reply.data.size() > kDpMaxData) {
            reply = dpFail(dpstatus::kBadLength);
        }
        const std::optional<Faults> faults = takeReplyFaults(state_);
        const uint8_t status =
            faults && faults->status ? static_cast<uint8_t>(*faults->status) : reply.status;
        lock.unlock();

        const bool usb = link_ != Link::kSerial;
        Bytes frame =
            buildDpReply(usb ? kDpUsbReplyStart : kDpSerialReplyStart, status, reply.data);
        if (faults) {
            // The DP reply has no end byte: a bad end spoils its last byte,
            // the check. It has no sequence byte either, so a wrong sequence
            // leaves it as it is.
            spoilFrame(frame, *faults, FrameMarks{0, frame.size() - 1, frame.size() - 1});
        }
        deliverReply(usb ? cutDpUnits(frame) : frame, faults, payloadOf(link_), sink);
    }

    ReaderState& state_;
    const Link link_;
    DpFrameReader reader_;
    DpRuntime runtime_;
};

}  // namespace

std::unique_ptr<Firmware> makeDpFirmware(ReaderState& state, Link link) {
    return std::make_unique<DpFirmware>(state, link);
}

}  // namespace qkemu
