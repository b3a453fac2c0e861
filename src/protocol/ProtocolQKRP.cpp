#include "protocol/ProtocolQKRP.h"

#include <algorithm>
#include <ctime>
#include <random>

#include "protocol/FrameTrace.h"
#include "protocol/TransportSession.h"
#include "protocol/rp/RpFrame.h"
#include "util/DesOperation.h"
#include "util/ErrorCodes.h"

#ifndef QK_RP_LINK_KEY
#error "QK_RP_LINK_KEY (the 8-character link key of the RP firmware) must be defined"
#endif

namespace qk {
namespace protocol {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kLinkKey[] = QK_RP_LINK_KEY;
// sizeof counts the terminating null of the literal, hence the + 1; cipherKey copies the 8
// characters without it.
static_assert(sizeof(kLinkKey) == rp::kSessionKeySize + 1,
              "the link key is 8 characters, like the session key");

struct StatusRow {
    unsigned int status;
    int code;
};

// Device status words and the library codes they stand for.
constexpr StatusRow kStatusTable[] = {
    {0x0000, util::kOk},
    {0x0001, util::kPortSettingsFailed},
    {0x0200, util::kNoCard},
    {0x0201, util::kAuthFailed},
    {0x0202, util::kNotAuthenticated},
    {0x0203, util::kValueOverflow},
    {0x0204, util::kRestoreFailed},
    {0x0205, util::kTransferFailed},
    {0x0206, util::kWriteFailed},
    {0x0207, util::kIncrementFailed},
    {0x0208, util::kDecrementFailed},
    {0x0209, util::kValueOpFailed},
    {0x020A, util::kReadFailed},
    {0x020B, util::kLoadKeyFailed},
    {0x020C, util::kAddressOutOfRange},
    {0x020D, util::kAnticollFailed},
    {0x020E, util::kSelectFailed},
    {0x1002, util::kBadParameter},
    {0x1003, util::kModuleNoResponse},
    {0x1004, util::kNotSupported},
    {0x1005, util::kTimeout},
    {0x1006, util::kPinCancelled},
    {0x1007, util::kPinTimeout},
    {0x1008, util::kNotInPinEntry},
    {0x1009, util::kPinIncomplete},
    {0x100A, util::kKeyMissing},
    {0x100B, util::kMagStripeError},
    {0x3000, util::kMemCardLocked},
    {0x3001, util::kMemCardBadPassword},
    {0x3002, util::kMemCardReadFailed},
    {0x3003, util::kMemCardWriteFailed},
    {0x3004, util::kMemCardAddressOverflow},
    {0x8002, util::kAddressOutOfRange},
    {0x8003, util::kConfigWriteFailed},
    {0xC001, util::kCpuApduFailed},
    {0xC002, util::kCpuResetFailed},
    {0xC003, util::kCardNotPowered},
    {0xC004, util::kNoCardDetected},
};

constexpr int rpStatusCode(unsigned int status) {
    for (const StatusRow& row : kStatusTable) {
        if (row.status == status) {
            return row.code;
        }
    }
    return util::kReaderUnknownError;
}

static_assert(rpStatusCode(0x0206) == util::kWriteFailed &&
                  rpStatusCode(0x020A) == util::kReadFailed,
              "the two out-of-order rows");
static_assert(rpStatusCode(0x1234) == util::kReaderUnknownError, "unknown statuses");

unsigned char initialSequenceNumber() {
    // Two programs (or two readers) that start within the same second must
    // not count alike: a reply left on the line by one would carry the
    // number the other uses next. The time alone is the fallback where the
    // system has no random source.
    std::minstd_rand::result_type seed =
        static_cast<std::minstd_rand::result_type>(std::time(nullptr));
    try {
        std::random_device device;
        seed ^= device();
    } catch (...) {
    }
    std::minstd_rand generator(seed);
    // Never 0, the envelope's number, nor one of the handshake's.
    return static_cast<unsigned char>(generator() % rp::kLastRequestSequence + 1);
}

// Expects exactly kSessionKeySize bytes: the second copy fills the latter half of the key without
// a check of its own, so envelopedExchange tests the size before calling.
Bytes cipherKey(const Bytes& sessionKey) {
    // link key || session key: K1 and K2, K1 serving again as K3
    Bytes key(2 * rp::kSessionKeySize);
    std::copy(kLinkKey, kLinkKey + rp::kSessionKeySize, key.begin());
    std::copy(sessionKey.begin(), sessionKey.end(), key.begin() + rp::kSessionKeySize);
    return key;
}

// The number after `number`. 0 is skipped: the envelope always goes out as
// 0x00, and a late envelope reply must not pass for a numbered request's.
// So are the handshake's numbers, which no other request carries, so that
// the reply to a request of a program that died on the line cannot pass for
// the handshake's of the next one.
constexpr unsigned char nextSequenceNumber(unsigned char number) {
    return number >= rp::kLastRequestSequence ? 0x01 : static_cast<unsigned char>(number + 1);
}

static_assert(nextSequenceNumber(rp::kLastRequestSequence) == 0x01 &&
                  nextSequenceNumber(0x5A) == 0x5B && nextSequenceNumber(0xFF) == 0x01,
              "0 is the envelope's, the top numbers the handshake's");

size_t replyFrameSize(const unsigned char* header) {
    return rp::kHeaderSize + rp::replyBodySize(header) + rp::kTrailerSize;
}

int checkReply(const unsigned char* frame, size_t size, int& sequence) {
    rp::Reply fields;
    if (rp::parseReply(frame, size, fields) != util::kOk) {
        return util::kBadFrame;
    }
    sequence = fields.sequence;
    return util::kOk;
}

// Where reports carry the data every reply starts a report of its own, the
// rest of it fill; on a stream frames follow each other as they are.
constexpr FrameCut kStreamCut = {rp::kHeaderSize, rp::kStartByte, replyFrameSize, 0,
                                 false,           checkReply};
constexpr FrameCut kReportCut = {rp::kHeaderSize, rp::kStartByte, replyFrameSize, 0, true,
                                 checkReply};

// Two replies say the same, whatever sequence bytes they carry.
bool sameAnswer(const Bytes& a, const Bytes& b) {
    rp::Reply first;
    rp::Reply second;
    return rp::parseReply(a.data(), a.size(), first) == util::kOk &&
           rp::parseReply(b.data(), b.size(), second) == util::kOk &&
           first.status == second.status && first.size == second.size &&
           std::equal(first.data, first.data + first.size, second.data);
}

const FrameCut& cutFor(const protocol::Transport& transport) {
    return transport.traits().reports ? kReportCut : kStreamCut;
}

}  // namespace

ProtocolQKRP::ProtocolQKRP() : sequenceNumber_(initialSequenceNumber()) {
    stream_.setKnownAnswerTest([this](const Bytes& frame) {
        rp::Reply fields;
        return knownAnswer_.known &&
               rp::parseReply(frame.data(), frame.size(), fields) == util::kOk &&
               knownAnswer_.matches(fields);
    });
}

int ProtocolQKRP::frameOverhead() {
    return static_cast<int>(rp::kFrameOverhead);
}

int ProtocolQKRP::mapStatus(int status) {
    return rpStatusCode(static_cast<unsigned int>(status));
}

int ProtocolQKRP::execute(reader::command::Command& cmd, protocol::Transport& transport) {
    // Oversized data would wrap the length field and desynchronise the
    // device, so it is refused before anything reaches the wire.
    const size_t bodySize = rp::requestBodySize(cmd.getData().size());
    if (bodySize > (transferMode_ == 0 ? rp::kMaxBodySize : rp::kMaxEnvelopedBodySize)) {
        return util::kBadLength;
    }
    // A frame buffer that cannot grow throws on, to the reader's command
    // call, which answers kOutOfMemory where host programs call in.
    return transferMode_ == 0 ? plainExchange(cmd, transport) : envelopedExchange(cmd, transport);
}

void ProtocolQKRP::lineOpened() {
    stream_.lineOpened();
}

int ProtocolQKRP::plainExchange(reader::command::Command& cmd, protocol::Transport& transport) {
    const unsigned int code = cmd.getCmd();
    const TransportSession session(transport);
    if (session.status() < util::kOk) {
        return session.status();
    }
    // A reply buffer of the protocol's own keeps its room from one exchange to the next.
    Bytes& reply = reply_;
    int rc = util::kOk;
    if (stream_.fresh() && code == rp::kCmdDeviceParameters) {
        rc = openingHandshake(transport, reply);
    } else {
        if (stream_.fresh()) {
            stream_.settleFresh(transport);
        }
        rc = numberedExchange(cmd, transport, reply);
    }
    if (rc < util::kOk) {
        return rc;
    }
    rp::Reply fields;
    rp::parseReply(reply.data(), reply.size(), fields);
    if (code == rp::kCmdDeviceParameters && fields.size > 0) {
        knownAnswer_.learn(fields);
    }
    return deliverReply(cmd, fields.status, fields.data, fields.size);
}

int ProtocolQKRP::numberedExchange(reader::command::Command& cmd, protocol::Transport& transport,
                                   Bytes& reply) {
    const unsigned int code = cmd.getCmd();
    const FrameCut& cut = cutFor(transport);
    // With the check off nothing in a reply names its request, and order is
    // all there is.
    const bool numbered = sequenceCheck_ != 0;
    int rc = stream_.prepare(transport, cut, numbered, kGenerationRp, code);
    if (rc < util::kOk) {
        return rc;
    }
    // Numbers do not help against the rest of a frame that comes after its
    // time was up, or after input that did not parse: it may begin with card
    // data shaped as a reply, numbered as the next request will be.
    if (stream_.doubtful()) {
        rc = proveInStep(transport, numbered);
        if (rc < util::kOk) {
            return rc;
        }
    }
    const unsigned char sentSequence = rp::requestSequence(code, sequenceNumber_);
    if (numbered) {
        // Every request that goes out takes a number of its own, whatever
        // becomes of it: a reply that comes after its request gave up then
        // carries a number no later request uses.
        sequenceNumber_ = nextSequenceNumber(sequenceNumber_);
    }
    const Bytes& data = cmd.getData();
    rc = sendRequest(transport, code, sentSequence, data.data(), data.size());
    if (rc < util::kOk) {
        return rc;
    }
    return stream_.awaitReply(transport, cut, numbered, kGenerationRp, code, reply);
}

int ProtocolQKRP::sendRequest(protocol::Transport& transport, unsigned int code,
                              unsigned char sequence, const unsigned char* data, size_t size) {
    Bytes request;
    rp::buildRequest(code, sequence, data, size, request);
    traceFrame(true, kGenerationRp, code, request);
    const int rc = transport.write(request);
    if (rc >= util::kOk) {
        stream_.sent(transport, sequence, code == rp::kCmdDeviceParameters);
    }
    return rc;
}

int ProtocolQKRP::proveInStep(protocol::Transport& transport, bool numbered) {
    // Each query takes a number of its own, where replies are numbered.
    const auto send = [&]() {
        const unsigned char number = sequenceNumber_;
        if (numbered) {
            sequenceNumber_ = nextSequenceNumber(sequenceNumber_);
        }
        return sendRequest(transport, rp::kCmdDeviceParameters, number, nullptr, 0);
    };
    const FrameCut& cut = cutFor(transport);
    if (!knownAnswer_.known) {
        // No block learnt to prove it by: the query, asked twice, proves the
        // line, and its block is learnt.
        Bytes answer;
        const int rc = stream_.proveRepeatable(transport, cut, numbered, kGenerationRp,
                                               rp::kCmdDeviceParameters, send, sameAnswer, answer);
        rp::Reply fields;
        if (rc >= util::kOk && rp::parseReply(answer.data(), answer.size(), fields) == util::kOk &&
            fields.size > 0) {
            knownAnswer_.learn(fields);
        }
        return rc;
    }
    const auto isKnown = [this](const Bytes& frame) {
        rp::Reply fields;
        return rp::parseReply(frame.data(), frame.size(), fields) == util::kOk &&
               knownAnswer_.matches(fields);
    };
    bool answeredOtherwise = false;
    const int rc =
        stream_.proveKnownAnswer(transport, cut, numbered, kGenerationRp, rp::kCmdDeviceParameters,
                                 send, isKnown, answeredOtherwise);
    if (answeredOtherwise) {
        // Another reader on the port now, perhaps: the next query learns
        // its block, rather than every exchange after a failure failing.
        knownAnswer_.known = false;
    }
    return rc;
}

int ProtocolQKRP::openingHandshake(protocol::Transport& transport, Bytes& reply) {
    const FrameCut& cut = cutFor(transport);
    stream_.settleFresh(transport);
    // A device that announced itself with the check off does not echo: its
    // answer is proved by asking twice. Where nothing was announced the check
    // is off only for want of knowing, and the handshake's numbers tell.
    if (transport.announcedIdentity().announced && sequenceCheck_ == 0) {
        const auto send = [&]() {
            return sendRequest(transport, rp::kCmdDeviceParameters, sequenceNumber_, nullptr, 0);
        };
        return stream_.proveRepeatable(transport, cut, false, kGenerationRp,
                                       rp::kCmdDeviceParameters, send, sameAnswer, reply);
    }
    // The handshake's numbers are carried by no other request, so a reply a
    // dead program left on its way cannot echo them.
    Bytes foreign[rp::kHandshakeAttempts];
    int rc = util::kNotConnected;
    for (size_t attempt = 0; attempt < rp::kHandshakeAttempts; ++attempt) {
        rc = sendRequest(transport, rp::kCmdDeviceParameters, rp::kHandshakeSequence[attempt],
                         nullptr, 0);
        if (rc < util::kOk) {
            return rc;
        }
        rc = stream_.awaitReply(transport, cut, true, kGenerationRp, rp::kCmdDeviceParameters,
                                reply, &foreign[attempt]);
        if (rc >= util::kOk) {
            return util::kOk;
        }
        if (foreign[attempt].empty()) {
            if (rc == util::kBadFrame) {
                continue;  // input that did not parse, dropped until quiet
            }
            return rc;  // nobody answers
        }
        // Two numbers answered alike, neither echoed: a reader that does
        // not echo. A leftover can be one of the two, never both.
        if (attempt > 0 && foreign[attempt] == foreign[attempt - 1]) {
            stream_.answeredAll();
            reply = foreign[attempt];
            return util::kOk;
        }
    }
    return util::kNotConnected;
}

int ProtocolQKRP::envelopedExchange(reader::command::Command& cmd, protocol::Transport& transport) {
    // A fresh session key for this Command alone.
    reader::command::Command keyRequest(rp::kCmdSessionKey);
    int rc = plainExchange(keyRequest, transport);
    if (rc < util::kOk) {
        return rc;
    }
    const Bytes& sessionKey = keyRequest.getResult();
    if (sessionKey.size() != rp::kSessionKeySize) {
        return util::kBadFrame;
    }
    const Bytes key = cipherKey(sessionKey);

    // The inner body is numbered after the key exchange has advanced the count.
    const Bytes& data = cmd.getData();
    Bytes plain;
    rp::buildEnvelopePlaintext(cmd.getCmd(), rp::requestSequence(cmd.getCmd(), sequenceNumber_),
                               data.data(), data.size(), plain);
    Bytes encrypted;
    rc = util::desOperation(util::kTripleDesEncrypt, key, plain, encrypted);
    if (rc != util::kOk) {
        return rc;
    }

    reader::command::Command envelope(rp::kCmdEnvelope, encrypted);
    rc = plainExchange(envelope, transport);
    if (rc < util::kOk) {
        return rc;
    }
    const Bytes& sealed = envelope.getResult();
    if (sealed.empty() || sealed.size() % rp::kCipherBlockSize != 0) {
        return util::kBadFrame;
    }
    Bytes opened;
    rc = util::desOperation(util::kTripleDesDecrypt, key, sealed, opened);
    if (rc != util::kOk) {
        return rc;
    }
    rp::Reply inner;
    if (rp::parseEnvelopeReply(opened.data(), opened.size(), inner) != util::kOk) {
        return util::kBadFrame;
    }
    return deliverReply(cmd, inner.status, inner.data, inner.size);
}

}  // namespace protocol
}  // namespace qk
