// ProtocolQKDP::execute over a scripted serial line or USB transport. The
// reply is raw fuzzed bytes or a fuzzed status and data framed correctly
// (cut into 254-byte units on USB) and then optionally spoiled. Two
// exchanges run on one protocol so that the T=1 toggle carried between them
// is checked too.

#include <algorithm>
#include <iterator>
#include <utility>

#include <qkreader/Command.h>

#include "FuzzSupport.h"
#include "ProtocolChecks.h"
#include "protocol/ProtocolQKDP.h"
#include "protocol/dp/DpFrame.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

namespace dp = protocol::dp;
using protocol::ProtocolQKDP;
using reader::command::Command;
using test::ScriptedTransport;

constexpr unsigned char kFlagUsb = 0x01;
constexpr unsigned char kFlagFramed = 0x02;

constexpr unsigned char kReplyCorrupt = 0x01;
constexpr unsigned char kReplyTruncate = 0x02;
constexpr unsigned char kReplyLongData = 0x04;
constexpr unsigned char kReplyWrongStart = 0x08;
constexpr size_t kLongDataMask = 0x7FF;

// The reply as the reader sends it: over USB in whole units, the first byte
// of each further unit a marker that is not frame data.
Bytes replyBytes(unsigned char status, const Bytes& data, bool usb) {
    Bytes frame{usb ? dp::kUsbReplyStart : dp::kSerialReplyStart, status,
                static_cast<unsigned char>(data.size() >> 8),
                static_cast<unsigned char>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(xorOf(frame));
    if (!usb) {
        return frame;
    }
    Bytes units;
    Bytes unit;
    for (size_t i = 0; i < dp::usbPacketCount(frame.size()); ++i) {
        dp::buildUsbPacket(frame, i, unit);
        units.insert(units.end(), unit.begin(), unit.end());
    }
    return units;
}

// The reader answers once it has the request's first packet: over USB a
// reply already waiting before that is what an abandoned exchange left.
// The version read the protocol sends to prove the line after a failure.
bool isProof(const Bytes& written) {
    const Bytes data(std::begin(dp::kVersionProbeData), std::end(dp::kVersionProbeData));
    Bytes proof;
    dp::buildRequest(protocol::dp::kCmdHardwareVersion, data.data(), data.size(), 0x00, proof);
    return std::equal(
        proof.begin(), proof.end(), written.begin(),
        written.begin() + static_cast<std::ptrdiff_t>(std::min(written.size(), proof.size())));
}

// Answers the exchange's own request once; the version reads that prove the
// line come back alike every time.
// What the device answers those version reads; once they proved the line,
// the protocol keeps it as its known answer.
const Bytes kProofVersion = {'Q', 'K', '-', 'F', 'U', 'Z', 'Z', ' ', 'V', '1'};

void answerOnce(ScriptedTransport& transport, Bytes reply, bool usb) {
    const Bytes version = replyBytes(0, kProofVersion, usb);
    transport.respondWith(
        [reply = std::move(reply), version, sent = false](const Bytes& written) mutable {
            if (isProof(written)) {
                return version;
            }
            if (sent || written.empty() || written[0] != dp::kRequestStart) {
                return Bytes();
            }
            sent = true;
            return reply;
        });
}

struct Exchange {
    unsigned int code = 0;
    Bytes data;
    bool clean = false;
    unsigned char status = 0;
    Bytes replyData;
};

// Builds one Command and queues its reply; says what a correct run gives.
// `known`: the version read's answer the protocol has learnt (empty: none).
// A copy of it answers nothing but a version read, so another command's
// reply that says just the same is passed over as a leftover.
Exchange prepare(FuzzInput& in, bool usb, bool framed, ScriptedTransport& transport,
                 const Bytes& known) {
    Exchange ex;
    // Mostly the pass-through command, whose numbering is the state at stake.
    if (in.flag()) {
        ex.code = protocol::dp::kCmdCardBlock;
    } else {
        const unsigned int high = in.word();
        ex.code = high << 8 | in.byte();
    }
    ex.data = in.sized();
    if (!framed) {
        answerOnce(transport, in.take(in.word()), usb);
        return ex;
    }
    const unsigned char control = in.byte();
    ex.status = in.flag() ? in.byte() : 0;
    ex.replyData = in.take(control & kReplyLongData ? in.word() & kLongDataMask : in.byte());
    Bytes reply = replyBytes(ex.status, ex.replyData, usb);
    if (control & kReplyWrongStart) {
        reply[0] = usb ? dp::kSerialReplyStart : dp::kUsbReplyStart;
    }
    if (control & kReplyCorrupt) {
        const size_t at = in.word() % reply.size();
        reply[at] ^= static_cast<unsigned char>(in.byte() | 1);
    }
    if (control & kReplyTruncate) {
        reply.resize(in.word() % reply.size());
    }
    // A request just like the proof's would be answered as the proof is.
    Bytes request;
    dp::buildRequest(static_cast<unsigned char>(ex.code), ex.data.data(), ex.data.size(), 0x00,
                     request);
    const bool likeTheKnownAnswer =
        ex.status == 0 && (ex.replyData == known || ex.replyData == kProofVersion) &&
        !ex.replyData.empty() &&
        static_cast<unsigned char>(ex.code) != protocol::dp::kCmdHardwareVersion;
    ex.clean = (control & (kReplyCorrupt | kReplyTruncate | kReplyWrongStart)) == 0 &&
               !isProof(request) && !likeTheKnownAnswer;
    answerOnce(transport, std::move(reply), usb);
    return ex;
}

int checkExchange(ProtocolQKDP& protocol, ScriptedTransport& transport, const Exchange& ex,
                  bool usb, Bytes& result) {
    // Each card keeps its own numbering, named by the first data byte; a
    // reset or power-on of it starts that numbering afresh.
    const bool slotted = !ex.data.empty();
    const unsigned char slot = slotted ? ex.data[0] : 0x00;
    const unsigned char wireCode = static_cast<unsigned char>(ex.code);
    const unsigned char toggleBefore =
        slotted && dp::startsBlockNumbering(wireCode) ? 0x00 : protocol.blockToggle(slot);
    const size_t writesBefore = transport.writes.size();
    Command cmd(ex.code, ex.data);
    cmd.setResult(sentinelBytes());
    const int rc = protocol.execute(cmd, transport);

    checkCommandOutcome(cmd, rc, ex.code, ex.data, transport);
    // A device status is never a malformed reply; without one, only the
    // transport's codes and a malformed reply end an exchange.
    if (rc != util::kOk) {
        FUZZ_CHECK(cmd.getStatus() != 0 ? rc != util::kBadFrame
                                        : rc == util::kBadFrame || rc == util::kTimeout);
    }

    Bytes expected;
    dp::buildRequest(wireCode, ex.data.data(), ex.data.size(), toggleBefore, expected);

    // Only an I-block the card took renumbers the next block, and only
    // S(RESYNCH) answered by its response restarts the numbering; the card
    // refuses a block with an R-block, unless that acknowledges a chained one.
    const bool numbered = rc == util::kOk && slotted && wireCode == protocol::dp::kCmdCardBlock &&
                          ex.data.size() >= 5 + 4;  // the slot prefix, NAD PCB LEN LRC
    const unsigned char sent = numbered ? expected[dp::kBlockPcbOffset] : 0x00;
    const unsigned char answer = ex.replyData.size() >= 2 ? ex.replyData[1] : 0xFF;
    const bool chainAcknowledged =
        (sent & 0x20) != 0 && ((answer & 0x10) != 0) != ((sent & 0x40) != 0);
    const bool refused = (answer & 0xC0) == 0x80 && !chainAcknowledged;
    unsigned char after = toggleBefore;
    if (numbered && (sent & 0x80) == 0 && !refused) {
        after ^= dp::kSendSequenceBit;
    } else if (numbered && sent == 0xC0 && answer == 0xE0) {
        after = 0x00;
    }
    FUZZ_CHECK(protocol.blockToggle(slot) == after);

    // The request goes out whole: one write on a serial line, 254-byte units
    // on USB. After a failure version reads may go first to prove the line;
    // when that proof fails the request is not sent at all.
    const size_t written = transport.writes.size() - writesBefore;
    for (size_t i = writesBefore; i < transport.writes.size(); ++i) {
        FUZZ_CHECK(!usb || transport.writes[i].size() == dp::kUsbUnitSize);
    }
    if (!usb) {
        FUZZ_CHECK(written >= 1 || rc != util::kOk);
        FUZZ_CHECK(rc != util::kOk || transport.writes.back() == expected);
    } else {
        FUZZ_CHECK(written >= dp::usbPacketCount(expected.size()) || rc != util::kOk);
    }

    if (ex.clean) {
        FUZZ_CHECK(rc == (ex.status == 0 ? util::kOk : protocol.mapStatus(ex.status)));
        FUZZ_CHECK(cmd.getResult() == ex.replyData);
    }
    result = cmd.getResult();
    return rc;
}

void runCase(FuzzInput& in) {
    const unsigned char flags = in.byte();
    const bool usb = flags & kFlagUsb;
    const bool framed = flags & kFlagFramed;
    ProtocolQKDP protocol;
    Bytes known;
    for (int i = 0; i < 2 && !in.empty(); ++i) {
        ScriptedTransport transport(usb);
        const Exchange ex = prepare(in, usb, framed, transport, known);
        Bytes result;
        const int rc = checkExchange(protocol, transport, ex, usb, result);
        // A version read answered with status 0 and a text that fits one
        // unit is what the protocol keeps as its known answer, however
        // the rest of its units were spoiled.
        if (static_cast<unsigned char>(ex.code) == protocol::dp::kCmdHardwareVersion &&
            rc == util::kOk && !result.empty() &&
            (!usb || result.size() + dp::kFrameOverhead <= dp::kUsbUnitSize)) {
            known = result;
        }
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
