#include "protocol/rp/RpFrame.h"

#include <gtest/gtest.h>

#include "support/ScriptedTransport.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using protocol::rp::Reply;
using test::Bytes;
using test::hexBytes;

struct RequestCase {
    const char* name;
    unsigned int cmd;
    unsigned char sequence;
    const char* data;
    const char* frame;
};

TEST(RpFrame, BuildsRequestsInWireOrder) {
    // The check byte is the XOR of code, sequence and data: C1 ^ 4E ^ 10 ^ 01 ^ 02 = 9C. Code
    // 0x12345 goes out as 23 45, and its check is 23 ^ 45 ^ 01 = 67.
    const RequestCase cases[] = {
        {"no data", 0x0001, 0x5A, "", "02 00 03 00 01 5A 5B 03"},
        {"slot byte high", 0xC14E, 0x10, "01 02", "02 00 05 C1 4E 10 01 02 9C 03"},
        {"only low 16 bits", 0x12345, 0x01, "", "02 00 03 23 45 01 67 03"},
        {"sequence 0", 0x0097, 0x00, "FF", "02 00 04 00 97 00 FF 68 03"},
    };
    for (const RequestCase& c : cases) {
        Bytes frame = {0xEE};  // replaced, not appended to
        const Bytes data = hexBytes(c.data);
        protocol::rp::buildRequest(c.cmd, c.sequence, data.data(), data.size(), frame);
        EXPECT_EQ(frame, hexBytes(c.frame)) << c.name;
    }
}

TEST(RpFrame, EnvelopeRequestIsNotNumbered) {
    EXPECT_EQ(protocol::rp::requestSequence(0x64, 0x77), 0x00);
    EXPECT_EQ(protocol::rp::requestSequence(0x63, 0x77), 0x77);
    // The whole code is compared, so 0x0164 keeps its number although its low byte is 64.
    EXPECT_EQ(protocol::rp::requestSequence(0x0164, 0x77), 0x77);
}

TEST(RpFrame, ParsesAGoodReply) {
    const Bytes frame = hexBytes("02 00 05 00 00 5A 31 32 59 03");
    Reply reply;
    ASSERT_EQ(protocol::rp::parseReply(frame.data(), frame.size(), reply), util::kOk);
    EXPECT_EQ(reply.status, 0u);
    EXPECT_EQ(reply.sequence, 0x5A);
    EXPECT_EQ(Bytes(reply.data, reply.data + reply.size), hexBytes("31 32"));

    const Bytes failed = hexBytes("02 00 03 10 04 07 13 03");
    ASSERT_EQ(protocol::rp::parseReply(failed.data(), failed.size(), reply), util::kOk);
    EXPECT_EQ(reply.status, 0x1004u);
    EXPECT_EQ(reply.size, 0u);
}

TEST(RpFrame, RejectsMalformedReplies) {
    const struct {
        const char* name;
        const char* frame;
    } cases[] = {
        {"start byte", "03 00 03 00 00 5A 5A 03"},
        {"end byte", "02 00 03 00 00 5A 5A 02"},
        {"check byte one bit off", "02 00 03 00 00 5A 5B 03"},
        {"body shorter than 3", "02 00 02 00 00 00 03"},
        {"empty body", "02 00 00 00 03"},
        {"length says more than there is", "02 00 04 00 00 5A 5A 03"},
        {"length says less than there is", "02 00 03 00 00 5A 5A 03 00"},
        {"header only", "02 00"},
    };
    for (const auto& c : cases) {
        const Bytes frame = hexBytes(c.frame);
        Reply reply;
        reply.status = 0xBEEF;
        EXPECT_EQ(protocol::rp::parseReply(frame.data(), frame.size(), reply), util::kBadFrame)
            << c.name;
        EXPECT_EQ(reply.status, 0xBEEFu) << c.name;
    }
}

TEST(RpFrame, PadsEnvelopePlaintextToWholeBlocks) {
    // A body of 6 bytes fills one block exactly; one more byte needs a second.
    Bytes plain;
    const Bytes three = hexBytes("A1 A2 A3");
    protocol::rp::buildEnvelopePlaintext(0x0102, 0x33, three.data(), three.size(), plain);
    EXPECT_EQ(plain, hexBytes("00 06 01 02 33 A1 A2 A3"));

    const Bytes four = hexBytes("A1 A2 A3 A4");
    // The buffer still holds the first plaintext, which must be replaced. Here 2 + 3 + 4 = 9 bytes
    // round up to 16, so seven zero bytes follow the data.
    protocol::rp::buildEnvelopePlaintext(0x0102, 0x33, four.data(), four.size(), plain);
    EXPECT_EQ(plain, hexBytes("00 07 01 02 33 A1 A2 A3 A4 00 00 00 00 00 00 00"));

    // The argument counts code, sequence and data; the 2 length bytes are added before rounding.
    // So 14 + 2 = 16 fits two blocks, while 15 + 2 = 17 needs 24 bytes.
    EXPECT_EQ(protocol::rp::envelopePlaintextSize(6), 8u);
    EXPECT_EQ(protocol::rp::envelopePlaintextSize(7), 16u);
    EXPECT_EQ(protocol::rp::envelopePlaintextSize(14), 16u);
    EXPECT_EQ(protocol::rp::envelopePlaintextSize(15), 24u);
}

TEST(RpFrame, EnvelopeLimitKeepsTheCiphertextInsideOneFrame) {
    const size_t limit = protocol::rp::kMaxEnvelopedBodySize;
    EXPECT_EQ(limit, 65526u);
    // 65526 + 2 = 65528 is already whole blocks, and the outer code and sequence make it 65531.
    // One more byte rounds up to 65536 and gives 65539, too much for a two-byte length.
    EXPECT_LE(protocol::rp::requestBodySize(protocol::rp::envelopePlaintextSize(limit)),
              protocol::rp::kMaxBodySize);
    EXPECT_GT(protocol::rp::requestBodySize(protocol::rp::envelopePlaintextSize(limit + 1)),
              protocol::rp::kMaxBodySize);
}

TEST(RpFrame, ChecksTheDecryptedEnvelopeReply) {
    const struct {
        const char* name;
        const char* plain;
        int rc;
        const char* data;
    } cases[] = {
        {"exact fit", "00 06 00 00 09 41 42 43", util::kOk, "41 42 43"},
        {"padding ignored", "00 04 10 04 09 41 00 00", util::kOk, "41"},
        {"no data", "00 03 00 00 00 00 00 00", util::kOk, ""},
        {"inner length below 3", "00 02 00 00 00 00 00 00", util::kBadFrame, ""},
        {"inner length past the end", "00 07 00 00 09 41 42 43", util::kBadFrame, ""},
        {"huge inner length", "FF FF 00 00 09 41 42 43", util::kBadFrame, ""},
    };
    for (const auto& c : cases) {
        const Bytes plain = hexBytes(c.plain);
        Reply reply;
        ASSERT_EQ(protocol::rp::parseEnvelopeReply(plain.data(), plain.size(), reply), c.rc)
            << c.name;
        if (c.rc == util::kOk) {
            EXPECT_EQ(Bytes(reply.data, reply.data + reply.size), hexBytes(c.data)) << c.name;
        }
    }
}

}  // namespace
}  // namespace test
}  // namespace qk
