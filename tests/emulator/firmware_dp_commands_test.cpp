// The DP firmware's commands through whole serial frames: device functions,
// the T=1 block exchange, memory cards, options and keypad, LCD and voice.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>

#include <gtest/gtest.h>

#include <qkemu/Emulator.h>
#include <qkemu/Firmware.h>

#include "firmware_support.h"

namespace qkemu {
namespace test {
namespace {

using test::dpFrame;
using test::dpParse;
using test::RecordingSink;
using test::text;

// Command data starts with a five-byte head whose first byte picks the target: 80 the reader, 88
// its options, and in the tests below 20 and 21 card slots, 77 and 79 memory cards.
const Bytes kReader = {0x80, 0x00, 0x00, 0x00, 0x00};
const Bytes kOptions = {0x88, 0x00, 0x00, 0x00, 0x00};

// The head is taken by value, so the shared constants stay as they are.
Bytes with(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Sends each command as a complete serial frame and parses the complete reply, so framing and
// command code are tested together. The firmware keeps working on the state that the tests change
// directly between commands.
class DpCommandTest : public ::testing::Test {
  protected:
    // Runs after the members are built, so the firmware exists before the cards are put in.
    DpCommandTest() { loadDemoCards(state); }

    test::DpAnswer run(uint8_t code, const Bytes& data) {
        // Leaves just the reply to this command in the sink; bytes from an earlier one would
        // confuse the parser.
        sink.clear();
        firmware->receive(dpFrame(code, data), sink);
        const auto reply = dpParse(sink.stream(), false);
        EXPECT_TRUE(reply) << "no well-formed reply to " << std::hex << int{code};
        // Without a parsable reply the test goes on with status FF, so the comparison in the
        // caller fails as well instead of reading an empty optional.
        return reply.value_or(test::DpAnswer{0, 0xFF, {}});
    }
    uint8_t status(uint8_t code, const Bytes& data) { return run(code, data).status; }

    // Must stand before the firmware, which is created from it and destroyed first.
    ReaderState state;
    std::unique_ptr<Firmware> firmware = makeDpFirmware(state, Link::kSerial);
    RecordingSink sink;
};

TEST_F(DpCommandTest, VersionSerialNumberAndBeep) {
    state.dpVersion = "DPX-100";
    // The reply has the length of the version text, with no fill, though the request is the same
    // for both texts.
    EXPECT_EQ(run(0xB0, with(kReader, {0x00, 0x12})).data, text("DPX-100"));
    state.dpVersion = "K9 V2";
    EXPECT_EQ(run(0xB0, with(kReader, {0x00, 0x12})).data, text("K9 V2"));
    EXPECT_EQ(status(0xB0, {0x20, 0, 0, 0, 0}), 0x81);

    EXPECT_EQ(status(0xB6, with({0x80, 0x00, 0x00, 0x01, 0x90}, text("DPSERIAL00000016"))), 0);
    EXPECT_EQ(run(0xB7, {0x80, 0x00, 0x00, 0x01, 0x90, 0x00, 0x10}).data, text("DPSERIAL00000016"));
    // A serial number has to be 16 characters; five are refused with 83.
    EXPECT_EQ(status(0xB6, with({0x80, 0x00, 0x00, 0x01, 0x90}, text("SHORT"))), 0x83);
    // This command takes the 16 characters alone, without the five-byte head.
    EXPECT_EQ(status(0x51, text("SETBYLIBRARY0016")), 0);
    EXPECT_EQ(state.serialNumber, "SETBYLIBRARY0016");

    EXPECT_EQ(status(0xB4, with(kReader, {0x00, 0x05})), 0);
    EXPECT_EQ(state.beeps.back(), with(kReader, {0x00, 0x05}));
    EXPECT_EQ(status(0xEE, kReader), 0x82);
}

TEST_F(DpCommandTest, StatusByteFollowsPresenceAndPower) {
    // Slot 0 and 1 hold cards, neither powered: "not powered", the byte still given.
    auto reply = run(0xB9, kReader);
    EXPECT_EQ(reply.status, 0x89);
    // Bits 0 and 1 stand for the cards in slots 0 and 1.
    EXPECT_EQ(reply.data, Bytes{0x03});
    ASSERT_EQ(status(0xB2, {0x21, 0, 0, 0, 0}), 0);  // power slot 1
    reply = run(0xB9, kReader);
    EXPECT_EQ(reply.status, 0);
    // Powering slot 1 adds 20 to the presence bits 03, and with one slot powered the status turns
    // to 0.
    EXPECT_EQ(reply.data, Bytes{0x23});
    ASSERT_EQ(status(0xB3, {0x21, 0, 0, 0, 0}), 0);

    // A state without the demo cards, to get the answer for empty slots.
    ReaderState empty;
    auto bare = makeDpFirmware(empty, Link::kSerial);
    sink.clear();
    bare->receive(dpFrame(0xB9, kReader), sink);
    const auto none = dpParse(sink.stream(), false);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 0x86);
    EXPECT_EQ(status(0xB2, {0x25, 0, 0, 0, 0}), 0x86);
}

// A T=1 I-block around an APDU: NAD, PCB, LEN, INF, LRC.
Bytes iBlock(uint8_t pcb, const Bytes& apdu) {
    Bytes b{0x00, pcb, static_cast<uint8_t>(apdu.size())};
    b.insert(b.end(), apdu.begin(), apdu.end());
    // The check byte is the XOR of the bytes before it. For the five-byte APDU 00 84 00 00 08 with
    // PCB 00 the block starts 00 00 05, and 05 ^ 84 ^ 08 gives 89.
    b.push_back(test::xorOf(b, 0, b.size()));
    return b;
}

// A block from the card: the host's NAD the other way round (00 stays 00).
Bytes cardBlock(uint8_t pcb, const Bytes& inf = {}) {
    return iBlock(pcb, inf);
}

TEST_F(DpCommandTest, BlockExchangeChecksTheSendSequence) {
    const Bytes slot1{0x21, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(status(0x21, with(slot1, iBlock(0x00, {0x00, 0x84, 0x00, 0x00, 0x08}))), 0x89);
    EXPECT_EQ(run(0x20, slot1).data, kDemoSamAtr);
    const CpuCard& sam = *state.contactSlots[1];

    CpuCard twin(kDemoSamAtr);
    twin.addFile(kDemoSamFileId, kDemoSamFileContent);
    twin.powerOn();
    const Bytes select{0x00, 0xA4, 0x00, 0x0C, 0x02, 0x00, 0x16};
    const Bytes read{0x00, 0xB0, 0x00, 0x00, 0x10};

    auto reply = run(0x21, with(slot1, iBlock(0x00, select)));
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(reply.data, iBlock(0x00, twin.transmit(select)));  // the card's own N(S) 0
    EXPECT_EQ(sam.commandsRun(), 1u);
    // The same send-sequence bit again is not the block the card waits for:
    // it is not carried out, and the card's R-block asks for N(S) 1.
    reply = run(0x21, with(slot1, iBlock(0x00, read)));
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(reply.data, cardBlock(0x92));
    EXPECT_EQ(sam.commandsRun(), 1u);
    reply = run(0x21, with(slot1, iBlock(0x40, read)));
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(reply.data, iBlock(0x40, twin.transmit(read)));
    EXPECT_EQ(sam.commandsRun(), 2u);
    // Now it waits for 0 again, and says so.
    EXPECT_EQ(run(0x21, with(slot1, iBlock(0x40, read))).data, cardBlock(0x82));

    // The reader refuses what is not a whole block it can pass on: a wrong
    // LRC or LEN, a chained block, a host R-block.
    Bytes badLrc = iBlock(0x00, read);
    badLrc.back() ^= 0x01;
    EXPECT_EQ(status(0x21, with(slot1, badLrc)), 0x87);
    Bytes badLen = iBlock(0x00, read);
    badLen[2] = 0x04;
    EXPECT_EQ(status(0x21, with(slot1, badLen)), 0x87);
    EXPECT_EQ(status(0x21, with(slot1, iBlock(0x20, read))), 0x87);  // chaining
    EXPECT_EQ(status(0x21, with(slot1, iBlock(0x80, {}))), 0x87);
    EXPECT_EQ(sam.commandsRun(), 2u);

    // A reply spoiled on the way still leaves the card one block further:
    // it carried the block out.
    state.faults.remaining = 1;
    state.faults.badCheck = true;
    sink.clear();
    firmware->receive(dpFrame(0x21, with(slot1, iBlock(0x00, read))), sink);
    EXPECT_FALSE(dpParse(sink.stream(), false));
    EXPECT_EQ(sam.commandsRun(), 3u);
    EXPECT_EQ(run(0x21, with(slot1, iBlock(0x00, read))).data, cardBlock(0x92));

    // S(RESYNCH) puts both numberings back at 0; S(IFS) is answered as
    // offered; neither reaches the card's commands.
    EXPECT_EQ(run(0x21, with(slot1, iBlock(0xC0, {}))).data, cardBlock(0xE0));
    EXPECT_EQ(run(0x21, with(slot1, iBlock(0xC1, {0xFE}))).data, cardBlock(0xE1, {0xFE}));
    EXPECT_EQ(status(0x21, with(slot1, iBlock(0xC2, {}))), 0x87);  // ABORT: not offered
    EXPECT_EQ(sam.commandsRun(), 3u);
    twin.transmit(select);
    reply = run(0x21, with(slot1, iBlock(0x00, read)));
    ASSERT_EQ(reply.status, 0);
    EXPECT_EQ(reply.data, iBlock(0x00, twin.transmit(read)));
    EXPECT_EQ(sam.commandsRun(), 4u);
}

TEST_F(DpCommandTest, AReaderMayReportTheCardsRefusalAsItsBlockError) {
    state.dpBlockErrorByStatus = true;
    const Bytes slot0{0x20, 0x00, 0x00, 0x00, 0x00};
    ASSERT_EQ(run(0x20, slot0).status, 0);
    const Bytes challenge{0x00, 0x84, 0x00, 0x00, 0x08};
    EXPECT_EQ(status(0x21, with(slot0, iBlock(0x40, challenge))), 0x87);
    EXPECT_EQ(state.contactSlots[0]->commandsRun(), 0u);
    EXPECT_EQ(status(0x21, with(slot0, iBlock(0x00, challenge))), 0);
    EXPECT_EQ(status(0x21, with(slot0, iBlock(0x00, challenge))), 0x87);
    EXPECT_EQ(run(0x21, with(slot0, iBlock(0xC0, {}))).data, cardBlock(0xE0));
    EXPECT_EQ(status(0x21, with(slot0, iBlock(0x00, challenge))), 0);
    EXPECT_EQ(state.contactSlots[0]->commandsRun(), 2u);
}

TEST_F(DpCommandTest, Sle4442) {
    const Bytes target{0x79, 0x00, 0x00};
    EXPECT_EQ(status(0x60, with(target, {0x00, 0x40, 0xAB})), 0x8E);  // not verified
    // The reader itself is no memory card, so a code check aimed at it gets 81.
    EXPECT_EQ(status(0x64, with(kReader, {})), 0x81);
    EXPECT_EQ(status(0x64, with({0x79, 0, 0, 0, 0}, {0x01, 0x02, 0x03})), 0x8A);
    // The wrong code above has used one of three tries.
    EXPECT_EQ(run(0x67, {0x79, 0, 0, 0, 0, 0, 4}).data, Bytes{2});
    EXPECT_EQ(status(0x64, with({0x79, 0, 0, 0, 0}, kDemoSle4442Code)), 0);
    EXPECT_EQ(run(0x65, {0x79, 0, 0, 0, 0, 0, 4}).data, kDemoSle4442Code);
    EXPECT_EQ(status(0x60, with(target, {0x00, 0x40, 0xAB, 0xCD})), 0);
    EXPECT_EQ(run(0x61, {0x79, 0, 0, 0x00, 0x40, 0x00, 0x02}).data, (Bytes{0xAB, 0xCD}));
    EXPECT_EQ(run(0x74, {0x79, 0, 0, 0, 0, 0, 4}).data.size(), 4u);
    // Two bytes from 255 would end at 257, past the card's 256.
    EXPECT_EQ(status(0x61, {0x79, 0, 0, 0x00, 0xFF, 0x00, 0x02}), 0x8C);
}

TEST_F(DpCommandTest, Sle4428CodeLivesAt1022) {
    EXPECT_EQ(status(0x64, with({0x77, 0, 0, 0, 0}, kDemoSle4428Code)), 0);
    // A write at 1022 changes the code; the library's readPassword reads it there.
    EXPECT_EQ(status(0x60, {0x77, 0x00, 0x00, 0x03, 0xFE, 0x12, 0x34}), 0);
    EXPECT_EQ(run(0x61, {0x77, 0, 0, 0x03, 0xFE, 0x00, 0x02}).data, (Bytes{0x12, 0x34}));
    EXPECT_EQ(run(0x67, {0x77, 0, 0, 0, 0, 0, 1}).data, Bytes{8});
    // write with protection: address, size, data
    EXPECT_EQ(status(0x6D, {0x77, 0, 0, 0x00, 0x20, 0x00, 0x01, 0x5A}), 0);
    EXPECT_EQ(run(0x6E, {0x77, 0, 0, 0x00, 0x20, 0x00, 0x01}).data, (Bytes{0x5A, 1}));
    // The size field says two bytes but one follows, which counts as a wrong length.
    EXPECT_EQ(status(0x6D, {0x77, 0, 0, 0x00, 0x20, 0x00, 0x02, 0x5A}), 0x83);
}

TEST_F(DpCommandTest, EepromTargetsBoundTheAddress) {
    // 0x60 is a 24C01 (128 bytes), whatever the card's own size; 0x66 reaches it all.
    ASSERT_GT(state.eeprom24c->size(), 128);
    // 120 + 16 = 136 lies beyond the 128 bytes of this type, though the card in the state is
    // larger.
    EXPECT_EQ(status(0x61, {0x60, 0, 0, 0x00, 0x78, 0x00, 0x10}), 0x8C);
    EXPECT_EQ(status(0x61, {0x66, 0, 0, 0x00, 0x78, 0x00, 0x10}), 0);
    // A write carries no length: after the address 01 00, which is 256, the rest is data.
    EXPECT_EQ(status(0x62, {0x66, 0, 0, 0x01, 0x00, 0xE1, 0xE2}), 0);
    EXPECT_EQ(run(0x61, {0x66, 0, 0, 0x01, 0x00, 0x00, 0x02}).data, (Bytes{0xE1, 0xE2}));
    EXPECT_EQ(status(0x61, {0x00, 0, 0, 0x00, 0x00, 0x00, 0x02}), 0x81);  // unknown type
    EXPECT_EQ(status(0x60, {0x66, 0, 0, 0x00, 0x00, 0xE1}), 0x81);        // 24Cxx writes are 0x62
}

std::vector<KeyPress> keys(const std::string& script) {
    std::vector<KeyPress> out;
    for (const char k : script) {
        out.push_back(KeyPress{k, 5});
    }
    return out;
}

TEST_F(DpCommandTest, KeypadReadPlainAndEncrypted) {
    ASSERT_EQ(status(0x01, with(kOptions, {6, 2})), 0);  // at most 6 digits, 2 s
    ASSERT_EQ(status(0x04, with(kOptions, {0x00})), 0);
    state.keys = keys("1234E");
    // The mode byte and the digit count come before the digits; the closing E is not part of them.
    EXPECT_EQ(run(0xCC, kReader).data, (Bytes{0x00, 0x04, '1', '2', '3', '4'}));

    const Bytes key{0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    ASSERT_EQ(status(0x04, with(kOptions, {0xFF})), 0);
    ASSERT_EQ(status(0x03, with(kOptions, with(key, {0x00}))), 0);
    EXPECT_EQ(state.dpOptions[3], with(key, {0x00}));
    state.keys = keys("123456");  // ends by itself at the length
    const Bytes reply = run(0xCC, kReader).data;
    // Mode, count and one 8-byte DES block.
    ASSERT_EQ(reply.size(), 10u);
    EXPECT_EQ(reply[0], 0xFF);
    DES_cblock k;
    DES_cblock in;
    DES_cblock out;
    std::copy(key.begin(), key.end(), k);
    std::copy(reply.begin() + 2, reply.end(), in);
    DES_key_schedule schedule;
    // Sets the key without testing its parity or strength, so there is no result to check.
    DES_set_key_unchecked(&k, &schedule);
    DES_ecb_encrypt(&in, &out, &schedule, DES_DECRYPT);
    // Six digits are padded with zero bytes to the block length of eight.
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{'1', '2', '3', '4', '5', '6', 0x00, 0x00}));

    ASSERT_EQ(status(0x04, with(kOptions, {0x00})), 0);
    // C cancels the entry with A2, whatever was typed before it.
    state.keys = keys("1C");
    EXPECT_EQ(status(0xCC, kReader), 0xA2);
    // With a limit of 0 s and no closing E, a single digit ends in the timeout status A1.
    ASSERT_EQ(status(0x01, with(kOptions, {6, 0})), 0);
    state.keys = keys("1");
    EXPECT_EQ(status(0xCC, kReader), 0xA1);
    EXPECT_EQ(status(0x01, with(kOptions, {6})), 0x83);
}

TEST_F(DpCommandTest, ReaderPromptedPinEntries) {
    state.keys = keys("4321E");
    auto reply = run(0x40, with(kReader, {0x81, 0x02, 0x00}));
    EXPECT_EQ(reply.status, 0);
    // In this form E ends the entry and appears in the reply as 0D.
    EXPECT_EQ(reply.data, (Bytes{'4', '3', '2', '1', 0x0D}));
    EXPECT_EQ(state.lcdLog.back(), "pin prompt 0x81");
    state.keys = keys("C");
    EXPECT_EQ(status(0x40, with(kReader, {0x81, 0x02, 0x00})), 0x04);
    state.keys = keys("E");
    // E without a digit has a status of its own, 08; with no keys at all and a middle byte of 00
    // the entry ends with 09.
    EXPECT_EQ(status(0x40, with(kReader, {0x81, 0x02, 0x00})), 0x08);
    state.keys.clear();
    EXPECT_EQ(status(0x40, with(kReader, {0x81, 0x00, 0x00})), 0x09);

    // A reader that only knows the 0xB4 form says so, and takes six digits by it.
    state.dpPinByB4 = true;
    EXPECT_EQ(status(0x40, with(kReader, {0x82, 0x1E, 0x00})), 0x82);
    state.keys = keys("9876543");
    // B4 is the beep command in an earlier test; here the data after the head starts with 82 and
    // asks for a PIN. Six of the seven keys are taken, and no E is needed.
    reply = run(0xB4, with(kReader, {0x82, 0x02}));
    EXPECT_EQ(reply.status, 0);
    EXPECT_EQ(reply.data, text("987654"));
}

TEST_F(DpCommandTest, LcdTextInPageOrder) {
    // One 8-column group: column 0 has its top dot, column 7 its bottom dot,
    // sent top bytes first, bottom bytes after, bit 7 topmost.
    Bytes group(16, 0x00);
    group[0] = 0x80;      // column 0, top byte: dot row 0
    group[8 + 7] = 0x01;  // column 7, bottom byte: dot row 15
    // row 1 (page 2), column cell 3
    EXPECT_EQ(status(0xDE, with({0x80, 0x02, 0x03, 0x00, 0x01}, group)), 0);
    // Cell 3 starts at dot 3 * 8 = 24 and page 2 at dot row 2 * 8 = 16. The other corner is 24 + 7
    // = 31 across and 16 + 15 = 31 down.
    EXPECT_TRUE(state.lcd.dot(24, 16));
    EXPECT_TRUE(state.lcd.dot(31, 31));
    EXPECT_FALSE(state.lcd.dot(24, 17));
    EXPECT_EQ(state.lcdLog.back(), "text row 1 column 3 columns 8");
    // One column group takes 16 bytes, so 15 are refused and nothing is drawn.
    EXPECT_EQ(status(0xDE, with({0x80, 0x02, 0x03, 0x00, 0x01}, Bytes(15, 0))), 0x83);
    EXPECT_EQ(status(0xDF, kReader), 0);
    // DF has cleared the dot that was set above.
    EXPECT_FALSE(state.lcd.dot(24, 16));
    EXPECT_EQ(status(0xDD, with(kReader, {0x01})), 0);
    EXPECT_EQ(state.voicePrompts.back(), 1);
}

}  // namespace
}  // namespace test
}  // namespace qkemu
