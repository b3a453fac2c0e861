// Every fault the emulator injects, on every kind of call, for both reader
// generations and both lines: the spoiled call fails with its code (or, where
// the fault only slows the reply, succeeds with the right data), and the two
// calls after it get their own replies, checked byte for byte.

#include <gtest/gtest.h>

#include <cctype>
#include <mutex>
#include <ostream>
#include <string>

#include "faults/FaultRig.h"
#include "protocol/ProtocolQKRP.h"
#include "support/TestHex.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using qkemu::Generation;
namespace codes = qk::util;

enum class Call { kReset, kApdu, kVersion, kMemory };
const char* const kCallNames[] = {"contact reset", "APDU", "version read", "memory-card read"};

// The two calls after a spoiled one: never the same kind first, so that a
// reply left over from the spoiled call cannot pass for the next one.
const Call kFollowUps[][2] = {
    {Call::kVersion, Call::kMemory},  // after a reset
    {Call::kVersion, Call::kMemory},  // after an APDU: T=1 numbering is the card's to resync
    {Call::kMemory, Call::kReset},    // after a version read
    {Call::kVersion, Call::kReset},   // after a memory-card read
};

const Bytes kSelectFile = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15};
constexpr unsigned kMemoryAddress = 32;
const std::string kMemoryText = "QKEMU SLE4442";

struct Outcome {
    int code;
    std::string data;
};

Outcome perform(qk::reader::Reader& reader, Call call) {
    Bytes bytes;
    std::string text;
    int rc = codes::kOk;
    switch (call) {
        case Call::kReset:
            rc = reader.smartCardReset(0, bytes);
            break;
        case Call::kApdu:
            rc = reader.smartCardCommand(0, kSelectFile, bytes);
            break;
        case Call::kVersion:
            rc = reader.getHardwareVer(text);
            bytes.assign(text.begin(), text.end());
            break;
        case Call::kMemory:
            rc = reader.read4442(kMemoryAddress, static_cast<unsigned>(kMemoryText.size()), bytes);
            break;
    }
    return {rc, test::hexText(bytes)};
}

// What each call answers on a clean line: the demo cards and the emulator's
// identity.
void expectedAnswers(Rig& rig, Generation generation, std::string (&expected)[4]) {
    expected[static_cast<size_t>(Call::kReset)] = test::hexText(qkemu::kDemoCpuAtr);
    const std::string version = generation == Generation::kRP
                                    ? rig.emulator().state().hardwareVersion
                                    : rig.emulator().state().dpVersion;
    expected[static_cast<size_t>(Call::kVersion)] =
        test::hexText(Bytes(version.begin(), version.end()));
    expected[static_cast<size_t>(Call::kMemory)] =
        test::hexText(Bytes(kMemoryText.begin(), kMemoryText.end()));
    // The demo card's file 0015: a 10-byte FCI waits (T=0 style on both generations).
    expected[static_cast<size_t>(Call::kApdu)] = "61 0A";
}

constexpr int kSucceeds = 1;        // the fault only slows the reply
constexpr int kDpStatus81 = -0x81;  // a DP device status comes back negated

// The code of a spoiled call, by route column: RP pty, RP USB, DP pty, DP USB.
// A fault of the emulator runs on those four routes; a line fault on the two
// proxied pseudo-terminals, with the pty columns.
struct FaultCase {
    const char* name;
    void (*set)(qkemu::Faults&);
    LineFault line;
    int code[4];
    bool goesAway;  // the reader is gone and must be opened again
};

const FaultCase kFaults[] = {
    {"silent",
     [](qkemu::Faults& f) { f.silent = true; },
     LineFault::kNone,
     {codes::kTimeout, codes::kPortError, codes::kTimeout, codes::kPortError},
     false},
    {"bad start",
     [](qkemu::Faults& f) { f.badStart = true; },
     LineFault::kNone,
     {codes::kBadFrame, codes::kBadFrame, codes::kBadFrame, codes::kBadFrame},
     false},
    {"bad end",
     [](qkemu::Faults& f) { f.badEnd = true; },
     LineFault::kNone,
     {codes::kBadFrame, codes::kBadFrame, codes::kBadFrame, codes::kBadFrame},
     false},
    {"bad check",
     [](qkemu::Faults& f) { f.badCheck = true; },
     LineFault::kNone,
     {codes::kBadFrame, codes::kBadFrame, codes::kBadFrame, codes::kBadFrame},
     false},
    // DP frames carry no sequence byte: nothing to spoil.
    {"bad sequence",
     [](qkemu::Faults& f) { f.badSequence = true; },
     LineFault::kNone,
     {codes::kBadFrame, codes::kBadFrame, kSucceeds, kSucceeds},
     false},
    {"garbage before",
     [](qkemu::Faults& f) {
         f.garbageBefore = {0x12, 0x34};
     },
     LineFault::kNone,
     {codes::kBadFrame, codes::kBadFrame, codes::kBadFrame, codes::kBadFrame},
     false},
    // A status the RP reader does not know; a DP device status.
    {"status",
     [](qkemu::Faults& f) { f.status = 0x81; },
     LineFault::kNone,
     {codes::kReaderUnknownError, codes::kReaderUnknownError, kDpStatus81, kDpStatus81},
     false},
    {"split",
     [](qkemu::Faults& f) { f.splitEvery = 3; },
     LineFault::kNone,
     {kSucceeds, kSucceeds, kSucceeds, kSucceeds},
     false},
    {"delay",
     [](qkemu::Faults& f) { f.delayMs = 150; },
     LineFault::kNone,
     {kSucceeds, kSucceeds, kSucceeds, kSucceeds},
     false},
    {"disconnect",
     [](qkemu::Faults& f) { f.disconnect = true; },
     LineFault::kNone,
     {codes::kPortError, codes::kPortError, codes::kPortError, codes::kPortError},
     true},
    {"line: a byte dropped",
     nullptr,
     LineFault::kDrop,
     {codes::kTimeout, 0, codes::kTimeout, 0},
     false},
    {"line: a bit flipped",
     nullptr,
     LineFault::kFlip,
     {codes::kBadFrame, 0, codes::kBadFrame, 0},
     false},
    {"line: truncated",
     nullptr,
     LineFault::kTruncate,
     {codes::kTimeout, 0, codes::kTimeout, 0},
     false},
    {"line: a byte doubled",
     nullptr,
     LineFault::kDuplicate,
     {codes::kBadFrame, 0, codes::kBadFrame, 0},
     false},
    {"line: stray bytes after", nullptr, LineFault::kStray, {kSucceeds, 0, kSucceeds, 0}, false},
};

struct Route {
    const char* name;
    Generation generation;
    Line line;
    size_t column;              // into FaultCase::code
    bool sequenceCheck = true;  // RP: off, as for a reader that does not echo
};

const Route kRoutes[] = {
    {"RP pty", Generation::kRP, Line::kPty, 0},
    {"RP USB", Generation::kRP, Line::kUsb, 1},
    {"DP pty", Generation::kDP, Line::kPty, 2},
    {"DP USB", Generation::kDP, Line::kUsb, 3},
    {"RP pty line", Generation::kRP, Line::kProxy, 0},
    {"DP pty line", Generation::kDP, Line::kProxy, 2},
};

void setFaults(qkemu::Emulator& emulator, void (*set)(qkemu::Faults&)) {
    std::lock_guard<std::recursive_mutex> hold(emulator.state().mutex);
    emulator.state().faults = qkemu::Faults{};
    if (set != nullptr) {
        set(emulator.state().faults);
        emulator.state().faults.remaining = 1;
    }
}

void PrintTo(const Route& route, std::ostream* os) {
    *os << route.name;
}

// One route per test, so that the routes run side by side.
class FaultTable : public ::testing::TestWithParam<Route> {};

TEST_P(FaultTable, ASpoiledReplyFailsAloneAndTheNextCallsGetTheirOwn) {
    const Route& route = GetParam();
    Rig rig(route.generation, route.line);
    ASSERT_TRUE(rig.proxy() == nullptr || rig.proxy()->ready()) << route.name;
    ASSERT_EQ(rig.open(), codes::kOk) << route.name;
    // What each call must answer: the demo cards and the emulator's identity.
    std::string expected[4];
    expectedAnswers(rig, route.generation, expected);
    for (const Call call : {Call::kReset, Call::kApdu}) {
        const Outcome clean = perform(rig.reader(), call);
        ASSERT_GE(clean.code, 0) << route.name;
        ASSERT_EQ(clean.data, expected[static_cast<size_t>(call)]) << route.name;
    }

    for (const FaultCase& fault : kFaults) {
        if ((fault.line != LineFault::kNone) != (route.line == Line::kProxy)) {
            continue;
        }
        for (const Call call : {Call::kReset, Call::kApdu, Call::kVersion, Call::kMemory}) {
            const std::string row = std::string(route.name) + ", " + fault.name + ", " +
                                    kCallNames[static_cast<size_t>(call)];
            // A powered card for the APDU, as a host would have it.
            if (call == Call::kApdu) {
                EXPECT_EQ(perform(rig.reader(), Call::kReset).data, expected[0])
                    << row << ": the reset before";
            }
            setFaults(rig.emulator(), fault.set);
            if (rig.proxy() != nullptr) {
                rig.proxy()->arm(fault.line);
            }
            const Outcome spoiled = perform(rig.reader(), call);
            setFaults(rig.emulator(), nullptr);
            const int want = fault.code[route.column];
            if (want == kSucceeds) {
                EXPECT_GE(spoiled.code, 0) << row;
                EXPECT_EQ(spoiled.data, expected[static_cast<size_t>(call)]) << row;
            } else {
                EXPECT_EQ(spoiled.code, want) << row;
            }
            if (fault.goesAway) {
                // The reader went away: it comes back and the host opens it again.
                rig.serve();
                ASSERT_EQ(rig.open(), codes::kOk) << row << ": reopening";
            }
            for (const Call next : kFollowUps[static_cast<size_t>(call)]) {
                const Outcome after = perform(rig.reader(), next);
                EXPECT_GE(after.code, 0)
                    << row << ", then " << kCallNames[static_cast<size_t>(next)];
                EXPECT_EQ(after.data, expected[static_cast<size_t>(next)])
                    << row << ", then " << kCallNames[static_cast<size_t>(next)];
            }
        }
    }
}

// A reply that comes after its call gave up, or the rest of one whose first
// piece came in time, arrives while the next call waits for its own. The
// next call and the one after it get their own data, never the spoiled
// call's.
struct LateCase {
    const char* name;
    void (*set)(qkemu::Faults&);
};

// Both come later than the rig's reply wait (kReplyCapMs), so the spoiled
// call fails and the rest is still on its way when the next call starts.
const LateCase kLateCases[] = {
    {"a reply past the time-out", [](qkemu::Faults& f) { f.delayMs = kReplyCapMs + 250; }},
    {"the rest of a split reply",
     [](qkemu::Faults& f) {
         f.splitEvery = 13;  // at most two pieces: these replies are 26 bytes or fewer
         f.splitGapMs = kReplyCapMs + 150;
     }},
};

class LateReplies : public ::testing::TestWithParam<Route> {};

TEST_P(LateReplies, AreNeverTakenForTheNextCallsAnswer) {
    const Route& route = GetParam();
    Rig rig(route.generation, route.line);
    ASSERT_EQ(rig.open(), codes::kOk) << route.name;
    if (!route.sequenceCheck) {
        auto* rp = dynamic_cast<qk::protocol::ProtocolQKRP*>(rig.reader().getImpl()->protocol());
        ASSERT_NE(rp, nullptr);
        rp->setSequenceCheck(0);
    }
    std::string expected[4];
    expectedAnswers(rig, route.generation, expected);
    const auto want = [&](Call call) { return expected[static_cast<size_t>(call)]; };
    const auto nameOf = [](Call call) { return kCallNames[static_cast<size_t>(call)]; };

    for (const LateCase& late : kLateCases) {
        for (const Call call : {Call::kReset, Call::kApdu, Call::kVersion, Call::kMemory}) {
            const std::string row =
                std::string(route.name) + ", " + late.name + ", " + nameOf(call);
            if (call == Call::kApdu) {
                EXPECT_EQ(perform(rig.reader(), Call::kReset).data, want(Call::kReset))
                    << row << ": the reset before";
            }
            setFaults(rig.emulator(), late.set);
            const Outcome spoiled = perform(rig.reader(), call);
            setFaults(rig.emulator(), nullptr);
            // A reply of more than one report is split on USB too; a short
            // one travels whole, merely late.
            if (spoiled.code >= 0) {
                EXPECT_EQ(spoiled.data, want(call)) << row;
            }
            const Call next = kFollowUps[static_cast<size_t>(call)][0];
            const Outcome after = perform(rig.reader(), next);
            const std::string nextRow = row + ", then " + nameOf(next);
            EXPECT_GE(after.code, 0) << nextRow;
            EXPECT_EQ(after.data, want(next)) << nextRow;
            const Call third = kFollowUps[static_cast<size_t>(call)][1];
            const Outcome settled = perform(rig.reader(), third);
            EXPECT_GE(settled.code, 0) << nextRow << ", then " << nameOf(third);
            EXPECT_EQ(settled.data, want(third)) << nextRow << ", then " << nameOf(third);
        }
    }
}

// The emulator's own faults: on its pseudo-terminal and on the virtual bus,
// and RP with the sequence check off, where only the resynchronisation on
// the device-parameter block tells a late reply from the right one.
const Route kLateRoutes[] = {
    kRoutes[0],
    kRoutes[1],
    kRoutes[2],
    kRoutes[3],
    {"RP pty without sequence check", Generation::kRP, Line::kPty, 0, false},
    {"RP USB without sequence check", Generation::kRP, Line::kUsb, 1, false},
};

INSTANTIATE_TEST_SUITE_P(Routes, LateReplies, ::testing::ValuesIn(kLateRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

INSTANTIATE_TEST_SUITE_P(Routes, FaultTable, ::testing::ValuesIn(kRoutes),
                         [](const ::testing::TestParamInfo<Route>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.name)) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

}  // namespace
}  // namespace test
}  // namespace qk
