// The RP firmware's frame handling: what it accepts, what it drops, the
// sequence echo, the encrypted envelope and the faults a test can order.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <chrono>

#include <qkemu/Firmware.h>

#include "../../emulator/rp/RpEnvelope.h"
#include "../../emulator/rp/RpWire.h"
#include "firmware_support.h"

namespace qkemu {
namespace test {
namespace {

using test::RecordingSink;
using test::rpFrame;
using test::rpParse;

constexpr uint16_t kVersion = 0x0001;
// A command code, not the link: Link::kSerial, used below for the transport, is a separate name.
constexpr uint16_t kSerial = 0x0050;

// Tests change state after the firmware has been built and expect the next reply to show it, so
// the firmware must read this object live and not a copy taken at construction.
class RpFrameTest : public ::testing::Test {
  protected:
    void feed(const Bytes& bytes) { firmware->receive(bytes, sink); }

    // Clears the sink first, so the parsed stream holds nothing but this request's reply. The
    // result is empty when nothing came back or the reply is not well-formed, which is why callers
    // assert on it before reading a field.
    std::optional<test::RpAnswer> exchange(uint16_t code, uint8_t sequence,
                                           const Bytes& data = {}) {
        sink.clear();
        feed(rpFrame(code, sequence, data));
        return rpParse(sink.stream());
    }

    // Must stay declared before firmware: members are initialised in this order, and
    // makeRpFirmware is handed state.
    ReaderState state;
    std::unique_ptr<Firmware> firmware = makeRpFirmware(state, Link::kSerial);
    RecordingSink sink;
};

TEST_F(RpFrameTest, AnswersTheVersionRequestOfTheWireExample) {
    state.hardwareVersion = "12";
    // The length 0x0003 counts code and sequence byte. The check is the XOR of the body without
    // the length: 0x00 ^ 0x01 ^ 0x5A = 0x5B.
    feed({0x02, 0x00, 0x03, 0x00, 0x01, 0x5A, 0x5B, 0x03});
    ASSERT_EQ(sink.sent.size(), 1u);
    // Two status bytes, the sequence byte and two text bytes give length 5, and the check is 0x5A
    // ^ 0x31 ^ 0x32 = 0x59.
    EXPECT_EQ(sink.sent[0].bytes,
              (Bytes{0x02, 0x00, 0x05, 0x00, 0x00, 0x5A, 0x31, 0x32, 0x59, 0x03}));
}

TEST_F(RpFrameTest, EchoesEverySequenceByte) {
    // Samples both ends of the range. 0xFF is also the report fill value, so it must not be
    // skipped as fill inside a frame.
    for (const int sequence : {0x00, 0x01, 0x5A, 0x7F, 0xFF}) {
        const auto reply = exchange(kSerial, static_cast<uint8_t>(sequence));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->sequence, sequence);
        EXPECT_EQ(reply->data, test::text(state.serialNumber));
    }
}

struct FrameCase {
    const char* name;
    Bytes bytes;
    bool answered;
};

TEST_F(RpFrameTest, DropsMalformedFramesAndSkipsFill) {
    // The bytes are 02 00 03 00 01 21 20 03; the cases below spoil single positions of this frame.
    const Bytes good = rpFrame(kVersion, 0x21);
    Bytes badCheck = good;
    // Index 6 is the check byte, which goes from 0x20 to 0x21.
    badCheck[6] ^= 0x01;
    Bytes badEnd = good;
    badEnd.back() = 0x04;
    Bytes shortLength = good;
    shortLength[2] = 0x02;  // body below code and sequence byte
    Bytes longLength = good;
    // With length 4 the old check 0x20 is read as data, the old end 0x03 as the check (0x00 would
    // be right) and the extra 0x00 as the end. The added byte completes the claimed nine bytes, so
    // the reader has to judge the frame instead of waiting for more.
    longLength[2] = 0x04;  // claims a data byte: the check and end fall wrong
    longLength.push_back(0x00);
    // None of these bytes is 0x02, so the real frame holds the first possible start byte.
    Bytes garbageFirst{0xFF, 0xFF, 0x55, 0x03, 0x00};
    garbageFirst.insert(garbageFirst.end(), good.begin(), good.end());
    Bytes fillAfter = good;
    // Pads the 8-byte frame to one 254-byte report payload.
    fillAfter.resize(254, 0xFF);

    const FrameCase cases[] = {
        {"good", good, true},
        {"bad check", badCheck, false},
        {"bad end", badEnd, false},
        {"length below 3", shortLength, false},
        {"length too long", longLength, false},
        {"garbage and fill before", garbageFirst, true},
        {"report fill after", fillAfter, true},
    };
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new firmware for each case, so bytes left over from one malformed frame cannot affect
        // the next case.
        auto fresh = makeRpFirmware(state, Link::kSerial);
        sink.clear();
        fresh->receive(c.bytes, sink);
        EXPECT_EQ(sink.sent.size(), c.answered ? 1u : 0u);
        // A good frame right after is answered: the stream is in step again.
        sink.clear();
        // Uses another sequence byte than the 0x21 of the case's own frame, so an answer to that
        // one cannot pass for the answer to this one.
        fresh->receive(rpFrame(kVersion, 0x22), sink);
        const auto next = rpParse(sink.stream());
        ASSERT_TRUE(next);
        EXPECT_EQ(next->sequence, 0x22);
    }
}

TEST_F(RpFrameTest, AssemblesAFrameFromPiecesAndReports) {
    // 100 data bytes make a 108-byte frame: start, two length bytes, 103 body bytes, check and
    // end.
    const Bytes frame = rpFrame(kSerial, 0x31, Bytes(100, 0xAB));
    // Stops between the two length bytes, so the reader must wait before it even knows the frame's
    // size. The next piece stops inside the data.
    feed(Bytes(frame.begin(), frame.begin() + 2));
    feed(Bytes(frame.begin() + 2, frame.begin() + 50));
    EXPECT_TRUE(sink.sent.empty());
    feed(Bytes(frame.begin() + 50, frame.end()));
    ASSERT_EQ(sink.sent.size(), 1u);

    // Over interrupt reports the frame comes in 63-byte payloads with 0xFF fill.
    auto usb = makeRpFirmware(state, Link::kUsbInterrupt);
    sink.clear();
    // The frame has 78 bytes: one full payload, then 15 bytes followed by 48 of fill. The fill
    // must not be taken for part of the frame or for a second request.
    for (const Bytes& payload : test::reports(rpFrame(kSerial, 0x32, Bytes(70, 0x00)), 63)) {
        usb->receive(payload, sink);
    }
    const auto reply = rpParse(sink.stream());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->sequence, 0x32);
}

// Drives the reader directly because feed takes the arrival time as an argument, so the gap can be
// tested without sleeping.
TEST(RpFrameReaderTest, AbandonsATornFrameAfterTheInterByteGap) {
    RpFrameReader reader;
    const auto t0 = RpFrameReader::Clock::now();
    const Bytes frame = rpFrame(kVersion, 0x41);
    // The torn part is 02 00 03 00. Were it kept, the first four bytes of the next frame would
    // complete it as body 00 02 00, check 03, end 00, and the good request would be lost with it.
    EXPECT_TRUE(reader.feed(Bytes(frame.begin(), frame.begin() + 4), t0).empty());
    // Long after, a whole frame: the torn one must not swallow it.
    const auto later = t0 + RpFrameReader::kInterByteGap + std::chrono::milliseconds(100);
    const auto requests = reader.feed(frame, later);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].sequence, 0x41);
    // The abandoned piece counts as a dropped frame although it never reached its check byte.
    EXPECT_EQ(reader.droppedFrames(), 1);
}

// The host's side of the envelope, written against libcrypto directly.
Bytes hostCipher(const Bytes& sessionKey, const Bytes& in, int direction) {
    // Two-key triple DES: the link key is used for the outer steps and the session key for the
    // middle one. Both must have at least 8 bytes, and the first 8 are used.
    const Bytes link = rpLinkKey();
    DES_cblock k1;
    DES_cblock k2;
    for (int i = 0; i < 8; ++i) {
        k1[i] = link[static_cast<size_t>(i)];
        k2[i] = sessionKey[static_cast<size_t>(i)];
    }
    DES_key_schedule s1;
    DES_key_schedule s2;
    // The unchecked variant skips the parity and weak-key tests, so any eight bytes can serve as a
    // key.
    DES_set_key_unchecked(&k1, &s1);
    DES_set_key_unchecked(&k2, &s2);
    Bytes out(in.size());
    // Blocks are processed independently, with no chaining. A tail shorter than 8 bytes is not
    // processed and stays zero in the output, so callers pass whole blocks.
    for (size_t off = 0; off + 8 <= in.size(); off += 8) {
        DES_cblock block;
        DES_cblock result;
        std::copy(in.begin() + static_cast<long>(off), in.begin() + static_cast<long>(off + 8),
                  block);
        // The schedules keep the same order for both directions; libcrypto reverses the steps
        // itself when decrypting.
        DES_ecb3_encrypt(&block, &result, &s1, &s2, &s1, direction);
        std::copy(result, result + 8, out.begin() + static_cast<long>(off));
    }
    return out;
}

// Plaintext of an enveloped request: body length, body, zero padding.
Bytes envelopePlaintext(uint16_t code, uint8_t sequence, const Bytes& data) {
    // The body length counts code, sequence byte and data, but neither its own two bytes nor the
    // padding. A 16-byte serial number gives body 19, 21 bytes with the length field, and 24 after
    // padding.
    const size_t body = 3 + data.size();
    Bytes p{static_cast<uint8_t>(body >> 8), static_cast<uint8_t>(body),
            static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), sequence};
    p.insert(p.end(), data.begin(), data.end());
    // Adds nothing when the size is already a multiple of 8; the receiver finds the real end from
    // the body length.
    while (p.size() % 8 != 0) {
        p.push_back(0x00);
    }
    return p;
}

TEST_F(RpFrameTest, EnvelopeRoundTrip) {
    // The key must be fetched first, because both the request and its reply are enciphered with
    // it.
    const auto keyReply = exchange(kRpCmdSessionKey, 0x50);
    ASSERT_TRUE(keyReply);
    ASSERT_EQ(keyReply->status, 0);
    ASSERT_EQ(keyReply->data.size(), 8u);
    const Bytes sessionKey = keyReply->data;

    // 0x51 writes a serial number: an inner command with data and effect.
    const Bytes serial = test::text("ENVELOPE00000016");
    const Bytes cipher =
        hostCipher(sessionKey, envelopePlaintext(0x0051, 0x51, serial), DES_ENCRYPT);
    // The outer sequence byte 0x00 differs from the inner 0x51, so the checks below show that each
    // layer echoes its own.
    const auto reply = exchange(kRpCmdEnvelope, 0x00, cipher);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0);
    EXPECT_EQ(reply->sequence, 0x00);
    ASSERT_FALSE(reply->data.empty());
    ASSERT_EQ(reply->data.size() % 8, 0u);
    const Bytes inner = hostCipher(sessionKey, reply->data, DES_DECRYPT);
    // inner length 3, status 0, the inner sequence byte, zero padding
    EXPECT_EQ(inner, (Bytes{0x00, 0x03, 0x00, 0x00, 0x51, 0x00, 0x00, 0x00}));
    // Proves that the inner command was carried out and not merely acknowledged.
    EXPECT_EQ(state.serialNumber, "ENVELOPE00000016");

    // A reply with data and a nonzero inner status travel the same way.
    const auto key2 = exchange(kRpCmdSessionKey, 0x52);
    ASSERT_TRUE(key2);
    // With no parameters stored, command 0x0097 answers 0x1004, which supplies the nonzero inner
    // status.
    state.deviceParameters.clear();
    const auto refused =
        exchange(kRpCmdEnvelope, 0x00,
                 hostCipher(key2->data, envelopePlaintext(0x0097, 0x53, {}), DES_ENCRYPT));
    ASSERT_TRUE(refused);
    const Bytes refusedInner = hostCipher(key2->data, refused->data, DES_DECRYPT);
    EXPECT_EQ(Bytes(refusedInner.begin(), refusedInner.begin() + 5),
              (Bytes{0x00, 0x03, 0x10, 0x04, 0x53}));
}

TEST_F(RpFrameTest, EnvelopeNeedsAFreshSessionKey) {
    const Bytes plain = envelopePlaintext(kSerial, 0x10, {});
    // No key fetched yet.
    auto reply = exchange(kRpCmdEnvelope, 0x00, Bytes(8, 0x00));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0x100A);

    const auto key = exchange(kRpCmdSessionKey, 0x11);
    ASSERT_TRUE(key);
    reply = exchange(kRpCmdEnvelope, 0x00, hostCipher(key->data, plain, DES_ENCRYPT));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0);
    // The key served one envelope.
    reply = exchange(kRpCmdEnvelope, 0x00, hostCipher(key->data, plain, DES_ENCRYPT));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0x100A);

    // Ciphertext that is not whole blocks, or whose inner length is wrong.
    ASSERT_TRUE(exchange(kRpCmdSessionKey, 0x12));
    reply = exchange(kRpCmdEnvelope, 0x00, Bytes(7, 0x00));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0x1002);
    const auto key3 = exchange(kRpCmdSessionKey, 0x13);
    ASSERT_TRUE(key3);
    Bytes lying = plain;
    // Claims 32 body bytes where the 8-byte plaintext has 6 after the length field. The true value
    // is 3.
    lying[1] = 0x20;  // longer than the plaintext
    reply = exchange(kRpCmdEnvelope, 0x00, hostCipher(key3->data, lying, DES_ENCRYPT));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 0x1002);
}

TEST_F(RpFrameTest, SessionKeysDiffer) {
    const auto a = exchange(kRpCmdSessionKey, 1);
    const auto b = exchange(kRpCmdSessionKey, 2);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->data, b->data);
}

// Each fault spoils the next reply only (remaining = 1) in its own way.
struct FaultCase {
    const char* name;
    // Orders and predicates are plain function pointers, so their lambdas cannot capture; the
    // clean reply is passed in as an argument instead.
    void (*order)(Faults&);
    bool (*spoiled)(const RecordingSink&, const Bytes& clean);
};

TEST_F(RpFrameTest, FaultsSpoilOneReplyEach) {
    state.hardwareVersion = "V";
    // The reference reply, taken before any fault is set: 02 00 04 00 00 60 56 36 03, nine bytes.
    // The predicates compare against it.
    const Bytes clean = [&] {
        feed(rpFrame(kVersion, 0x60));
        return sink.stream();
    }();
    const FaultCase cases[] = {
        {"silent", [](Faults& f) { f.silent = true; },
         [](const RecordingSink& s, const Bytes&) { return s.sent.empty(); }},
        {"bad start", [](Faults& f) { f.badStart = true; },
         [](const RecordingSink& s, const Bytes& expected) {
             return s.stream()[0] != 0x02 && s.stream().size() == expected.size();
         }},
        {"bad end", [](Faults& f) { f.badEnd = true; },
         [](const RecordingSink& s, const Bytes&) { return s.stream().back() != 0x03; }},
        {"bad check", [](Faults& f) { f.badCheck = true; },
         [](const RecordingSink& s, const Bytes& expected) {
             const Bytes b = s.stream();
             // The check is the last byte but one, 0x36 in the clean reply; the end byte must stay
             // intact so that this fault is told apart from a bad end.
             return b[b.size() - 2] != expected[expected.size() - 2] && b.back() == 0x03;
         }},
        {"bad sequence", [](Faults& f) { f.badSequence = true; },
         [](const RecordingSink& s, const Bytes&) {
             // rpParse rejects a wrong check, so the fault has to change the sequence byte before
             // the check is computed.
             const auto a = test::rpParse(s.stream());  // still well-formed
             return a && a->sequence != 0x60;
         }},
        {"forced status", [](Faults& f) { f.status = 0x0201; },
         [](const RecordingSink& s, const Bytes&) {
             const auto a = test::rpParse(s.stream());
             // The forced status replaces the status alone; the command's data still follow it.
             return a && a->status == 0x0201 && a->data == Bytes{'V'};
         }},
        {"garbage before",
         [](Faults& f) {
             f.garbageBefore = {0x55, 0x66};
         },
         [](const RecordingSink& s, const Bytes& expected) {
             Bytes want{0x55, 0x66};
             want.insert(want.end(), expected.begin(), expected.end());
             return s.stream() == want;
         }},
        {"delay", [](Faults& f) { f.delayMs = 250; },
         [](const RecordingSink& s, const Bytes&) {
             return s.sent.size() == 1 && s.sent[0].delayMs == 250;
         }},
        {"split",
         [](Faults& f) {
             f.splitEvery = 3;
             f.splitGapMs = 10;
         },
         [](const RecordingSink& s, const Bytes& expected) {
             // Nine bytes in pieces of three give three sends. Their delays are 10 and 20 ms for
             // the second and third, so they count from the reply and not from the piece before.
             return s.sent.size() == 3 && s.sent[0].bytes.size() == 3 && s.sent[1].delayMs == 10 &&
                    s.sent[2].delayMs == 20 && s.stream() == expected;
         }},
        {"disconnect", [](Faults& f) { f.disconnect = true; },
         [](const RecordingSink& s, const Bytes&) { return s.disconnects == 1 && s.sent.empty(); }},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from default faults, so the previous case's fault does not add to this one.
        state.faults = Faults{};
        state.faults.remaining = 1;
        c.order(state.faults);
        sink.clear();
        feed(rpFrame(kVersion, 0x60));
        EXPECT_TRUE(c.spoiled(sink, clean));
        // The count goes down even when the fault leaves no bytes to send, as with silent and
        // disconnect.
        EXPECT_EQ(state.faults.remaining, 0);
        sink.clear();
        // The fault's own field is still set here; the used-up count alone must bring back a
        // byte-identical reply.
        feed(rpFrame(kVersion, 0x60));
        EXPECT_EQ(sink.stream(), clean);
    }
}

TEST_F(RpFrameTest, FaultsWithoutLimitSpoilEveryReply) {
    // A negative count means no limit, and it must not be counted down: it is still -1 after three
    // spoiled replies.
    state.faults.remaining = -1;
    state.faults.badCheck = true;
    for (int i = 0; i < 3; ++i) {
        sink.clear();
        feed(rpFrame(kVersion, 0x70));
        EXPECT_FALSE(rpParse(sink.stream()));
    }
    EXPECT_EQ(state.faults.remaining, -1);
}

TEST(RpUsbReplyTest, SplitPiecesKeepWholeReports) {
    // Every send on USB ends in a filled report, so pieces must be whole
    // payloads or the frame would be torn by fill bytes.
    ReaderState state;
    // Makes a reply of 308 bytes, more than one 254-byte payload can hold.
    state.hardwareVersion = std::string(300, 'v');
    auto firmware = makeRpFirmware(state, Link::kUsbFeature);
    RecordingSink sink;
    state.faults.remaining = 1;
    // The 10 is raised to a whole payload on this link, so 308 bytes leave in two sends and not in
    // 31.
    state.faults.splitEvery = 10;
    for (const Bytes& payload : test::reports(rpFrame(kVersion, 0x01), 254)) {
        firmware->receive(payload, sink);
    }
    ASSERT_EQ(sink.sent.size(), 2u);
    EXPECT_EQ(sink.sent[0].bytes.size(), 254u);
    const auto reply = rpParse(sink.stream());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data.size(), 300u);
}

}  // namespace
}  // namespace test
}  // namespace qkemu
