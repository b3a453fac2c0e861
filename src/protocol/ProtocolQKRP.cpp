#include "protocol/ProtocolQKRP.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <new>
#include <random>

#include "protocol/FrameTrace.h"
#include "protocol/ReplyWindow.h"
#include "protocol/RpFrame.h"
#include "protocol/TransportSession.h"
#include "util/DesOperation.h"
#include "util/ErrorCodes.h"

#ifndef QK_RP_LINK_KEY
#error "QK_RP_LINK_KEY (the 8-character link key of the RP firmware) must be defined"
#endif

namespace qk {
namespace reader {
namespace protocol {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kLinkKey[] = QK_RP_LINK_KEY;
static_assert(sizeof(kLinkKey) == rp::kSessionKeySize + 1,
              "the link key is 8 characters, like the session key");

struct StatusRow {
    unsigned int status;
    int code;
};

// Device status words and the library codes they stand for.
constexpr StatusRow kStatusTable[] = {
    {0x0000, kOk},
    {0x0001, kPortSettingsFailed},
    {0x0200, kNoCard},
    {0x0201, kAuthFailed},
    {0x0202, kNotAuthenticated},
    {0x0203, kValueOverflow},
    {0x0204, kRestoreFailed},
    {0x0205, kTransferFailed},
    {0x0206, kWriteFailed},
    {0x0207, kIncrementFailed},
    {0x0208, kDecrementFailed},
    {0x0209, kValueOpFailed},
    {0x020A, kReadFailed},
    {0x020B, kLoadKeyFailed},
    {0x020C, kAddressOutOfRange},
    {0x020D, kAnticollFailed},
    {0x020E, kSelectFailed},
    {0x1002, kBadParameter},
    {0x1003, kModuleNoResponse},
    {0x1004, kNotSupported},
    {0x1005, kTimeout},
    {0x1006, kPinCancelled},
    {0x1007, kPinTimeout},
    {0x1008, kNotInPinEntry},
    {0x1009, kPinIncomplete},
    {0x100A, kKeyMissing},
    {0x100B, kMagStripeError},
    {0x3000, kMemCardLocked},
    {0x3001, kMemCardBadPassword},
    {0x3002, kMemCardReadFailed},
    {0x3003, kMemCardWriteFailed},
    {0x3004, kMemCardAddressOverflow},
    {0x8002, kAddressOutOfRange},
    {0x8003, kConfigWriteFailed},
    {0xC001, kCpuApduFailed},
    {0xC002, kCpuResetFailed},
    {0xC003, kCardNotPowered},
    {0xC004, kNoCardDetected},
};

constexpr int rpStatusCode(unsigned int status) {
    for (const StatusRow& row : kStatusTable) {
        if (row.status == status) {
            return row.code;
        }
    }
    return kReaderUnknownError;
}

static_assert(rpStatusCode(0x0206) == kWriteFailed && rpStatusCode(0x020A) == kReadFailed,
              "the two out-of-order rows");
static_assert(rpStatusCode(0x1234) == kReaderUnknownError, "unknown statuses");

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
    // 1 to 255: a fresh protocol never starts on 0, the envelope's number.
    return static_cast<unsigned char>(generator() % 255 + 1);
}

Bytes cipherKey(const Bytes& sessionKey) {
    // link key || session key: K1 and K2, K1 serving again as K3
    Bytes key(2 * rp::kSessionKeySize);
    std::copy(kLinkKey, kLinkKey + rp::kSessionKeySize, key.begin());
    std::copy(sessionKey.begin(), sessionKey.end(), key.begin() + rp::kSessionKeySize);
    return key;
}

// The number after `number`. 0 is skipped: the envelope always goes out as
// 0x00, and a late envelope reply must not pass for a numbered request's.
constexpr unsigned char nextSequenceNumber(unsigned char number) {
    return number == 0xFF ? 0x01 : static_cast<unsigned char>(number + 1);
}

static_assert(nextSequenceNumber(0xFF) == 0x01 && nextSequenceNumber(0x5A) == 0x5B,
              "0 is the envelope's");

}  // namespace

ProtocolQKRP::ProtocolQKRP() : sequenceNumber_(initialSequenceNumber()) {}

int ProtocolQKRP::frameOverhead() {
    return static_cast<int>(rp::kFrameOverhead);
}

int ProtocolQKRP::mapStatus(int status) {
    return rpStatusCode(static_cast<unsigned int>(status));
}

int ProtocolQKRP::execute(command::Command& cmd, protocol::Transport& transport) {
    // Oversized data would wrap the length field and desynchronise the
    // device, so it is refused before anything reaches the wire.
    const size_t bodySize = rp::requestBodySize(cmd.getData().size());
    if (bodySize > (transferMode_ == 0 ? rp::kMaxBodySize : rp::kMaxEnvelopedBodySize)) {
        return kBadLength;
    }
    // Host programs reach this through exported calls, where no exception
    // may pass; the frame buffers are the only thing that can fail to grow.
    try {
        return transferMode_ == 0 ? plainExchange(cmd, transport)
                                  : envelopedExchange(cmd, transport);
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    }
}

int ProtocolQKRP::plainExchange(command::Command& cmd, protocol::Transport& transport) {
    const unsigned int code = cmd.getCmd();
    const Bytes& data = cmd.getData();
    const unsigned char sentSequence = rp::requestSequence(code, sequenceNumber_);
    if (sequenceCheck_ != 0) {
        // Every request that goes out takes a number of its own, whatever
        // becomes of it: a reply that comes after its request gave up then
        // carries a number no later request uses, and is not taken for
        // that request's answer.
        sequenceNumber_ = nextSequenceNumber(sequenceNumber_);
    }
    Bytes request;
    rp::buildRequest(code, sentSequence, data.data(), data.size(), request);

    const TransportSession session(transport);
    if (session.status() < kOk) {
        return session.status();
    }
    transport.flush();
    // With the check off nothing in a reply names its request: after a
    // failure the line is first brought back in step on the one reply known
    // in advance, the device-parameter block the open read.
    const bool resynchronised = sequenceCheck_ == 0 && !lineTrusted_ && knownAnswer_.known;
    if (resynchronised) {
        const int synced = resynchronise(transport);
        if (synced < kOk) {
            return synced;
        }
    }
    traceFrame(true, kGenerationRp, code, request);
    const int written = transport.write(request);
    if (written < kOk) {
        lineTrusted_ = false;
        return written;
    }
    Bytes reply;
    // After a failure the line may still carry the rest of an earlier reply,
    // which no flush can catch while it is on its way: the reply is then
    // searched for, by its sequence byte, in whatever comes. So is the
    // reply to a serial open's handshake, which runs before the check is on
    // and may follow another program that left with a reply on its way (a
    // USB device says whether it echoes, and the model that does not would
    // make every open wait out the time-out).
    const bool serialHandshake =
        sequenceCheck_ == 0 && code == rp::kCmdDeviceParameters && transport.isUsb() == 0;
    const bool search = (sequenceCheck_ != 0 && !lineTrusted_) || serialHandshake;
    rp::Reply fields;
    int rc = search ? searchOwnReply(transport, code, sentSequence, serialHandshake, reply, fields)
                    : awaitOwnReply(transport, code, sentSequence, reply, fields);
    // Further copies of the known answer (of earlier probes that gave up)
    // answer nothing but a device-parameter query.
    if (resynchronised && rc >= kOk && code != rp::kCmdDeviceParameters &&
        knownAnswer_.matches(fields)) {
        rc = skipKnownAnswers(transport, code, reply, fields);
    }
    lineTrusted_ = rc >= kOk;
    if (rc < kOk) {
        return rc;
    }
    if (code == rp::kCmdDeviceParameters) {
        knownAnswer_.learn(fields);
    }
    return deliverReply(cmd, fields.status, fields.data, fields.size);
}

int ProtocolQKRP::skipKnownAnswers(protocol::Transport& transport, unsigned int code, Bytes& reply,
                                   rp::Reply& fields) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(transport.timeout(), 0));
    while (knownAnswer_.matches(fields)) {
        transport.discardRestOfReport();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return kBadFrame;
        }
        const int rc = readReply(transport, code, static_cast<int>(left.count()), reply);
        if (rc < kOk) {
            return rc;
        }
        if (rp::parseReply(reply.data(), reply.size(), fields) != kOk) {
            traceFrame(false, kGenerationRp, code, reply);
            return kBadFrame;
        }
        if (knownAnswer_.matches(fields)) {
            traceUnclaimedReply(kGenerationRp, code, reply);
        } else {
            traceFrame(false, kGenerationRp, code, reply);
        }
    }
    return kOk;
}

int ProtocolQKRP::resynchronise(protocol::Transport& transport) {
    Bytes probe;
    rp::buildRequest(rp::kCmdDeviceParameters, sequenceNumber_, nullptr, 0, probe);
    traceFrame(true, kGenerationRp, rp::kCmdDeviceParameters, probe);
    int rc = transport.write(probe);
    if (rc < kOk) {
        return rc;
    }
    // Everything up to the known answer is dropped: whole replies to
    // earlier requests with the fill of their reports, and bytes that start
    // no frame (the rest of a reply cut short).
    ReplyWindow search(transport);
    Bytes& window = search.bytes();
    const auto fill = [&search](size_t count) { return search.fill(count); };
    // The reader answers, but never with the block kept as known: another
    // reader on the port now. The block is forgotten then, so that the next
    // query learns it again rather than every exchange after a failure
    // failing for good.
    bool answeredOtherwise = false;
    const auto giveUp = [&](int code) {
        if (answeredOtherwise) {
            knownAnswer_.known = false;
        }
        return code;
    };
    for (;;) {
        rc = fill(rp::kHeaderSize);
        if (rc < kOk) {
            return giveUp(rc);
        }
        if (window[0] == rp::kStartByte) {
            const size_t size =
                rp::kHeaderSize + rp::replyBodySize(window.data()) + rp::kTrailerSize;
            rc = fill(size);
            if (rc < kOk) {
                return giveUp(rc);
            }
            rp::Reply fields;
            if (rp::parseReply(window.data(), size, fields) == kOk) {
                if (knownAnswer_.matches(fields)) {
                    traceFrame(false, kGenerationRp, rp::kCmdDeviceParameters,
                               Bytes(window.begin(), window.begin() + static_cast<long>(size)));
                    // The request's own reply starts a report of its own.
                    transport.discardRestOfReport();
                    return kOk;
                }
                answeredOtherwise = true;
                window.clear();
                transport.discardRestOfReport();
                continue;
            }
        }
        window.erase(window.begin());
    }
}

int ProtocolQKRP::awaitOwnReply(protocol::Transport& transport, unsigned int code,
                                unsigned char sentSequence, Bytes& reply, rp::Reply& fields) {
    using Clock = std::chrono::steady_clock;
    int rc = readReply(transport, code, transport.timeout(), reply);
    if (rc < kOk) {
        return rc;
    }
    if (rp::parseReply(reply.data(), reply.size(), fields) != kOk) {
        traceFrame(false, kGenerationRp, code, reply);
        return kBadFrame;
    }
    // Compare with the byte actually sent: the envelope goes out as 0x00
    // whatever the sequence number is.
    if (sequenceCheck_ == 0 || fields.sequence == sentSequence) {
        traceFrame(false, kGenerationRp, code, reply);
        return kOk;
    }
    traceUnclaimedReply(kGenerationRp, code, reply);
    // The answer to an earlier request, late: dropped with the fill of its
    // report. This request's own answer is still to come, and is waited for
    // as long as any reply is, from here; the clock is read only now, so
    // that the good path costs nothing more.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(std::max(transport.timeout(), 0));
    for (;;) {
        transport.discardRestOfReport();
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            return kBadFrame;
        }
        rc = readReply(transport, code, static_cast<int>(left.count()), reply);
        if (rc < kOk) {
            // The reader did answer, only never to this request.
            return kBadFrame;
        }
        if (rp::parseReply(reply.data(), reply.size(), fields) != kOk) {
            traceUnclaimedReply(kGenerationRp, code, reply);
            return kBadFrame;
        }
        if (fields.sequence == sentSequence) {
            traceFrame(false, kGenerationRp, code, reply);
            return kOk;
        }
        traceUnclaimedReply(kGenerationRp, code, reply);
    }
}

int ProtocolQKRP::searchOwnReply(protocol::Transport& transport, unsigned int code,
                                 unsigned char sentSequence, bool echoUnsure, Bytes& reply,
                                 rp::Reply& fields) {
    ReplyWindow search(transport);
    Bytes& window = search.bytes();
    const auto fill = [&search](size_t count) { return search.fill(count); };
    constexpr size_t kLeadSize = rp::kHeaderSize + rp::kBodyPrefixSize;
    constexpr size_t kSequenceAt = kLeadSize - 1;
    // A whole frame with another sequence byte, taken only if the device
    // turns out not to echo (nothing better comes in time).
    Bytes fallback;
    int rc = kOk;
    for (;;) {
        rc = fill(kLeadSize);
        if (rc < kOk) {
            break;
        }
        // A frame of ours starts with the start byte and carries our number;
        // anything else is the rest of an earlier reply, or fill.
        const bool ours = window[kSequenceAt] == sentSequence;
        if (window[0] == rp::kStartByte && (ours || echoUnsure)) {
            const size_t size =
                rp::kHeaderSize + rp::replyBodySize(window.data()) + rp::kTrailerSize;
            rc = fill(size);
            if (rc < kOk) {
                break;
            }
            if (rp::parseReply(window.data(), size, fields) == kOk) {
                const auto end = window.begin() + static_cast<std::ptrdiff_t>(size);
                if (ours) {
                    reply.assign(window.begin(), end);
                    traceFrame(false, kGenerationRp, code, reply);
                    // The fields point into the frame, which the caller keeps.
                    return rp::parseReply(reply.data(), reply.size(), fields);
                }
                fallback.assign(window.begin(), end);
                window.erase(window.begin(), end);
                continue;
            }
        }
        window.erase(window.begin());
    }
    if (fallback.empty()) {
        return rc;
    }
    reply = fallback;
    traceFrame(false, kGenerationRp, code, reply);
    return rp::parseReply(reply.data(), reply.size(), fields);
}

int ProtocolQKRP::readReply(protocol::Transport& transport, unsigned int cmd, int waitMs,
                            Bytes& frame) {
    frame.assign(rp::kHeaderSize, 0);
    int rc = transport.read(frame, waitMs);
    if (rc < kOk) {
        return rc;
    }
    if (frame[0] != rp::kStartByte) {
        // Bytes that start no frame: the rest of some earlier reply.
        traceUnclaimedReply(kGenerationRp, cmd, frame);
        return kBadFrame;
    }
    Bytes rest(rp::replyBodySize(frame.data()) + rp::kTrailerSize);
    rc = transport.read(rest, waitMs);
    if (rc < kOk) {
        return rc;
    }
    frame.insert(frame.end(), rest.begin(), rest.end());
    return kOk;
}

int ProtocolQKRP::envelopedExchange(command::Command& cmd, protocol::Transport& transport) {
    // A fresh session key for this Command alone.
    command::Command keyRequest(rp::kCmdSessionKey);
    int rc = plainExchange(keyRequest, transport);
    if (rc < kOk) {
        return rc;
    }
    const Bytes& sessionKey = keyRequest.getResult();
    if (sessionKey.size() != rp::kSessionKeySize) {
        return kBadFrame;
    }
    const Bytes key = cipherKey(sessionKey);

    // The inner body is numbered after the key exchange has advanced the count.
    const Bytes& data = cmd.getData();
    Bytes plain;
    rp::buildEnvelopePlaintext(cmd.getCmd(), rp::requestSequence(cmd.getCmd(), sequenceNumber_),
                               data.data(), data.size(), plain);
    Bytes encrypted;
    rc = cipher::desOperation(cipher::kTripleDesEncrypt, key, plain, encrypted);
    if (rc != kOk) {
        return rc;
    }

    command::Command envelope(rp::kCmdEnvelope, encrypted);
    rc = plainExchange(envelope, transport);
    if (rc < kOk) {
        return rc;
    }
    const Bytes& sealed = envelope.getResult();
    if (sealed.empty() || sealed.size() % rp::kCipherBlockSize != 0) {
        return kBadFrame;
    }
    Bytes opened;
    rc = cipher::desOperation(cipher::kTripleDesDecrypt, key, sealed, opened);
    if (rc != kOk) {
        return rc;
    }
    rp::Reply inner;
    if (rp::parseEnvelopeReply(opened.data(), opened.size(), inner) != kOk) {
        return kBadFrame;
    }
    return deliverReply(cmd, inner.status, inner.data, inner.size);
}

}  // namespace protocol
}  // namespace reader
}  // namespace qk
