#include "protocol/ProtocolQKDP.h"

#include <algorithm>
#include <new>

#include "protocol/DpFrame.h"
#include "protocol/FrameTrace.h"
#include "protocol/TransportSession.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace protocol {

namespace {

using Bytes = std::vector<unsigned char>;

struct StatusRange {
    unsigned int first;
    unsigned int last;
};

// Device statuses reported as their negation; every other status is passed
// on as the positive number it is.
constexpr StatusRange kNegatedStatuses[] = {
    {0x50, 0x50}, {0x80, 0x90}, {0x95, 0x95}, {0xA0, 0xA8},
    {0xCA, 0xCB}, {0xCD, 0xCF}, {0xE0, 0xE1},
};

constexpr int dpStatusCode(int status) {
    for (const StatusRange& range : kNegatedStatuses) {
        const unsigned int s = static_cast<unsigned int>(status);
        if (s >= range.first && s <= range.last) {
            return -status;
        }
    }
    return status;
}

static_assert(dpStatusCode(0x86) == -134 && dpStatusCode(0x01) == 1, "negated and passed on");

}  // namespace

int ProtocolQKDP::deviceGeneration() {
    return kGenerationDp;
}

int ProtocolQKDP::frameOverhead() {
    return static_cast<int>(dp::kFrameOverhead);
}

int ProtocolQKDP::mapStatus(int status) {
    return dpStatusCode(status);
}

int ProtocolQKDP::execute(command::Command& cmd, protocol::Transport& transport) {
    const Bytes& data = cmd.getData();
    // The length field would wrap and the reader would take the tail of the
    // data for a new frame, so oversized data never reaches the wire.
    if (data.size() > dp::kMaxDataSize) {
        return kBadLength;
    }
    // Host programs reach this through exported calls, where no exception
    // may pass; the frame buffers are the only thing that can fail to grow.
    try {
        return exchange(cmd, transport);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

int ProtocolQKDP::exchange(command::Command& cmd, protocol::Transport& transport) {
    const Bytes& data = cmd.getData();
    const unsigned int code = cmd.getCmd();
    const unsigned char wireCode = static_cast<unsigned char>(code);
    Bytes request;
    dp::buildRequest(wireCode, data.data(), data.size(), toggle_, request);

    const TransportSession session(transport);
    if (session.status() < kOk) {
        return session.status();
    }
    transport.flush();
    const bool usb = transport.isUsb() == 1;
    Bytes reply;
    const int rc = usb ? exchangeUsb(request, code, transport, reply)
                       : exchangeSerial(request, code, transport, reply);
    if (rc < kOk) {
        return rc;
    }
    dp::Reply fields;
    if (dp::parseReply(reply.data(), reply.size(), usb ? dp::kUsbReplyStart : dp::kSerialReplyStart,
                       fields) != kOk) {
        return kBadFrame;
    }
    const int delivered = deliverReply(cmd, fields.status, fields.data, fields.size);
    if (fields.status != 0) {
        return delivered;
    }
    // Only an accepted block advances the numbering. A USB reader counts
    // every pass-through exchange, a serial one only those that held a block.
    const bool advances =
        usb ? code == dp::kCmdBlockExchange : dp::carriesBlock(wireCode, data.size());
    if (advances) {
        toggle_ ^= dp::kSendSequenceBit;
    }
    return kOk;
}

int ProtocolQKDP::exchangeUsb(const Bytes& request, unsigned int cmd,
                              protocol::Transport& transport, Bytes& reply) {
    traceFrame(true, kGenerationDp, cmd, request);
    Bytes unit;
    const size_t packets = dp::usbPacketCount(request.size());
    for (size_t i = 0; i < packets; ++i) {
        dp::buildUsbPacket(request, i, unit);
        const int rc = transport.write(unit);
        if (rc < kOk) {
            return rc;
        }
    }

    unit.assign(dp::kUsbUnitSize, 0);
    int rc = transport.read(unit, transport.timeout());
    if (rc < kOk) {
        return rc;
    }
    if (unit[0] != dp::kUsbReplyStart) {
        traceFrame(false, kGenerationDp, cmd, unit);
        return kBadFrame;
    }
    const size_t total = dp::replyFrameSize(unit.data());
    reply.reserve(total);
    reply.assign(unit.begin(),
                 unit.begin() + static_cast<Bytes::difference_type>(std::min(total, unit.size())));
    while (reply.size() < total) {
        rc = transport.read(unit, transport.timeout());
        if (rc < kOk) {
            return rc;
        }
        dp::appendUsbUnit(unit, total, reply);
    }
    traceFrame(false, kGenerationDp, cmd, reply);
    return kOk;
}

int ProtocolQKDP::exchangeSerial(const Bytes& request, unsigned int cmd,
                                 protocol::Transport& transport, Bytes& reply) {
    traceFrame(true, kGenerationDp, cmd, request);
    int rc = transport.write(request);
    if (rc < kOk) {
        return rc;
    }
    reply.assign(dp::kHeaderSize, 0);
    rc = transport.read(reply, transport.timeout());
    if (rc < kOk) {
        return rc;
    }
    if (reply[0] != dp::kSerialReplyStart) {
        traceFrame(false, kGenerationDp, cmd, reply);
        return kBadFrame;
    }
    Bytes rest(dp::replyFrameSize(reply.data()) - reply.size());
    rc = transport.read(rest, transport.timeout());
    if (rc < kOk) {
        return rc;
    }
    reply.insert(reply.end(), rest.begin(), rest.end());
    traceFrame(false, kGenerationDp, cmd, reply);
    return kOk;
}

}  // namespace protocol
}  // namespace reader
}  // namespace qk
