#include "protocol/ProtocolQKDP.h"

#include <deque>

#include <gtest/gtest.h>

#include "support/ScriptedTransport.h"
#include "support/TraceRecorder.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using protocol::ProtocolQKDP;
using reader::command::Command;
using test::Bytes;
using test::hexBytes;
using test::ProtocolRig;

// The device's reply frame: start, status, length, data, XOR of all before.
Bytes dpReply(bool usb, unsigned char status, const Bytes& data = {}) {
    // Replies start with 55 over USB and AA over serial, and the length goes high byte first. An
    // empty USB reply with status 0 is 55 00 00 00 55.
    Bytes frame = {static_cast<unsigned char>(usb ? 0x55 : 0xAA), status,
                   static_cast<unsigned char>(data.size() >> 8),
                   static_cast<unsigned char>(data.size())};
    frame.insert(frame.end(), data.begin(), data.end());
    unsigned char check = 0;
    for (const unsigned char b : frame) {
        check ^= b;
    }
    frame.push_back(check);
    return frame;
}

// A reply frame as a USB reader sends it: 254-byte units, each further unit
// led by a byte the host skips.
Bytes usbUnits(const Bytes& frame) {
    // The minimum keeps the end iterator inside a frame shorter than one unit.
    Bytes out(frame.begin(), frame.begin() + std::min<size_t>(frame.size(), 254));
    // The fill is not zero, so fill taken for reply data would show up in the result.
    out.resize(254, 0xEE);
    // The first unit carries 254 frame bytes and later ones 253. A frame of 254 bytes skips the
    // loop; one of 255 gets a second unit holding a single frame byte.
    for (size_t at = 254; at < frame.size(); at += 253) {
        Bytes unit = {0x7F};
        const size_t n = std::min<size_t>(253, frame.size() - at);
        unit.insert(unit.end(), frame.begin() + at, frame.begin() + at + n);
        unit.resize(254, 0xEE);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// The head is taken by value, so the caller's vector stays unchanged.
Bytes operator+(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The step of 7 makes the values repeat only after 256 bytes, so a byte lost or doubled at a
// packet border shifts the rest visibly.
Bytes pattern(size_t size) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) {
        b[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return b;
}

TEST(ProtocolQKDP, ReportsItsGenerationAndOverhead) {
    ProtocolQKDP protocol;
    EXPECT_EQ(protocol.generation().tag, 256);
    EXPECT_EQ(protocol.frameOverhead(), 5);
    EXPECT_EQ(protocol.blockToggle(0x20), 0x00);
}

TEST(ProtocolQKDP, SerialExchangeReadsHeaderThenRest) {
    ProtocolRig<ProtocolQKDP> rig;
    rig.transport.setTimeoutValue(77);
    rig.transport.queue(dpReply(false, 0, hexBytes("31 32 33")));
    Command cmd(0xB9, hexBytes("80 00 00 00 00"));

    EXPECT_EQ(rig.run(cmd), util::kOk);
    ASSERT_EQ(rig.transport.writes.size(), 1u);
    EXPECT_EQ(rig.transport.writes[0], hexBytes("AA B9 00 05 80 00 00 00 00 96"));
    EXPECT_EQ(rig.transport.readSizes, (std::vector<size_t>{4, 4}));
    EXPECT_EQ(rig.transport.readTimeouts, (std::vector<int>{77, 77}));
    EXPECT_EQ(cmd.getResult(), hexBytes("31 32 33"));
    EXPECT_EQ(rig.transport.flushes, 1);
    EXPECT_EQ(rig.transport.unlocks, 1);
}

TEST(ProtocolQKDP, UsbRequestsGoOutIn254BytePackets) {
    const struct {
        size_t data;  // frame = data + 5
        size_t packets;
    } cases[] = {{0, 1}, {249, 1}, {250, 2}, {502, 2}, {503, 3}};
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKDP> rig(true);
        rig.transport.queue(usbUnits(dpReply(true, 0)));
        const Bytes data = pattern(c.data);
        Command cmd(0x30, data);

        ASSERT_EQ(rig.run(cmd), util::kOk) << c.data;
        ASSERT_EQ(rig.transport.writes.size(), c.packets) << c.data;
        Bytes frame = {0xAA, 0x30, static_cast<unsigned char>(c.data >> 8),
                       static_cast<unsigned char>(c.data)};
        frame.insert(frame.end(), data.begin(), data.end());
        unsigned char check = 0;
        for (const unsigned char b : frame) {
            check ^= b;
        }
        frame.push_back(check);
        Bytes reassembled;
        for (size_t i = 0; i < rig.transport.writes.size(); ++i) {
            const Bytes& packet = rig.transport.writes[i];
            ASSERT_EQ(packet.size(), 254u);
            if (i > 0) {
                EXPECT_EQ(packet[0], 0xBB) << c.data;
            }
            reassembled.insert(reassembled.end(), packet.begin() + (i > 0 ? 1 : 0), packet.end());
        }
        EXPECT_EQ(Bytes(reassembled.begin(), reassembled.begin() + frame.size()), frame) << c.data;
        EXPECT_EQ(Bytes(reassembled.begin() + frame.size(), reassembled.end()),
                  Bytes(reassembled.size() - frame.size(), 0x00))
            << "zero fill after the frame, " << c.data;
    }
}

TEST(ProtocolQKDP, Frame255GoesOutAsTwoPacketsTheSecondCarryingOneByte) {
    ProtocolRig<ProtocolQKDP> rig(true);
    rig.transport.queue(usbUnits(dpReply(true, 0)));
    Command cmd(0x30, pattern(250));
    ASSERT_EQ(rig.run(cmd), util::kOk);
    ASSERT_EQ(rig.transport.writes.size(), 2u);
    const Bytes& second = rig.transport.writes[1];
    EXPECT_EQ(second[0], 0xBB);
    EXPECT_EQ(Bytes(second.begin() + 2, second.end()), Bytes(252, 0x00));
}

TEST(ProtocolQKDP, UsbRepliesAreCollectedFromUnits) {
    const struct {
        size_t data;  // frame = data + 5
        size_t units;
    } cases[] = {{0, 1}, {249, 1}, {250, 2}, {502, 2}, {503, 3}, {1000, 4}, {1008, 4}, {1009, 5}};
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKDP> rig(true);
        const Bytes data = pattern(c.data);
        rig.transport.queue(usbUnits(dpReply(true, 0, data)));
        Command cmd(0x30);

        ASSERT_EQ(rig.run(cmd), util::kOk) << c.data;
        EXPECT_EQ(rig.transport.readSizes, std::vector<size_t>(c.units, 254)) << c.data;
        EXPECT_EQ(cmd.getResult(), data) << c.data;
        EXPECT_EQ(rig.transport.pending(), 0u) << c.data;
    }
}

TEST(ProtocolQKDP, MapsStatusesAndKeepsReplyData) {
    for (const bool usb : {false, true}) {
        ProtocolRig<ProtocolQKDP> rig(usb);
        const Bytes reply = dpReply(usb, 0x86, hexBytes("01 02"));
        rig.transport.queue(usb ? usbUnits(reply) : reply);
        Command cmd(0x30);
        // Status 0x86 is 134 and comes back negated. The exchange itself succeeded, so the reply
        // data is kept, unlike after a malformed frame.
        EXPECT_EQ(rig.run(cmd), -134) << usb;
        EXPECT_EQ(cmd.getStatus(), -134) << usb;
        EXPECT_EQ(cmd.getResult(), hexBytes("01 02")) << usb;

        const Bytes positive = dpReply(usb, 0x01);
        rig.transport.queue(usb ? usbUnits(positive) : positive);
        Command odd(0x30);
        EXPECT_EQ(rig.run(odd), 1) << usb;
        EXPECT_EQ(odd.getStatus(), 1) << usb;
    }
}

// A status is either negated or passed on as it is, and the rows sit at the borders between the
// two: 0x90 gives -144, while 0x91 stays 145.
TEST(ProtocolQKDP, MapsTheStatusTable) {
    const struct {
        int status;
        int code;
    } table[] = {
        {0x01, 1},    {0x04, 4},    {0x4F, 0x4F}, {0x50, -80},  {0x51, 0x51}, {0x7F, 0x7F},
        {0x80, -128}, {0x88, -136}, {0x90, -144}, {0x91, 0x91}, {0x94, 0x94}, {0x95, -149},
        {0x96, 0x96}, {0x9F, 0x9F}, {0xA0, -160}, {0xA8, -168}, {0xA9, 0xA9}, {0xC9, 0xC9},
        {0xCA, -202}, {0xCB, -203}, {0xCC, 0xCC}, {0xCD, -205}, {0xCF, -207}, {0xD0, 0xD0},
        {0xDF, 0xDF}, {0xE0, -224}, {0xE1, -225}, {0xE2, 0xE2}, {0xFF, 0xFF},
    };
    ProtocolQKDP protocol;
    for (const auto& row : table) {
        EXPECT_EQ(protocol.mapStatus(row.status), row.code) << std::hex << row.status;
    }
}

TEST(ProtocolQKDP, FailedExchangesLeaveTheCommandAsBuilt) {
    const struct {
        const char* name;
        bool usb;
        Bytes input;
        int failWrite;  // index + 1; 0: none
        int failRead;   // index + 1; 0: none
        int rc;
    } cases[] = {
        {"serial start byte 55", false, dpReply(true, 0, hexBytes("01")), 0, 0, util::kBadFrame},
        {"usb start byte AA", true, usbUnits(dpReply(false, 0, hexBytes("01"))), 0, 0,
         util::kBadFrame},
        {"serial check byte", false, hexBytes("AA 00 00 01 01 AB"), 0, 0, util::kBadFrame},
        {"usb check byte", true, usbUnits(hexBytes("55 00 00 01 01 54")), 0, 0, util::kBadFrame},
        {"serial silence", false, {}, 0, 0, util::kTimeout},
        {"serial rest missing", false, hexBytes("AA 00 00 05 01"), 0, 0, util::kTimeout},
        {"serial write", false, {}, 1, 0, util::kPortError},
        {"usb second packet write", true, {}, 2, 0, util::kPortError},
        {"usb first unit read", true, usbUnits(dpReply(true, 0, pattern(300))), 0, 1,
         util::kPortError},
        {"usb further unit read", true, usbUnits(dpReply(true, 0, pattern(300))), 0, 2,
         util::kPortError},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKDP> rig(c.usb);
        rig.transport.queue(c.input);
        if (c.failWrite != 0) {
            rig.transport.failWrite(static_cast<size_t>(c.failWrite - 1), util::kPortError);
        }
        if (c.failRead != 0) {
            rig.transport.failRead(static_cast<size_t>(c.failRead - 1), util::kPortError);
        }
        // Long enough for two USB packets, so a second write exists to fail.
        Command cmd(0x30, pattern(300));

        EXPECT_EQ(rig.run(cmd), c.rc) << c.name;
        EXPECT_TRUE(cmd.getResult().empty()) << c.name;
        EXPECT_EQ(cmd.getStatus(), util::kOk) << c.name;
        EXPECT_EQ(rig.transport.unlocks, rig.transport.locks) << c.name;
        if (c.failWrite != 0) {
            EXPECT_TRUE(rig.transport.readSizes.empty()) << c.name;
            EXPECT_EQ(rig.transport.writes.size(), static_cast<size_t>(c.failWrite)) << c.name;
        }
    }
}

// Cuts a byte stream into 254-byte feature reports, the last filled.
Bytes reports(Bytes stream) {
    // Rounds the size up to a multiple of 254: 256 bytes become 508, and a stream that already
    // fits keeps its size.
    stream.resize((stream.size() + 253) / 254 * 254, 0xFF);
    return stream;
}

TEST(ProtocolQKDP, AnAbandonedUsbReplyIsNeverTakenForTheNextOne) {
    const Bytes first = hexBytes("46 49 52 53 54");  // "FIRST"
    const Bytes longFirst = pattern(300);
    const struct {
        const char* name;
        Bytes spoiled;  // what the device sends for the first request
        int failRead;   // index + 1; 0: none
        bool late;      // the first reply comes only after its exchange gave up
        int rc;
    } cases[] = {
        {"garbage before the frame", reports(Bytes{0x12, 0x34} + usbUnits(dpReply(true, 0, first))),
         0, false, util::kBadFrame},
        {"a further unit that timed out", usbUnits(dpReply(true, 0, longFirst)), 2, false,
         util::kTimeout},
        {"a reply after the time-out", usbUnits(dpReply(true, 0, longFirst)), 0, true,
         util::kTimeout},
        {"a bad check byte", usbUnits(hexBytes("55 00 00 01 01 54")), 0, false, util::kBadFrame},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKDP> rig(true);
        int requests = 0;
        // The device answers each request's first packet as it comes; the
        // flush at the start of an exchange leaves feature reports alone.
        rig.transport.respondWith([&](const Bytes& written) {
            if (written.at(0) != 0xAA) {
                return Bytes();
            }
            // The version read that proves the line after a failure.
            if (written.at(1) == 0xB0) {
                return usbUnits(dpReply(true, 0, hexBytes("44 50")));
            }
            ++requests;
            if (requests == 1) {
                return c.late ? Bytes() : c.spoiled;
            }
            return usbUnits(dpReply(true, 0, Bytes{static_cast<unsigned char>(requests)}));
        });
        if (c.failRead != 0) {
            rig.transport.failRead(static_cast<size_t>(c.failRead - 1), util::kTimeout);
        }
        Command spoiled(0x30);
        EXPECT_EQ(rig.run(spoiled), c.rc) << c.name;
        if (c.late) {
            rig.transport.queue(c.spoiled);
        }
        for (unsigned char round = 2; round <= 3; ++round) {
            Command next(0x30);
            EXPECT_EQ(rig.run(next), util::kOk) << c.name;
            EXPECT_EQ(next.getResult(), Bytes{round}) << c.name;
        }
        EXPECT_EQ(rig.transport.pending(), 0u) << c.name;
        EXPECT_EQ(rig.transport.unlocks, rig.transport.locks) << c.name;
    }
}

// DP replies carry no number, so order is all there is. A reply still owed
// is passed over when it comes, whole or as the rest of one cut short; one
// whose time is up counts as lost, and the next exchange first sends the
// version read, whose reply frame is known, and takes nothing until that
// frame has come back. A reply that comes later than it counts for fails
// that proof; it never passes for another request's answer.
class ProtocolQKDPResync : public ::testing::TestWithParam<bool> {
  protected:
    ProtocolQKDPResync() : rig(GetParam()) {}

    bool usb() const { return GetParam(); }
    // A reply as the device sends it on this transport.
    Bytes sent(const Bytes& frame) const { return usb() ? usbUnits(frame) : frame; }
    Bytes reply(const Bytes& data) const { return sent(dpReply(usb(), 0, data)); }

    // A version read answered with kVersion: the line's known answer.
    void learnVersion() {
        rig.transport.respondWith(nullptr);
        rig.transport.queue(reply(kVersion));
        Command version(0xB0, kVersionRequest);
        ASSERT_EQ(rig.run(version), util::kOk);
    }
    // A memory read whose reply does not come in time; `during` arrives
    // while it waits.
    void loseAnExchange(const Bytes& during = {}) {
        rig.transport.respondWith(nullptr);
        rig.transport.queue(during);
        Command lost(0x61, hexBytes("79 00 00 00 20 00 05"));
        ASSERT_LT(rig.run(lost), 0);
        rig.transport.clearRecord();
    }
    // The command codes of the requests written since the record was cleared.
    std::vector<unsigned char> codesWritten() const {
        std::vector<unsigned char> codes;
        for (const Bytes& w : rig.transport.writes) {
            if (w.at(0) == 0xAA) {
                codes.push_back(w.at(1));
            }
        }
        return codes;
    }
    // The device: answers the first request of the next exchange (the
    // probe) after `before`, and every later one with `own`.
    void deviceSends(const Bytes& before, const Bytes& probeAnswer, const Bytes& own) {
        requests_ = 0;
        rig.transport.respondWith([=](const Bytes& written) {
            if (written.at(0) != 0xAA) {
                return Bytes();
            }
            return ++requests_ == 1 ? before + probeAnswer : own;
        });
    }

    const Bytes kVersionRequest = hexBytes("80 00 00 00 00 00 12");
    const Bytes kVersion = hexBytes("44 50 2D 45 4D 55");  // "DP-EMU"
    const Bytes kLate = hexBytes("4C 41 54 45");           // "LATE"
    const Bytes kOwn = hexBytes("4F 57 4E");               // "OWN"
    ProtocolRig<ProtocolQKDP> rig;

  private:
    int requests_ = 0;
};

TEST_P(ProtocolQKDPResync, WhatIsStillOwedIsPassedOverByCount) {
    const Bytes lateFrame = sent(dpReply(usb(), 0, kLate));
    const Bytes longLate = usbUnits(dpReply(true, 0, pattern(300)));
    const Bytes serialLate = dpReply(false, 0, pattern(300));
    const struct {
        const char* name;
        Bytes during;  // arrives while the lost exchange still waits
        Bytes owed;    // arrives before the next exchange
    } cases[] = {
        {"a whole late reply", {}, lateFrame},
        {"the rest of a split reply",
         usb() ? Bytes(longLate.begin(), longLate.begin() + 254)
               : Bytes(serialLate.begin(), serialLate.begin() + 100),
         usb() ? Bytes(longLate.begin() + 254, longLate.end())
               : Bytes(serialLate.begin() + 100, serialLate.end())},
        {"a late reply with a device status", {}, sent(dpReply(usb(), 0x86, kLate))},
    };
    for (const auto& c : cases) {
        learnVersion();
        loseAnExchange(c.during);
        rig.transport.queue(c.owed);
        deviceSends(Bytes(), reply(kOwn), reply(kOwn));
        Command next(0x61, hexBytes("79 00 00 00 40 00 03"));

        EXPECT_EQ(rig.run(next), util::kOk) << c.name;
        EXPECT_EQ(next.getResult(), kOwn) << c.name;
        EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0x61})) << c.name;
        EXPECT_EQ(rig.transport.pending(), 0u) << c.name;
    }
}

TEST_P(ProtocolQKDPResync, ALostReplyIsProvedPastWithTheKnownAnswer) {
    learnVersion();
    loseAnExchange();
    deviceSends(Bytes(), reply(kVersion), reply(kOwn));
    Command next(0x61, hexBytes("79 00 00 00 40 00 03"));

    EXPECT_EQ(rig.run(next), util::kOk);
    EXPECT_EQ(next.getResult(), kOwn);
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0xB0, 0x61}));

    // In step again: the call after sends its own request alone.
    rig.transport.clearRecord();
    Command after(0x61, hexBytes("79 00 00 00 40 00 03"));
    EXPECT_EQ(rig.run(after), util::kOk);
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0x61}));
}

TEST_P(ProtocolQKDPResync, AReplyLaterThanItCountsForFailsTheProof) {
    // A copy of the known answer answers the probe, and the probe's own
    // answer after it answers nothing else: it is passed over.
    const struct {
        const char* name;
        Bytes beforeProbeAnswer;
        int rc;
        std::vector<unsigned char> codes;
    } cases[] = {
        {"a late reply", reply(kLate), util::kBadFrame, {0xB0}},
        {"a late copy of the known answer", reply(kVersion), util::kOk, {0xB0, 0x61}},
    };
    for (const auto& c : cases) {
        learnVersion();
        loseAnExchange();
        deviceSends(c.beforeProbeAnswer, reply(kVersion), reply(kOwn));
        Command next(0x61, hexBytes("79 00 00 00 40 00 03"));
        next.setResult(hexBytes("77"));

        EXPECT_EQ(rig.run(next), c.rc) << c.name;
        EXPECT_EQ(next.getResult(), c.rc == util::kOk ? kOwn : hexBytes("77")) << c.name;
        EXPECT_EQ(codesWritten(), c.codes) << c.name;

        // The line was dropped until quiet: the next call gets its own.
        rig.transport.clearRecord();
        const Bytes version = reply(kVersion);
        const Bytes own = reply(kOwn);
        rig.transport.respondWith([=](const Bytes& written) {
            return written.at(0) != 0xAA ? Bytes() : written.at(1) == 0xB0 ? version : own;
        });
        Command after(0x61, hexBytes("79 00 00 00 40 00 03"));
        EXPECT_EQ(rig.run(after), util::kOk) << c.name;
        EXPECT_EQ(after.getResult(), kOwn) << c.name;
    }
}

// A reader just opened may find another program's leftovers on its line:
// what is there already is dropped, and the version read, asked twice, is
// taken only when both answers came alike and nothing followed them.
TEST_P(ProtocolQKDPResync, AFreshReadersVersionReadTakesNoLeftover) {
    const Bytes longReply = usbUnits(dpReply(true, 0, pattern(300)));
    const Bytes restOfOne = usb() ? Bytes(longReply.begin() + 254, longReply.end())
                                  : hexBytes("02 00 05 00 00 5A 31 32 59 03");
    const struct {
        const char* name;
        Bytes waiting;      // on the line when it opens
        Bytes beforeFirst;  // comes before the answer to the first request
        size_t requests;
    } cases[] = {
        {"nothing left", {}, {}, 2},
        {"a leftover waiting", reply(kLate), {}, 2},
        {"the rest of one waiting", restOfOne, {}, 2},
        {"a leftover still on its way", {}, reply(kLate), 4},
        {"the rest of one on its way", {}, restOfOne, 3},
    };
    for (const auto& c : cases) {
        ProtocolRig<ProtocolQKDP> fresh(usb());
        fresh.protocol.lineOpened();
        fresh.transport.queueStale(c.waiting);
        size_t requests = 0;
        const Bytes version = reply(kVersion);
        const Bytes first = c.beforeFirst;
        fresh.transport.respondWith([&](const Bytes& written) {
            if (written.at(0) != 0xAA) {
                return Bytes();
            }
            return (++requests == 1 ? first : Bytes()) + version;
        });
        Command read(0xB0, kVersionRequest);

        EXPECT_EQ(fresh.run(read), util::kOk) << c.name;
        EXPECT_EQ(read.getResult(), kVersion) << c.name;
        EXPECT_EQ(requests, c.requests) << c.name;
        EXPECT_EQ(fresh.transport.pending(), 0u) << c.name;
    }
}

// No known answer in time: the exchange fails without its request ever
// going out, and the next one tries again.
TEST_P(ProtocolQKDPResync, AProbeWithoutItsAnswerFailsAndSendsNothingElse) {
    learnVersion();
    loseAnExchange();
    deviceSends(reply(kOwn), Bytes(), Bytes());
    Command next(0x61, hexBytes("79 00 00 00 40 00 03"));
    next.setResult(hexBytes("77"));

    EXPECT_LT(rig.run(next), 0);
    EXPECT_EQ(next.getResult(), hexBytes("77"));
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0xB0}));
    EXPECT_EQ(rig.transport.unlocks, rig.transport.locks);
}

// A broken frame where the known answer should be fails the exchange at once
// (as a broken reply always does) rather than waiting out the time-out.
TEST_P(ProtocolQKDPResync, ABrokenFrameInsteadOfTheKnownAnswerFailsAtOnce) {
    learnVersion();
    loseAnExchange();
    Bytes broken = dpReply(usb(), 0, kVersion);
    broken.back() ^= 0x01;
    deviceSends(reply(kLate), sent(broken), reply(kOwn));
    Command next(0x61, hexBytes("79 00 00 00 40 00 03"));

    EXPECT_EQ(rig.run(next), util::kBadFrame);
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0xB0}));
}

// A reader that answers, but never with the known frame (another reader on
// the port now), makes the probe fail once; the known answer is then
// forgotten, and the next exchange runs without it and learns it again.
TEST_P(ProtocolQKDPResync, AKnownAnswerTheReaderNoLongerGivesIsForgotten) {
    learnVersion();
    loseAnExchange();
    const Bytes otherVersion = hexBytes("44 50 2D 4E 45 57");  // "DP-NEW"
    deviceSends(Bytes(), reply(otherVersion), Bytes());
    Command first(0x61, hexBytes("79 00 00 00 40 00 03"));
    EXPECT_LT(rig.run(first), 0);
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0xB0}));

    rig.transport.clearRecord();
    const Bytes fresh = reply(otherVersion);
    rig.transport.respondWith(
        [fresh](const Bytes& written) { return written.at(0) == 0xAA ? fresh : Bytes(); });
    Command version(0xB0, kVersionRequest);
    EXPECT_EQ(rig.run(version), util::kOk);
    EXPECT_EQ(version.getResult(), otherVersion);
    // Nothing known to prove the line by: asked twice alike, then the call's own.
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0xB0, 0xB0, 0xB0}));
}

// Nothing was ever answered to a version read: the version read, asked twice
// and answered alike with nothing after, proves the line, and is learnt.
TEST_P(ProtocolQKDPResync, WithoutAKnownAnswerTheVersionReadAskedTwiceProvesTheLine) {
    loseAnExchange();
    const Bytes own = reply(kOwn);
    const Bytes version = reply(kVersion);
    const auto device = [=](const Bytes& written) {
        return written.at(0) != 0xAA ? Bytes() : written.at(1) == 0xB0 ? version : own;
    };
    rig.transport.respondWith(device);
    Command next(0x61, hexBytes("79 00 00 00 40 00 03"));
    EXPECT_EQ(rig.run(next), util::kOk);
    EXPECT_EQ(next.getResult(), kOwn);
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0xB0, 0xB0, 0x61}));

    // Learnt: after the next loss one version read proves it.
    loseAnExchange();
    rig.transport.respondWith(device);
    Command after(0x61, hexBytes("79 00 00 00 40 00 03"));
    EXPECT_EQ(rig.run(after), util::kOk);
    EXPECT_EQ(codesWritten(), (std::vector<unsigned char>{0xB0, 0x61}));
}

// The replies dropped while the line is brought back in step answer earlier
// requests, and may hold their secrets (a PIN typed after its entry gave
// up): the trace shows none of their data.
TEST_P(ProtocolQKDPResync, WhatItDropsIsTracedWithItsDataHidden) {
    const Bytes pin = hexBytes("31 39 37 34 32 38");
    learnVersion();
    loseAnExchange();
    rig.transport.queue(sent(dpReply(usb(), 0, pin)));
    deviceSends(Bytes(), reply(kOwn), reply(kOwn));
    const test::TraceRecorder trace;
    Command next(0x61, hexBytes("79 00 00 00 40 00 03"));

    EXPECT_EQ(rig.run(next), util::kOk);
    EXPECT_EQ(next.getResult(), kOwn);
    EXPECT_FALSE(trace.shows(pin));
    EXPECT_TRUE(trace.shows(kOwn));
}

INSTANTIATE_TEST_SUITE_P(ProtocolDp, ProtocolQKDPResync, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Usb" : "Serial";
                         });

TEST(ProtocolQKDP, RefusesDataTheLengthFieldCannotHold) {
    ProtocolRig<ProtocolQKDP> rig;
    Command tooLong(0x30, Bytes(65536, 0x11));
    EXPECT_EQ(rig.run(tooLong), util::kBadLength);
    EXPECT_TRUE(rig.transport.writes.empty());
    EXPECT_EQ(rig.transport.locks, 0);

    Command largest(0x30, Bytes(65535, 0x11));
    EXPECT_EQ(rig.run(largest), util::kTimeout);
    ASSERT_EQ(rig.transport.writes.size(), 1u);
    EXPECT_EQ(rig.transport.writes[0][2], 0xFF);
    EXPECT_EQ(rig.transport.writes[0][3], 0xFF);
}

// The SAM pass-through of samProtocolExt for APDU 00 A4 04 00.
const Bytes kSelectBlock = hexBytes("20 00 00 00 00 00 00 04 00 A4 04 00 A4");
// PCB and LRC of that block once the send-sequence bit is set.
const std::pair<unsigned char, unsigned char> kSecondBlock = {0x40, 0xE4};

class ProtocolQKDPToggle : public ::testing::TestWithParam<bool> {
  protected:
    // The device answers each request with the next prepared reply, once
    // it has the request: over USB a reply waiting before that would be
    // the leftover of an abandoned exchange.
    ProtocolQKDPToggle() : rig(GetParam()) {
        rig.transport.respondWith([this](const Bytes& written) {
            // The version read that proves the line after a failure.
            if (written.at(0) == 0xAA && written.at(1) == 0xB0) {
                const Bytes version = dpReply(usb(), 0, hexBytes("44 50"));
                return usb() ? usbUnits(version) : version;
            }
            if (written.at(0) != 0xAA || answers.empty()) {
                return Bytes();
            }
            const Bytes reply = answers.front();
            answers.pop_front();
            return usb() ? usbUnits(reply) : reply;
        });
    }
    void queue(const Bytes& reply) { answers.push_back(reply); }
    void queueOk() { queue(dpReply(usb(), 0, hexBytes("00 00 02 90 00 92"))); }
    bool usb() const { return GetParam(); }
    // PCB and LRC of the last block sent.
    std::pair<unsigned char, unsigned char> lastBlock() const {
        const Bytes& frame = rig.transport.writes.back();
        const size_t lrc = 4 + kSelectBlock.size() - 1;
        return {frame.at(10), frame.at(lrc)};
    }
    ProtocolRig<ProtocolQKDP> rig;
    std::deque<Bytes> answers;
};

TEST_P(ProtocolQKDPToggle, AlternatesAfterEachAcceptedBlock) {
    const std::pair<unsigned char, unsigned char> expected[] = {
        {0x00, 0xA4}, {0x40, 0xE4}, {0x00, 0xA4}};
    for (const auto& e : expected) {
        queueOk();
        Command cmd(0x21, kSelectBlock);
        ASSERT_EQ(rig.run(cmd), util::kOk);
        EXPECT_EQ(lastBlock(), e);
    }
}

TEST_P(ProtocolQKDPToggle, FailedExchangesDoNotAdvanceIt) {
    queueOk();
    Command first(0x21, kSelectBlock);
    ASSERT_EQ(rig.run(first), util::kOk);
    EXPECT_EQ(rig.protocol.blockToggle(0x20), 0x40);

    // No reply, a reply with an error status, a reply with a bad check byte.
    Command silent(0x21, kSelectBlock);
    EXPECT_LT(rig.run(silent), 0);
    EXPECT_EQ(lastBlock(), kSecondBlock);
    queue(dpReply(usb(), 0x86));
    Command failed(0x21, kSelectBlock);
    EXPECT_EQ(rig.run(failed), -134);
    Bytes broken = dpReply(usb(), 0);
    broken.back() ^= 0x01;
    queue(broken);
    Command malformed(0x21, kSelectBlock);
    EXPECT_EQ(rig.run(malformed), util::kBadFrame);
    EXPECT_EQ(rig.protocol.blockToggle(0x20), 0x40);

    queueOk();
    Command next(0x21, kSelectBlock);
    ASSERT_EQ(rig.run(next), util::kOk);
    EXPECT_EQ(lastBlock(), kSecondBlock);
    EXPECT_EQ(rig.protocol.blockToggle(0x20), 0x00);
}

// A T=1 block from its bytes without the LRC, the LRC appended.
Bytes withLrc(const char* hex) {
    Bytes block = hexBytes(hex);
    unsigned char lrc = 0;
    for (const unsigned char b : block) {
        lrc ^= b;
    }
    block.push_back(lrc);
    return block;
}

TEST_P(ProtocolQKDPToggle, OnlyABlockTheCardTookCountsAndResynchRestarts) {
    // Each case starts after one accepted block, at N(S) 1, and the reader
    // answers with status 0 and the card's block, on either link.
    const struct {
        const char* name;
        const char* sent;   // the block after the slot prefix, LRC appended
        const char* reply;  // the card's block, LRC appended; "" for none
        unsigned char after;
    } cases[] = {
        {"I-block answered by an I-block", "00 00 04 00 A4 04 00", "00 40 02 90 00", 0x00},
        {"I-block answered by nothing", "00 00 04 00 A4 04 00", "", 0x00},
        {"I-block refused, R-block asks for 0", "00 00 04 00 A4 04 00", "00 82 00", 0x40},
        {"I-block refused, R-block asks for 1", "00 00 04 00 A4 04 00", "00 92 00", 0x40},
        {"chained I-block taken, R-block asks for the next", "00 20 04 00 A4 04 00", "00 80 00",
         0x00},
        {"chained I-block asked again", "00 20 04 00 A4 04 00", "00 91 00", 0x40},
        {"S(RESYNCH) answered by its response", "00 C0 00", "00 E0 00", 0x00},
        {"S(RESYNCH) answered by an R-block", "00 C0 00", "00 82 00", 0x40},
        {"S(RESYNCH) answered by nothing", "00 C0 00", "", 0x40},
        {"S(IFS) answered by its response", "00 C1 01 FE", "00 E1 01 FE", 0x40},
        {"R-block from the host", "00 80 00", "00 40 02 90 00", 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        // A reset of the card starts its numbering afresh.
        queueOk();
        Command reset(0x20, hexBytes("20 00 00 00 00"));
        ASSERT_EQ(rig.run(reset), util::kOk);
        queueOk();
        Command first(0x21, kSelectBlock);
        ASSERT_EQ(rig.run(first), util::kOk);
        ASSERT_EQ(rig.protocol.blockToggle(0x20), 0x40);

        Bytes data = hexBytes("20 00 00 00 00");
        const Bytes block = withLrc(c.sent);
        data.insert(data.end(), block.begin(), block.end());
        queue(dpReply(usb(), 0, *c.reply ? withLrc(c.reply) : Bytes()));
        Command cmd(0x21, data);
        ASSERT_EQ(rig.run(cmd), util::kOk);
        EXPECT_EQ(rig.protocol.blockToggle(0x20), c.after);
    }
    // A pass-through too short to hold a block numbers nothing, over USB
    // as over a serial line.
    queueOk();
    Command shortOne(0x21, hexBytes("20 00"));
    ASSERT_EQ(rig.run(shortOne), util::kOk);
    EXPECT_EQ(rig.protocol.blockToggle(0x20), 0x40);
}

TEST_P(ProtocolQKDPToggle, OtherCommandsNeverAdvanceIt) {
    queueOk();
    Command other(0x20, kSelectBlock);
    ASSERT_EQ(rig.run(other), util::kOk);
    EXPECT_EQ(rig.protocol.blockToggle(0x20), 0x00);
}

TEST_P(ProtocolQKDPToggle, EachCardNumbersFromItsOwnLastReset) {
    // Slot commands by their target byte; "A" is an APDU block to it.
    const struct {
        const char* step;
        unsigned char code;
        unsigned char slot;
        unsigned char pcb;  // of an APDU block; 0xFF for other commands
    } steps[] = {
        {"A slot 0", 0x21, 0x20, 0x00},        {"A slot 0", 0x21, 0x20, 0x40},
        {"A slot 1", 0x21, 0x21, 0x00},        {"reset slot 0", 0x20, 0x20, 0xFF},
        {"A slot 0", 0x21, 0x20, 0x00},        {"A slot 1", 0x21, 0x21, 0x40},
        {"power on slot 1", 0xB2, 0x21, 0xFF}, {"A slot 1", 0x21, 0x21, 0x00},
        {"A slot 0", 0x21, 0x20, 0x40},        {"A slot 1", 0x21, 0x21, 0x40},
    };
    for (const auto& s : steps) {
        queueOk();
        Bytes data = s.code == 0x21 ? kSelectBlock : hexBytes("20 00 00 00 00");
        data[0] = s.slot;
        Command cmd(s.code, data);
        ASSERT_EQ(rig.run(cmd), util::kOk) << s.step;
        if (s.pcb != 0xFF) {
            EXPECT_EQ(rig.transport.writes.back().at(10), s.pcb) << s.step;
        }
    }
}

TEST_P(ProtocolQKDPToggle, AResetWhoseReplyIsLostStillRestartsTheNumbering) {
    // The card answered the block, but its reply never came: the host's bit
    // stays behind the card's until a reset puts both back at 0.
    queueOk();
    Command first(0x21, kSelectBlock);
    ASSERT_EQ(rig.run(first), util::kOk);
    Command lost(0x21, kSelectBlock);
    EXPECT_LT(rig.run(lost), 0);
    EXPECT_EQ(rig.protocol.blockToggle(0x20), 0x40);
    Command reset(0x20, hexBytes("20 00 00 00 00"));
    EXPECT_LT(rig.run(reset), 0);  // its reply is lost as well
    EXPECT_EQ(rig.protocol.blockToggle(0x20), 0x00);
    queueOk();
    Command next(0x21, kSelectBlock);
    ASSERT_EQ(rig.run(next), util::kOk);
    const std::pair<unsigned char, unsigned char> firstBlock = {0x00, 0xA4};
    EXPECT_EQ(lastBlock(), firstBlock);
}

INSTANTIATE_TEST_SUITE_P(ProtocolDp, ProtocolQKDPToggle, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The name becomes part of the test name, so it may hold only
                             // letters, digits and underscores.
                             return info.param ? "Usb" : "Serial";
                         });

}  // namespace
}  // namespace test
}  // namespace qk
