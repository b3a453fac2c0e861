#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include <qkreader/Reader.h>

#include "platform/NamedLock.h"
#include "support/FakeHid.h"
#include "support/TestEnv.h"
#include "transport/UsbReader.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using test::FakeDeviceConfig;
using test::FakeDeviceState;
using test::Report;
using transport::UsbReader;
using Bytes = std::vector<unsigned char>;

// Byte i holds i modulo 256, so a lost, repeated or swapped byte shows up in a comparison. With n
// = 300 the values start again at 0 from index 256.
Bytes sequence(size_t n) {
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) {
        bytes[i] = static_cast<unsigned char>(i);
    }
    return bytes;
}

class UsbReaderTest : public ::testing::Test {
  protected:
    test::PrivateLockDir locks;
    test::FakeHidBus bus;
};

TEST_F(UsbReaderTest, FreshTransportIsClosedUsbWithLongTimeout) {
    UsbReader usb("USB1", "");
    EXPECT_EQ(usb.isOpen(), 0);
    EXPECT_TRUE(usb.traits().reports);
    EXPECT_EQ(usb.traits().expiredCode, util::kPortError);
    EXPECT_FALSE(usb.announcedIdentity().announced) << "nothing announced before an open";
    EXPECT_EQ(usb.timeout(), 5500);
    EXPECT_EQ(usb.deviceIndex(), 1);
    EXPECT_EQ(UsbReader("USB", "").deviceIndex(), -1);
    EXPECT_EQ(UsbReader("usb12", "").deviceIndex(), 12);
}

TEST_F(UsbReaderTest, OpensTheReaderWithTheIndexInEnumerationOrder) {
    FakeDeviceState& first = bus.addReader(u"A1");
    FakeDeviceState& second = bus.addReader(u"B2");

    UsbReader usb2("USB2", "");
    ASSERT_EQ(usb2.open(), util::kOk);
    EXPECT_EQ(usb2.isOpen(), 1);
    EXPECT_EQ(first.openHandles, 0) << "readers with other numbers are closed again";
    EXPECT_EQ(second.openHandles, 1);

    ASSERT_EQ(usb2.write({0x01}), util::kOk);
    EXPECT_TRUE(first.featureWrites.empty());
    EXPECT_EQ(second.featureWrites.size(), 1u);

    EXPECT_EQ(UsbReader("USB3", "").open(), util::kNotConnected);
    EXPECT_EQ(bus.openHandles(), 1);
}

TEST_F(UsbReaderTest, OpensBySerialNumberOrTheFirstReader) {
    bus.addReader(u"A1");
    FakeDeviceState& second = bus.addReader(u"B2");

    UsbReader any("USB", "");
    ASSERT_EQ(any.open(), util::kOk);
    EXPECT_EQ(second.openHandles, 0);
    ASSERT_EQ(any.close(), util::kOk);

    UsbReader bySerial("USB", "B2");
    ASSERT_EQ(bySerial.open(), util::kOk);
    EXPECT_EQ(second.openHandles, 1);

    EXPECT_EQ(UsbReader("USB", "C3").open(), util::kNotConnected);
    EXPECT_EQ(UsbReader("USB", "b2").open(), util::kNotConnected) << "serial numbers match exactly";
}

TEST_F(UsbReaderTest, NoReaderAttachedIsNotConnected) {
    EXPECT_EQ(UsbReader("USB1", "").open(), util::kNotConnected);
    EXPECT_EQ(UsbReader("USB", "").open(), util::kNotConnected);
}

// One row of the identification table: the strings a device reports, then the settings that open
// must derive from them. The PrintTo overload has to stay in the namespace of this type, because
// GoogleTest finds it by argument-dependent lookup.
struct IdentificationCase {
    const char16_t* manufacturer;
    const char16_t* product;
    int generation;
    unsigned char sequenceCheck;
};

// Printed as the two strings the device reports: "Torvane", "QK-R6".
void PrintTo(const IdentificationCase& c, std::ostream* os) {
    // The strings of these rows are plain ASCII.
    auto ascii = [](const char16_t* text) {
        std::string out;
        for (; *text != u'\0'; ++text) {
            out += static_cast<char>(*text);
        }
        return out;
    };
    *os << '"' << ascii(c.manufacturer) << "\", \"" << ascii(c.product) << '"';
}

// Inherits the fixture, so each row gets a bus of its own with a single device on it.
class UsbIdentificationTest : public UsbReaderTest,
                              public ::testing::WithParamInterface<IdentificationCase> {};

TEST_P(UsbIdentificationTest, ProductStringsSelectTheGeneration) {
    const IdentificationCase& c = GetParam();
    FakeDeviceConfig config;
    config.manufacturer = std::u16string(c.manufacturer);
    config.product = std::u16string(c.product);
    bus.add(config);

    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    const protocol::AnnouncedIdentity announced = usb.announcedIdentity();
    EXPECT_TRUE(announced.announced);
    EXPECT_EQ(announced.generation, c.generation);
    EXPECT_EQ(announced.echoesSequence, c.sequenceCheck != 0);
    // What a device announced goes with it.
    ASSERT_EQ(usb.close(), util::kOk);
    EXPECT_FALSE(usb.announcedIdentity().announced);
}

// The SLAB row expects generation 256 with an arbitrary product text, while for Torvane the
// product decides: K9 gives 256, the other two give 0. Only the QK-R6 row expects the sequence
// check to be on.
INSTANTIATE_TEST_SUITE_P(Rows, UsbIdentificationTest,
                         ::testing::Values(IdentificationCase{u"SLAB", u"anything", 256, 0},
                                           IdentificationCase{u"Torvane", u"K9", 256, 0},
                                           IdentificationCase{u"Torvane", u"Card Reader", 0, 0},
                                           IdentificationCase{u"Torvane", u"QK-R6", 0, 1}));

TEST_F(UsbReaderTest, SkipsDevicesThatAreNotAcceptedReaders) {
    FakeDeviceConfig refusesOpen;
    refusesOpen.opens = false;
    bus.add(refusesOpen);
    FakeDeviceConfig otherIds;
    otherIds.productId = 0x1234;
    bus.add(otherIds);
    FakeDeviceConfig otherMaker;
    otherMaker.manufacturer = std::u16string(u"torvane");
    bus.add(otherMaker);
    for (int missing = 0; missing < 3; ++missing) {
        FakeDeviceConfig noString;
        (missing == 0   ? noString.manufacturer
         : missing == 1 ? noString.product
                        : noString.serialNumber) = std::nullopt;
        bus.add(noString);
    }
    FakeDeviceConfig reader;
    reader.vendorId = 0x0483;
    reader.productId = 0x514B;
    reader.serialNumber = std::u16string(u"GOOD");
    bus.add(reader);

    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    EXPECT_EQ(bus.openHandles(), 1) << "every rejected device is closed";
    EXPECT_EQ(reader::Reader::getUsbDevicesList(), std::vector<std::wstring>{L"GOOD"});
}

TEST_F(UsbReaderTest, UnreadableAttributesEndTheSearchWithInitFailure) {
    FakeDeviceConfig broken;
    broken.attributesReadable = false;
    bus.add(broken);
    bus.addReader(u"AFTER");

    EXPECT_EQ(UsbReader("USB1", "").open(), util::kPortInitFailed);
    EXPECT_EQ(UsbReader("USB", "AFTER").open(), util::kPortInitFailed);
    EXPECT_TRUE(reader::Reader::getUsbDevicesList().empty());
    EXPECT_EQ(bus.openHandles(), 0);
}

TEST_F(UsbReaderTest, ADeviceLeavingDuringTheWalkIsPassedOver) {
    FakeDeviceState& leaving = bus.addReader(u"LEAVING");
    leaving.config.attributesReadable = false;
    leaving.gone = true;
    bus.addReader(u"AFTER");

    EXPECT_EQ(reader::Reader::getUsbDevicesList(), std::vector<std::wstring>{L"AFTER"});
    UsbReader byIndex("USB1", "");
    EXPECT_EQ(byIndex.open(), util::kOk) << "the reader after the departed device is number 1";
    EXPECT_EQ(byIndex.close(), util::kOk);
    EXPECT_EQ(UsbReader("USB", "AFTER").open(), util::kOk);
    EXPECT_EQ(UsbReader("USB", "LEAVING").open(), util::kNotConnected);
    EXPECT_EQ(bus.openHandles(), 0);
}

TEST_F(UsbReaderTest, UnreadablePathOrDeviceSetIsInitFailure) {
    bus.addReader(u"A1");
    bus.addReader(u"B2");
    bus.pathFailsAt = 1;
    EXPECT_EQ(UsbReader("USB2", "").open(), util::kPortInitFailed);
    EXPECT_EQ(reader::Reader::getUsbDevicesList(), std::vector<std::wstring>{L"A1"})
        << "discovery keeps what it found before the failure";

    bus.pathFailsAt = -1;
    bus.setUnavailable = true;
    EXPECT_EQ(UsbReader("USB1", "").open(), util::kPortInitFailed);
    EXPECT_TRUE(reader::Reader::getUsbDevicesList().empty());
}

TEST_F(UsbReaderTest, DiscoveryListsAcceptedReadersAndClosesThem) {
    bus.addReader(u"A1");
    FakeDeviceConfig mouse;
    mouse.vendorId = 0x046D;
    bus.add(mouse);
    FakeDeviceConfig dp;
    dp.manufacturer = std::u16string(u"SLAB");
    dp.serialNumber = std::u16string(u"\u4E2D2");
    bus.add(dp);

    const std::vector<std::wstring> expected{L"A1", L"\u4E2D2"};
    EXPECT_EQ(reader::Reader::getUsbDevicesList(), expected);
    EXPECT_EQ(reader::Reader::getDevices(), expected);
    EXPECT_TRUE(reader::Reader::getComDevicesList().empty());
    EXPECT_EQ(bus.openHandles(), 0);
}

TEST_F(UsbReaderTest, FeatureWritesFillTheLastReportWithFF) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    ASSERT_EQ(usb.reportMode(), UsbReader::kFeatureReports);

    const Bytes small = sequence(10);
    ASSERT_EQ(usb.write(small), util::kOk);
    ASSERT_EQ(device.featureWrites.size(), 1u);
    Report expected = FakeDeviceState::filled(0x06, small, 255);
    EXPECT_EQ(device.featureWrites[0], expected);

    device.featureWrites.clear();
    const Bytes large = sequence(300);
    ASSERT_EQ(usb.write(large), util::kOk);
    ASSERT_EQ(device.featureWrites.size(), 2u);
    EXPECT_EQ(device.featureWrites[0],
              FakeDeviceState::filled(0x06, Bytes(large.begin(), large.begin() + 254), 255));
    const Report second = device.featureWrites[1];
    EXPECT_EQ(second[0], 0x06);
    EXPECT_TRUE(std::equal(large.begin() + 254, large.end(), second.begin() + 1));
    EXPECT_EQ(std::count(second.begin() + 47, second.end(), 0xFF), 208);
}

TEST_F(UsbReaderTest, RefusedFeatureReportIsPortError) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    device.refuseFeatureWrites = true;
    EXPECT_EQ(usb.write({1, 2, 3}), util::kPortError);
}

TEST_F(UsbReaderTest, InterruptModelUsesOutputReportsWhenOpenedByIndex) {
    FakeDeviceConfig config;
    config.vendorId = 0x0483;
    config.productId = 0x514B;
    FakeDeviceState& device = bus.add(config);

    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    ASSERT_EQ(usb.reportMode(), UsbReader::kInterruptReports);
    const Bytes frame = sequence(70);
    ASSERT_EQ(usb.write(frame), util::kOk);
    ASSERT_EQ(device.outputWrites.size(), 2u);
    EXPECT_EQ(device.outputWrites[0],
              FakeDeviceState::filled(0x02, Bytes(frame.begin(), frame.begin() + 63), 64));
    EXPECT_EQ(device.outputWrites[1],
              FakeDeviceState::filled(0x02, Bytes(frame.begin() + 63, frame.end()), 64));
    EXPECT_TRUE(device.featureWrites.empty());

    // Opened by serial number, the same model stays on feature reports.
    ASSERT_EQ(usb.close(), util::kOk);
    UsbReader bySerial("USB", "");
    ASSERT_EQ(bySerial.open(), util::kOk);
    EXPECT_EQ(bySerial.reportMode(), UsbReader::kFeatureReports);
}

TEST_F(UsbReaderTest, ReadsAreServedFromTheBufferedReport) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    const Bytes payload = sequence(10);
    device.queueFeatureReply(payload);

    Bytes header(3);
    ASSERT_EQ(usb.read(header, 100), util::kOk);
    Bytes rest(7);
    ASSERT_EQ(usb.read(rest, 100), util::kOk);
    EXPECT_EQ(device.getFeatureCalls, 1);
    EXPECT_EQ(header, Bytes(payload.begin(), payload.begin() + 3));
    EXPECT_EQ(rest, Bytes(payload.begin() + 3, payload.end()));

    // The fill bytes of that report are still buffered until a flush.
    Bytes fill(2);
    ASSERT_EQ(usb.read(fill, 100), util::kOk);
    EXPECT_EQ(fill, (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(device.getFeatureCalls, 1);
}

TEST_F(UsbReaderTest, ReadJoinsAsManyReportsAsTheBytesNeed) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    const Bytes frame = sequence(300);
    device.queueFeatureReply(Bytes(frame.begin(), frame.begin() + 254));
    device.queueFeatureReply(Bytes(frame.begin() + 254, frame.end()));

    Bytes got(300);
    ASSERT_EQ(usb.read(got, 100), util::kOk);
    EXPECT_EQ(got, frame);
}

TEST_F(UsbReaderTest, FlushEmptiesTheReceiveBuffer) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    device.queueFeatureReply({0xAA, 0xBB});
    device.queueFeatureReply({0xCC});
    Bytes one(1);
    ASSERT_EQ(usb.read(one, 100), util::kOk);

    EXPECT_EQ(usb.flush(), 1);
    EXPECT_EQ(device.flushCalls, 1);
    ASSERT_EQ(usb.read(one, 100), util::kOk);
    EXPECT_EQ(one, Bytes{0xCC}) << "the rest of the first report was discarded";
}

TEST_F(UsbReaderTest, FeatureReadFailures) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    Bytes data(4);
    EXPECT_EQ(usb.read(data, 30), util::kPortError) << "the device never answers";
    EXPECT_GT(device.getFeatureCalls, 1) << "the driver is asked again until the time-out";

    device.queueFeatureReply({1, 2, 3, 4}, 0x05);
    EXPECT_EQ(usb.read(data, 30), util::kPortError) << "wrong report identifier";
}

TEST_F(UsbReaderTest, AFeatureReadOfAnUnpluggedReaderFailsAtOnce) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB", "A1");
    ASSERT_EQ(usb.open(), util::kOk);
    device.gone = true;
    Bytes data(4);
    EXPECT_EQ(usb.read(data, 5000), util::kPortError);
    EXPECT_EQ(device.getFeatureCalls, 1) << "a departed device is not asked again";

    // Back on the bus, the reader opens again.
    ASSERT_EQ(usb.close(), util::kOk);
    device.gone = false;
    ASSERT_EQ(usb.open(), util::kOk);
    device.queueFeatureReply({1, 2, 3, 4});
    EXPECT_EQ(usb.read(data, 100), util::kOk);
    EXPECT_EQ(data, (Bytes{1, 2, 3, 4}));
}

TEST_F(UsbReaderTest, InterruptReads) {
    FakeDeviceConfig config;
    config.vendorId = 0x0483;
    config.productId = 0x514B;
    FakeDeviceState& device = bus.add(config);
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);

    const Bytes frame = sequence(70);
    device.queueInputReport(Bytes(frame.begin(), frame.begin() + 63));
    device.queueInputReport(Bytes(frame.begin() + 63, frame.end()));
    Bytes got(70);
    ASSERT_EQ(usb.read(got, 100), util::kOk);
    EXPECT_EQ(got, frame);

    usb.flush();
    device.queueInputReport({1, 2, 3}, 20);
    Bytes short3(3);
    EXPECT_EQ(usb.read(short3, 100), util::kPortError) << "an input report must be 64 bytes";
    EXPECT_EQ(usb.read(short3, 30), util::kPortError) << "no report within the time";
}

TEST_F(UsbReaderTest, ClosedTransportRefusesExchanges) {
    bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    Bytes data(1);
    EXPECT_EQ(usb.write({1}), util::kPortError);
    EXPECT_EQ(usb.read(data, 10), util::kPortError);
    EXPECT_EQ(usb.close(), util::kOk) << "closing a closed USB transport is not an error";
    ASSERT_EQ(usb.open(), util::kOk);
    ASSERT_EQ(usb.close(), util::kOk);
    EXPECT_EQ(usb.isOpen(), 0);
    EXPECT_EQ(bus.openHandles(), 0);
}

TEST_F(UsbReaderTest, RefusedCloseKeepsTheDevice) {
    FakeDeviceState& device = bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    ASSERT_EQ(usb.open(), util::kOk);
    device.refuseClose = true;
    EXPECT_EQ(usb.close(), util::kPortCloseFailed);
    EXPECT_EQ(usb.isOpen(), 1);
    device.refuseClose = false;
    EXPECT_EQ(usb.close(), util::kOk);
}

// The port text is put into lower case. The serial number is appended unchanged, and only if the
// port text has no number, which is why "ignored" does not appear.
TEST_F(UsbReaderTest, MutexNameFollowsThePortText) {
    EXPECT_EQ(UsbReader::mutexName("USB1", "ignored"), "qk.reader.usb1");
    EXPECT_EQ(UsbReader::mutexName("usb12", ""), "qk.reader.usb12");
    EXPECT_EQ(UsbReader::mutexName("USB", "SN42"), "qk.reader.usbSN42");
    EXPECT_EQ(UsbReader::mutexName("USB", ""), "qk.reader.usb");
}

TEST_F(UsbReaderTest, AnotherHolderOfTheMutexBlocksOpenAndClose) {
    bus.addReader(u"A1");
    UsbReader usb("USB1", "");
    usb.setTimeout(30);
    platform::NamedLock other("qk.reader.usb1");
    ASSERT_TRUE(other.acquire(0));
    EXPECT_EQ(usb.open(), util::kPortError);
    EXPECT_EQ(usb.close(), util::kPortError);
    other.release();
    EXPECT_EQ(usb.open(), util::kOk);
    // The transport does not keep the mutex once open has finished.
    EXPECT_TRUE(other.acquire(0));
}

// One value lies below the default of 5500 and one above it; neither may be raised to a minimum or
// capped.
TEST_F(UsbReaderTest, TimeoutIsSetExactly) {
    UsbReader usb("USB1", "");
    usb.setTimeout(100);
    EXPECT_EQ(usb.timeout(), 100);
    usb.setTimeout(9000);
    EXPECT_EQ(usb.timeout(), 9000);
}

}  // namespace
}  // namespace test
}  // namespace qk
