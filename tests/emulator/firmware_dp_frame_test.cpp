// The DP firmware's frame handling: serial frames, USB packet reassembly and
// reply units, the frame checks and the faults.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <qkemu/Firmware.h>

#include "firmware_support.h"

namespace qkemu {
namespace test {
namespace {

using test::dpFrame;
using test::dpPackets;
using test::dpParse;
using test::RecordingSink;

constexpr uint8_t kStatus = 0xB9;
constexpr uint8_t kVersion = 0xB0;
const Bytes kReaderVersionData = {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12};

TEST(DpFrameTest, AnswersTheStatusQueryOfTheWireExample) {
    ReaderState state;
    state.contactSlots[0] = std::make_unique<CpuCard>(Bytes{0x3B, 0x00});
    state.contactSlots[0]->powerOn();
    auto firmware = makeDpFirmware(state, Link::kSerial);
    RecordingSink sink;
    firmware->receive({0xAA, 0xB9, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x96}, sink);
    // AA, status 0, one data byte: slot 0 present (bit 0) and powered (bit 4).
    ASSERT_EQ(sink.sent.size(), 1u);
    EXPECT_EQ(sink.sent[0].bytes, (Bytes{0xAA, 0x00, 0x00, 0x01, 0x11, 0xAA ^ 0x01 ^ 0x11}));
}

TEST(DpFrameTest, SerialChecksAndResync) {
    ReaderState state;
    auto firmware = makeDpFirmware(state, Link::kSerial);
    RecordingSink sink;
    Bytes bad = dpFrame(kVersion, kReaderVersionData);
    bad.back() ^= 0x01;
    firmware->receive(bad, sink);
    EXPECT_TRUE(sink.sent.empty());

    // Noise first, then a frame delivered in pieces.
    Bytes stream{0x00, 0x13, 0xFF};
    const Bytes good = dpFrame(kVersion, kReaderVersionData);
    stream.insert(stream.end(), good.begin(), good.end());
    firmware->receive(Bytes(stream.begin(), stream.begin() + 6), sink);
    EXPECT_TRUE(sink.sent.empty());
    firmware->receive(Bytes(stream.begin() + 6, stream.end()), sink);
    const auto reply = dpParse(sink.stream(), false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->start, 0xAA);
    EXPECT_EQ(reply->status, 0);
    EXPECT_EQ(reply->data, test::text(state.dpVersion));
}

TEST(DpFrameTest, ANewRequestAfterTheReplyTimeOutEndsATornFrame) {
    ReaderState state;
    auto firmware = makeDpFirmware(state, Link::kSerial);
    RecordingSink sink;
    // The RP generation's probe with sequence byte 0xAA: read as a DP frame
    // it starts one of 0x03AA bytes that never comes.
    firmware->receive({0x02, 0x00, 0x03, 0x00, 0x97, 0xAA, 0x3D, 0x03}, sink);
    std::this_thread::sleep_for(std::chrono::milliseconds(35));  // the probe's time-out
    firmware->receive(dpFrame(kVersion, kReaderVersionData), sink);
    const auto reply = dpParse(sink.stream(), false);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->data, test::text(state.dpVersion));
}

// A 24C64 write whose frame has exactly `frameSize` bytes: the data land in
// the card, so reassembly mistakes show as wrong memory.
Bytes writeFrameOfSize(size_t frameSize) {
    const size_t payload = frameSize - 5 - 5;  // frame overhead, 66 00 00 A A
    Bytes data{0x66, 0x00, 0x00, 0x00, 0x00};
    for (size_t i = 0; i < payload; ++i) {
        data.push_back(static_cast<uint8_t>(i * 7 + 1));
    }
    return dpFrame(0x62, data);
}

class DpUsbTest : public ::testing::TestWithParam<Link> {
  protected:
    DpUsbTest() {
        state.eeprom24c = std::make_unique<Eeprom24c>(8192);
        state.sle4442 = std::make_unique<Sle4442>();
    }

    // Each packet is written on its own; over interrupt reports it becomes
    // 63-byte payloads with 0xFF fill.
    void write(const Bytes& frame) {
        for (const Bytes& packet : dpPackets(frame)) {
            if (GetParam() == Link::kUsbInterrupt) {
                for (const Bytes& payload : test::reports(packet, 63)) {
                    firmware->receive(payload, sink);
                }
            } else {
                firmware->receive(packet, sink);
            }
        }
    }

    // The sink gets the 254-byte units as one piece; the endpoint would cut
    // them into report payloads, which the host joins again.
    std::optional<test::DpAnswer> reply() { return dpParse(sink.stream(), true); }

    ReaderState state;
    std::unique_ptr<Firmware> firmware = makeDpFirmware(state, GetParam());
    RecordingSink sink;
};

TEST_P(DpUsbTest, ReassemblesFramesAt254And255Bytes) {
    for (const size_t size : {size_t{254}, size_t{255}, size_t{600}}) {
        SCOPED_TRACE(size);
        sink.clear();
        const Bytes frame = writeFrameOfSize(size);
        EXPECT_EQ(dpPackets(frame).size(), size <= 254 ? 1u : 1 + (size - 254 + 252) / 253);
        write(frame);
        const auto answer = reply();
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->start, 0x55);
        EXPECT_EQ(answer->status, 0);
        const Bytes& memory = state.eeprom24c->memory();
        const Bytes written(frame.begin() + 9, frame.end() - 1);
        EXPECT_EQ(Bytes(memory.begin(), memory.begin() + static_cast<long>(written.size())),
                  written);
    }
}

TEST_P(DpUsbTest, LongRepliesComeInUnits) {
    // 256 data bytes: a 261-byte frame, two units, the second's first byte skipped.
    write(dpFrame(0x61, {0x79, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
    const auto answer = reply();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, state.sle4442->memory());
    EXPECT_EQ(sink.stream().size(), 2 * 254u);
}

TEST_P(DpUsbTest, DropsStrayAndTornPackets) {
    // A continuation with no frame before it, then a frame whose second
    // packet never comes: the next first packet still counts.
    Bytes stray(254, 0x00);
    stray[0] = 0xBB;
    if (GetParam() == Link::kUsbInterrupt) {
        for (const Bytes& payload : test::reports(stray, 63)) {
            firmware->receive(payload, sink);
        }
    } else {
        firmware->receive(stray, sink);
    }
    const auto packets = dpPackets(writeFrameOfSize(300));
    if (GetParam() == Link::kUsbInterrupt) {
        for (const Bytes& payload : test::reports(packets[0], 63)) {
            firmware->receive(payload, sink);
        }
    } else {
        firmware->receive(packets[0], sink);
    }
    EXPECT_TRUE(sink.sent.empty());
    write(dpFrame(kVersion, kReaderVersionData));
    const auto answer = reply();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->data, test::text(state.dpVersion));
}

INSTANTIATE_TEST_SUITE_P(Links, DpUsbTest,
                         ::testing::Values(Link::kUsbFeature, Link::kUsbInterrupt),
                         [](const auto& info) { return std::string(test::linkText(info.param)); });

TEST(DpFaultTest, SpoilsTheNextReply) {
    ReaderState state;
    auto firmware = makeDpFirmware(state, Link::kSerial);
    RecordingSink sink;
    const Bytes request = dpFrame(kStatus, {0x80, 0x00, 0x00, 0x00, 0x00});

    struct Case {
        const char* name;
        void (*order)(Faults&);
        bool (*spoiled)(const Bytes&);
    };
    const Case cases[] = {
        {"bad start", [](Faults& f) { f.badStart = true; },
         [](const Bytes& b) { return b[0] != 0xAA; }},
        {"bad check", [](Faults& f) { f.badCheck = true; },
         [](const Bytes& b) { return !dpParse(b, false); }},
        {"bad end", [](Faults& f) { f.badEnd = true; },
         [](const Bytes& b) { return !dpParse(b, false); }},
        {"forced status", [](Faults& f) { f.status = 0x86; },
         [](const Bytes& b) {
             const auto a = dpParse(b, false);
             return a && a->status == 0x86;
         }},
        {"silent", [](Faults& f) { f.silent = true; }, [](const Bytes& b) { return b.empty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        state.faults = Faults{};
        state.faults.remaining = 1;
        c.order(state.faults);
        sink.clear();
        firmware->receive(request, sink);
        EXPECT_TRUE(c.spoiled(sink.stream()));
        sink.clear();
        firmware->receive(request, sink);
        EXPECT_TRUE(dpParse(sink.stream(), false));
    }
}

}  // namespace
}  // namespace test
}  // namespace qkemu
