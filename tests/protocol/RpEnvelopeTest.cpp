#include <gtest/gtest.h>

#include "protocol/ProtocolQKRP.h"
#include "protocol/RpTestDevice.h"
#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using protocol::ProtocolQKRP;
using reader::command::Command;
using test::Bytes;
using test::hexBytes;
using test::oracleDes3;
using test::ProtocolRig;
using test::rpParseRequest;
using test::rpReply;
using test::RpRequest;

const Bytes kSessionKey = hexBytes("0123456789ABCDEF");

// Plays an RP reader in transfer mode: hands out a session key, opens the
// envelope with the oracle, records what was inside and answers with a
// sealed reply. Knobs let a test spoil any one step.
struct EnvelopeDevice {
    // Eight bytes are needed for the protocol to go on to the envelope; keys of 7, 9 and 0 bytes
    // are refused.
    Bytes sessionKey = kSessionKey;
    unsigned int innerStatus = 0;
    Bytes innerData = hexBytes("90 00");
    // Replaces the sealed reply plaintext when set.
    Bytes innerPlainOverride;
    // Replaces the ciphertext of the reply when set.
    bool overrideCipher = false;
    // Needs the separate flag because an empty ciphertext is itself one of the tested replies.
    Bytes cipherOverride;

    std::vector<RpRequest> requests;
    Bytes openedRequest;  // decrypted envelope plaintext

    Bytes operator()(const Bytes& written) {
        const RpRequest request = rpParseRequest(written);
        requests.push_back(request);
        if (request.code == 0x63) {
            return rpReply(0, request.sequence, sessionKey);
        }
        openedRequest = oracleDes3(sessionKey, request.data, false);
        Bytes plain = innerPlainOverride;
        // An empty override counts as not set, so the device builds its own plaintext: length,
        // status, sequence, data. Byte 4 of the opened request is the inner sequence number, which
        // is echoed here; at() throws if fewer than 5 bytes were opened.
        if (plain.empty()) {
            const size_t m = 3 + innerData.size();
            plain = {static_cast<unsigned char>(m >> 8), static_cast<unsigned char>(m),
                     static_cast<unsigned char>(innerStatus >> 8),
                     static_cast<unsigned char>(innerStatus), openedRequest.at(4)};
            plain.insert(plain.end(), innerData.begin(), innerData.end());
            // Rounds up to whole 8-byte blocks. With the default data, 2 + 3 + 2 = 7 bytes become
            // (7 + 7) / 8 * 8 = 8; a size that is already a multiple of 8 stays as it is.
            plain.resize((plain.size() + 7) / 8 * 8, 0x00);
        }
        const Bytes sealed = overrideCipher ? cipherOverride : oracleDes3(sessionKey, plain, true);
        return rpReply(0, request.sequence, sealed);
    }
};

class ProtocolQKRPEnvelope : public ::testing::Test {
  protected:
    ProtocolQKRPEnvelope() {
        rig.protocol.setTransferMode(1);
        rig.protocol.setSequenceNumber(0x41);
        rig.transport.respondWith([this](const Bytes& w) { return device(w); });
    }
    // The Command is left as built whenever the envelope fails.
    void expectUntouched(const Command& cmd) {
        EXPECT_EQ(cmd.getResult(), hexBytes("EE"));
        EXPECT_EQ(cmd.getStatus(), util::kOk);
    }
    Command built(unsigned int code, const Bytes& data) {
        Command cmd(code, data);
        cmd.setResult(hexBytes("EE"));
        return cmd;
    }

    // Declared before rig and therefore destroyed after it, so the responder's device outlives the
    // transport.
    EnvelopeDevice device;
    ProtocolRig<ProtocolQKRP> rig;
};

TEST_F(ProtocolQKRPEnvelope, RoundTripsThroughTheOracle) {
    Command cmd = built(0xC031, hexBytes("00 A4 04 00"));

    ASSERT_EQ(rig.run(cmd), util::kOk);

    ASSERT_EQ(device.requests.size(), 2u);
    EXPECT_EQ(device.requests[0].code, 0x63u);
    EXPECT_EQ(device.requests[0].sequence, 0x41);
    EXPECT_TRUE(device.requests[0].data.empty());
    EXPECT_EQ(device.requests[1].code, 0x64u);
    EXPECT_EQ(device.requests[1].sequence, 0x00);
    // The inner body is numbered after the key exchange advanced the count:
    // length 7, code, sequence, data, then zero padding to 16 bytes.
    EXPECT_EQ(device.openedRequest, hexBytes("00 07 C0 31 42 00 A4 04 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(cmd.getResult(), hexBytes("90 00"));
    EXPECT_EQ(cmd.getStatus(), util::kOk);
    EXPECT_EQ(rig.protocol.sequenceNumber(), 0x43);
    EXPECT_EQ(rig.transport.locks, 2);
    EXPECT_EQ(rig.transport.unlocks, 2);
}

TEST_F(ProtocolQKRPEnvelope, SixByteBodyFillsOneBlockExactly) {
    Command cmd = built(0x0102, hexBytes("A1 A2 A3"));
    ASSERT_EQ(rig.run(cmd), util::kOk);
    EXPECT_EQ(device.requests[1].data.size(), 8u);
    EXPECT_EQ(device.openedRequest, hexBytes("00 06 01 02 42 A1 A2 A3"));
}

TEST_F(ProtocolQKRPEnvelope, InnerStatusIsMappedWithItsData) {
    device.innerStatus = 0xC001;
    device.innerData = hexBytes("6A 82");
    Command cmd = built(0xC031, hexBytes("00 B0 00 00 10"));

    EXPECT_EQ(rig.run(cmd), util::kCpuApduFailed);
    EXPECT_EQ(cmd.getStatus(), util::kCpuApduFailed);
    EXPECT_EQ(cmd.getResult(), hexBytes("6A 82"));
}

TEST_F(ProtocolQKRPEnvelope, SessionKeyOfTheWrongSizeStopsBeforeTheEnvelope) {
    for (const size_t size : {7u, 9u, 0u}) {
        ProtocolRig<ProtocolQKRP> r;
        r.protocol.setTransferMode(1);
        EnvelopeDevice d;
        d.sessionKey = Bytes(size, 0x5C);
        r.transport.respondWith([&d](const Bytes& w) { return d(w); });
        Command cmd = built(0x0001, {});

        EXPECT_EQ(r.run(cmd), util::kBadFrame) << size;
        EXPECT_EQ(r.transport.writes.size(), 1u) << "no envelope sent for a key of " << size;
        expectUntouched(cmd);
    }
}

TEST_F(ProtocolQKRPEnvelope, SessionKeyFailuresReachTheCallerUnchanged) {
    // A device status on the key request is returned, but it is not the
    // caller's Command that was answered.
    rig.transport.respondWith(
        [](const Bytes& w) { return rpReply(0x1004, rpParseRequest(w).sequence); });
    Command refused = built(0x0001, {});
    EXPECT_EQ(rig.run(refused), util::kNotSupported);
    expectUntouched(refused);
    EXPECT_EQ(rig.transport.writes.size(), 1u);

    ProtocolRig<ProtocolQKRP> silent;
    silent.protocol.setTransferMode(1);
    Command unanswered = built(0x0001, {});
    EXPECT_EQ(silent.run(unanswered), util::kTimeout);
    expectUntouched(unanswered);
}

TEST_F(ProtocolQKRPEnvelope, MalformedSealedRepliesAreRejected) {
    const struct {
        const char* name;
        bool overrideCipher;
        const char* cipher;  // sealed reply as sent, when overridden
        const char* plain;   // or the plaintext the device seals
    } cases[] = {
        {"empty sealed reply", true, "", ""},
        {"not whole blocks", true, "01 02 03 04 05 06 07 08 09 0A 0B 0C", ""},
        {"inner length below 3", false, "", "00 02 00 00 00 00 00 00"},
        {"inner length past the end", false, "", "00 07 00 00 00 41 42 43"},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKRP> r;
        r.protocol.setTransferMode(1);
        EnvelopeDevice d;
        d.overrideCipher = c.overrideCipher;
        d.cipherOverride = hexBytes(c.cipher);
        d.innerPlainOverride = hexBytes(c.plain);
        r.transport.respondWith([&d](const Bytes& w) { return d(w); });
        Command cmd = built(0x0001, hexBytes("01 02"));

        EXPECT_EQ(r.run(cmd), util::kBadFrame) << c.name;
        expectUntouched(cmd);
    }
}

TEST_F(ProtocolQKRPEnvelope, EnvelopeMustEchoSequenceZero) {
    rig.transport.respondWith([this](const Bytes& w) {
        Bytes reply = device(w);
        if (rpParseRequest(w).code == 0x64) {
            reply = rpReply(0, 0x42, Bytes(reply.begin() + 6, reply.end() - 2));
        }
        return reply;
    });
    Command cmd = built(0x0001, {});
    EXPECT_EQ(rig.run(cmd), util::kBadFrame);
    expectUntouched(cmd);
    EXPECT_EQ(rig.protocol.sequenceNumber(), 0x43) << "both requests went out, each with a number";
}

// A reply with another number is not this request's, on the key request as
// on any other: when only such replies come the call gives -55, as a plain
// exchange does, and the envelope never goes out.
TEST_F(ProtocolQKRPEnvelope, AKeyRequestAnsweredOnlyUnderAnotherNumberGivesBadFrame) {
    rig.transport.respondWith([](const Bytes& w) {
        return rpReply(0, static_cast<unsigned char>(rpParseRequest(w).sequence + 7), kSessionKey);
    });
    Command cmd = built(0x0001, {});
    EXPECT_EQ(rig.run(cmd), util::kBadFrame);
    expectUntouched(cmd);
    EXPECT_EQ(rig.transport.writes.size(), 1u);
}

TEST_F(ProtocolQKRPEnvelope, RefusesBodiesWhosePaddingWouldNotFit) {
    // A body of 65527 bytes (data of 65524) would need a 65536-byte plaintext.
    Command tooLong = built(0x0001, Bytes(65524, 0x22));
    EXPECT_EQ(rig.run(tooLong), util::kBadLength);
    EXPECT_TRUE(rig.transport.writes.empty());
    expectUntouched(tooLong);

    ProtocolRig<ProtocolQKRP> silent;
    silent.protocol.setTransferMode(1);
    Command largest = built(0x0001, Bytes(65523, 0x22));
    EXPECT_EQ(silent.run(largest), util::kTimeout) << "passes the check and asks for a key";
    EXPECT_EQ(silent.transport.writes.size(), 1u);
}

}  // namespace
}  // namespace test
}  // namespace qk
