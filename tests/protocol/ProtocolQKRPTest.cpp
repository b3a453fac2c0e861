#include "protocol/ProtocolQKRP.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/RpTestDevice.h"
#include "support/ScriptedTransport.h"
#include "support/TraceRecorder.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using protocol::ProtocolQKRP;
using reader::command::Command;
using test::Bytes;
using test::hexBytes;
using test::ProtocolRig;
using test::rpReply;

Bytes operator+(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// A plain-mode RP protocol at a known sequence number over a serial-like
// scripted transport.
class ProtocolQKRPPlain : public ::testing::Test {
  protected:
    // Pins the number that queued replies must echo, and a time-out value that the read checks can
    // recognise.
    ProtocolQKRPPlain() {
        rig.protocol.setSequenceNumber(0x5A);
        rig.transport.setTimeoutValue(1234);
    }
    ProtocolRig<ProtocolQKRP> rig;
};

TEST_F(ProtocolQKRPPlain, RunsTheReferenceExchange) {
    rig.transport.queueHex("02 00 03 00 00 5A 5A 03");
    Command cmd(0x0001);

    EXPECT_EQ(rig.run(cmd), util::kOk);

    ASSERT_EQ(rig.transport.writes.size(), 1u);
    EXPECT_EQ(rig.transport.writes[0], hexBytes("02 00 03 00 01 5A 5B 03"));
    EXPECT_TRUE(cmd.getResult().empty());
    EXPECT_EQ(cmd.getStatus(), util::kOk);
    EXPECT_EQ(rig.protocol.sequenceNumber(), 0x5B);
    // header first, then body, check and end byte, both with the transport's time-out
    EXPECT_EQ(rig.transport.readSizes, (std::vector<size_t>{3, 5}));
    EXPECT_EQ(rig.transport.readTimeouts, (std::vector<int>{1234, 1234}));
    EXPECT_EQ(rig.transport.flushes, 1);
    EXPECT_EQ(rig.transport.locks, 1);
    EXPECT_EQ(rig.transport.unlocks, 1);
}

TEST_F(ProtocolQKRPPlain, StoresReplyDataAndDropsStaleInput) {
    rig.transport.queueStale(hexBytes("02 00 03 00 00 59 59 03"));  // a late reply
    rig.transport.queueHex("02 00 05 00 00 5A 31 32 59 03");
    Command cmd(0x0001);
    cmd.setResult(hexBytes("99 99 99"));

    EXPECT_EQ(rig.run(cmd), util::kOk);
    EXPECT_EQ(cmd.getResult(), hexBytes("31 32"));
}

TEST_F(ProtocolQKRPPlain, SendsCodeHighByteFirstAndDataUnchanged) {
    rig.transport.queue(rpReply(0, 0x5A));
    Command cmd(0xC14E, hexBytes("00 A4 04 00"));
    EXPECT_EQ(rig.run(cmd), util::kOk);
    EXPECT_EQ(rig.transport.writes[0], hexBytes("02 00 07 C1 4E 5A 00 A4 04 00 75 03"));
}

TEST_F(ProtocolQKRPPlain, MapsADeviceStatusAndKeepsTheReplyData) {
    const struct {
        unsigned int status;
        int code;
    } cases[] = {{0x1004, util::kNotSupported},
                 {0x0001, util::kPortSettingsFailed},
                 {0x1234, util::kReaderUnknownError}};
    for (const auto& c : cases) {
        rig.protocol.setSequenceNumber(0x20);
        rig.transport.queue(rpReply(c.status, 0x20, hexBytes("AB")));
        Command cmd(0x0042);
        EXPECT_EQ(rig.run(cmd), c.code) << std::hex << c.status;
        EXPECT_EQ(cmd.getStatus(), c.code) << std::hex << c.status;
        EXPECT_EQ(cmd.getResult(), hexBytes("AB"));
        EXPECT_EQ(rig.protocol.sequenceNumber(), 0x21) << "an answered exchange counts";
    }
}

// Every way a reply can go wrong leaves the Command as built and the
// transport unlocked; the request's number is used up all the same, so that
// a late answer to it cannot pass for the next request's.
TEST_F(ProtocolQKRPPlain, FailedExchangesLeaveEverythingAsItWas) {
    const struct {
        const char* name;
        const char* reply;
        int failWrite;  // 0: none
        int failRead;   // index + 1 of the read to fail; 0: none
        int rc;
    } cases[] = {
        {"start byte", "03 00 03 00 00 5A 5A 03", 0, 0, util::kBadFrame},
        {"end byte", "02 00 03 00 00 5A 5A 02", 0, 0, util::kBadFrame},
        {"check byte one bit off", "02 00 03 00 00 5A 5B 03", 0, 0, util::kBadFrame},
        {"body shorter than 3", "02 00 02 00 00 02 03", 0, 0, util::kBadFrame},
        {"sequence byte not echoed", "02 00 03 00 00 5B 5B 03", 0, 0, util::kBadFrame},
        {"error status with a bad check", "02 00 03 10 04 5A 00 03", 0, 0, util::kBadFrame},
        {"no reply at all", "", 0, 0, util::kTimeout},
        {"reply cut short", "02 00 05 00 00 5A", 0, 0, util::kTimeout},
        {"header read fails", "02 00 03 00 00 5A 5A 03", 0, 1, util::kPortError},
        {"body read fails", "02 00 03 00 00 5A 5A 03", 0, 2, util::kPortError},
        {"write fails", "02 00 03 00 00 5A 5A 03", util::kPortError, 0, util::kPortError},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKRP> r;
        r.protocol.setSequenceNumber(0x5A);
        r.transport.queueHex(c.reply);
        if (c.failWrite != 0) {
            r.transport.failWrite(0, c.failWrite);
        }
        if (c.failRead != 0) {
            r.transport.failRead(static_cast<size_t>(c.failRead - 1), util::kPortError);
        }
        Command cmd(0x0001, hexBytes("01"));
        cmd.setResult(hexBytes("77"));

        EXPECT_EQ(r.run(cmd), c.rc) << c.name;
        EXPECT_EQ(cmd.getResult(), hexBytes("77")) << c.name;
        EXPECT_EQ(cmd.getStatus(), util::kOk) << c.name;
        EXPECT_EQ(r.protocol.sequenceNumber(), 0x5B) << c.name;
        EXPECT_EQ(r.transport.unlocks, r.transport.locks) << c.name;
        if (c.failWrite != 0) {
            EXPECT_TRUE(r.transport.readSizes.empty()) << c.name;
        }
    }
}

// What a failed exchange leaves on the line is parsed on by the next one: a
// reply cut short is finished by its length, a whole reply to an earlier
// request is passed over whole, and nothing inside a frame is ever taken for
// the start of another, even a frame that carries the next request's number.
TEST_F(ProtocolQKRPPlain, WhatAFailedExchangeLeftIsParsedOnNeverSearched) {
    const Bytes earlier = rpReply(0, 0x5A, hexBytes("01 02 03 04 05 06"));
    // Card data that looks like the next request's reply.
    const Bytes forged = rpReply(0, 0x5A, rpReply(0, 0x5B, hexBytes("45 56 49 4C")));
    const struct {
        const char* name;
        Bytes duringLost;  // arrives while the failed exchange still waits
        Bytes before;      // arrives later, before the next reply
        int rc;
    } cases[] = {
        {"the rest of a reply cut short", Bytes(earlier.begin(), earlier.begin() + 7),
         Bytes(earlier.begin() + 7, earlier.end()), util::kOk},
        {"a whole late reply", {}, earlier, util::kOk},
        {"a late reply holding a frame with the next number", {}, forged, util::kOk},
        {"the rest cut short holding that frame", Bytes(forged.begin(), forged.begin() + 9),
         Bytes(forged.begin() + 9, forged.end()), util::kOk},
        {"nothing", {}, {}, util::kOk},
        // The rest lost a byte: the frame never ends, and once its time is
        // up what came of it is dropped.
        {"a reply that lost a byte", Bytes(earlier.begin(), earlier.begin() + 7),
         Bytes(earlier.begin() + 8, earlier.end()), util::kOk},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKRP> r;
        r.protocol.setSequenceNumber(0x5A);
        Command lost(0x0001);
        r.transport.queue(c.duringLost);
        ASSERT_EQ(r.run(lost), util::kTimeout) << c.name;
        r.transport.queue(c.before);
        // Answers the device-parameter query (which proves the line after a
        // reply counted lost) with its block, the next call with 31 32 and
        // the one after with 33.
        int calls = 0;
        r.transport.respondWith([&calls](const Bytes& written) {
            if (written.at(4) == 0x97) {
                return rpReply(0, written.at(5), hexBytes("15 7C"));
            }
            return rpReply(0, written.at(5), hexBytes(++calls == 1 ? "31 32" : "33"));
        });
        Command next(0x0001);
        next.setResult(hexBytes("77"));

        EXPECT_EQ(r.run(next), c.rc) << c.name;
        EXPECT_EQ(next.getResult(), hexBytes(c.rc == util::kOk ? "31 32" : "77")) << c.name;
        EXPECT_EQ(r.transport.pending(), 0u) << c.name << ": nothing after the reply is read";
        // Whatever became of it, the exchange after is in step.
        Command after(0x0001);
        EXPECT_EQ(r.run(after), util::kOk) << c.name;
        EXPECT_EQ(after.getResult(), hexBytes("33")) << c.name;
    }
}

// The open's handshake runs on a line another program may have left with a
// reply on its way. It carries a number no other request carries, so a
// leftover is passed over whole; input that starts no frame is dropped until
// the line is quiet and the handshake asked again; a device that does not
// echo is told by two numbers answered alike.
TEST(ProtocolQKRPHandshake, TakesOnlyWhatALeftoverCannotForge) {
    const Bytes block = hexBytes("15 7C 04 00 08 00 00 00 00 02 00 00 00 00 00 00");
    const Bytes leftover = rpReply(0, 0x33, hexBytes("51 4B 45 4D 55"));
    const Bytes rest(leftover.begin() + 4, leftover.end());
    constexpr int kEcho = -1;  // the device echoes what it was sent
    const struct {
        const char* name;
        bool usb;
        unsigned char check;
        Bytes firstBefore;  // comes before the answer to the first request
        int echo;
        int rc;
        size_t requests;
    } cases[] = {
        {"a leftover reply first", false, 0, leftover, kEcho, util::kOk, 1},
        {"the rest of one first", false, 0, rest, kEcho, util::kOk, 2},
        {"nothing before", false, 0, {}, kEcho, util::kOk, 1},
        {"a device that does not echo", false, 0, {}, 0x00, util::kOk, 2},
        {"a leftover, then a device that does not echo", false, 0, leftover, 0x00, util::kOk, 2},
        {"USB, a leftover first", true, 1, leftover, kEcho, util::kOk, 1},
        // Replies not checked for their number: the query is asked twice
        // and taken only when both answers came alike and nothing followed.
        {"USB without check, a leftover first", true, 0, leftover, kEcho, util::kOk, 4},
        {"USB without check, nothing before", true, 0, {}, kEcho, util::kOk, 2},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKRP> r(c.usb);
        r.protocol.setSequenceCheck(c.check);
        r.protocol.setSequenceNumber(0x5A);
        r.protocol.lineOpened();
        size_t requests = 0;
        r.transport.respondWith([&](const Bytes& written) {
            const unsigned char echo =
                c.echo == kEcho ? written.at(5) : static_cast<unsigned char>(c.echo);
            return (++requests == 1 ? c.firstBefore : Bytes()) + rpReply(0, echo, block);
        });
        Command handshake(0x0097);

        EXPECT_EQ(r.run(handshake), c.rc) << c.name;
        EXPECT_EQ(handshake.getResult(), block) << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
        if (c.check != 0 || !c.usb) {
            EXPECT_EQ(r.transport.writes.at(0).at(5), 0xFF) << c.name << ": the handshake's number";
            EXPECT_EQ(r.protocol.sequenceNumber(), 0x5A) << c.name << ": no ordinary number used";
        }
    }
}

TEST(ProtocolQKRPHandshake, NobodyAnsweringIsATimeOut) {
    ProtocolRig<ProtocolQKRP> r;
    r.protocol.setSequenceCheck(0);
    r.protocol.lineOpened();
    Command handshake(0x0097);
    EXPECT_EQ(r.run(handshake), util::kTimeout);
}

// With the check off nothing tells whose a reply is, so order is all there
// is: a reply still owed is passed over when it comes; one whose time is up
// counts as lost, and the next exchange first proves the line in step with
// the device-parameter query, whose answer is known. A reply that comes
// later than it counts for fails that proof rather than passing for another.
TEST(ProtocolQKRPNoCheck, RepliesAreCountedAndALostOneIsProvedPast) {
    const Bytes block = hexBytes("15 7C 04 00 08 00 00 00 00 02 00 00 00 00 00 00");
    const Bytes late = rpReply(0, 0x00, hexBytes("4C 41 54 45"));  // "LATE"
    const struct {
        const char* name;
        Bytes owed;         // arrives before the next exchange starts
        Bytes beforeProbe;  // arrives after the probe went out, before its answer
        std::vector<unsigned char> codes;
        int rc;
    } cases[] = {
        {"a late reply still owed", late, {}, {0x01}, util::kOk},
        {"the rest of a reply cut short",
         Bytes(late.begin() + 4, late.end()),
         {},
         {0x01},
         util::kOk},
        {"a reply lost for good", {}, {}, {0x97, 0x01}, util::kOk},
        {"a reply later than it counts for", {}, late, {0x97}, util::kBadFrame},
        // A copy of the block answers the probe; the probe's own answer then
        // answers nothing else and is passed over.
        {"a late copy of the block later than it counts for",
         {},
         rpReply(0, 0x00, block),
         {0x97, 0x01},
         util::kOk},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKRP> r(true);
        r.protocol.setSequenceCheck(0);
        r.transport.queue(rpReply(0, 0x00, block));
        Command query(0x0097);
        ASSERT_EQ(r.run(query), util::kOk) << c.name;
        Command lost(0x0001);
        if (c.name == std::string("the rest of a reply cut short")) {
            r.transport.queue(Bytes(late.begin(), late.begin() + 4));
        }
        ASSERT_LT(r.run(lost), 0) << c.name;
        r.transport.queue(c.owed);
        int probes = 0;
        r.transport.respondWith([&](const Bytes& written) {
            if (written.at(4) == 0x97) {
                return (++probes == 1 ? c.beforeProbe : Bytes()) + rpReply(0, 0x00, block);
            }
            return rpReply(0, 0x00, hexBytes("31 32"));
        });
        r.transport.clearRecord();
        Command next(0x0001);
        next.setResult(hexBytes("77"));

        EXPECT_EQ(r.run(next), c.rc) << c.name;
        EXPECT_EQ(next.getResult(), hexBytes(c.rc == util::kOk ? "31 32" : "77")) << c.name;
        std::vector<unsigned char> codes;
        for (const Bytes& w : r.transport.writes) {
            codes.push_back(w.at(4));
        }
        EXPECT_EQ(codes, c.codes) << c.name;

        // Whatever became of it, the exchange after gets its own reply.
        r.transport.clearRecord();
        Command after(0x0001);
        EXPECT_EQ(r.run(after), util::kOk) << c.name;
        EXPECT_EQ(after.getResult(), hexBytes("31 32")) << c.name;
    }
}

TEST_F(ProtocolQKRPPlain, SequenceCheckOffAcceptsAnyEchoAndNeverCounts) {
    rig.protocol.setSequenceCheck(0);
    rig.transport.queue(rpReply(0, 0x13));
    rig.transport.queue(rpReply(0, 0x5A));
    Command first(0x0001);
    Command second(0x0001);

    EXPECT_EQ(rig.run(first), util::kOk);
    EXPECT_EQ(rig.run(second), util::kOk);
    EXPECT_EQ(rig.protocol.sequenceNumber(), 0x5A);
    EXPECT_EQ(rig.transport.writes[1][5], 0x5A);
}

// 0x00 belongs to the envelope, so numbered requests wrap from FF to 01.
TEST_F(ProtocolQKRPPlain, SequenceNumberWrapsFromFFTo01) {
    rig.protocol.setSequenceNumber(0xFF);
    rig.transport.queue(rpReply(0, 0xFF));
    rig.transport.queue(rpReply(0, 0x01));
    Command first(0x0001);
    Command second(0x0001);

    EXPECT_EQ(rig.run(first), util::kOk);
    EXPECT_EQ(rig.protocol.sequenceNumber(), 0x01);
    EXPECT_EQ(rig.run(second), util::kOk);
    EXPECT_EQ(rig.transport.writes[1], hexBytes("02 00 03 00 01 01 00 03"));
    EXPECT_EQ(rig.protocol.sequenceNumber(), 0x02);
}

// Replies to earlier requests that arrive while this one waits (after the
// flush) are dropped; this request's own reply is still taken, or, if it
// never comes, the exchange fails with -55 once the time-out is used up.
TEST_F(ProtocolQKRPPlain, LateRepliesToEarlierRequestsAreDroppedNotTaken) {
    const struct {
        const char* name;
        std::vector<Bytes> replies;
        int rc;
        const char* result;
    } cases[] = {
        {"one late reply, then the own",
         {rpReply(0, 0x59, hexBytes("AA")), rpReply(0, 0x5A, hexBytes("31 32"))},
         util::kOk,
         "31 32"},
        {"two late replies, then the own",
         {rpReply(0x1004, 0x58), rpReply(0, 0x59, hexBytes("AA")),
          rpReply(0, 0x5A, hexBytes("31"))},
         util::kOk,
         "31"},
        {"only a late reply", {rpReply(0, 0x59, hexBytes("AA"))}, util::kBadFrame, "77"},
        {"a late reply, then a broken one",
         {rpReply(0, 0x59), hexBytes("02 00 03 00 00 5A 5B 03")},
         util::kBadFrame,
         "77"},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKRP> r;
        r.protocol.setSequenceNumber(0x5A);
        r.transport.setTimeoutValue(1234);
        for (const Bytes& reply : c.replies) {
            r.transport.queue(reply);
        }
        Command cmd(0x0001);
        cmd.setResult(hexBytes("77"));

        EXPECT_EQ(r.run(cmd), c.rc) << c.name;
        EXPECT_EQ(cmd.getResult(), hexBytes(c.result)) << c.name;
        ASSERT_EQ(r.transport.writes.size(), 1u) << c.name << ": nothing is sent again";
        // The first reply gets the whole time-out, later ones what is left.
        ASSERT_GE(r.transport.readTimeouts.size(), 2u) << c.name;
        EXPECT_EQ(r.transport.readTimeouts[0], 1234) << c.name;
        for (const int ms : r.transport.readTimeouts) {
            EXPECT_LE(ms, 1234) << c.name;
        }
    }
}

// What arrives that is not this request's reply (a late answer to an
// earlier request, the rest of one) may hold that request's secret, a PIN
// typed after its entry gave up: the trace shows none of its data, whatever
// this request's own masking rules are.
TEST_F(ProtocolQKRPPlain, WhatIsNotThisRequestsReplyIsTracedWithItsDataHidden) {
    const Bytes pin = hexBytes("31 39 37 34 32 38");
    const struct {
        const char* name;
        std::vector<Bytes> arrives;
        int rc;
    } cases[] = {
        {"a late reply, then the own",
         {rpReply(0, 0x59, pin), rpReply(0, 0x5A, hexBytes("AA"))},
         util::kOk},
        {"the rest of one", {Bytes(pin.begin(), pin.end())}, util::kBadFrame},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKRP> r;
        r.protocol.setSequenceNumber(0x5A);
        for (const Bytes& bytes : c.arrives) {
            r.transport.queue(bytes);
        }
        const test::TraceRecorder trace;
        Command cmd(0x0001);
        EXPECT_EQ(r.run(cmd), c.rc) << c.name;
        EXPECT_GE(trace.frames(), c.arrives.size() + 1) << c.name << ": every frame is traced";
        EXPECT_FALSE(trace.shows(pin)) << c.name;
    }
}

// A request that failed still used its number: the next one takes a new
// number, so the failed request's late answer is not taken for its own.
TEST_F(ProtocolQKRPPlain, TheRequestAfterATimeOutTakesAFreshNumber) {
    Command lost(0x0001);
    EXPECT_EQ(rig.run(lost), util::kTimeout);
    rig.transport.queue(rpReply(0, 0x5A, hexBytes("AA")));  // the lost request's answer, late
    rig.transport.queue(rpReply(0, 0x5B, hexBytes("BB")));
    Command next(0x0001);

    EXPECT_EQ(rig.run(next), util::kOk);
    EXPECT_EQ(rig.transport.writes[1][5], 0x5B);
    EXPECT_EQ(next.getResult(), hexBytes("BB"));
}

TEST_F(ProtocolQKRPPlain, CodeSixtyFourCarriesSequenceZero) {
    rig.transport.queue(rpReply(0, 0x00));
    Command cmd(0x0064);
    EXPECT_EQ(rig.run(cmd), util::kOk);
    EXPECT_EQ(rig.transport.writes[0][5], 0x00);
    EXPECT_EQ(rig.protocol.sequenceNumber(), 0x5B);
}

TEST_F(ProtocolQKRPPlain, RefusesDataTheLengthFieldCannotHold) {
    Command tooLong(0x0001, Bytes(65533, 0x11));
    EXPECT_EQ(rig.run(tooLong), util::kBadLength);
    EXPECT_TRUE(rig.transport.writes.empty());
    EXPECT_EQ(rig.transport.locks, 0);

    // The largest body that fits goes out with length FF FF.
    Command largest(0x0001, Bytes(65532, 0x11));
    EXPECT_EQ(rig.run(largest), util::kTimeout);
    ASSERT_EQ(rig.transport.writes.size(), 1u);
    EXPECT_EQ(rig.transport.writes[0].size(), 65540u);
    EXPECT_EQ(rig.transport.writes[0][1], 0xFF);
    EXPECT_EQ(rig.transport.writes[0][2], 0xFF);
}

TEST(ProtocolQKRP, StartsInPlainModeWithTheCheckOnAndANonzeroNumber) {
    for (int i = 0; i < 4; ++i) {
        ProtocolQKRP protocol;
        EXPECT_NE(protocol.sequenceNumber(), 0);
        EXPECT_EQ(protocol.transferMode(), 0);
        EXPECT_EQ(protocol.sequenceCheck(), 1);
        EXPECT_EQ(protocol.frameOverhead(), 8);
        EXPECT_EQ(protocol.generation().tag, 0);
    }
}

TEST(ProtocolQKRP, MapsEveryDeviceStatus) {
    // The codes do not follow the order of the statuses (0x0206 gives -35, 0x020A gives -34), so
    // they cannot be worked out from an offset. 0x020C and 0x8002 share -21. A status without a
    // mapping of its own gives -54.
    const struct {
        int status;
        int code;
    } table[] = {
        {0x0000, 0},
        {0x0001, -7},
        {0x0200, -28},
        {0x0201, -29},
        {0x0202, -30},
        {0x0203, -31},
        {0x0204, -32},
        {0x0205, -33},
        {0x0206, -35},
        {0x0207, -36},
        {0x0208, -37},
        {0x0209, -57},
        {0x020A, -34},
        {0x020B, -38},
        {0x020C, -21},
        {0x020D, -39},
        {0x020E, -40},
        {0x1002, -8},
        {0x1003, -6},
        {0x1004, -23},
        {0x1005, -56},
        {0x1006, -49},
        {0x1007, -50},
        {0x1008, -51},
        {0x1009, -52},
        {0x100A, -58},
        {0x100B, -59},
        {0x3000, -41},
        {0x3001, -42},
        {0x3002, -43},
        {0x3003, -44},
        {0x3004, -45},
        {0x8002, -21},
        {0x8003, -53},
        {0xC001, -25},
        {0xC002, -24},
        {0xC003, -27},
        {0xC004, -26},
        // neighbours of known rows and other unknown values
        {0x0002, -54},
        {0x020F, -54},
        {0x1001, -54},
        {0x100C, -54},
        {0x3005, -54},
        {0x8001, -54},
        {0xC000, -54},
        {0xC005, -54},
        {0xFFFF, -54},
        {0x1234, -54},
    };
    ProtocolQKRP protocol;
    for (const auto& row : table) {
        EXPECT_EQ(protocol.mapStatus(row.status), row.code) << std::hex << row.status;
    }
}

}  // namespace
}  // namespace test
}  // namespace qk
