// A sequence of calls on one protocol and one line, against a device that
// answers every request in order (ReplyStreamDevice.h) while the fuzzer
// decides how each reply travels (ReplyStreamPlan.h): late (into a later
// call), in pieces, lost, spoiled, behind junk, among forged frames, with
// frames inside its card data. Time is virtual (TimedTransport.h), so a
// reply seconds late costs nothing to run.
//
// What must hold, whatever the stream: a call that succeeds got its own
// request's reply, never an earlier one's, a forged one or one cut from
// inside card data; every call returns; and the rules of ProtocolChecks.h.
// Cases no host can tell from its own reply are let through, and said so
// where they are decided: a forged frame with the request's own number that
// came after the request went out; without numbers, a forged frame that came
// while a reply was owed; a shortened frame whose check passes by chance.
//
// Input: a flags byte (kFlag*, the time-out in bits 5-6), the first RP
// sequence number, the count of calls, then each call (kind, code, data,
// pause before it), then one reply plan per request the device receives
// (nextPlan). An input that runs out leaves clean replies at once. A
// failing input is replayed with QK_FUZZ_LINE_LOG=1 to see every read.

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <qkreader/Command.h>

#include "FuzzSupport.h"
#include "ProtocolChecks.h"
#include "ReplyStreamDevice.h"
#include "ReplyStreamPlan.h"
#include "TimedTransport.h"
#include "protocol/ProtocolQKDP.h"
#include "protocol/ProtocolQKRP.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using reader::command::Command;

constexpr unsigned char kFlagDp = 0x01;
constexpr unsigned char kFlagUsb = 0x02;
constexpr unsigned char kFlagSequenceCheck = 0x04;
constexpr unsigned char kFlagEnvelope = 0x08;     // RP: every call enveloped
constexpr unsigned char kFlagNoHandshake = 0x10;  // no known-answer query first
constexpr unsigned char kFlagNotOpened = 0x80;    // the line was not just opened
constexpr int kTimeouts[] = {35, 200, 1000, 5500};
constexpr size_t kMaxCalls = 12;

constexpr unsigned char kCallKnownAnswer = 0x01;  // the query with the known answer
constexpr unsigned char kCallLongData = 0x02;     // up to 1023 data bytes

struct Setup {
    DeviceSetup device;
    bool opened = true;     // the protocol is told the line was just opened
    bool handshake = true;  // the known-answer query first, as an open does
    bool envelope = false;
    int timeoutMs = kTimeouts[0];
    unsigned char firstSequence = 1;
};

struct Call {
    bool knownAnswer = false;
    unsigned int code = 0;
    Bytes data;
    uint32_t pauseMs = 0;
    uint64_t from = 0, to = 0;
    int rc = util::kOk;
};

Setup readSetup(FuzzInput& in) {
    Setup s;
    const unsigned char flags = in.byte();
    s.device.dp = flags & kFlagDp;
    s.device.usb = flags & kFlagUsb;
    s.device.sequenceCheck = !s.device.dp && (flags & kFlagSequenceCheck);
    s.envelope = !s.device.dp && (flags & kFlagEnvelope);
    s.handshake = !(flags & kFlagNoHandshake);
    s.opened = !(flags & kFlagNotOpened);
    s.timeoutMs = kTimeouts[(flags >> 5) & 0x03];
    // A fresh protocol starts on an ordinary number: not the envelope's 0,
    // nor one of the handshake's at the top.
    s.firstSequence = in.byte();
    if (s.firstSequence == rp::kEnvelopeSequence || s.firstSequence > rp::kLastRequestSequence) {
        s.firstSequence =
            static_cast<unsigned char>(1 + s.firstSequence % rp::kLastRequestSequence);
    }
    return s;
}

unsigned int knownAnswerCode(const Setup& s) {
    return s.device.dp ? protocol::dp::kCmdHardwareVersion : protocol::rp::kCmdDeviceParameters;
}

// Every call asks something else: its index opens its data. Codes with a
// meaning of their own to the protocol (the known-answer query, the RP key
// and envelope, the DP block exchange whose data the host renumbers) come
// only where they are meant.
std::vector<Call> readCalls(FuzzInput& in, const Setup& s) {
    std::vector<Call> calls;
    if (s.handshake) {
        calls.push_back({true, knownAnswerCode(s), {}, 0});
    }
    const size_t count = 1 + in.byte() % kMaxCalls;
    for (size_t i = 0; i < count; ++i) {
        Call c;
        const unsigned char kind = in.byte();
        c.code = in.byte();
        c.data = kind & kCallLongData ? in.take(in.word() & 0x3FF) : in.sized();
        c.pauseMs = pauseFrom(in);
        if (kind & kCallKnownAnswer) {
            c.knownAnswer = true;
            c.code = knownAnswerCode(s);
            c.data.clear();
        } else {
            const bool reserved = s.device.dp ? c.code == protocol::dp::kCmdCardBlock ||
                                                    c.code == protocol::dp::kCmdHardwareVersion
                                              : c.code == protocol::rp::kCmdSessionKey ||
                                                    c.code == protocol::rp::kCmdEnvelope ||
                                                    c.code == protocol::rp::kCmdDeviceParameters;
            if (reserved) {
                c.code = s.device.dp ? c.code + 1 : c.code | 0x100;
            }
            c.data.insert(c.data.begin(), static_cast<unsigned char>(calls.size()));
        }
        calls.push_back(c);
    }
    return calls;
}

// --- the verdict on one call --------------------------------------------------

bool ownRequest(const RequestRecord& r, size_t index, const Call& call) {
    return r.call == index && r.answersCaller && r.callerCode == call.code &&
           r.callerData == call.data;
}

bool isOwnReply(const Ledger& ledger, const Setup& s, size_t index, const Call& call,
                const Command& cmd) {
    if (cmd.getStatus() != 0 || call.rc != util::kOk) {
        return false;  // the device answers every request with status 0
    }
    if (call.knownAnswer) {
        return cmd.getResult() == (s.device.dp ? dpKnownAnswer() : rpKnownAnswer());
    }
    for (const RequestRecord& r : ledger.requests) {
        if (ownRequest(r, index, call) && !(r.plan.control & kPlanSilent) &&
            cmd.getResult() == r.result) {
            return true;
        }
    }
    return false;
}

// A frame forged with the number of this call's request, that came after
// the request went out, is that request's reply as far as any host can see.
// Only RP with the check on has numbers; elsewhere order is all there is.
bool forgedWithOwnNumber(const Ledger& ledger, const Setup& s, size_t index, const Call& call,
                         const Command& cmd) {
    if (!s.device.sequenceCheck) {
        return false;
    }
    const unsigned int status = cmd.getStatus() == 0 ? 0 : kRpForgedStatus;
    for (const ForgedRecord& f : ledger.forged) {
        if (f.sequence < 0 || f.data != cmd.getResult() || f.status != status) {
            continue;
        }
        for (const RequestRecord& r : ledger.requests) {
            if (r.call == index && r.code == call.code && r.sequence == f.sequence &&
                f.at >= r.at) {
                return true;
            }
        }
    }
    return false;
}

// Without numbers a reply is known only by its place in the line, so a
// frame nobody asked for that comes while a reply is owed takes that
// reply's place, and every reply after it moves up one. A copy of the known
// answer that comes while nothing is owed is the host's to drop.
bool forgedAmidOwedReply(const Ledger& ledger, const Setup& s, uint64_t lossAfterMs,
                         uint64_t until) {
    if (s.device.sequenceCheck) {
        return false;
    }
    for (const ForgedRecord& f : ledger.forged) {
        if (f.at > until) {
            continue;
        }
        for (size_t i = 0; i < ledger.requests.size(); ++i) {
            const RequestRecord& r = ledger.requests[i];
            // Sent before the frame came (a frame that was there first is
            // flushed with the line), and answered after it on the line.
            const bool sentBefore = f.request == i || r.at < f.at;
            const bool answeredBefore =
                !(r.plan.control & kPlanSilent) && r.wireIndex < f.wireIndex;
            if (sentBefore && !answeredBefore && f.at < r.at + lossAfterMs) {
                return true;
            }
        }
    }
    return false;
}

// Without numbers a reply that comes after its time is up (its wait and the
// margin after it) is by then counted lost, and only the line's order can
// place it: a late copy of the version read, above all, passes for the
// answer the line is proved with. What the host takes after one came is not
// judged.
bool arrivedAfterItsTime(const Ledger& ledger, const Setup& s, uint64_t lossAfterMs,
                         uint64_t until) {
    if (!s.device.dp && s.device.sequenceCheck) {
        return false;
    }
    for (const RequestRecord& r : ledger.requests) {
        if (!(r.plan.control & kPlanSilent) && r.to > r.at + lossAfterMs && r.from <= until) {
            return true;
        }
    }
    return false;
}

// The frame that starts where a shortened reply starts, cut at the length
// its header gives from what follows on the wire, as a host reads it.
Bytes frameFrom(const TimedTransport& line, const Setup& s, size_t index) {
    Bytes bytes;
    for (size_t i = index; i < line.wire().size(); ++i) {
        const Bytes& piece = line.wire()[i].bytes;
        const size_t skip = s.device.dp && s.device.usb && i > index ? 1 : 0;
        bytes.insert(bytes.end(), piece.begin() + static_cast<std::ptrdiff_t>(skip), piece.end());
    }
    const size_t header = s.device.dp ? dp::kHeaderSize : rp::kHeaderSize;
    if (bytes.size() < header) {
        return {};
    }
    const size_t total = s.device.dp ? dp::replyFrameSize(bytes.data())
                                     : header + rp::replyBodySize(bytes.data()) + rp::kTrailerSize;
    bytes.resize(std::min(total, bytes.size()));
    return bytes.size() == total ? bytes : Bytes();
}

// A reply that lost a byte (a report over USB) takes the next bytes on the
// wire for its own; an 8-bit check passes on them once in 256 times.
bool shortenedFramePassed(const Ledger& ledger, const TimedTransport& line, const Setup& s) {
    for (const RequestRecord& r : ledger.requests) {
        if (!r.shortened) {
            continue;
        }
        const Bytes frame = frameFrom(line, s, r.wireIndex);
        if (frame.empty()) {
            continue;
        }
        if (s.device.dp) {
            dp::Reply fields;
            const unsigned char start = s.device.usb ? dp::kUsbReplyStart : dp::kSerialReplyStart;
            if (dp::parseReply(frame.data(), frame.size(), start, fields) == util::kOk) {
                return true;
            }
        } else {
            rp::Reply fields;
            if (rp::parseReply(frame.data(), frame.size(), fields) == util::kOk) {
                return true;
            }
        }
    }
    return false;
}

// --- the report of a broken call ------------------------------------------------

std::string hex(const Bytes& bytes, size_t limit = 24) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        out += i == 0 ? "" : " ";
        out += buf;
    }
    return bytes.size() > limit ? out + " ..." : out;
}

std::string planText(const ReplyPlan& p) {
    if (p.control & kPlanSilent) {
        return "never answered";
    }
    std::string out = "after " + std::to_string(p.delayMs) + " ms";
    if (p.control & kPlanPieces) {
        out += ", in pieces (pauses";
        for (const Cut& cut : p.cuts) {
            out += " " + std::to_string(cut.pauseMs) + " ms at " + std::to_string(cut.at) + "/256";
        }
        out += ")";
    }
    if (p.control & kPlanCorrupt) {
        out += p.loseByte ? ", a byte or report lost" : ", a byte flipped";
    }
    if (p.control & kPlanGarbage) {
        out += ", " + std::to_string(p.garbage.size()) + " junk bytes before";
    }
    if (p.control & kPlanForged) {
        out += ", " + std::to_string(p.forged.size()) + " forged frame(s)";
    }
    if (p.control & kPlanEmbedded) {
        out += ", " + std::to_string(p.embedded.size()) + " frame(s) in its card data";
    }
    return out;
}

std::string whose(const Ledger& ledger, const Setup& s, const Command& cmd) {
    const Bytes& got = cmd.getResult();
    std::string status =
        cmd.getStatus() == 0 ? "" : " with status " + std::to_string(cmd.getStatus());
    if (got == (s.device.dp ? dpKnownAnswer() : rpKnownAnswer())) {
        return "the known answer" + status;
    }
    for (size_t i = 0; i < ledger.requests.size(); ++i) {
        if (ledger.requests[i].answersCaller && ledger.requests[i].result == got) {
            return "the reply to request r" + std::to_string(i) + status;
        }
    }
    for (size_t i = 0; i < ledger.forged.size(); ++i) {
        if (ledger.forged[i].data == got) {
            return "forged frame f" + std::to_string(i) + " (sent with r" +
                   std::to_string(ledger.forged[i].request) + ")" + status;
        }
    }
    for (const EmbeddedRecord& e : ledger.embedded) {
        if (e.data == got) {
            return "a frame inside the card data of r" + std::to_string(e.request) + status;
        }
    }
    return "bytes of no frame the device sent [" + hex(got) + "]" + status;
}

void report(const Ledger& ledger, const Setup& s, const std::vector<Call>& calls, size_t broken,
            const Command& cmd) {
    std::fprintf(stderr, "%s over %s%s%s%s, time-out %d ms\n", s.device.dp ? "DP" : "RP",
                 s.device.usb ? "USB" : "a serial line",
                 s.device.dp              ? ""
                 : s.device.sequenceCheck ? ", sequence check on"
                                          : ", sequence check off",
                 s.envelope ? ", enveloped" : "", s.opened ? ", just opened" : "", s.timeoutMs);
    for (size_t c = 0; c <= broken; ++c) {
        std::fprintf(
            stderr, "call c%zu: code 0x%04X data [%s], %" PRIu64 "..%" PRIu64 " ms, rc %d\n", c,
            calls[c].code, hex(calls[c].data).c_str(), calls[c].from, calls[c].to, calls[c].rc);
        for (size_t i = 0; i < ledger.requests.size(); ++i) {
            const RequestRecord& r = ledger.requests[i];
            if (r.call != c) {
                continue;
            }
            std::fprintf(stderr, "  r%zu at %" PRIu64 " ms: code 0x%04X", i, r.at, r.code);
            if (r.sequence >= 0) {
                std::fprintf(stderr, " seq 0x%02X", r.sequence);
            }
            if (r.code != r.callerCode && r.answersCaller) {
                std::fprintf(stderr, " (carrying 0x%04X)", r.callerCode);
            }
            std::fprintf(stderr, "; reply %s", planText(r.plan).c_str());
            if (!(r.plan.control & kPlanSilent)) {
                std::fprintf(stderr, ", arriving %" PRIu64 "..%" PRIu64 " ms", r.from, r.to);
            }
            std::fprintf(stderr, "\n");
        }
    }
    for (size_t i = 0; i < ledger.forged.size(); ++i) {
        const ForgedRecord& f = ledger.forged[i];
        std::fprintf(stderr, "forged f%zu with r%zu: seq %d, status 0x%X, at %" PRIu64 " ms [%s]\n",
                     i, f.request, f.sequence, f.status, f.at, hex(f.data).c_str());
    }
    std::fprintf(stderr, "call c%zu (code 0x%04X) returned %d with %s\n", broken,
                 calls[broken].code, calls[broken].rc, whose(ledger, s, cmd).c_str());
}

// --- the run ------------------------------------------------------------------

std::unique_ptr<protocol::Protocol> makeProtocol(const Setup& s) {
    if (s.device.dp) {
        return std::make_unique<protocol::ProtocolQKDP>();
    }
    auto rp = std::make_unique<protocol::ProtocolQKRP>();
    rp->setSequenceCheck(s.device.sequenceCheck ? 1 : 0);
    rp->setSequenceNumber(s.firstSequence);
    rp->setTransferMode(s.envelope ? 1 : 0);
    return rp;
}

void runCase(FuzzInput& in) {
    const Setup s = readSetup(in);
    std::vector<Call> calls = readCalls(in, s);
    TimedTransport line(s.device.usb, s.timeoutMs);
    Ledger ledger;
    Device device(s.device, line, in, ledger);
    line.attach([&device](const Bytes& written) { device.receive(written); });
    const std::unique_ptr<protocol::Protocol> protocol = makeProtocol(s);
    if (s.opened) {
        protocol->lineOpened();
    }

    // However a call waits, for late replies, the known answer or a quiet
    // line, it comes back within a bounded time.
    const uint64_t lossAfterMs =
        static_cast<uint64_t>(s.timeoutMs + std::max(1000, s.timeoutMs / 2));
    const uint64_t callLimitMs = 8 * lossAfterMs + 60000;
    // Once a shortened frame has passed its check, or a forged frame has
    // taken an owed reply's place, the host counts frames that are not
    // there, and no later call can be judged.
    bool unjudgeable = false;
    for (size_t i = 0; i < calls.size(); ++i) {
        Call& call = calls[i];
        line.idle(call.pauseMs);
        ledger.call = i;
        line.beginCall();
        call.from = line.nowMs();
        Command cmd(call.code, call.data);
        cmd.setResult(sentinelBytes());
        call.rc = protocol->execute(cmd, line);
        call.to = line.nowMs();

        FUZZ_CHECK(call.rc >= util::kLowestErrorCode && (s.device.dp || call.rc <= util::kOk));
        checkCommandOutcome(cmd, call.rc, call.code, call.data, line);
        const bool returnedInTime = call.to - call.from <= callLimitMs;
        if (!returnedInTime) {
            report(ledger, s, calls, i, cmd);
            FUZZ_CHECK(returnedInTime);
        }

        // A reply was delivered when the call succeeded or carries a device status.
        const bool delivered = call.rc >= util::kOk || cmd.getStatus() != 0;
        const bool own = delivered && isOwnReply(ledger, s, i, call, cmd);
        ledger.knownAnswerLearned = ledger.knownAnswerLearned || (own && call.knownAnswer);
        if (!delivered || own || forgedWithOwnNumber(ledger, s, i, call, cmd)) {
            continue;
        }
        unjudgeable = unjudgeable || shortenedFramePassed(ledger, line, s) ||
                      forgedAmidOwedReply(ledger, s, lossAfterMs, call.to) ||
                      arrivedAfterItsTime(ledger, s, lossAfterMs, call.to);
        if (unjudgeable) {
            continue;
        }
        report(ledger, s, calls, i, cmd);
        const bool tookItsOwnReply = false;
        FUZZ_CHECK(tookItsOwnReply);
    }
}

}  // namespace
}  // namespace test
}  // namespace qk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qk::test::FuzzInput in(data, size);
    qk::test::runCase(in);
    return 0;
}
