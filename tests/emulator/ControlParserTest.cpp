// The control channel's line parser: what each well-formed line asks for,
// and a reason for every malformed one.

#include <gtest/gtest.h>

#include <qkemu/Control.h>

#include "EmuTestSupport.h"

namespace qk {
namespace test {

namespace {

using qkemu::CardKind;
using qkemu::CardSlot;
using qkemu::ControlVerb;
using qkemu::FaultKind;

// What a line should come out as; fields a verb does not use stay default.
struct Good {
    // Read afresh on every row, so no row depends on the one before it.
    const char* line;
    ControlVerb verb;
    // Expected in upper case whatever the line used: "remove com2 sam3" gives COM2. Empty means
    // the line named no port.
    const char* port;
    CardSlot slot;
    CardKind card;
    FaultKind fault;
    // The fault's main number, whose meaning follows the kind: 300 for "fault delay 300", the
    // piece size 8 for "fault split 8", and 0x1004 for "fault status 1004", which is read as hex
    // without needing a 0x.
    int value;
    // Only split takes a gap, and it comes before the count: "fault split 8 20 3" is pieces of 8,
    // gap 20, count 3. Left out, it is 0.
    int gapMs;
    // Written the way toHex prints bytes, in upper-case pairs with spaces, so the input 0xFFee is
    // expected as "FF EE".
    const char* garbage;
    // 1 when the line gives no count, and -1 when it says "all".
    int count;
};

// Short names keep the rows below readable. The slot and card are also what a bare "insert" must
// come out with, so they are real expectations and not just padding.
constexpr CardSlot U = CardSlot::kUser;
constexpr CardKind D = CardKind::kDemo;
constexpr FaultKind S = FaultKind::kSilent;

// Rows fill Good by position, so a field added in the middle of the struct shifts the later
// columns of each row.
const Good kGood[] = {
    {"status", ControlVerb::kStatus, "", U, D, S, 0, 0, "", 1},
    {"  help  ", ControlVerb::kHelp, "", U, D, S, 0, 0, "", 1},
    {"STATUS", ControlVerb::kStatus, "", U, D, S, 0, 0, "", 1},
    {"remove", ControlVerb::kRemove, "", U, D, S, 0, 0, "", 1},
    {"remove com2 sam3", ControlVerb::kRemove, "COM2", CardSlot::kSam3, D, S, 0, 0, "", 1},
    {"remove rf", ControlVerb::kRemove, "", CardSlot::kRf, D, S, 0, 0, "", 1},
    {"remove USB1 memory", ControlVerb::kRemove, "USB1", CardSlot::kMemory, D, S, 0, 0, "", 1},
    {"insert", ControlVerb::kInsert, "", U, D, S, 0, 0, "", 1},
    {"insert 4442", ControlVerb::kInsert, "", U, CardKind::kSle4442, S, 0, 0, "", 1},
    {"insert COM1 sam1 cpu", ControlVerb::kInsert, "COM1", CardSlot::kSam1, CardKind::kCpu, S, 0, 0,
     "", 1},
    {"insert COM1 user cput1", ControlVerb::kInsert, "COM1", CardSlot::kUser, CardKind::kCpuT1, S,
     0, 0, "", 1},
    {"insert rf mifare4k", ControlVerb::kInsert, "", CardSlot::kRf, CardKind::kMifare4k, S, 0, 0,
     "", 1},
    {"insert rf typea", ControlVerb::kInsert, "", CardSlot::kRf, CardKind::kTypeA, S, 0, 0, "", 1},
    {"insert memory 24c", ControlVerb::kInsert, "", CardSlot::kMemory, CardKind::kEeprom24c, S, 0,
     0, "", 1},
    {"insert user none", ControlVerb::kInsert, "", U, CardKind::kNone, S, 0, 0, "", 1},
    {"unplug", ControlVerb::kUnplug, "", U, D, S, 0, 0, "", 1},
    {"replug COM12", ControlVerb::kReplug, "COM12", U, D, S, 0, 0, "", 1},
    {"fault silent", ControlVerb::kFault, "", U, D, S, 0, 0, "", 1},
    {"fault silent 1", ControlVerb::kFault, "", U, D, S, 0, 0, "", 1},
    {"fault COM3 silent all", ControlVerb::kFault, "COM3", U, D, S, 0, 0, "", -1},
    {"fault delay 300", ControlVerb::kFault, "", U, D, FaultKind::kDelay, 300, 0, "", 1},
    {"fault delay 300 4", ControlVerb::kFault, "", U, D, FaultKind::kDelay, 300, 0, "", 4},
    {"fault split 8", ControlVerb::kFault, "", U, D, FaultKind::kSplit, 8, 0, "", 1},
    {"fault split 8 20 3", ControlVerb::kFault, "", U, D, FaultKind::kSplit, 8, 20, "", 3},
    {"fault garbage 1234 1", ControlVerb::kFault, "", U, D, FaultKind::kGarbage, 0, 0, "12 34", 1},
    {"fault garbage 0xFFee", ControlVerb::kFault, "", U, D, FaultKind::kGarbage, 0, 0, "FF EE", 1},
    {"fault status 1004", ControlVerb::kFault, "", U, D, FaultKind::kStatus, 0x1004, 0, "", 1},
    {"fault status 0x86 2", ControlVerb::kFault, "", U, D, FaultKind::kStatus, 0x86, 0, "", 2},
    {"fault badstart", ControlVerb::kFault, "", U, D, FaultKind::kBadStart, 0, 0, "", 1},
    {"fault badend 2", ControlVerb::kFault, "", U, D, FaultKind::kBadEnd, 0, 0, "", 2},
    {"fault badcheck", ControlVerb::kFault, "", U, D, FaultKind::kBadCheck, 0, 0, "", 1},
    {"fault badsequence", ControlVerb::kFault, "", U, D, FaultKind::kBadSequence, 0, 0, "", 1},
    {"fault disconnect", ControlVerb::kFault, "", U, D, FaultKind::kDisconnect, 0, 0, "", 1},
    {"fault clear", ControlVerb::kFaultClear, "", U, D, S, 0, 0, "", 1},
    {"fault usb2 clear", ControlVerb::kFaultClear, "USB2", U, D, S, 0, 0, "", 1},
};

// Walks the table and compares field by field. A wrong field is reported and the walk goes on, but
// a row that does not parse at all ends the test.
TEST(ControlParser, ReadsEveryCommandForm) {
    for (const Good& good : kGood) {
        SCOPED_TRACE(good.line);
        const qkemu::ParsedControl parsed = qkemu::parseControlLine(good.line);
        // Has to be an ASSERT, because the next line dereferences the command.
        ASSERT_TRUE(parsed.command) << parsed.error;
        const qkemu::ControlCommand& c = *parsed.command;
        EXPECT_EQ(c.verb, good.verb);
        EXPECT_EQ(c.port, good.port);
        EXPECT_EQ(c.slot, good.slot);
        EXPECT_EQ(c.card, good.card);
        // For other verbs, kFaultClear included, the fault columns are filler and are not
        // compared. A row for such a verb proves nothing about them.
        if (good.verb == ControlVerb::kFault) {
            EXPECT_EQ(c.fault.kind, good.fault);
            EXPECT_EQ(c.fault.value, good.value);
            EXPECT_EQ(c.fault.gapMs, good.gapMs);
            EXPECT_EQ(qk::test::toHex(c.fault.garbage), good.garbage);
            EXPECT_EQ(c.fault.count, good.count);
        }
    }
}

// Malformed lines and a word their error names.
const std::pair<const char*, const char*> kBad[] = {
    {"", "empty"},
    {"   \t ", "empty"},
    {"bogus", "unknown command 'bogus'"},
    {"status now", "unexpected 'now'"},
    {"help me", "unexpected 'me'"},
    {"remove sam6", "unknown slot 'sam6'"},
    {"remove cpu", "takes a slot"},
    {"remove user user", "unknown slot 'user'"},
    {"insert sam1 mifare1k", "does not go in sam1"},
    {"insert rf cpu", "does not go in rf"},
    {"insert rf cput1", "does not go in rf"},
    {"insert memory sam", "does not go in memory"},
    {"insert user typeb", "does not go in user"},
    {"insert floppy", "unknown slot or card 'floppy'"},
    {"insert cpu cpu", "unexpected 'cpu'"},
    {"insert COM0", "unknown slot or card 'COM0'"},
    {"insert COM1000", "unknown slot or card"},
    {"unplug user", "expected a port"},
    {"replug COM1 COM2", "expected a port"},
    {"fault", "needs a kind"},
    {"fault COM1", "needs a kind"},
    {"fault wobble", "unknown fault 'wobble'"},
    {"fault delay", "delay needs"},
    {"fault delay -5", "delay needs"},
    {"fault delay 60001", "delay needs"},
    {"fault delay x", "delay needs"},
    {"fault split 0", "piece size"},
    {"fault split 8 x", "gap"},
    {"fault garbage", "hex"},
    {"fault garbage 123", "hex"},
    {"fault garbage 12zz", "hex"},
    {"fault status", "status in hex"},
    {"fault status 12345", "status in hex"},
    {"fault status g1", "status in hex"},
    {"fault silent 0", "count '0'"},
    {"fault silent -1", "count '-1'"},
    {"fault silent 99999999999", "count"},
    {"fault silent 1 2", "unexpected '2'"},
    {"fault clear 1", "unexpected '1'"},
    {"keys", "keys needs"},
    {"keys 12x4", "unknown key '12x4'"},
    {"keys 12 pause", "pause needs"},
    {"keys 12 pause 300", "before a key"},
    {"keys none 12", "unexpected '12'"},
    {"swipe", "swipe needs"},
    {"swipe - - -", "swipe bad"},
    {"swipe a b c d", "unexpected 'd'"},
    {"pin", "needs the PIN"},
    {"pin rf 1234", "has no PIN"},
    {"pin 12a4", "1 to 12 digits"},
    {"pin 1234567890123", "1 to 12 digits"},
    {"pin 1234 tries 0", "tries needs"},
    {"pin 1234 tries 2 left 3", "more tries left"},
    {"pin 1234 aid 1", "aid needs"},
    {"pin 1234 soon", "unexpected 'soon'"},
};

// Needs both halves of a refusal: no command, and an error that contains the row's fragment.
// Matching a fragment leaves the rest of the wording free to change, while quoted input such as
// 'sam6' shows that the error names the offending word.
TEST(ControlParser, RefusesMalformedLinesWithAReason) {
    for (const auto& bad : kBad) {
        SCOPED_TRACE(bad.first);
        const qkemu::ParsedControl parsed = qkemu::parseControlLine(bad.first);
        // EXPECT is enough here, since the error can be read whether or not a command came back.
        EXPECT_FALSE(parsed.command);
        EXPECT_NE(parsed.error.find(bad.second), std::string::npos) << parsed.error;
    }
}

// These verbs fill nested parts of the command that the Good table has no columns for, so each
// gets its own small table or direct checks.
TEST(ControlParser, ReadsTheCardholdersKeysSwipesAndPins) {
    using qkemu::KeyPress;
    // Reports a failed parse itself and then returns no entries, so the remaining cases still run.
    // That report matters for "keys none", whose expected text is also what an empty list gives.
    // An ASSERT would not compile in a lambda that returns a value.
    const auto keysOf = [](const char* line) {
        const qkemu::ParsedControl parsed = qkemu::parseControlLine(line);
        EXPECT_TRUE(parsed.command) << line << ": " << parsed.error;
        return parsed.command ? parsed.command->keyEntries : std::vector<std::vector<KeyPress>>();
    };
    // Turns the entries into one string, so a whole key sequence compares in a single check.
    const auto flat = [](const std::vector<std::vector<KeyPress>>& entries) {
        std::string text;
        for (const auto& entry : entries) {
            for (const KeyPress& key : entry) {
                // The wait is stored on the key that follows the pause. "12 pause 300 34 enter"
                // therefore gives 1, 2, 3 with 300, 4, E, printed as "123+3004E/". Pauses in a row
                // add up: 100 and 50 before c print as "C+150".
                text += key.key + (key.afterMs > 0 ? "+" + std::to_string(key.afterMs) : "");
            }
            // Closes each entry instead of separating them, so an entry without keys would show as
            // "/" while no entries at all show as nothing.
            text += "/";
        }
        return text;
    };
    // Words and letters in either case come out as one capital: "enter" as E, "cancel" as C, and
    // both b and "back" as B.
    const std::pair<const char*, const char*> cases[] = {
        {"keys 1234E", "1234E/"},
        {"keys COM2 12 pause 300 34 enter", "123+3004E/"},
        {"keys 1 pause 100 pause 50 c", "1C+150/"},
        {"keys 73 cancel", "73C/"},
        {"keys 12b3 back E", "12B3BE/"},
        {"keys 1234E / 5678E / 5678E", "1234E/5678E/5678E/"},
        {"keys none", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(flat(keysOf(c.first)), c.second) << c.first;
    }

    // A dash holds the place of an empty track, so the text after it lands in track 2 and not in
    // track 1.
    const qkemu::ParsedControl swipe = qkemu::parseControlLine("swipe COM1 - 6221=2512");
    ASSERT_TRUE(swipe.command);
    EXPECT_EQ(swipe.command->verb, ControlVerb::kSwipe);
    EXPECT_EQ(swipe.command->port, "COM1");
    EXPECT_EQ(swipe.command->swipe.track1, "");
    EXPECT_EQ(swipe.command->swipe.track2, "6221=2512");
    // The accepted way to ask for a swipe with no readable track; three dashes are refused with an
    // error that points to this form.
    const qkemu::ParsedControl bad = qkemu::parseControlLine("swipe bad");
    ASSERT_TRUE(bad.command);
    EXPECT_TRUE(bad.command->swipe.track1.empty() && bad.command->swipe.track2.empty() &&
                bad.command->swipe.track3.empty());

    struct Pin {
        const char* line;
        CardSlot slot;
        int tries;
        // Follows tries when the line does not give it: "tries 5" alone expects 5 left, not the
        // default 3. "blocked" makes it 0.
        int left;
        // Length in bytes, 0 when the line has no aid: the 12 hex digits of A000000018FF make 6.
        size_t aid;
    };
    const Pin pins[] = {
        {"pin 1234", U, 3, 3, 0},
        {"pin COM1 sam1 739146 tries 5", CardSlot::kSam1, 5, 5, 0},
        {"pin 1234 tries 3 left 1", U, 3, 1, 0},
        {"pin 1234 blocked", U, 3, 0, 0},
        {"pin 1234 aid A000000018FF", U, 3, 3, 6},
    };
    for (const Pin& p : pins) {
        const qkemu::ParsedControl parsed = qkemu::parseControlLine(p.line);
        ASSERT_TRUE(parsed.command) << p.line << ": " << parsed.error;
        EXPECT_EQ(parsed.command->verb, ControlVerb::kCardPin) << p.line;
        EXPECT_EQ(parsed.command->slot, p.slot) << p.line;
        EXPECT_EQ(parsed.command->pin.tries, p.tries) << p.line;
        EXPECT_EQ(parsed.command->pin.left, p.left) << p.line;
        EXPECT_EQ(parsed.command->pin.application.size(), p.aid) << p.line;
    }
}

// Pins the limit from both sides: 512 digits are 256 bytes and pass, 514 are 257 and fail. Both
// lengths are even, so the refusal cannot come from the rule against half a byte.
TEST(ControlParser, RefusesAGarbageRunOverItsLimit) {
    EXPECT_TRUE(qkemu::parseControlLine("fault garbage " + std::string(512, 'A')).command);
    EXPECT_FALSE(qkemu::parseControlLine("fault garbage " + std::string(514, 'A')).command);
}

}  // namespace

}  // namespace test
}  // namespace qk
