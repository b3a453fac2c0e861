/*
 * Checks the emulated USB HID bus from the host's side: what it lists, how handles behave, and how
 * reports travel to an emulated reader and back. The first tests use the bus alone with inert
 * devices. The endpoint tests attach an Emulator with a scripted firmware, send a report through a
 * HidDevice, and collect the reply by polling feature reports or by a timed read of input reports.
 * What the firmware received is recorded in a shared Received, which tests wait on before they
 * look at its calls. The last tests cover detaching, delayed replies and the order in which bus
 * and emulator may be destroyed.
 */
#include <gtest/gtest.h>

#include <platform/Hid.h>

#include <chrono>
#include <thread>

#include "EmuTestSupport.h"

namespace qk {
namespace test {

namespace {

using qk::platform::HidDevice;
using qk::platform::HidDeviceSet;
using qk::test::Bytes;
using qk::test::hex;
using qk::test::Received;
using qk::test::toHex;
using qkemu::Emulator;
using qkemu::Generation;
using qkemu::Link;
using qkemu::UsbIdentity;
using qkemu::VirtualHidBus;

// Walks one enumeration to its end and keeps its order. An entry whose path cannot be read stays
// in the list as "<broken>", so tests can check its position too. A null set gives an empty list,
// so this helper cannot tell an unavailable bus from one without devices.
std::vector<std::string> paths(qk::platform::Hid& hid) {
    std::vector<std::string> found;
    auto set = hid.devices();
    if (!set)
        return found;
    std::string path;
    for (;;) {
        const HidDeviceSet::Next next = set->next(path);
        if (next == HidDeviceSet::Next::kNoMore)
            break;
        found.push_back(next == HidDeviceSet::Next::kPath ? path : "<broken>");
    }
    return found;
}

// Builds a full 255-byte report: the ID 0x06, then 254 payload bytes, with 0xFF wherever the given
// payload ends. For 0A 01 02 the result is 06 0A 01 02 followed by 251 bytes of FF. The payload
// must not exceed 254 bytes, because the copy does not check the room left.
Bytes featureReport(const Bytes& payload) {
    Bytes report(255, 0xFF);
    report[0] = 0x06;
    std::copy(payload.begin(), payload.end(), report.begin() + 1);
    return report;
}

// Asks for a feature report until one comes (bounded), as the host's driver loop does.
bool fetchFeature(HidDevice& device, Bytes& report, int ms = 3000) {
    report.assign(255, 0x00);
    // The first byte tells getFeature which report ID is wanted, so it is set before the first
    // attempt.
    report[0] = 0x06;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < deadline) {
        if (device.getFeature(report.data(), report.size()))
            return true;
    }
    // A refusal looks the same whether the reply is late or the device is gone; either way the
    // caller gets false only after the full time has passed.
    return false;
}

TEST(VirtualHidBus, InstallsItselfAsTheProcessHidServices) {
    // Taken before the bus exists, so that the last check can show the destructor puts back the
    // earlier services.
    qk::platform::Hid* system = &qk::platform::hid();
    {
        VirtualHidBus bus;
        EXPECT_EQ(&qk::platform::hid(), &bus);
    }
    EXPECT_EQ(&qk::platform::hid(), system);
}

TEST(VirtualHidBus, EnumeratesInPlugOrderWithIdentities) {
    VirtualHidBus bus;
    UsbIdentity keyboard;
    keyboard.vendorId = 0x046D;
    keyboard.productId = 0xC31C;
    keyboard.manufacturer = u"Logitech";
    const std::string first = bus.plugInert(keyboard);
    // The broken entry sits between two good ones to show that enumeration goes on past it.
    bus.plugBrokenPath();
    UsbIdentity reader;
    reader.serial = u"SN-2";
    const std::string second = bus.plugInert(reader);

    EXPECT_EQ(paths(bus), (std::vector<std::string>{first, "<broken>", second}));
    auto device = bus.open(second);
    ASSERT_NE(device, nullptr);
    uint16_t vendor = 0, product = 0;
    ASSERT_TRUE(device->getAttributes(vendor, product));
    // Only the serial number was set on this identity, so the IDs, manufacturer and product
    // expected here are the defaults of UsbIdentity.
    EXPECT_EQ(vendor, 0x10C4);
    EXPECT_EQ(product, 0x6E21);
    std::u16string text;
    ASSERT_TRUE(device->getManufacturer(text));
    EXPECT_EQ(text, u"Torvane");
    ASSERT_TRUE(device->getProduct(text));
    EXPECT_EQ(text, u"QK Reader");
    ASSERT_TRUE(device->getSerialNumber(text));
    EXPECT_EQ(text, u"SN-2");
    EXPECT_EQ(bus.openHandles(second), 1);
    EXPECT_TRUE(device->close());
    EXPECT_EQ(bus.openHandles(second), 0);
    // openHandles falls back when a handle is closed, while opens counts the openings so far and
    // stays at 1.
    EXPECT_EQ(bus.opens(second), 1);

    bus.setUnavailable(true);
    // Checked directly rather than through paths(), which would return an empty list for a null
    // set and for an empty one.
    EXPECT_EQ(bus.devices(), nullptr);
}

TEST(VirtualHidBus, DevicesThatRefuse) {
    VirtualHidBus bus;
    UsbIdentity shy;
    shy.refuseOpen = true;
    EXPECT_EQ(bus.open(bus.plugInert(shy)), nullptr);

    UsbIdentity mute;
    mute.refuseStrings = true;
    auto device = bus.open(bus.plugInert(mute));
    ASSERT_NE(device, nullptr);
    std::u16string text;
    EXPECT_FALSE(device->getManufacturer(text));
    EXPECT_FALSE(device->getProduct(text));
    EXPECT_FALSE(device->getSerialNumber(text));
    uint16_t vendor = 0, product = 0;
    // Refusing strings leaves the numeric attributes readable; the next device shows the opposite
    // refusal.
    EXPECT_TRUE(device->getAttributes(vendor, product));

    UsbIdentity nameless;
    nameless.refuseAttributes = true;
    device = bus.open(bus.plugInert(nameless));
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(device->getAttributes(vendor, product));
    EXPECT_EQ(bus.open("qkemu-hid:unknown"), nullptr);
}

TEST(VirtualHidBus, DefaultIdentityFollowsTheGeneration) {
    EXPECT_EQ(qkemu::defaultIdentity(Generation::kRP).product, u"QK Reader");
    EXPECT_EQ(qkemu::defaultIdentity(Generation::kDP).product, u"K9");
}

// Fixture for one emulated reader with a scripted answer and an open host handle. Members are
// destroyed in reverse order, so the handle goes first, then the emulator, and only then the
// record its firmware writes to and the bus.
class UsbEndpointTest : public ::testing::Test {
  protected:
    void attach(const UsbIdentity& identity, qk::test::ScriptedFirmware::Answer answer) {
        emulator_ = std::make_unique<Emulator>(Generation::kRP,
                                               qk::test::scripted(received_, std::move(answer)));
        emulator_->attachUsb(bus_, identity);
        device_ = bus_.open(emulator_->usbPath());
        ASSERT_NE(device_, nullptr);
    }

    VirtualHidBus bus_;
    Received received_;
    std::unique_ptr<Emulator> emulator_;
    std::unique_ptr<HidDevice> device_;
};

TEST_F(UsbEndpointTest, FeatureReportsCarryPayloadsFilledWithFF) {
    attach(UsbIdentity(), [](const Bytes& payload, qkemu::ReplySink& sink) {
        // The reply is as long as the first payload byte says.
        Bytes reply(payload[0]);
        for (size_t i = 0; i < reply.size(); ++i)
            reply[i] = static_cast<uint8_t>(i);
        sink.send(reply);
    });
    Bytes report;
    // The temporary report lives until the whole call expression ends, so its buffer is valid
    // during the call.
    EXPECT_FALSE(device_->getFeature(featureReport({}).data(), 255)) << "nothing ready yet";

    const Bytes request = featureReport(hex("0A 01 02"));
    ASSERT_TRUE(device_->setFeature(request.data(), request.size()));
    ASSERT_TRUE(fetchFeature(*device_, report));
    ASSERT_TRUE(received_.waitFor(1));
    EXPECT_EQ(received_.calls[0].first, Link::kUsbFeature);
    EXPECT_EQ(received_.calls[0].second, Bytes(request.begin() + 1, request.end()))
        << "the firmware sees the whole 254-byte payload with its fill";
    EXPECT_EQ(report[0], 0x06);
    EXPECT_EQ(toHex(Bytes(report.begin() + 1, report.begin() + 11)),
              "00 01 02 03 04 05 06 07 08 09");
    // The ID and ten reply bytes take up 11 of the 255 bytes, which leaves 244 of fill.
    EXPECT_EQ(Bytes(report.begin() + 11, report.end()), Bytes(244, 0xFF));

    // A reply longer than one payload takes two reports.
    const Bytes longer = featureReport(hex("FF"));
    ASSERT_TRUE(device_->setFeature(longer.data(), longer.size()));
    ASSERT_TRUE(fetchFeature(*device_, report));
    // The request byte FF asks for 255 bytes, numbered 0 to 254. The first report carries 0 to
    // 253, so its last byte is 253; the second carries the single byte 254 and 253 bytes of fill.
    EXPECT_EQ(report[254], 253);
    ASSERT_TRUE(fetchFeature(*device_, report));
    EXPECT_EQ(report[1], 254);
    EXPECT_EQ(Bytes(report.begin() + 2, report.end()), Bytes(253, 0xFF));
}

TEST_F(UsbEndpointTest, MalformedFeatureReportsAreRefused) {
    attach(UsbIdentity(), qk::test::echo);
    Bytes wrongId = featureReport({});
    wrongId[0] = 0x05;
    EXPECT_FALSE(device_->setFeature(wrongId.data(), wrongId.size()));
    // Every byte is 0x06, so the report ID is right and only the length can be the reason for the
    // refusal.
    const Bytes shortReport(64, 0x06);
    EXPECT_FALSE(device_->setFeature(shortReport.data(), shortReport.size()));
    EXPECT_EQ(device_->writeOutput(shortReport.data(), 64, 100), -1) << "no interrupt pipe";
    Bytes input(64);
    EXPECT_EQ(device_->readInput(input.data(), input.size(), 10), -1);
}

TEST_F(UsbEndpointTest, InterruptReportsForThe514BModel) {
    UsbIdentity identity;
    identity.vendorId = 0x0483;
    identity.productId = 0x514B;
    attach(identity, [](const Bytes& payload, qkemu::ReplySink& sink) {
        Bytes reply(payload[0], 0x11);  // as many bytes as the first one asks for
        // The first byte repeats the requested length, which marks the start of the reply and
        // tells the first input report from the second.
        reply[0] = payload[0];
        sink.send(reply);
    });
    Bytes output(64, 0xFF);
    output[0] = 0x02;
    output[1] = 70;  // asks for 70 bytes back: two input reports
    ASSERT_EQ(device_->writeOutput(output.data(), output.size(), 1000), 64);
    Bytes input(64);
    ASSERT_EQ(device_->readInput(input.data(), input.size(), 3000), 64);
    ASSERT_TRUE(received_.waitFor(1));
    EXPECT_EQ(received_.calls[0].first, Link::kUsbInterrupt);
    EXPECT_EQ(received_.calls[0].second.size(), 63u);
    EXPECT_EQ(input[0], qkemu::kInputReportId);
    EXPECT_EQ(input[1], 70);
    ASSERT_EQ(device_->readInput(input.data(), input.size(), 3000), 64);
    // Each input report carries 63 payload bytes after its ID. Of the 70 bytes, 63 went in the
    // first report and 7 fill positions 1 to 7 here, so the fill starts at position 8.
    EXPECT_EQ(Bytes(input.begin() + 8, input.end()), Bytes(56, 0xFF)) << "7 bytes, then fill";
    // A read that times out returns 0, unlike the -1 of a device without an interrupt pipe.
    EXPECT_EQ(device_->readInput(input.data(), input.size(), 50), 0) << "nothing more";

    // The same model answers feature reports as well.
    const Bytes request = featureReport(hex("03"));
    ASSERT_TRUE(device_->setFeature(request.data(), request.size()));
    Bytes report;
    ASSERT_TRUE(fetchFeature(*device_, report));
    EXPECT_EQ(toHex(Bytes(report.begin() + 1, report.begin() + 5)), "03 11 11 FF");
}

TEST_F(UsbEndpointTest, FlushDiscardsQueuedInputReports) {
    UsbIdentity identity;
    identity.vendorId = 0x0483;
    identity.productId = 0x514B;
    attach(identity, [](const Bytes&, qkemu::ReplySink& sink) { sink.send(hex("01")); });
    Bytes output(64, 0x00);
    output[0] = 0x02;
    ASSERT_EQ(device_->writeOutput(output.data(), output.size(), 1000), 64);
    // This shows only that the firmware got the request; the reply may still be on its way to the
    // queue, hence the pause before flushing.
    ASSERT_TRUE(received_.waitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the reply be queued
    ASSERT_TRUE(device_->flushInput());
    Bytes input(64);
    // Without the flush this read would return the queued 64-byte report.
    EXPECT_EQ(device_->readInput(input.data(), input.size(), 100), 0);
}

TEST_F(UsbEndpointTest, DetachedDeviceFailsItsHandlesAndLeavesTheBus) {
    attach(UsbIdentity(), qk::test::echo);
    const std::string path = emulator_->usbPath();
    // Confirms the device was listed, so that the empty list after detaching means something.
    ASSERT_EQ(paths(bus_).size(), 1u);
    emulator_->detach();
    EXPECT_TRUE(paths(bus_).empty());
    uint16_t vendor = 0, product = 0;
    EXPECT_FALSE(device_->getAttributes(vendor, product));
    const Bytes request = featureReport({});
    EXPECT_FALSE(device_->setFeature(request.data(), request.size()));
    EXPECT_EQ(bus_.open(path), nullptr);
    emulator_.reset();  // the host may keep its handle past the emulator
    EXPECT_FALSE(device_->flushInput());
}

TEST_F(UsbEndpointTest, FirmwareDisconnectTakesTheDeviceAway) {
    attach(UsbIdentity(), [](const Bytes&, qkemu::ReplySink& sink) { sink.disconnect(); });
    const Bytes request = featureReport({});
    ASSERT_TRUE(device_->setFeature(request.data(), request.size()));
    ASSERT_TRUE(received_.waitFor(1));
    Bytes report;
    // Polling fails for the whole 200 ms, which also gives the disconnect time to take effect
    // before the bus is listed.
    EXPECT_FALSE(fetchFeature(*device_, report, 200));
    EXPECT_TRUE(paths(bus_).empty());
}

TEST_F(UsbEndpointTest, DelayedReplyIsNotReadyBeforeItsTime) {
    attach(UsbIdentity(), [](const Bytes&, qkemu::ReplySink& sink) { sink.send(hex("01"), 400); });
    const Bytes request = featureReport({});
    ASSERT_TRUE(device_->setFeature(request.data(), request.size()));
    ASSERT_TRUE(received_.waitFor(1));
    Bytes report;
    // The 100 ms window closes well before the reply is due at 400 ms. These early attempts must
    // not use up the reply, since the next fetch still expects it.
    EXPECT_FALSE(fetchFeature(*device_, report, 100));
    EXPECT_TRUE(fetchFeature(*device_, report, 3000));
}

}  // namespace

namespace {

// Attaching again replaces the earlier device: its path disappears from the list and can no longer
// be opened. The emulator is declared outside the inner scope so that the bus is destroyed while
// the emulator is still attached to it.
TEST(VirtualHidBusLifetime, ReattachingListsOnlyTheNewDeviceAndTheBusMayGoFirst) {
    Received received;
    auto emulator =
        std::make_unique<Emulator>(Generation::kRP, qk::test::scripted(received, qk::test::echo));
    {
        VirtualHidBus bus;
        emulator->attachUsb(bus);
        const std::string first = emulator->usbPath();
        emulator->attachUsb(bus);
        EXPECT_EQ(paths(bus), std::vector<std::string>{emulator->usbPath()});
        EXPECT_EQ(bus.open(first), nullptr);
    }
    emulator.reset();  // the bus is already gone
}

}  // namespace

}  // namespace test
}  // namespace qk
