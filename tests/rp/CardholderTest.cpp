// Operations that wait for the cardholder: PIN entry (blocking and polled)
// and the magnetic-stripe swipe, with the raised response time-out put back
// on every path.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rp/RpTestRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// Set on the transport before each test, so that a restored time-out can be told apart from the
// 10500 or 30500 ms an operation raises it to.
constexpr int kNormalTimeoutMs = 5500;

// GoogleTest builds a new fixture for each test, so the scripted replies, the recorded reads and
// the time-out start afresh. Inside one test the rig is shared by all loop rounds.
class RpCardholder : public ::testing::Test {
  protected:
    RpCardholder() { rig.transport->setTimeoutValue(kNormalTimeoutMs); }

    // Every read of the last exchange waited `ms`, and the time-out is back.
    void expectWaitedThenRestored(int ms) {
        // Without this check the loop below would pass when no read was made at all.
        ASSERT_FALSE(rig.transport->readTimeouts.empty());
        for (const int t : rig.transport->readTimeouts) {
            EXPECT_EQ(t, ms);
        }
        // Checked last, after the operation has returned: the raised value may be in force only
        // while the reply is awaited.
        EXPECT_EQ(rig.transport->timeout(), kNormalTimeoutMs);
    }

    RpRig rig;
};

TEST_F(RpCardholder, BlockingPinEntryDecodesBothFormats) {
    const struct {
        const char* name;
        Reply reply;
        int result;
        const char* pin;
    } replies[] = {
        {"plain characters", ok("04 31 32 33 34"), util::kOk, "1234"},
        {"plain, trailing bytes ignored", ok("02 31 32 33"), util::kOk, "12"},
        {"raw bytes as hex", ok("83 12 AB 0F"), util::kOk, "12AB0F"},
        {"no digits", ok("00"), util::kOk, ""},
        {"raw flag without bytes", ok("80"), util::kOk, ""},
        {"fewer characters than counted", ok("05 31 32"), util::kBadFrame, "old"},
        {"empty reply", ok(), util::kBadFrame, "old"},
        {"cancelled", status(0x1006), util::kPinCancelled, "old"},
        {"timed out", status(0x1007), util::kPinTimeout, "old"},
    };
    for (const auto& r : replies) {
        SCOPED_TRACE(r.name);
        rig.transport->clearRecord();
        rig.device.script(r.reply);
        std::string pin = "old";
        EXPECT_EQ(rig.reader.getInputPass(30, 0, 6, pin), r.result);
        EXPECT_EQ(pin, r.pin);
        expectWaitedThenRestored(30500);
    }
}

TEST_F(RpCardholder, TimeoutIsRestoredWhenTheTransportFails) {
    rig.transport->failRead(0, util::kPortError);
    std::string pin;
    EXPECT_EQ(rig.reader.getInputPass(10, 0, 4, pin), util::kPortError);
    expectWaitedThenRestored(10500);
}

TEST_F(RpCardholder, TimeoutIsRestoredWhenNoReplyComes) {
    rig.device.script(silence());
    reader::MagCard card;
    EXPECT_EQ(rig.reader.readMagCard(0, card), util::kTimeout);
    expectWaitedThenRestored(500);
}

TEST_F(RpCardholder, ExtendedEntryShowsAndSpeaksThePrompt) {
    const struct {
        unsigned char prompt;
        std::vector<Sent> expected;
    } prompts[] = {
        {3, {sent(0x09, "02"), sent(0x08, "02 01 0B"), sent(0x12, "03"), sent(0x0B, "06 14 03")}},
        {1, {sent(0x09, "02"), sent(0x08, "02 01 05"), sent(0x12, "01"), sent(0x0B, "06 14 03")}},
        {9, {sent(0x12, "09"), sent(0x0B, "06 14 03")}},
        {0, {sent(0x12, "00"), sent(0x0B, "06 14 03")}},
    };
    for (const auto& p : prompts) {
        SCOPED_TRACE(static_cast<int>(p.prompt));
        RpRig local;
        local.device.otherwise(ok("00"));
        std::string pin;
        EXPECT_EQ(local.reader.getInputPassExt(20, p.prompt, 6, pin), util::kOk);
        EXPECT_EQ(local.device.sent, p.expected);
    }
}

TEST_F(RpCardholder, ExtendedEntryGoesAheadWhenTheDisplayFails) {
    rig.device.script({status(0x1004), status(0x1004), status(0x1004), ok("02 35 36")});
    std::string pin;
    EXPECT_EQ(rig.reader.getInputPassExt(20, 2, 6, pin), util::kOk);
    EXPECT_EQ(pin, "56");
}

TEST_F(RpCardholder, PollingReportsProgressAndTheFinalPin) {
    const struct {
        const char* name;
        Reply reply;
        int result;
        const char* pin;
    } polls[] = {
        {"three keys so far", status(0x1009, "03"), util::kPinIncomplete, "***"},
        {"count without the flag bit", status(0x1009, "82"), util::kPinIncomplete, "**"},
        {"no count", status(0x1009), util::kPinIncomplete, ""},
        {"finished", ok("04 39 38 37 36"), util::kOk, "9876"},
        {"finished without data", ok("00"), util::kOk, "old"},
        {"finished, empty", ok(), util::kOk, "old"},
        {"not entering", status(0x1008), util::kNotInPinEntry, "old"},
        {"cancelled", status(0x1006), util::kPinCancelled, "old"},
    };
    for (const auto& p : polls) {
        SCOPED_TRACE(p.name);
        rig.device.script(p.reply);
        std::string pin = "old";
        EXPECT_EQ(rig.reader.passGet(pin), p.result);
        EXPECT_EQ(pin, p.pin);
        EXPECT_EQ(rig.device.sent.back(), sent(0x0D));
    }
    // Polls are short exchanges: the time-out is never touched.
    EXPECT_EQ(rig.transport->timeout(), kNormalTimeoutMs);
}

// --- magnetic stripe -------------------------------------------------------

Bytes trackRecord(unsigned char l1, unsigned char l2, unsigned char l3, size_t size = 229) {
    // The default of 229 bytes is three length bytes followed by fixed fields of 79, 40 and 107
    // bytes, which start at offsets 3, 82 and 122.
    Bytes record(size, 0x20);
    record[0] = l1;
    record[1] = l2;
    record[2] = l3;
    for (size_t i = 3; i < size; ++i) {
        // The filler changes with the offset, so a track copied from one byte too early or too
        // late does not compare equal.
        record[i] = static_cast<unsigned char>('0' + i % 10);
    }
    return record;
}

TEST_F(RpCardholder, SwipeCopiesEachTrackFromItsField) {
    const Bytes record = trackRecord(0, 37, 104);
    rig.device.script(okBytes(record));
    reader::MagCard card;
    card.track1 = {1, 2, 3};
    EXPECT_EQ(rig.reader.readMagCard(10, card), util::kOk);
    EXPECT_EQ(rig.device.sent[0], sent(0x0F, "0A"));
    expectWaitedThenRestored(10500);
    EXPECT_TRUE(card.track1.empty());
    EXPECT_EQ(card.track2, Bytes(record.begin() + 82, record.begin() + 82 + 37));
    EXPECT_EQ(card.track3, Bytes(record.begin() + 122, record.begin() + 122 + 104));

    const Bytes full = trackRecord(79, 40, 107);
    rig.device.script(okBytes(full));
    EXPECT_EQ(rig.reader.readMagCard(1, card), util::kOk);
    EXPECT_EQ(card.track1, Bytes(full.begin() + 3, full.begin() + 82));
    EXPECT_EQ(card.track2, Bytes(full.begin() + 82, full.begin() + 122));
    EXPECT_EQ(card.track3, Bytes(full.begin() + 122, full.end()));
}

TEST_F(RpCardholder, MalformedTrackRecordsLeaveTheCardAlone) {
    const struct {
        const char* name;
        Reply reply;
        int result;
    } records[] = {
        {"228 bytes", okBytes(trackRecord(1, 1, 1, 228)), util::kBadLength},
        {"230 bytes", okBytes(trackRecord(1, 1, 1, 230)), util::kBadLength},
        {"track 1 too long", okBytes(trackRecord(80, 1, 1)), util::kBadLength},
        {"track 2 too long", okBytes(trackRecord(1, 41, 1)), util::kBadLength},
        {"track 3 too long", okBytes(trackRecord(1, 1, 108)), util::kBadLength},
        {"unreadable stripe", status(0x100B), util::kMagStripeError},
        {"nobody swiped", status(0x1005), util::kTimeout},
    };
    for (const auto& r : records) {
        SCOPED_TRACE(r.name);
        rig.transport->clearRecord();
        rig.device.script(r.reply);
        reader::MagCard card;
        card.track2 = {9};
        EXPECT_EQ(rig.reader.readMagCard(5, card), r.result);
        EXPECT_TRUE(card.track1.empty());
        EXPECT_EQ(card.track2, Bytes{9});
        expectWaitedThenRestored(5500);
    }
}

}  // namespace
}  // namespace test
}  // namespace qk
