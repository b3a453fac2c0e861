#include "protocol/ProtocolQKDP.h"

#include <algorithm>
#include <chrono>
#include <new>

#include "protocol/DpFrame.h"
#include "protocol/FrameTrace.h"
#include "protocol/FrameTraceMask.h"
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

using Clock = std::chrono::steady_clock;

int millisLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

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

    // Only after a failure, and only where a known answer exists: the good
    // path sends nothing more than its own request.
    const bool resynchronised = !lineTrusted_ && !probeAnswer_.empty();
    if (resynchronised) {
        const int synced = resynchronise(usb, transport);
        // What the search read past is gone; only a reply the probe still
        // waits for may come late.
        abandonedRest_ = 0;
        if (synced < kOk) {
            lateReplyPossible_ = usb;
            return synced;
        }
    }
    Bytes reply;
    int rc = writeRequest(request, code, usb, transport);
    if (rc >= kOk) {
        const int waitMs = transport.timeout();
        // The open's version read on a fresh reader, whose line another
        // program may have left with a reply on its way, and which has no
        // known answer yet to resynchronise on: its reply is at least
        // looked for at a frame start.
        const bool hunt = !lineTrusted_ && !resynchronised && wireCode == dp::kCmdHardwareVersion;
        rc = readReply(code, usb, waitMs, transport, reply, hunt);
        // The known answer the resynchronisation took may have been an older
        // copy (of an earlier resynchronisation or version read that gave
        // up); the copies still to come are nobody's answer but a version
        // read's, which they answer as well as a fresh one would.
        if (resynchronised && rc >= kOk && reply == probeAnswer_ &&
            !(code == probeCode_ && data == probeData_)) {
            const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
            while (rc >= kOk && reply == probeAnswer_) {
                const int left = millisLeft(deadline);
                rc = left > 0 ? readReply(code, usb, left, transport, reply, false) : kBadFrame;
            }
        }
    }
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
        lineTrusted_ = false;
        if (abandonedRest_ > 0) {
            lateReplyPossible_ = true;
            discardAbandonedReply(transport, usb, kAbandonedQuietMs);
        }
        return rc;
    }
    // A whole, well-formed reply: the line is in step again.
    lineTrusted_ = true;
    if (wireCode == dp::kCmdHardwareVersion && fields.status == 0 &&
        (!usb || reply.size() <= dp::kUsbUnitSize)) {
        probeCode_ = code;
        probeData_ = data;
        probeAnswer_ = reply;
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

int ProtocolQKDP::resynchronise(bool usb, protocol::Transport& transport) {
    Bytes probe;
    dp::buildRequest(static_cast<unsigned char>(probeCode_), probeData_.data(), probeData_.size(),
                     0x00, probe);
    const int rc = writeRequest(probe, probeCode_, usb, transport);
    if (rc < kOk) {
        return rc;
    }
    return awaitKnownAnswer(usb, transport.timeout(), transport);
}

int ProtocolQKDP::awaitKnownAnswer(bool usb, int waitMs, protocol::Transport& transport) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(waitMs);
    const unsigned char start = usb ? dp::kUsbReplyStart : dp::kSerialReplyStart;
    // What comes before the known answer: whole replies to earlier
    // requests, which are dropped, and the rest of one cut short, which
    // holds no frame start where a reply would begin (USB: at a unit's
    // first byte) and is skipped. A frame that starts but does not check
    // is as far as this exchange can trust the line: it fails at once, as
    // any exchange with a broken reply does.
    Bytes frame;
    bool answeredOtherwise = false;
    int rc = kOk;
    for (;;) {
        const int left = millisLeft(deadline);
        if (left <= 0) {
            rc = usb ? kPortError : kTimeout;
            break;
        }
        if (usb) {
            // Until the known answer comes, what is read answers earlier
            // requests: traced with its data hidden (traceUnclaimedReply).
            const SecretFrames unclaimed({}, kWholeData);
            rc = readUsbReply(probeCode_, left, transport, frame, false);
        } else {
            frame.assign(1, 0);
            rc = transport.read(frame, left);
            if (rc >= kOk && frame[0] == start) {
                frame.resize(dp::kHeaderSize);
                Bytes header(dp::kHeaderSize - 1);
                rc = transport.read(header, left);
                std::copy(header.begin(), header.end(), frame.begin() + 1);
                if (rc >= kOk) {
                    Bytes rest(dp::replyFrameSize(frame.data()) - frame.size());
                    rc = transport.read(rest, left);
                    frame.insert(frame.end(), rest.begin(), rest.end());
                }
            } else if (rc >= kOk) {
                continue;
            }
        }
        if (rc == kBadFrame) {
            // USB: a unit that does not start a frame.
            continue;
        }
        if (rc < kOk) {
            break;
        }
        if (frame == probeAnswer_) {
            if (!usb) {
                traceFrame(false, kGenerationDp, probeCode_, frame);
            }
            return kOk;
        }
        dp::Reply fields;
        if (dp::parseReply(frame.data(), frame.size(), start, fields) != kOk) {
            return kBadFrame;
        }
        answeredOtherwise = true;
    }
    // The reader answers, but never with the frame kept as known: another
    // reader on the port now, or a frame learnt from a line that was not in
    // step. It is forgotten, so that the next version read learns it again
    // rather than every exchange after a failure failing for good.
    if (answeredOtherwise) {
        probeAnswer_.clear();
    }
    return rc;
}

int ProtocolQKDP::writeRequest(const Bytes& request, unsigned int cmd, bool usb,
                               protocol::Transport& transport) {
    traceFrame(true, kGenerationDp, cmd, request);
    if (!usb) {
        return transport.write(request);
    }
    Bytes unit;
    const size_t packets = dp::usbPacketCount(request.size());
    for (size_t i = 0; i < packets; ++i) {
        dp::buildUsbPacket(request, i, unit);
        const int rc = transport.write(unit);
        if (rc < kOk) {
            return rc;
        }
    }
    return kOk;
}

int ProtocolQKDP::readReply(unsigned int cmd, bool usb, int waitMs, protocol::Transport& transport,
                            Bytes& reply, bool hunt) {
    return usb ? readUsbReply(cmd, waitMs, transport, reply, hunt)
               : readSerialReply(cmd, waitMs, transport, reply, hunt);
}

int ProtocolQKDP::readUsbReply(unsigned int cmd, int waitMs, protocol::Transport& transport,
                               Bytes& reply, bool hunt) {
    const Clock::time_point deadline =
        hunt ? Clock::now() + std::chrono::milliseconds(waitMs) : Clock::time_point();
    Bytes unit(dp::kUsbUnitSize, 0);
    int rc = transport.read(unit, waitMs);
    // Units that start no frame are the rest of some earlier reply.
    while (hunt && rc >= kOk && unit[0] != dp::kUsbReplyStart) {
        const int left = millisLeft(deadline);
        rc = left > 0 ? transport.read(unit, left) : kPortError;
    }
    if (rc < kOk) {
        abandonedRest_ = kUnknownUsbRest;
        return rc;
    }
    if (unit[0] != dp::kUsbReplyStart) {
        // A unit that starts no frame: the rest of some earlier reply.
        traceUnclaimedReply(kGenerationDp, cmd, unit);
        abandonedRest_ = kUnknownUsbRest;
        return kBadFrame;
    }
    const size_t total = dp::replyFrameSize(unit.data());
    reply.reserve(total);
    reply.assign(unit.begin(),
                 unit.begin() + static_cast<Bytes::difference_type>(std::min(total, unit.size())));
    while (reply.size() < total) {
        rc = transport.read(unit, waitMs);
        if (rc < kOk) {
            abandonedRest_ = usbUnitsOwed(total, reply.size());
            return rc;
        }
        dp::appendUsbUnit(unit, total, reply);
    }
    traceFrame(false, kGenerationDp, cmd, reply);
    return kOk;
}

int ProtocolQKDP::readSerialReply(unsigned int cmd, int waitMs, protocol::Transport& transport,
                                  Bytes& reply, bool hunt) {
    const Clock::time_point deadline =
        hunt ? Clock::now() + std::chrono::milliseconds(waitMs) : Clock::time_point();
    reply.assign(dp::kHeaderSize, 0);
    int rc = transport.read(reply, waitMs);
    // Bytes before a frame start are the rest of some earlier reply: the
    // header is moved on a byte at a time until it starts a frame.
    Bytes next(1);
    while (hunt && rc >= kOk && reply[0] != dp::kSerialReplyStart) {
        const int left = millisLeft(deadline);
        rc = left > 0 ? transport.read(next, left) : kTimeout;
        reply.erase(reply.begin());
        reply.push_back(next[0]);
    }
    if (rc < kOk) {
        abandonedRest_ = kUnknownSerialRest;
        return rc;
    }
    if (reply[0] != dp::kSerialReplyStart) {
        // Bytes that start no frame: the rest of some earlier reply.
        traceUnclaimedReply(kGenerationDp, cmd, reply);
        abandonedRest_ = kUnknownSerialRest;
        return kBadFrame;
    }
    Bytes rest(dp::replyFrameSize(reply.data()) - reply.size());
    rc = transport.read(rest, waitMs);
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
