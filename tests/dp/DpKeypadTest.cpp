// ReaderDP PIN pad over a scripted transport: the reader-run PIN entry and
// its fallback, keypad reads with and without encryption, the host-drawn
// prompt sequence, and the time-out raised for each long wait.

#include <string>

#include <gtest/gtest.h>

#include "dp/DpRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// Each test queues device replies on the rig, calls a PIN or keypad method of the reader, then
// checks the result, the output string, the request bytes written and the read time-outs used.
// Replies are taken in order, one for each frame written, so they must be queued in the order the
// reader sends its commands; once the queue is empty the reader hears nothing. The transport
// starts at 777 ms, a value none of the PIN waits produces, so finding it again after a call shows
// that the time-out was restored.
constexpr int kBaseTimeoutMs = 777;

class DpKeypad : public ::testing::Test {
  protected:
    DpKeypad() { rig.transport->setTimeoutValue(kBaseTimeoutMs); }
    DpRig rig;
};

// The seconds travel as one byte, 30 as 1E, behind the mode byte 81 of prompt type 2. The host
// then reads for 30 * 1000 + 500 = 30500 ms, half a second longer than the entry may take. The PIN
// ends at the 0D, so the two 39 bytes after it are dropped.
TEST_F(DpKeypad, ReaderRunPinEntryWaitsForTheCardholder) {
    rig.answerHex(0x00, "31 32 33 34 0D 39 39");
    std::string pin = "old";
    std::string unused = "untouched";
    EXPECT_EQ(rig.reader.getKeyDP(30, 2, pin, unused), util::kOk);
    EXPECT_EQ(pin, "1234");
    EXPECT_EQ(unused, "untouched");
    ASSERT_EQ(rig.requests().size(), 1u);
    EXPECT_EQ(rig.requests()[0].code, 0x40);
    EXPECT_EQ(rig.requests()[0].data, hexBytes("80 00 00 00 00 81 1E 00"));
    ASSERT_FALSE(rig.transport->readTimeouts.empty());
    EXPECT_EQ(rig.transport->readTimeouts.back(), 30500);
    EXPECT_EQ(rig.transport->timeout(), kBaseTimeoutMs);  // set back afterwards
}

TEST_F(DpKeypad, PinWithoutTerminatorIsTheWholeReply) {
    rig.answerHex(0x00, "31 32");
    std::string pin, unused;
    EXPECT_EQ(rig.reader.getKeyDP(5, 1, pin, unused), util::kOk);
    EXPECT_EQ(pin, "12");
}

// data[5] is the first byte after the 80 00 00 00 00 head. Types 1 to 5 have their own table
// entries, while 0 and 6 lie outside that range and get 81, the same as type 2.
TEST_F(DpKeypad, ModeByteOfEachPromptType) {
    const std::pair<unsigned char, unsigned char> cases[] = {
        {1, 0x82}, {2, 0x81}, {3, 0x84}, {4, 0x85}, {5, 0x83}, {0, 0x81}, {6, 0x81},
    };
    for (const auto& c : cases) {
        rig.answer(0x00);
        std::string pin, unused;
        rig.reader.getKeyDP(10, c.first, pin, unused);
        EXPECT_EQ(rig.requests().back().data[5], c.second) << static_cast<int>(c.first);
    }
}

// Statuses 4, 8 and 9 are translated, while 3 comes back unchanged. The two statuses with the high
// bit set are negated: 0xA3 is 163 and gives -163, 0x82 is 130 and gives -130. Each reply carries
// a digit, yet pin must keep its old value.
TEST_F(DpKeypad, EndOfEntryStatusesGetTheirPinMeaning) {
    const std::pair<unsigned char, int> cases[] = {
        {4, -162}, {8, -203}, {9, -161}, {3, 3}, {0xA3, -163}, {0x82, -130},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.first));
        rig.answerHex(c.first, "31");
        std::string pin = "old", unused;
        EXPECT_EQ(rig.reader.getKeyDP(1, 1, pin, unused), c.second);
        EXPECT_EQ(pin, "old");
    }
    EXPECT_EQ(rig.transport->timeout(), kBaseTimeoutMs);
}

TEST_F(DpKeypad, LongWaitOnClosedReaderSendsNothing) {
    rig.transport->setOpen(false);
    std::string pin, unused;
    EXPECT_EQ(rig.reader.getKeyDP(1, 1, pin, unused), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.getSpecified6ByteKeyDP(0x82, pin), util::kPortNotOpen);
    EXPECT_TRUE(rig.transport->writes.empty());
    EXPECT_EQ(rig.transport->timeout(), kBaseTimeoutMs);
}

TEST_F(DpKeypad, TimeoutIsSetBackWhenTheWaitFails) {
    std::string pin, unused;
    EXPECT_EQ(rig.reader.getKeyDP(3, 1, pin, unused), util::kTimeout);  // nobody answers
    // The first read waits for the cardholder; what follows only looks for
    // the rest of a reply that never came.
    EXPECT_EQ(rig.transport->readTimeouts.at(0), 3500);
    // Without this a later short command on the same transport would also wait 3500 ms for a
    // silent reader.
    EXPECT_EQ(rig.transport->timeout(), kBaseTimeoutMs);
}

// The version text picks the path: DP and DP-1 lead to command 0x40, while QK, Q and an empty text
// lead to the prompt drawn by the host. Status 0x82 to 0x40 then brings in 0xB4. The caller passes
// 20 seconds, but the fallback request carries 1E, which is 30, and the read waits 30500 ms
// accordingly.
TEST_F(DpKeypad, SelfPromptingReaderFallsBackToTheBeeperCommand) {
    rig.answer(0x00, Bytes{'D', 'P', '-', '1'});  // version: the reader prompts itself
    rig.answer(0x82);                             // no command 0x40
    rig.answerHex(0x00, "31 32 33 34 35 36");
    std::string pin;
    EXPECT_EQ(rig.reader.getInputPassExt(20, 1, 6, pin), util::kOk);
    EXPECT_EQ(pin, "123456");
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].code, 0x40);
    EXPECT_EQ(requests[2].code, 0xB4);
    EXPECT_EQ(requests[2].data, hexBytes("80 00 00 00 00 82 1E"));
    EXPECT_EQ(rig.transport->readTimeouts.back(), 30500);
    EXPECT_EQ(rig.transport->timeout(), kBaseTimeoutMs);
}

// An unlisted type is treated differently here: 9 is sent as 83, whereas getKeyDP sends 81 for the
// unlisted 0 and 6.
TEST_F(DpKeypad, FallbackModeByteOfEachPromptType) {
    const std::pair<unsigned char, unsigned char> cases[] = {
        {1, 0x82}, {2, 0x81}, {3, 0x84}, {4, 0x85}, {5, 0x83}, {9, 0x83},
    };
    for (const auto& c : cases) {
        rig.answer(0x00, Bytes{'D', 'P'});
        rig.answer(0x82);
        rig.answer(0x00);
        std::string pin;
        rig.reader.getInputPassExt(20, c.first, 6, pin);
        EXPECT_EQ(rig.requests().back().data[5], c.second) << static_cast<int>(c.first);
    }
}

// Status 8 becomes -203 just as in getKeyDP and ends the call. It must not start the fallback,
// which would ask the cardholder for a second entry.
TEST_F(DpKeypad, SelfPromptingReaderReturnsOtherResultsAsTheyAre) {
    rig.answer(0x00, Bytes{'D', 'P'});
    rig.answer(0x08);
    std::string pin = "old";
    EXPECT_EQ(rig.reader.getInputPassExt(20, 1, 6, pin), -203);
    EXPECT_EQ(rig.codes(), (std::vector<unsigned char>{0xB0, 0x40}));
    EXPECT_EQ(pin, "old");
}

// The version decides which path to take, so a failure there (0x85 is 133, returned as -133)
// leaves nothing further to send.
TEST_F(DpKeypad, VersionFailureEndsPinEntry) {
    rig.answer(0x85);
    std::string pin;
    EXPECT_EQ(rig.reader.getInputPassExt(20, 1, 6, pin), -133);
    EXPECT_EQ(rig.codes(), std::vector<unsigned char>{0xB0});
}

TEST_F(DpKeypad, PlainKeypadReadSendsOptionsThenReads) {
    rig.answer(0x00);
    rig.answer(0x00);
    // The first two reply bytes are not part of the input, and the 04 among them does not cut the
    // five digits that follow.
    rig.answerHex(0x00, "00 04 31 32 33 34 35");
    std::string input;
    EXPECT_EQ(rig.reader.getKeyboardInput(4, 15, false, nullptr, input), util::kOk);
    // Unencrypted input is handed over whole, even past the maximum length.
    EXPECT_EQ(input, "12345");
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].code, 0x01);
    // The maximum length 4 comes first, then the 15 seconds as 0F; the same 15 gives the 15500 ms
    // read below.
    EXPECT_EQ(requests[0].data, hexBytes("88 00 00 00 00 04 0F"));
    EXPECT_EQ(requests[1].code, 0x04);
    EXPECT_EQ(requests[1].data, hexBytes("88 00 00 00 00 00"));
    EXPECT_EQ(requests[2].code, 0xCC);
    EXPECT_EQ(requests[2].data, hexBytes("80 00 00 00 00"));
    EXPECT_EQ(rig.transport->readTimeouts.back(), 15500);
    EXPECT_EQ(rig.transport->timeout(), kBaseTimeoutMs);
}

TEST_F(DpKeypad, EncryptedKeypadReadIsDecryptedAndCut) {
    // FIPS 81 / NBS test vector: under key 133457799BBCDFF1 the block
    // 0123456789ABCDEF encrypts to 85E813540F0AB405.
    const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9B, 0xBC, 0xDF, 0xF1};
    // Encryption adds one exchange, the key load, so three plain answers come before the keypad
    // reply instead of two.
    rig.answer(0x00);
    rig.answer(0x00);
    rig.answer(0x00);
    rig.answerHex(0x00, "FF 08 85 E8 13 54 0F 0A B4 05");
    std::string input;
    EXPECT_EQ(rig.reader.getKeyboardInput(3, 10, true, key, input), util::kOk);
    // The block decrypts to 01 23 45 67 89 AB CD EF, and the maximum length 3 keeps the first
    // three bytes.
    EXPECT_EQ(input, std::string("\x01\x23\x45", 3));
    const auto requests = rig.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].code, 0x04);
    EXPECT_EQ(requests[1].data, hexBytes("88 00 00 00 00 FF"));
    EXPECT_EQ(requests[2].code, 0x03);
    EXPECT_EQ(requests[2].data, hexBytes("88 00 00 00 00 13 34 57 79 9B BC DF F1 00"));
    EXPECT_EQ(requests[3].code, 0xCC);
}

// A device status wins over the missing data, so 4 is returned rather than kBadFrame. The
// encrypted part must be a non-empty multiple of 8 bytes, which rules out lengths 0 and 5 and a
// reply that stops after the flag.
TEST_F(DpKeypad, KeypadReplyProblems) {
    const unsigned char key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        const char* name;
        unsigned char status;
        const char* reply;
        bool encrypt;
        int result;
    };
    const Case cases[] = {
        {"no reply data", 0x00, "", false, util::kBadFrame},
        {"device status without data", 0x04, "", false, 4},
        {"encrypted part empty", 0x00, "FF 00", true, util::kBadLength},
        {"encrypted part not whole blocks", 0x00, "FF 05 01 02 03 04 05", true, util::kBadLength},
        {"flag byte only", 0x00, "FF", true, util::kBadLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A rig for each case keeps answers left over from one case from being taken by the next.
        DpRig local;
        for (int i = 0; i < (c.encrypt ? 3 : 2); ++i) {
            local.answer(0x00);
        }
        local.answerHex(c.status, c.reply);
        std::string input = "old";
        EXPECT_EQ(local.reader.getKeyboardInput(8, 10, c.encrypt, key, input), c.result);
        EXPECT_EQ(input, "old");
    }
}

TEST_F(DpKeypad, FailedOptionStopsBeforeTheKeypad) {
    rig.answer(0x00);
    rig.answer(0x8A);  // the encryption option is refused
    std::string input = "old";
    EXPECT_EQ(rig.reader.getKeyboardInput(4, 10, false, nullptr, input), -138);
    EXPECT_EQ(rig.codes(), (std::vector<unsigned char>{0x01, 0x04}));
    EXPECT_EQ(input, "old");
}

// The key is checked before the first option goes out, so a refused call does not leave new length
// and time settings in the reader.
TEST_F(DpKeypad, EncryptionWithoutAKeyIsRefusedUnsent) {
    std::string input;
    EXPECT_EQ(rig.reader.getKeyboardInput(4, 10, true, nullptr, input), util::kBadParameter);
    EXPECT_TRUE(rig.transport->writes.empty());
}

TEST_F(DpKeypad, HostDrawnPromptSequence) {
    for (int i = 0; i < 10; ++i) {
        rig.answer(0x00, i == 0 ? Bytes{'Q', 'K'} : Bytes{});
    }
    // Replies are matched by position, and the keypad read is the seventh request, hence index 6.
    rig.answers[6] = {0x00, hexBytes("00 04 39 38 37 36")};  // the keypad read
    std::string pin;
    EXPECT_EQ(rig.reader.getInputPassExt(25, 2, 4, pin), util::kOk);
    EXPECT_EQ(pin, "9876");
    // version, clear, voice, prompt, options, keypad, clear, idle screen.
    EXPECT_EQ(rig.codes(), (std::vector<unsigned char>{0xB0, 0xDF, 0xDD, 0xDE, 0x01, 0x04, 0xCC,
                                                       0xDF, 0xDE, 0xDE}));
    const auto requests = rig.requests();
    EXPECT_EQ(requests[2].data, hexBytes("80 00 00 00 00 01"));  // "once more" plays voice 1
    // The prompt (6 GB2312 characters, 12 bytes) at row 2, column 2.
    EXPECT_EQ(Bytes(requests[3].data.begin(), requests[3].data.begin() + 5),
              hexBytes("80 04 02 00 0C"));
    // The five-byte head is followed by 16 bytes for each of the 12 text bytes, 197 in all.
    EXPECT_EQ(requests[3].data.size(), 5u + 12 * 16);
    EXPECT_EQ(requests[4].data, hexBytes("88 00 00 00 00 04 19"));
    // Idle screen: the welcome (4 characters) at row 1, the company name at row 2.
    EXPECT_EQ(Bytes(requests[8].data.begin(), requests[8].data.begin() + 5),
              hexBytes("80 02 02 00 08"));
    EXPECT_EQ(Bytes(requests[9].data.begin(), requests[9].data.begin() + 5),
              hexBytes("80 04 02 00 07"));
}

// Type 5 has a mode when the reader prompts by itself, but no prompt on this path. The screen is
// already cleared by then, so the two idle lines are drawn before -141 is returned, with no voice
// and no keypad read in between.
TEST_F(DpKeypad, HostDrawnPromptOfUnknownTypeShowsTheIdleScreen) {
    for (int i = 0; i < 4; ++i) {
        rig.answer(0x00);
    }
    std::string pin = "old";
    EXPECT_EQ(rig.reader.getInputPassExt(25, 5, 4, pin), -141);
    EXPECT_EQ(rig.codes(), (std::vector<unsigned char>{0xB0, 0xDF, 0xDE, 0xDE}));
    EXPECT_EQ(pin, "old");
}

// The queue ends with the keypad reply, so the closing clear and idle lines get no answer at all.
// The PIN must come back with kOk even then.
TEST_F(DpKeypad, HostDrawnPromptIgnoresDisplayFailures) {
    rig.answer(0x00, Bytes{'Q'});
    rig.answer(0x86);  // clear
    rig.answer(0x86);  // voice
    rig.answer(0x86);  // prompt
    rig.answer(0x00);
    rig.answer(0x00);
    rig.answerHex(0x00, "00 01 35");
    std::string pin;
    EXPECT_EQ(rig.reader.getInputPassExt(25, 1, 4, pin), util::kOk);
    EXPECT_EQ(pin, "5");
}

// The second argument, 0x55, does not appear in the checked option bytes, which hold the maximum
// length 06 and the 9 seconds. No version is asked for and nothing is drawn.
TEST_F(DpKeypad, InputPassIsAPlainKeypadRead) {
    rig.answer(0x00);
    rig.answer(0x00);
    rig.answerHex(0x00, "00 02 31 32");
    std::string pin;
    EXPECT_EQ(rig.reader.getInputPass(9, 0x55, 6, pin), util::kOk);
    EXPECT_EQ(pin, "12");
    EXPECT_EQ(rig.codes(), (std::vector<unsigned char>{0x01, 0x04, 0xCC}));
    EXPECT_EQ(rig.requests()[0].data, hexBytes("88 00 00 00 00 06 09"));
}

}  // namespace
}  // namespace test
}  // namespace qk
