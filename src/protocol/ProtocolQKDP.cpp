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

// How long the line must stay quiet before what is left of an abandoned
// reply counts as gone. A reader sends a reply without pauses, so this only
// has to outlast the gap between two reports or bytes of one reply.
constexpr int kAbandonedQuietMs = 20;
// A reply that came after its exchange gave up is already waiting when the
// next exchange starts; this only collects it.
constexpr int kLateReplyWaitMs = 2;
// Nothing of the size of one reply is known: bound the discarding by the
// largest reply there can be.
constexpr size_t kUnknownUsbRest = dp::usbPacketCount(dp::kMaxDataSize + dp::kFrameOverhead);
constexpr size_t kUnknownSerialRest = dp::kMaxDataSize + dp::kFrameOverhead;

// The units a USB reply still owes once `have` of its `total` bytes are in.
constexpr size_t usbUnitsOwed(size_t total, size_t have) {
    return have >= total ? 0 : (total - have + dp::kUsbFurtherPayload - 1) / dp::kUsbFurtherPayload;
}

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
    // The first data byte names the card of a slot command; without one
    // there is no card, and no numbering to keep.
    const bool slotted = !data.empty();
    const unsigned char slot = slotted ? data[0] : 0x00;
    if (slotted && dp::startsBlockNumbering(wireCode)) {
        // The card answers to reset and counts its blocks from 0 again. Should
        // the request not reach it, the caller sees a failed reset and has to
        // reset again before any APDU can work.
        sequenceSet_.reset(slot);
    }
    Bytes request;
    dp::buildRequest(wireCode, data.data(), data.size(), blockToggle(slot), request);

    const TransportSession session(transport);
    if (session.status() < kOk) {
        return session.status();
    }
    transport.flush();
    const bool usb = transport.isUsb() == 1;
    // The flush drops queued input reports but no feature report, so a
    // reply that came after an earlier exchange gave up would still be read
    // as this one's.
    if (usb && lateReplyPossible_) {
        abandonedRest_ = kUnknownUsbRest;
        discardAbandonedReply(transport, usb, kLateReplyWaitMs);
    }
    lateReplyPossible_ = false;
    Bytes reply;
    int rc = usb ? exchangeUsb(request, code, transport, reply)
                 : exchangeSerial(request, code, transport, reply);
    dp::Reply fields;
    if (rc >= kOk &&
        dp::parseReply(reply.data(), reply.size(), usb ? dp::kUsbReplyStart : dp::kSerialReplyStart,
                       fields) != kOk) {
        // A frame that fails its check may have begun at a stray start byte,
        // so the length it declared says nothing about what is left.
        abandonedRest_ = usb ? kUnknownUsbRest : kUnknownSerialRest;
        rc = kBadFrame;
    }
    if (rc < kOk) {
        if (abandonedRest_ > 0) {
            lateReplyPossible_ = true;
            discardAbandonedReply(transport, usb, kAbandonedQuietMs);
        }
        return rc;
    }
    const int delivered = deliverReply(cmd, fields.status, fields.data, fields.size);
    if (fields.status != 0) {
        return delivered;
    }
    if (slotted) {
        followNumbering(slot, dp::numberingAfter(request, fields.data, fields.size));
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
        abandonedRest_ = kUnknownUsbRest;
        return rc;
    }
    if (unit[0] != dp::kUsbReplyStart) {
        traceFrame(false, kGenerationDp, cmd, unit);
        abandonedRest_ = kUnknownUsbRest;
        return kBadFrame;
    }
    const size_t total = dp::replyFrameSize(unit.data());
    reply.reserve(total);
    reply.assign(unit.begin(),
                 unit.begin() + static_cast<Bytes::difference_type>(std::min(total, unit.size())));
    while (reply.size() < total) {
        rc = transport.read(unit, transport.timeout());
        if (rc < kOk) {
            abandonedRest_ = usbUnitsOwed(total, reply.size());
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
        abandonedRest_ = kUnknownSerialRest;
        return rc;
    }
    if (reply[0] != dp::kSerialReplyStart) {
        traceFrame(false, kGenerationDp, cmd, reply);
        abandonedRest_ = kUnknownSerialRest;
        return kBadFrame;
    }
    Bytes rest(dp::replyFrameSize(reply.data()) - reply.size());
    rc = transport.read(rest, transport.timeout());
    if (rc < kOk) {
        abandonedRest_ = rest.size();
        return rc;
    }
    reply.insert(reply.end(), rest.begin(), rest.end());
    traceFrame(false, kGenerationDp, cmd, reply);
    return kOk;
}

void ProtocolQKDP::discardAbandonedReply(protocol::Transport& transport, bool usb, int waitMs) {
    size_t left = abandonedRest_;
    abandonedRest_ = 0;
    // A serial read waits for all it asks for, so byte by byte is what
    // makes the wait a quiet time rather than a deadline for the whole rest.
    Bytes scrap(usb ? dp::kUsbUnitSize : 1);
    for (; left > 0; --left) {
        if (transport.read(scrap, waitMs) < kOk) {
            return;
        }
    }
}

}  // namespace protocol
}  // namespace reader
}  // namespace qk
