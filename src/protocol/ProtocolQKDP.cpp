#include "protocol/ProtocolQKDP.h"

#include <algorithm>
#include <iterator>

#include "protocol/FrameTrace.h"
#include "protocol/FrameTraceMask.h"
#include "protocol/TransportSession.h"
#include "protocol/dp/DpFrame.h"
#include "util/ErrorCodes.h"

namespace qk {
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

int checkFrame(const unsigned char* frame, size_t size, unsigned char start, int& sequence) {
    dp::Reply fields;
    sequence = ReplyStream::kUnnumbered;
    return dp::parseReply(frame, size, start, fields);
}

int checkStreamFrame(const unsigned char* frame, size_t size, int& sequence) {
    return checkFrame(frame, size, dp::kSerialReplyStart, sequence);
}

int checkUnitFrame(const unsigned char* frame, size_t size, int& sequence) {
    return checkFrame(frame, size, dp::kUsbReplyStart, sequence);
}

bool sameFrame(const Bytes& a, const Bytes& b) {
    return a == b;
}

// On a stream a reply comes as it is; where reports carry the data it comes
// in 254-byte units, the first of which holds the header, and requests go
// out in such units too (a cut with a unit size).
constexpr FrameCut kStreamCut = {dp::kHeaderSize, dp::kSerialReplyStart, dp::replyFrameSize, 0,
                                 false,           checkStreamFrame};
constexpr FrameCut kUnitCut = {
    dp::kUsbUnitSize, dp::kUsbReplyStart, dp::replyFrameSize, dp::kUsbUnitSize, false,
    checkUnitFrame};

bool inUnits(const FrameCut& cut) {
    return cut.unitSize > 0;
}

}  // namespace

ProtocolQKDP::ProtocolQKDP() {
    stream_.setKnownAnswerTest(
        [this](const Bytes& frame) { return !probeAnswer_.empty() && frame == probeAnswer_; });
}

const Generation& ProtocolQKDP::generation() const {
    return kDp;
}

int ProtocolQKDP::frameOverhead() {
    return static_cast<int>(dp::kFrameOverhead);
}

int ProtocolQKDP::mapStatus(int status) {
    return dpStatusCode(status);
}

int ProtocolQKDP::execute(reader::command::Command& cmd, protocol::Transport& transport) {
    const Bytes& data = cmd.getData();
    // The length field would wrap and the reader would take the tail of the
    // data for a new frame, so oversized data never reaches the wire.
    if (data.size() > dp::kMaxDataSize) {
        return util::kBadLength;
    }
    // A frame buffer that cannot grow throws on, to the reader's command
    // call, which answers kOutOfMemory where host programs call in.
    return exchange(cmd, transport);
}

void ProtocolQKDP::lineOpened() {
    stream_.lineOpened();
}

int ProtocolQKDP::exchange(reader::command::Command& cmd, protocol::Transport& transport) {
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
    if (session.status() < util::kOk) {
        return session.status();
    }
    // Read once: how this line frames is all the rest of the exchange needs of it.
    const FrameCut& cut = transport.traits().reports ? kUnitCut : kStreamCut;
    const auto send = [&]() { return sendRequest(request, code, cut, transport); };
    // A reply buffer of the protocol's own keeps its room from one exchange to the next.
    Bytes& reply = reply_;
    int rc = util::kOk;
    if (stream_.fresh() && wireCode == dp::kCmdHardwareVersion) {
        // DP replies carry no number: on a line just opened, a reply a dead
        // program left on its way is told from the version only by asking
        // twice.
        stream_.settleFresh(transport);
        rc = stream_.proveRepeatable(transport, cut, false, kGenerationDp, code, send, sameFrame,
                                     reply);
    } else {
        if (stream_.fresh()) {
            stream_.settleFresh(transport);
        }
        rc = stream_.prepare(transport, cut, false, kGenerationDp, code);
        if (rc >= util::kOk && stream_.doubtful()) {
            rc = proveInStep(cut, transport);
        }
        if (rc >= util::kOk) {
            rc = send();
        }
        if (rc >= util::kOk) {
            rc = stream_.awaitReply(transport, cut, false, kGenerationDp, code, reply);
        }
    }
    if (rc < util::kOk) {
        return rc;
    }
    dp::Reply fields;
    dp::parseReply(reply.data(), reply.size(), cut.start, fields);
    if (wireCode == dp::kCmdHardwareVersion) {
        learnProbe(code, data, reply, cut);
    }
    const int delivered = deliverReply(cmd, fields.status, fields.data, fields.size);
    if (fields.status != 0) {
        return delivered;
    }
    if (slotted) {
        followNumbering(slot, dp::numberingAfter(request, fields.data, fields.size));
    }
    return util::kOk;
}

int ProtocolQKDP::proveInStep(const FrameCut& cut, protocol::Transport& transport) {
    Bytes probe;
    if (probeAnswer_.empty()) {
        // No answer learnt to prove it by: the version read, asked twice,
        // proves the line, and its answer is learnt.
        const Bytes data(std::begin(dp::kVersionProbeData), std::end(dp::kVersionProbeData));
        dp::buildRequest(dp::kCmdHardwareVersion, data.data(), data.size(), 0x00, probe);
        const auto send = [&]() {
            return sendRequest(probe, dp::kCmdHardwareVersion, cut, transport);
        };
        Bytes answer;
        const int rc = stream_.proveRepeatable(transport, cut, false, kGenerationDp,
                                               dp::kCmdHardwareVersion, send, sameFrame, answer);
        if (rc >= util::kOk) {
            learnProbe(dp::kCmdHardwareVersion, data, answer, cut);
        }
        return rc;
    }
    dp::buildRequest(static_cast<unsigned char>(probeCode_), probeData_.data(), probeData_.size(),
                     0x00, probe);
    const auto send = [&]() { return sendRequest(probe, probeCode_, cut, transport); };
    const auto isKnown = [this](const Bytes& frame) { return frame == probeAnswer_; };
    bool answeredOtherwise = false;
    const int rc = stream_.proveKnownAnswer(transport, cut, false, kGenerationDp, probeCode_, send,
                                            isKnown, answeredOtherwise);
    if (answeredOtherwise) {
        // Another reader on the port now, perhaps: the next version read
        // learns its answer, rather than every exchange after a failure
        // failing for good.
        probeAnswer_.clear();
    }
    return rc;
}

void ProtocolQKDP::learnProbe(unsigned int code, const Bytes& data, const Bytes& answer,
                              const FrameCut& cut) {
    dp::Reply fields;
    // A reply of one unit (where frames travel in units), with status 0 and
    // a text: the same every time, and like no other command's reply.
    if (dp::parseReply(answer.data(), answer.size(), cut.start, fields) == util::kOk &&
        fields.status == 0 && fields.size > 0 && (!inUnits(cut) || answer.size() <= cut.unitSize)) {
        probeCode_ = code;
        probeData_ = data;
        probeAnswer_ = answer;
    }
}

int ProtocolQKDP::sendRequest(const Bytes& request, unsigned int cmd, const FrameCut& cut,
                              protocol::Transport& transport) {
    traceFrame(true, kGenerationDp, cmd, request);
    int rc = util::kOk;
    if (!inUnits(cut)) {
        rc = transport.write(request);
    } else {
        Bytes unit;
        const size_t packets = dp::usbPacketCount(request.size());
        for (size_t i = 0; i < packets && rc >= util::kOk; ++i) {
            dp::buildUsbPacket(request, i, unit);
            rc = transport.write(unit);
        }
    }
    if (rc >= util::kOk) {
        stream_.sent(transport, ReplyStream::kUnnumbered,
                     request.size() > 1 && request[1] == dp::kCmdHardwareVersion);
    }
    return rc;
}

}  // namespace protocol
}  // namespace qk
