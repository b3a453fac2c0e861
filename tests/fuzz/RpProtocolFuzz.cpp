// ProtocolQKRP::execute over a scripted transport, plain and enveloped. The
// reply either comes as raw fuzzed bytes or from a small device that frames
// fuzzed fields correctly and spoils them on request (silence, wrong
// sequence byte, a flipped byte), so that the parser is reached both with
// garbage and with almost-right frames. In the envelope the device hands out
// a fuzzed session key and seals a fuzzed inner reply with it.

#include <deque>

#include <qkreader/Command.h>
#include <qkreader/Reader.h>

#include "FuzzSupport.h"
#include "ProtocolChecks.h"
#include "RpReplyFrame.h"
#include "protocol/ProtocolQKRP.h"
#include "protocol/rp/RpFrame.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

namespace rp = protocol::rp;
using protocol::ProtocolQKRP;
using reader::command::Command;
using test::ScriptedTransport;

constexpr char kLinkKey[] = QK_RP_LINK_KEY;
constexpr unsigned char kDes3Encrypt = 0x11;

// First input byte.
constexpr unsigned char kFlagSequenceCheck = 0x01;
constexpr unsigned char kFlagEnvelope = 0x02;
constexpr unsigned char kFlagFramed = 0x04;

// Control byte of one scripted reply.
constexpr unsigned char kReplySilent = 0x80;
constexpr unsigned char kReplyStatus = 0x40;
constexpr unsigned char kReplyWrongSequence = 0x20;
constexpr unsigned char kReplyCorrupt = 0x10;
constexpr unsigned char kReplyLongData = 0x08;
constexpr unsigned char kReplySealed = 0x04;       // data is an inner reply to seal
constexpr unsigned char kReplyInnerLength = 0x02;  // with a fuzzed inner length
constexpr size_t kLongDataMask = 0x7FF;

struct ScriptedReply {
    unsigned char control = kReplySilent;
    unsigned int status = 0;
    unsigned char sequenceXor = 0;
    size_t corruptAt = 0;
    unsigned char corruptXor = 0;
    unsigned int innerLength = 0;
    unsigned int innerStatus = 0;
    Bytes data;

    bool clean() const {
        return (control & (kReplySilent | kReplyWrongSequence | kReplyCorrupt)) == 0;
    }
};

ScriptedReply nextReply(FuzzInput& in) {
    ScriptedReply r;
    if (in.empty()) {
        return r;  // a device that has nothing more to say stays silent
    }
    r.control = in.byte();
    if (r.control & kReplyStatus) {
        r.status = in.word();
    }
    if (r.control & kReplyWrongSequence) {
        r.sequenceXor = static_cast<unsigned char>(in.byte() | 1);
    }
    if (r.control & kReplyCorrupt) {
        r.corruptAt = in.word();
        r.corruptXor = static_cast<unsigned char>(in.byte() | 1);
    }
    if (r.control & kReplySealed) {
        r.innerStatus = in.flag() ? in.word() : 0;
        if (r.control & kReplyInnerLength) {
            r.innerLength = in.word();
        }
    }
    r.data = in.take(r.control & kReplyLongData ? in.word() & kLongDataMask : in.byte());
    return r;
}

// Plays an RP reader from the script: one reply per request written.
class FuzzDevice {
  public:
    explicit FuzzDevice(std::deque<ScriptedReply> script) : script_(std::move(script)) {}

    Bytes answer(const Bytes& request) {
        ScriptedReply r;
        if (!script_.empty()) {
            r = script_.front();
            script_.pop_front();
        }
        if (r.control & kReplySilent || request.size() < rp::kFrameOverhead) {
            return {};
        }
        const unsigned int code = static_cast<unsigned int>(request[3]) << 8 | request[4];
        Bytes data = r.data;
        if (code == protocol::rp::kCmdSessionKey) {
            sessionKey_ = data;
        } else if (r.control & kReplySealed) {
            data = seal(r);
        }
        lastData = data;
        Bytes frame = rpReplyFrame(r.status, request[5] ^ r.sequenceXor, data);
        if (r.control & kReplyCorrupt) {
            frame[r.corruptAt % frame.size()] ^= r.corruptXor;
        }
        return frame;
    }

    // The data of the last reply framed, and what the last enveloped reply
    // carried inside, for the clean-path oracles.
    Bytes lastData;
    Bytes innerData;
    unsigned int innerStatus = 0;
    bool innerConsistent = false;

  private:
    Bytes seal(const ScriptedReply& r) {
        const size_t m = r.control & kReplyInnerLength ? r.innerLength : 3 + r.data.size();
        Bytes plain{static_cast<unsigned char>(m >> 8), static_cast<unsigned char>(m),
                    static_cast<unsigned char>(r.innerStatus >> 8),
                    static_cast<unsigned char>(r.innerStatus), 0x00};
        plain.insert(plain.end(), r.data.begin(), r.data.end());
        plain.resize((plain.size() + 7) / 8 * 8, 0x00);
        innerData = r.data;
        innerStatus = r.innerStatus;
        innerConsistent = m == 3 + r.data.size();
        if (sessionKey_.size() != rp::kSessionKeySize) {
            return plain;  // no key the host would accept: send it unsealed
        }
        Bytes key(kLinkKey, kLinkKey + rp::kSessionKeySize);
        key.insert(key.end(), sessionKey_.begin(), sessionKey_.end());
        Bytes sealed;
        FUZZ_CHECK(reader::Reader::des(kDes3Encrypt, key, plain, sealed) == util::kOk);
        return sealed;
    }

    std::deque<ScriptedReply> script_;
    Bytes sessionKey_;
};

void runCase(FuzzInput& in) {
    const unsigned char flags = in.byte();
    const bool envelope = flags & kFlagEnvelope;
    const bool framed = flags & kFlagFramed;
    const unsigned char sequenceNumber = in.byte();
    const unsigned int code = in.flag() ? protocol::rp::kCmdEnvelope : in.word();
    const Bytes data = in.sized();

    ProtocolQKRP protocol;
    protocol.setSequenceCheck(flags & kFlagSequenceCheck);
    protocol.setSequenceNumber(sequenceNumber);
    protocol.setTransferMode(envelope ? 1 : 0);
    ScriptedTransport transport(false);

    std::deque<ScriptedReply> script;
    if (framed) {
        for (int i = 0; i < 2; ++i) {
            script.push_back(nextReply(in));
        }
    } else {
        transport.queue(in.rest());
    }
    const std::deque<ScriptedReply> planned = script;
    FuzzDevice device(std::move(script));
    if (framed) {
        transport.respondWith([&device](const Bytes& written) { return device.answer(written); });
    }

    Command cmd(code, data);
    cmd.setResult(sentinelBytes());
    const int rc = protocol.execute(cmd, transport);

    // Results stay within the table.
    FUZZ_CHECK(rc <= util::kOk && rc >= util::kLowestErrorCode);
    checkCommandOutcome(cmd, rc, code, data, transport);

    if (!envelope) {
        FUZZ_CHECK(transport.writes.size() == 1);
        Bytes expected;
        rp::buildRequest(code, rp::requestSequence(code, sequenceNumber), data.data(), data.size(),
                         expected);
        FUZZ_CHECK(transport.writes[0] == expected);
        // With the check on, a request that went out used its number up,
        // whatever came back; 0 is the envelope's and the top numbers the
        // handshake's, all skipped.
        const bool advances = (flags & kFlagSequenceCheck) != 0;
        const unsigned char next = sequenceNumber >= rp::kLastRequestSequence
                                       ? 0x01
                                       : static_cast<unsigned char>(sequenceNumber + 1);
        FUZZ_CHECK(protocol.sequenceNumber() == (advances ? next : sequenceNumber));
        if (framed && !planned.empty() && planned[0].clean()) {
            FUZZ_CHECK(rc == protocol.mapStatus(static_cast<int>(planned[0].status)));
            FUZZ_CHECK(cmd.getResult() == device.lastData);
        }
        return;
    }

    // Enveloped: the key request first, the envelope only after a good key.
    FUZZ_CHECK(!transport.writes.empty() && transport.writes.size() <= 2);
    FUZZ_CHECK(transport.writes[0][4] == protocol::rp::kCmdSessionKey);
    if (transport.writes.size() == 2) {
        const Bytes& sealed = transport.writes[1];
        FUZZ_CHECK(sealed[4] == protocol::rp::kCmdEnvelope && sealed[5] == rp::kEnvelopeSequence);
        FUZZ_CHECK((sealed.size() - rp::kFrameOverhead) % rp::kCipherBlockSize == 0);
    }
    if (framed && planned.size() == 2 && planned[0].clean() && planned[0].status == 0 &&
        planned[0].data.size() == rp::kSessionKeySize && planned[1].clean() &&
        planned[1].status == 0 && (planned[1].control & kReplySealed) && device.innerConsistent) {
        FUZZ_CHECK(rc == protocol.mapStatus(static_cast<int>(device.innerStatus)));
        FUZZ_CHECK(cmd.getResult() == device.innerData);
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
