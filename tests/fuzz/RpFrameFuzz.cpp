// The RP frame codecs: reply frames and decrypted envelope replies as the
// device might send them, and the request builders, whose output must parse
// back to what went in.

#include "FuzzSupport.h"
#include "protocol/rp/RpFrame.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

namespace rp = protocol::rp;

enum Mode : unsigned char { kReply, kEnvelopeReply, kRequest, kEnvelopeRequest, kModes };

// A reply the parser never touched.
bool untouched(const rp::Reply& reply) {
    return reply.status == 0xDEAD && reply.sequence == 0x5E && reply.data == nullptr &&
           reply.size == 7;
}

rp::Reply sentinelReply() {
    rp::Reply reply;
    reply.status = 0xDEAD;
    reply.sequence = 0x5E;
    reply.size = 7;
    return reply;
}

// Start byte, length M >= 3, M body bytes, their XOR, end byte, and nothing
// more: the whole buffer is one frame.
bool wellFormedReply(const Bytes& f) {
    if (f.size() < rp::kHeaderSize || f[0] != rp::kStartByte) {
        return false;
    }
    const size_t m = static_cast<size_t>(f[1]) << 8 | f[2];
    return m >= 3 && f.size() == m + 5 && f[m + 4] == rp::kEndByte &&
           f[m + 3] == xorOf(f, 3, 3 + m);
}

void checkReply(const Bytes& frame) {
    rp::Reply reply = sentinelReply();
    const int rc = rp::parseReply(frame.data(), frame.size(), reply);
    if (!wellFormedReply(frame)) {
        FUZZ_CHECK(rc == util::kBadFrame);
        FUZZ_CHECK(untouched(reply));
        return;
    }
    FUZZ_CHECK(rc == util::kOk);
    FUZZ_CHECK(reply.status == (static_cast<unsigned int>(frame[3]) << 8 | frame[4]));
    FUZZ_CHECK(reply.sequence == frame[5]);
    // The data lies between the sequence byte and the check byte.
    FUZZ_CHECK(reply.data == frame.data() + 6);
    FUZZ_CHECK(reply.size + rp::kFrameOverhead == frame.size());
}

void checkEnvelopeReply(const Bytes& plain) {
    rp::Reply reply = sentinelReply();
    const int rc = rp::parseEnvelopeReply(plain.data(), plain.size(), reply);
    const size_t m = plain.size() >= 2 ? (static_cast<size_t>(plain[0]) << 8 | plain[1]) : 0;
    if (plain.size() < 2 || m < 3 || m + 2 > plain.size()) {
        FUZZ_CHECK(rc == util::kBadFrame);
        FUZZ_CHECK(untouched(reply));
        return;
    }
    FUZZ_CHECK(rc == util::kOk);
    FUZZ_CHECK(reply.status == (static_cast<unsigned int>(plain[2]) << 8 | plain[3]));
    FUZZ_CHECK(reply.sequence == plain[4]);
    FUZZ_CHECK(reply.data == plain.data() + 5);
    FUZZ_CHECK(reply.size == m - 3);
    // Padding after the inner body is not data.
    FUZZ_CHECK(reply.data + reply.size <= plain.data() + plain.size());
}

void checkRequest(FuzzInput& in) {
    const unsigned int cmd = in.dword();
    const unsigned char sequence = in.byte();
    const Bytes data = in.rest();
    Bytes frame = sentinelBytes();
    rp::buildRequest(cmd, sequence, data.data(), data.size(), frame);

    FUZZ_CHECK(frame.size() == data.size() + rp::kFrameOverhead);
    // A request has the reply's shape with the code in the status field, so
    // the reply parser reads every field back.
    rp::Reply parsed;
    FUZZ_CHECK(rp::parseReply(frame.data(), frame.size(), parsed) == util::kOk);
    FUZZ_CHECK(parsed.status == (cmd & 0xFFFF));
    FUZZ_CHECK(parsed.sequence == sequence);
    FUZZ_CHECK(Bytes(parsed.data, parsed.data + parsed.size) == data);
}

void checkEnvelopeRequest(FuzzInput& in) {
    const unsigned int cmd = in.word();
    const unsigned char sequence = rp::requestSequence(cmd, in.byte());
    const Bytes data = in.rest();
    Bytes plain = sentinelBytes();
    rp::buildEnvelopePlaintext(cmd, sequence, data.data(), data.size(), plain);

    const size_t body = rp::requestBodySize(data.size());
    FUZZ_CHECK(plain.size() % rp::kCipherBlockSize == 0);
    FUZZ_CHECK(plain.size() == rp::envelopePlaintextSize(body));
    // Never a whole block of padding: at most 7 zero bytes.
    FUZZ_CHECK(plain.size() >= body + 2 && plain.size() < body + 2 + rp::kCipherBlockSize);
    for (size_t i = body + 2; i < plain.size(); ++i) {
        FUZZ_CHECK(plain[i] == 0x00);
    }
    rp::Reply parsed;
    FUZZ_CHECK(rp::parseEnvelopeReply(plain.data(), plain.size(), parsed) == util::kOk);
    FUZZ_CHECK(parsed.status == cmd);
    FUZZ_CHECK(parsed.sequence ==
               (cmd == protocol::rp::kCmdEnvelope ? rp::kEnvelopeSequence : sequence));
    FUZZ_CHECK(Bytes(parsed.data, parsed.data + parsed.size) == data);
}

}  // namespace
}  // namespace test
}  // namespace qk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qk::test;
    FuzzInput in(data, size);
    switch (in.byte() % kModes) {
        case kReply:
            checkReply(in.rest());
            break;
        case kEnvelopeReply:
            checkEnvelopeReply(in.rest());
            break;
        case kRequest:
            checkRequest(in);
            break;
        default:
            checkEnvelopeRequest(in);
            break;
    }
    return 0;
}
