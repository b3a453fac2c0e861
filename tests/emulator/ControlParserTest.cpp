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
    const char* line;
    ControlVerb verb;
    const char* port;
    CardSlot slot;
    CardKind card;
    FaultKind fault;
    int value;
    int gapMs;
    const char* garbage;
    int count;
};

constexpr CardSlot U = CardSlot::kUser;
constexpr CardKind D = CardKind::kDemo;
constexpr FaultKind S = FaultKind::kSilent;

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

TEST(ControlParser, ReadsEveryCommandForm) {
    for (const Good& good : kGood) {
        SCOPED_TRACE(good.line);
        const qkemu::ParsedControl parsed = qkemu::parseControlLine(good.line);
        ASSERT_TRUE(parsed.command) << parsed.error;
        const qkemu::ControlCommand& c = *parsed.command;
        EXPECT_EQ(c.verb, good.verb);
        EXPECT_EQ(c.port, good.port);
        EXPECT_EQ(c.slot, good.slot);
        EXPECT_EQ(c.card, good.card);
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
};

TEST(ControlParser, RefusesMalformedLinesWithAReason) {
    for (const auto& bad : kBad) {
        SCOPED_TRACE(bad.first);
        const qkemu::ParsedControl parsed = qkemu::parseControlLine(bad.first);
        EXPECT_FALSE(parsed.command);
        EXPECT_NE(parsed.error.find(bad.second), std::string::npos) << parsed.error;
    }
}

TEST(ControlParser, RefusesAGarbageRunOverItsLimit) {
    EXPECT_TRUE(qkemu::parseControlLine("fault garbage " + std::string(512, 'A')).command);
    EXPECT_FALSE(qkemu::parseControlLine("fault garbage " + std::string(514, 'A')).command);
}

}  // namespace

}  // namespace test
}  // namespace qk
