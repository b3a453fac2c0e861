// ReaderDP contact slots and memory cards over a scripted transport: the
// command data of each operation, and how replies become outputs.

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dp/DpRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// One row of the wire table: a single reader call and the one request it must put on the line. The
// data text holds the whole command data, so it begins with the slot or card-type byte. The name
// becomes part of the generated test name, so it must be unique in the table and made of letters
// and digits, as gtest requires.
struct CommandCase {
    const char* name;
    std::function<int(reader::ReaderDP&)> call;
    unsigned char code;
    const char* data;
};

// gtest finds this overload by argument lookup and prints the row's name in its messages. Without
// it the struct, which holds a std::function, would be shown as raw bytes.
void PrintTo(const CommandCase& c, std::ostream* os) {
    *os << c.name;
}

class DpCardCommands : public ::testing::TestWithParam<CommandCase> {};

TEST_P(DpCardCommands, SendsCodeAndDataInWireOrder) {
    DpRig rig;
    rig.answer(0x00, Bytes{0x00, 0x00, 0x00, 0x00, 0x00});  // long enough for every reader
    // The call's own result is dropped on purpose: one canned reply serves all the rows, and some
    // operations refuse a reply of that length. Only the request is judged here; the replies have
    // their own tests below.
    GetParam().call(rig.reader);
    const auto requests = rig.requests();
    // Exactly one request is expected, and the assertion ends the test before requests[0] is
    // indexed on an empty list.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, GetParam().code);
    EXPECT_EQ(requests[0].data, hexBytes(GetParam().data));
}

// Outputs for the calls in the table. They sit at namespace scope so that the lambdas can name
// them without a capture. Rows share them and no test reads them, so their contents carry over
// from row to row and mean nothing.
Bytes gBytes;
std::string gText;
int gCount;
const Bytes kData = {0xDE, 0xAD};

// Contact calls through the interface map slot 0 or 1 to byte 0x20, 2 to 0x21 and 3 to 0x22, while
// the samSlt calls add their slot to 0x20 directly. Memory card data is a card byte, two zeros and
// a big-endian 16-bit address, then a 16-bit length or the bytes to write: read4442(0x20, 16)
// gives 79 00 00 00 20 00 10. The protection read sends address 0 and length 4 even when called
// with 9 and 9. The 4428 code is read and changed with the plain read and write commands at
// address 0x3FE.
INSTANTIATE_TEST_SUITE_P(
    Table, DpCardCommands,
    ::testing::Values(
        // Interface slots 0 and 1 both reach the reader's first slot.
        CommandCase{"ResetSlot0", [](reader::ReaderDP& r) { return r.smartCardReset(0, gBytes); },
                    0x20, "20 00 00 00 00"},
        CommandCase{"ResetSlot1", [](reader::ReaderDP& r) { return r.smartCardReset(1, gBytes); },
                    0x20, "20 00 00 00 00"},
        CommandCase{"ResetSlot2", [](reader::ReaderDP& r) { return r.smartCardReset(2, gBytes); },
                    0x20, "21 00 00 00 00"},
        CommandCase{"ResetHexSlot3", [](reader::ReaderDP& r) { return r.smartCardReset(3, gText); },
                    0x20, "22 00 00 00 00"},
        CommandCase{"PowerDownSlot2", [](reader::ReaderDP& r) { return r.smartCardPowerDown(2); },
                    0xB3, "21 00 00 00 00"},
        CommandCase{"SamPowerOn", [](reader::ReaderDP& r) { return r.samSltPowerOn(2); }, 0xB2,
                    "22 00 00 00 00"},
        CommandCase{"SamPowerDown", [](reader::ReaderDP& r) { return r.samSltPowerDown(0); }, 0xB3,
                    "20 00 00 00 00"},
        CommandCase{"SamReset", [](reader::ReaderDP& r) { return r.samSltReset(1, gBytes); }, 0x20,
                    "21 00 00 00 00"},
        CommandCase{"SamBlock",
                    [](reader::ReaderDP& r) {
                        // The caller hands over a complete T=1 block, and it follows the slot byte
                        // and four zeros. Its last byte is the XOR of those before it: 00 ^ 00 ^
                        // 01 ^ AB = AA.
                        return r.samSltProtocol(1, hexBytes("00 00 01 AB AA"), gBytes);
                    },
                    0x21, "21 00 00 00 00 00 00 01 AB AA"},
        CommandCase{"Read4442", [](reader::ReaderDP& r) { return r.read4442(0x20, 16, gBytes); },
                    0x61, "79 00 00 00 20 00 10"},
        CommandCase{"Write4442", [](reader::ReaderDP& r) { return r.write4442(0x1234, kData); },
                    0x60, "79 00 00 12 34 DE AD"},
        CommandCase{"ProtectionRead4442",
                    [](reader::ReaderDP& r) { return r.pRead4442(9, 9, gBytes); }, 0x74,
                    "79 00 00 00 00 00 04"},
        CommandCase{"ProtectionWrite4442",
                    [](reader::ReaderDP& r) { return r.pWrite4442(3, kData); }, 0x75,
                    "79 00 00 00 03 DE AD"},
        CommandCase{"Verify4442",
                    [](reader::ReaderDP& r) { return r.verifyPassword4442(hexBytes("FF FF FF")); },
                    0x64, "79 00 00 00 00 FF FF FF"},
        CommandCase{"ReadPin4442", [](reader::ReaderDP& r) { return r.readPassword4442(gBytes); },
                    0x65, "79 00 00 00 00 00 04"},
        CommandCase{"ChangePin4442",
                    [](reader::ReaderDP& r) { return r.changePassword4442(hexBytes("01 02 03")); },
                    0x66, "79 00 00 00 00 01 02 03"},
        CommandCase{"Counter4442",
                    [](reader::ReaderDP& r) { return r.getErrorCounter4442(gCount); }, 0x67,
                    "79 00 00 00 00 00 04"},
        // Addresses and lengths travel as their low 16 bits.
        CommandCase{"Read4428",
                    [](reader::ReaderDP& r) { return r.read4428(0x10003FE, 0x10002, gBytes); },
                    0x61, "77 00 00 03 FE 00 02"},
        CommandCase{"Write4428", [](reader::ReaderDP& r) { return r.write4428(0x100, kData); },
                    0x60, "77 00 00 01 00 DE AD"},
        CommandCase{"ReadWithBits4428",
                    [](reader::ReaderDP& r) { return r.pReadData4428(5, 3, gBytes); }, 0x6E,
                    "77 00 00 00 05 00 03"},
        CommandCase{"Protect4428", [](reader::ReaderDP& r) { return r.pWrite4428(5, kData); }, 0x6F,
                    "77 00 00 00 05 DE AD"},
        CommandCase{"WriteProtect4428",
                    [](reader::ReaderDP& r) { return r.pWriteData4428(5, kData); }, 0x6D,
                    "77 00 00 00 05 00 02 DE AD"},
        CommandCase{"Verify4428",
                    [](reader::ReaderDP& r) { return r.verifyPassword4428(hexBytes("FF FF")); },
                    0x64, "77 00 00 00 00 FF FF"},
        CommandCase{"ReadPin4428", [](reader::ReaderDP& r) { return r.readPassword4428(gBytes); },
                    0x61, "77 00 00 03 FE 00 02"},
        CommandCase{"ChangePin4428",
                    [](reader::ReaderDP& r) { return r.changePassword4428(hexBytes("12 34")); },
                    0x60, "77 00 00 03 FE 12 34"},
        CommandCase{"Counter4428",
                    [](reader::ReaderDP& r) { return r.getErrorCounter4428(gCount); }, 0x67,
                    "77 00 00 00 00 00 01"},
        CommandCase{"Read24c", [](reader::ReaderDP& r) { return r.read24CXX(0x100, 8, gBytes, 5); },
                    0x61, "64 00 00 01 00 00 08"},
        // 24Cxx writes have their own command code.
        CommandCase{"Write24c", [](reader::ReaderDP& r) { return r.write24CXX(2, kData, 11); },
                    0x62, "65 00 00 00 02 DE AD"}),
    [](const ::testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST(Dp24c, TargetByteFromCardType) {
    // Pairs of card type and expected first data byte. Types 1 to 5 give 0x60 to 0x64, types 6, 7
    // and 8 share 0x66, and 11 stands apart with 0x65. The other values listed give 0x00, and the
    // request is still sent rather than refused.
    const std::pair<unsigned char, unsigned char> cases[] = {
        {1, 0x60}, {2, 0x61},  {3, 0x62}, {4, 0x63}, {5, 0x64},  {6, 0x66},  {7, 0x66},
        {8, 0x66}, {11, 0x65}, {0, 0x00}, {9, 0x00}, {10, 0x00}, {12, 0x00}, {255, 0x00},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        // A fresh rig for each type keeps requests()[0] the request of this type and not of an
        // earlier one.
        DpRig rig;
        rig.answer(0x00);
        Bytes data;
        rig.reader.read24CXX(0, 1, data, c.first);
        ASSERT_EQ(rig.requests().size(), 1u);
        EXPECT_EQ(rig.requests()[0].data[0], c.second);
    }
}

// --- APDU exchange -----------------------------------------------------------

TEST(DpApdu, BlockSequenceBitAlternatesAfterEachSuccess) {
    DpRig rig;
    const Bytes apdu = hexBytes("00 A4 04 00");
    // The replies are consumed in the order they are queued, one for each exchange. Each success
    // carries a full T=1 block, here with information field 90 00 and check byte 02 ^ 90 = 92.
    rig.answerHex(0x00, "00 00 02 90 00 92");
    rig.answer(0x86);  // a failed exchange does not advance the bit
    rig.answerHex(0x00, "00 40 02 90 00 D2");
    Bytes response;
    EXPECT_EQ(rig.reader.samProtocolExt(0, apdu, response), util::kOk);
    EXPECT_EQ(response, hexBytes("90 00"));
    // A reader status with a mapped failure comes back negated: 0x86 is 134, so the result is
    // -134.
    EXPECT_EQ(rig.reader.samProtocolExt(0, apdu, response), -134);
    EXPECT_EQ(rig.reader.samProtocolExt(0, apdu, response), util::kOk);

    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].code, 0x21);
    // After the slot byte and four zeros comes the block: NAD 00, PCB 00, LEN 04, the APDU and the
    // LRC. In the next two requests the PCB is 0x40, which also turns the LRC from A4 into E4.
    // Those two are identical because the failed second exchange left the sequence bit where it
    // was.
    EXPECT_EQ(requests[0].data, hexBytes("20 00 00 00 00 00 00 04 00 A4 04 00 A4"));
    EXPECT_EQ(requests[1].data, hexBytes("20 00 00 00 00 00 40 04 00 A4 04 00 E4"));
    EXPECT_EQ(requests[2].data, hexBytes("20 00 00 00 00 00 40 04 00 A4 04 00 E4"));
}

TEST(DpApdu, ReaderInterfaceCommandInHexAndBytes) {
    DpRig rig;
    rig.answerHex(0x00, "00 00 04 01 02 90 00 97");
    std::string response = "old";
    // The text form returns the number of hex characters written, not kOk: four response bytes
    // give 8. The old content of the response is replaced, not appended to.
    EXPECT_EQ(rig.reader.smartCardCommand(1, std::string("00b0000002"), response), 8);
    EXPECT_EQ(response, "01029000");
    EXPECT_EQ(rig.requests()[0].data, hexBytes("20 00 00 00 00 00 00 05 00 B0 00 00 02 B7"));

    // Text without a single byte is refused before anything is sent.
    EXPECT_EQ(rig.reader.smartCardCommand(1, std::string("zz"), response), util::kBadParameter);
    // Empty text and text that is not hex are told apart by their codes. Neither sends a request
    // nor touches the response, so the count stays at 1 and the earlier answer is still there.
    EXPECT_EQ(rig.reader.smartCardCommand(1, std::string(""), response), util::kBadLength);
    EXPECT_EQ(rig.requests().size(), 1u);
    EXPECT_EQ(response, "01029000");
}

// One scripted reader reply and what it must become. The block is the data after the status, and
// the result is kOk, an unmapped status as it is, or a negative code.
struct ReplyBlockCase {
    const char* name;
    unsigned char status;
    const char* block;
    int result;
    const char* response;  // what the response holds afterwards
};

TEST(DpApdu, ResponseIsTheInformationFieldOfTheReplyBlock) {
    // A block needs at least four bytes, three of prologue and the LRC, so three bytes are a bad
    // frame. No bytes at all is a different case: the status alone decides and the response is
    // left alone. An empty information field, in contrast, is a real answer and empties the
    // response. Status 0x02 is returned as 2 with the data delivered, while 0xA1 becomes -161 and
    // delivers nothing.
    const ReplyBlockCase cases[] = {
        {"whole block", 0x00, "00 00 03 61 10 00 72", util::kOk, "61 10 00"},
        {"empty information field", 0x00, "00 00 00 00", util::kOk, ""},
        {"no block: response kept", 0x00, "", util::kOk, "AA"},
        {"block too short to hold one", 0x00, "00 00 00", util::kBadFrame, "AA"},
        {"one byte", 0x00, "00", util::kBadFrame, "AA"},
        {"unmapped status still delivers", 0x02, "00 00 02 6A 82 EA", 2, "6A 82"},
        {"mapped status fails", 0xA1, "00 00 02 6A 82 EA", -161, "AA"},
    };
    for (const ReplyBlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        DpRig rig;
        rig.answerHex(c.status, c.block);
        // The 0xAA filler tells a response that was left untouched from one that was overwritten
        // or emptied.
        Bytes response = {0xAA};
        EXPECT_EQ(rig.reader.smartCardCommand(0, hexBytes("00 84 00 00 08"), response), c.result);
        EXPECT_EQ(response, hexBytes(c.response));
    }
}

// A reply T=1 block around an information field: NAD 0, the PCB, LEN, LRC.
Bytes replyBlock(unsigned char pcb, const std::string& information) {
    Bytes block = {0x00, pcb};
    const Bytes inf = hexBytes(information);
    block.push_back(static_cast<unsigned char>(inf.size()));
    block.insert(block.end(), inf.begin(), inf.end());
    // The LRC is the XOR of the prologue and the information field, so it has to be computed after
    // both are in place. For PCB 00 and 90 00 the result is 00 00 02 90 00 92.
    unsigned char lrc = 0;
    for (const unsigned char b : block) {
        lrc ^= b;
    }
    block.push_back(lrc);
    return block;
}

// The APDU inside each request's T=1 block (after slot, four zeros, NAD,
// PCB and LEN; without the LRC).
std::vector<std::string> sentApdus(const DpRig& rig) {
    std::vector<std::string> out;
    for (const auto& request : rig.requests()) {
        std::string hex;
        // The range is only valid when each request holds at least nine data bytes, so use this
        // helper where all the requests carry a T=1 block. The text comes out in upper case
        // without spaces, and the expected APDUs must be written that way.
        reader::Reader::binToHex(Bytes(request.data.begin() + 8, request.data.end() - 1), hex);
        out.push_back(hex);
    }
    return out;
}

// One extended exchange. When the list of card answers is shorter than the list of sent APDUs, the
// last request stays unanswered and the call ends in a timeout.
struct FollowUpCase {
    const char* name;
    const char* apdu;
    std::vector<std::string> cardAnswers;  // information fields, in order
    std::vector<std::string> sent;         // the APDUs the card saw
    int result;
    const char* response;
};

// The extended exchange does the T=0 follow-ups on this generation too.
TEST(DpApdu, ExtendedExchangeFollowsUpMoreDataAndWrongLength) {
    // 61 04 leads to a GET RESPONSE for four bytes, 00C0000004, and 6C 08 repeats the command with
    // its last byte changed from 10 to 08. A four-byte command has no Le to change, so its 6C 08
    // goes back to the caller. The intermediate 61 or 6C answer is not delivered when a follow-up
    // happens, nor when the follow-up fails. A single byte cannot hold a status word and is a bad
    // frame.
    const FollowUpCase cases[] = {
        {"61xx fetches the rest",
         "00A4040002AABB",
         {"61 04", "01 02 03 04 90 00"},
         {"00A4040002AABB", "00C0000004"},
         util::kOk,
         "01 02 03 04 90 00"},
        {"6Cxx repeats with the Le the card names",
         "00B0000010",
         {"6C 08", "11 22 33 44 55 66 77 88 90 00"},
         {"00B0000010", "00B0000008"},
         util::kOk,
         "11 22 33 44 55 66 77 88 90 00"},
        {"6Cxx to a command without Le is the final word",
         "00A40000",
         {"6C 08"},
         {"00A40000"},
         util::kOk,
         "6C 08"},
        {"plain 9000 is one exchange", "0084000008", {"90 00"}, {"0084000008"}, util::kOk, "90 00"},
        {"a failure mid-way keeps the response",
         "00A4040002AABB",
         {"61 04"},
         {"00A4040002AABB", "00C0000004"},
         util::kTimeout,
         "AA"},
        {"an answer without a status word",
         "0084000008",
         {"90"},
         {"0084000008"},
         util::kBadFrame,
         "AA"},
    };
    for (const FollowUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        DpRig rig;
        unsigned char pcb = 0x00;
        for (const std::string& answer : c.cardAnswers) {
            rig.answer(0x00, replyBlock(pcb, answer));
            // The scripted card numbers its I-blocks in turn, 0x00, 0x40, 0x00 and so on, starting
            // at 0 for each new rig.
            pcb ^= 0x40;
        }
        Bytes response = {0xAA};
        EXPECT_EQ(rig.reader.smartCardCommandExt(0, hexBytes(c.apdu), response), c.result);
        EXPECT_EQ(response, hexBytes(c.response));
        EXPECT_EQ(sentApdus(rig), c.sent);
    }
}

TEST(DpApdu, ExtendedExchangeKeepsTheInterfaceSlotsAndTheHexForm) {
    DpRig rig;
    rig.answer(0x00, replyBlock(0x00, "61 02"));
    rig.answer(0x00, replyBlock(0x40, "AB CD 90 00"));
    std::string response;
    // The result counts only the characters of the final answer: AB CD 90 00 gives 8. The 61 02
    // that came first adds nothing.
    EXPECT_EQ(rig.reader.smartCardCommandExt(2, std::string("0084000002"), response), 8);
    EXPECT_EQ(response, "ABCD9000");
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Interface slot 2 is the reader's slot 1, the first SAM, for every exchange.
    EXPECT_EQ(requests[0].data[0], 0x21);
    // The GET RESPONSE has to reach the card that announced the data, so the slot byte must be the
    // same as in the first request.
    EXPECT_EQ(requests[1].data[0], 0x21);
    EXPECT_EQ(rig.reader.smartCardCommandExt(0, std::string("zz"), response), util::kBadParameter);
}

TEST(DpApdu, ApduLongerThanOneBlockIsRefusedUnsent) {
    DpRig rig;
    rig.answerHex(0x00, "00 00 02 90 00 92");
    Bytes response;
    // LEN is one byte and 254 is the largest information field sent. The refused call uses up no
    // reply, so the one queued above is still there for the call that fits.
    EXPECT_EQ(rig.reader.samProtocolExt(0, Bytes(255, 0x00), response), util::kBadLength);
    EXPECT_TRUE(rig.transport->writes.empty());
    // 254 bytes still fit.
    EXPECT_EQ(rig.reader.samProtocolExt(0, Bytes(254, 0x00), response), util::kOk);
    ASSERT_EQ(rig.requests().size(), 1u);
    // Index 7 is the LEN byte, after the slot, four zeros, NAD and PCB.
    EXPECT_EQ(rig.requests()[0].data[7], 254);
}

TEST(DpApdu, ResetDeliversTheAnswerToReset) {
    DpRig rig;
    rig.answerHex(0x00, "3B 02 14 50");
    std::string atr;
    // The reply data is the bare answer to reset, with no T=1 block around it. Four bytes make
    // eight hex characters, and that count is the result.
    EXPECT_EQ(rig.reader.smartCardReset(0, atr), 8);
    EXPECT_EQ(atr, "3B021450");

    rig.answer(0x00);  // no answer to reset: the text form has nothing to give
    EXPECT_EQ(rig.reader.smartCardReset(0, atr), util::kBadLength);
    EXPECT_EQ(atr, "3B021450");

    // 0xA2 is 162, so the byte form reports -162 and keeps the bytes it was given.
    rig.answer(0xA2);
    Bytes bytes = {0x01};
    EXPECT_EQ(rig.reader.smartCardReset(0, bytes), -162);
    EXPECT_EQ(bytes, Bytes{0x01});
}

// --- T=1 recovery when the card numbers differently -------------------------

// The card's block from its bytes without the LRC, the LRC appended.
Bytes block(const char* hex) {
    // Unlike replyBlock, this takes the prologue as written, so a test can build R- and S-blocks
    // as well: 00 82 00 becomes 00 82 00 82.
    Bytes b = hexBytes(hex);
    unsigned char lrc = 0;
    for (const unsigned char x : b) {
        lrc ^= x;
    }
    b.push_back(lrc);
    return b;
}

// The PCB of every pass-through block sent, in order.
std::vector<unsigned char> sentPcbs(const DpRig& rig) {
    std::vector<unsigned char> pcbs;
    for (const DpRig::Request& r : rig.requests()) {
        // Only code 0x21 carries a T=1 block. The size check keeps index 6, the PCB after the
        // slot, four zeros and NAD, within the data.
        if (r.code == 0x21 && r.data.size() > 6) {
            pcbs.push_back(r.data[6]);
        }
    }
    return pcbs;
}

// Describes the second exchange on a rig whose first one succeeded. The PCB of the block after it
// shows which sequence number the reader was left with, which the result alone cannot tell.
struct RecoveryCase {
    const char* name;
    std::vector<DpAnswer> answers;  // after one accepted block, at N(S) 1
    int result;
    const char* response;
    std::vector<unsigned char> pcbs;  // every block sent, the accepted one first
    unsigned char nextPcb;            // of the block after these
};

TEST(DpApdu, ABlockTheCardRefusedIsResynchronisedAndSentOnceMore) {
    const Bytes ok = block("00 00 02 90 00");
    const Bytes resynched = block("00 E0 00");
    // The second block goes out as 0x40. Once refused, by status 0x87 or by either R-block, the
    // reader sends the resynch request 0xC0 and expects 0xE0 back. That resets the numbering, so
    // the block is repeated as 0x00 and success moves the next one to 0x40. A second refusal
    // leaves the number at 0x00 and there is no third try. If the resynch itself fails nothing is
    // repeated and the number stays at 0x40. Status 0x86 is an ordinary failure and starts no
    // resynch.
    const RecoveryCase cases[] = {
        {"the reader's block error",
         {{0x87, {}}, {0x00, resynched}, {0x00, ok}},
         util::kOk,
         "90 00",
         {0x00, 0x40, 0xC0, 0x00},
         0x40},
        {"the card's R-block asking for 0",
         {{0x00, block("00 82 00")}, {0x00, resynched}, {0x00, ok}},
         util::kOk,
         "90 00",
         {0x00, 0x40, 0xC0, 0x00},
         0x40},
        {"the card's R-block asking for 1",
         {{0x00, block("00 92 00")}, {0x00, resynched}, {0x00, ok}},
         util::kOk,
         "90 00",
         {0x00, 0x40, 0xC0, 0x00},
         0x40},
        {"refused again after the resynch",
         {{0x87, {}}, {0x00, resynched}, {0x87, {}}},
         -135,
         "AA",
         {0x00, 0x40, 0xC0, 0x00},
         0x00},
        {"an R-block again after the resynch",
         {{0x00, block("00 92 00")}, {0x00, resynched}, {0x00, block("00 82 00")}},
         -135,
         "AA",
         {0x00, 0x40, 0xC0, 0x00},
         0x00},
        {"the reader refuses the resynch",
         {{0x87, {}}, {0x87, {}}},
         -135,
         "AA",
         {0x00, 0x40, 0xC0},
         0x40},
        {"the card answers the resynch otherwise",
         {{0x87, {}}, {0x00, block("00 82 00")}},
         -135,
         "AA",
         {0x00, 0x40, 0xC0},
         0x40},
        {"the line fails during the resynch",
         {{0x87, {}}},
         util::kTimeout,
         "AA",
         {0x00, 0x40, 0xC0},
         0x40},
        {"another failure is no refusal", {{0x86, {}}}, -134, "AA", {0x00, 0x40}, 0x40},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        DpRig rig;
        rig.answer(0x00, ok);
        for (const DpAnswer& a : c.answers) {
            rig.answers.push_back(a);
        }
        const Bytes apdu = hexBytes("00 84 00 00 08");
        Bytes response = {0xAA};
        // The accepted exchange brings the sequence bit to 1, which each row takes for granted, so
        // a failure here ends the test.
        ASSERT_EQ(rig.reader.samProtocolExt(0, apdu, response), util::kOk);
        // The first exchange filled the response, so the filler is put back before the one under
        // test.
        response = {0xAA};
        EXPECT_EQ(rig.reader.samProtocolExt(0, apdu, response), c.result);
        EXPECT_EQ(response, hexBytes(c.response));
        EXPECT_EQ(sentPcbs(rig), c.pcbs);
        // Replies a row did not use must not be taken as the answer to the next exchange.
        rig.answers.clear();
        if (c.result == util::kTimeout) {
            // The lost reply leaves the line to be proved first: the version
            // read, asked twice and answered alike.
            rig.answer(0x00, hexBytes("44 50"));
            rig.answer(0x00, hexBytes("44 50"));
        }
        rig.answer(0x00, ok);
        // This exchange is only a probe: its PCB reveals the stored sequence bit, and its result
        // is not looked at.
        rig.reader.samProtocolExt(0, apdu, response);
        EXPECT_EQ(sentPcbs(rig).back(), c.nextPcb);
    }
}

TEST(DpApdu, BlocksTheCallerNumbersOrChainsAreNotRecovered) {
    // A caller's own R- and S-blocks and a chained block go once, and the
    // card's answer comes back as it is.
    const struct {
        const char* sent;
        DpAnswer answer;
        int result;
    } cases[] = {
        {"00 C1 01 FE", {0x87, {}}, -135},
        {"00 80 00", {0x00, block("00 92 00")}, util::kOk},
        {"00 20 02 00 84", {0x00, block("00 90 00")}, util::kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        DpRig rig;
        rig.answers.push_back(c.answer);
        Bytes reply = {0xAA};
        EXPECT_EQ(rig.reader.samSltProtocol(1, block(c.sent), reply), c.result);
        EXPECT_EQ(rig.requests().size(), 1u);
        EXPECT_EQ(reply, c.result == util::kOk ? c.answer.data : Bytes{0xAA});
    }
    // A caller's own I-block is numbered by the reader, and so recovered.
    DpRig rig;
    rig.answer(0x00, block("00 82 00"));
    rig.answer(0x00, block("00 E0 00"));
    rig.answer(0x00, block("00 00 02 90 00"));
    Bytes reply;
    // The caller wrote PCB 0x40, but the reader's own count stands at 0 on a new rig, so the block
    // leaves as 0x00. The reply is the whole block with prologue and LRC, not just its information
    // field.
    EXPECT_EQ(rig.reader.samSltProtocol(1, block("00 40 05 00 84 00 00 08"), reply), util::kOk);
    EXPECT_EQ(reply, block("00 00 02 90 00"));
    EXPECT_EQ(sentPcbs(rig), (std::vector<unsigned char>{0x00, 0xC0, 0x00}));
    // The resynch request has no information field: NAD 00, PCB C0, LEN 00 and LRC C0, sent to the
    // same slot as the refused block.
    EXPECT_EQ(rig.requests()[1].data, hexBytes("21 00 00 00 00 00 C0 00 C0"));
}

TEST(DpApdu, ABlockWhoseResynchFailsIsNotTaken) {
    // The answer to the first sending is not the last block's answer once
    // an S-block has gone, and the block never ran: no success and no reply,
    // however the refusal came.
    const DpAnswer refusals[] = {{0x87, {}}, {0x00, block("00 82 00")}, {0x00, block("00 92 00")}};
    const struct {
        const char* name;
        std::vector<DpAnswer> resynch;
        int result;
    } failures[] = {
        {"the reader refuses it", {{0x87, {}}}, -135},
        {"the card answers with an R-block", {{0x00, block("00 82 00")}}, -135},
        {"the card answers nothing", {{0x00, {}}}, -135},
        {"an unmapped reader status", {{0x01, block("00 E0 00")}}, -135},
        {"the line fails", {}, util::kTimeout},
    };
    for (const DpAnswer& refusal : refusals) {
        for (const auto& f : failures) {
            SCOPED_TRACE(std::string(f.name) + ", first answer status " +
                         std::to_string(refusal.status));
            DpRig rig;
            rig.answers.push_back(refusal);
            rig.answers.insert(rig.answers.end(), f.resynch.begin(), f.resynch.end());
            Bytes reply = {0xAA};
            EXPECT_EQ(rig.reader.samSltProtocol(1, block("00 00 05 00 84 00 00 08"), reply),
                      f.result);
            EXPECT_EQ(reply, Bytes{0xAA});
            // The block goes out once, then the resynch request. A third entry would mean the
            // block was repeated although the two sides had not agreed on their numbering.
            EXPECT_EQ(sentPcbs(rig), (std::vector<unsigned char>{0x00, 0xC0}));
        }
    }
}

TEST(DpApdu, AnAnswerThatIsNoIBlockIsNoResponse) {
    // After a failed recovery the card's R- or S-block is all there is; it
    // holds no response APDU, and an empty one would pass for the card's.
    for (const char* answer : {"00 E0 00", "00 C3 01 01"}) {
        SCOPED_TRACE(answer);
        DpRig rig;
        rig.answer(0x00, block(answer));
        Bytes response = {0xAA};
        EXPECT_EQ(rig.reader.samProtocolExt(0, hexBytes("00 84 00 00 08"), response), -135);
        EXPECT_EQ(response, Bytes{0xAA});
        EXPECT_EQ(rig.requests().size(), 1u);
    }
}

// --- memory card replies -----------------------------------------------------

TEST(DpMemory, ProtectionBitsExpandMostSignificantFirst) {
    DpRig rig;
    rig.answerHex(0x00, "FF FF FF 7F");
    Bytes bits;
    EXPECT_EQ(rig.reader.pRead4442(0, 0, bits), util::kOk);
    // Four reply bytes become 32 entries of 0 or 1. 0x7F is the fourth byte and only its top bit
    // is clear, so entry 3 * 8 = 24 is the single 0.
    Bytes expected(32, 1);
    expected[24] = 0;
    EXPECT_EQ(bits, expected);

    rig.answerHex(0x00, "80 01 00 FF");
    EXPECT_EQ(rig.reader.pRead4442(0, 0, bits), util::kOk);
    EXPECT_EQ(bits[0], 1);
    EXPECT_EQ(bits[1], 0);
    // In 80 01 the set bits are the first of byte 0 and the last of byte 1, entries 0 and 15.
    // Their neighbours 1 and 14 are checked to be 0, which would catch a reversed bit order.
    EXPECT_EQ(bits[15], 1);
    EXPECT_EQ(bits[14], 0);
}

TEST(DpMemory, ProtectionReplyOfOtherLengthIsBadLength) {
    for (const char* reply : {"", "FF FF FF", "FF FF FF FF FF"}) {
        SCOPED_TRACE(reply);
        DpRig rig;
        rig.answerHex(0x00, reply);
        Bytes bits = {9};
        // The reply must be exactly four bytes. Shorter and longer ones are both refused under a
        // good status, and the caller's bits stay as they were.
        EXPECT_EQ(rig.reader.pRead4442(0, 0, bits), util::kBadLength);
        EXPECT_EQ(bits, Bytes{9});
    }
}

TEST(DpMemory, ReadPin4442CountsThreeBytes) {
    struct Case {
        unsigned char status;
        const char* reply;
        int result;
        const char* pin;
    };
    // Success is the byte count 3, not kOk, so a caller that compares the result with kOk would
    // take a good read for a failure. A reply of two or four bytes is refused whole rather than
    // padded or cut.
    const Case cases[] = {
        {0x00, "11 22 33", 3, "11 22 33"},
        {0x03, "11 22 33", 3, "11 22 33"},  // an unmapped status still counts
        {0x00, "11 22", util::kBadLength, "99"},
        {0x00, "11 22 33 44", util::kBadLength, "99"},
        {0x87, "11 22 33", -135, "99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        DpRig rig;
        rig.answerHex(c.status, c.reply);
        Bytes pin = {0x99};
        EXPECT_EQ(rig.reader.readPassword4442(pin), c.result);
        EXPECT_EQ(pin, hexBytes(c.pin));
    }
}

TEST(DpMemory, ErrorCounterIsTheFirstReplyByte) {
    DpRig rig;
    // The second byte here is ignored; only the 03 counts.
    rig.answerHex(0x00, "03 00");
    rig.answerHex(0x00, "FF");
    rig.answerHex(0x00, "");  // success without a counter
    rig.answerHex(0x04, "");  // unmapped status without a counter
    rig.answerHex(0x90, "07");
    int counter = -1;
    EXPECT_EQ(rig.reader.getErrorCounter4442(counter), util::kOk);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(rig.reader.getErrorCounter4428(counter), util::kOk);
    EXPECT_EQ(counter, 255);
    // An empty reply cannot supply a counter. Under status 0x00 that is a bad frame, while under
    // the unmapped 0x04 the status itself is returned.
    EXPECT_EQ(rig.reader.getErrorCounter4442(counter), util::kBadFrame);
    EXPECT_EQ(rig.reader.getErrorCounter4428(counter), 4);
    EXPECT_EQ(rig.reader.getErrorCounter4442(counter), -144);
    // The three calls without success left the 255 in place, including the one whose reply did
    // carry a byte, 07, under status 0x90.
    EXPECT_EQ(counter, 255);
}

TEST(DpMemory, ReadsDeliverReplyDataAndKeepOutputsOnFailure) {
    DpRig rig;
    rig.answerHex(0x00, "01 02 03");
    rig.answerHex(0x01, "04");
    rig.answerHex(0x8C, "05");
    Bytes data = {0xEE};
    EXPECT_EQ(rig.reader.read4428(0, 3, data), util::kOk);
    EXPECT_EQ(data, hexBytes("01 02 03"));
    // Status 0x01 is unmapped: the result is 1 and the data is still replaced. Status 0x8C just
    // below is mapped, gives -140, and its data byte is dropped.
    EXPECT_EQ(rig.reader.read24CXX(0, 1, data, 1), 1);
    EXPECT_EQ(data, hexBytes("04"));
    EXPECT_EQ(rig.reader.read4442(0, 1, data), -140);
    EXPECT_EQ(data, hexBytes("04"));
    EXPECT_EQ(rig.reader.read4442(0, 1, data), util::kTimeout);  // nothing answers
    EXPECT_EQ(data, hexBytes("04"));
}

// The SLE4428 code read and the hex-text card forms are built on other reader
// operations; a derived reader's overrides of those must be the ones used.
class LayeredReader : public reader::ReaderDP {
  public:
    // The overrides answer from constants and record their calls, so the test needs neither a rig
    // nor an open port.
    LayeredReader() : reader::ReaderDP("COM3", "9600") {}
    using reader::ReaderDP::smartCardCommand;
    using reader::ReaderDP::smartCardReset;

    int read4428(unsigned int address, unsigned int length, Bytes& data) override {
        calls.push_back("read4428 " + std::to_string(address) + " " + std::to_string(length));
        data = {0x12, 0x34};
        return util::kOk;
    }
    // Declaring the byte form here would hide the inherited hex-text overload of the same name.
    // The using declarations above keep both callable, and the test depends on the text one.
    int smartCardCommand(unsigned char slot, const Bytes& apdu, Bytes& response) override {
        calls.push_back("apdu " + std::to_string(slot) + " " + std::to_string(apdu.size()));
        response = {0x90, 0x00};
        return util::kOk;
    }
    int smartCardReset(unsigned char slot, Bytes& atr) override {
        calls.push_back("reset " + std::to_string(slot));
        atr = {0x3B, 0x00};
        return util::kOk;
    }

    std::vector<std::string> calls;
};

TEST(DpMemory, CompositeOperationsUseTheReadersOwnOverrides) {
    LayeredReader reader;
    Bytes pin;
    EXPECT_EQ(reader.readPassword4428(pin), util::kOk);
    EXPECT_EQ(pin, hexBytes("12 34"));
    std::string text;
    EXPECT_EQ(reader.smartCardCommand(2, std::string("00A40000"), text), 4);
    EXPECT_EQ(text, "9000");
    EXPECT_EQ(reader.smartCardReset(1, text), 4);
    EXPECT_EQ(text, "3B00");
    // The log proves that each composite call went through the override exactly once. 1022 is
    // 0x3FE, the address of the 4428 code, and 00A40000 arrives as 4 bytes. The slots come through
    // as the caller gave them, so the mapping to the reader's own slots belongs to the layer these
    // overrides replace.
    EXPECT_EQ(reader.calls, (std::vector<std::string>{"read4428 1022 2", "apdu 2 4", "reset 1"}));
}

TEST(DpMemory, ClosedReaderSendsNothing) {
    DpRig rig;
    // Closing the transport must stop both a read and a write before a byte goes out. The error
    // code alone would not prove that, hence the check on the recorded writes.
    rig.transport->setOpen(false);
    Bytes data;
    EXPECT_EQ(rig.reader.read4442(0, 1, data), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.write24CXX(0, kData, 1), util::kPortNotOpen);
    EXPECT_TRUE(rig.transport->writes.empty());
}

}  // namespace
}  // namespace test
}  // namespace qk
