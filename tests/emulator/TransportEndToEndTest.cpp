// The library's own transports and protocols driving the emulator: the
// serial transport over the pseudo-terminal and the USB transport over the
// virtual bus, with both generations' framing.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "EmuTestSupport.h"
#include "core/ReaderImpl.h"
#include "protocol/ProtocolQKDP.h"
#include "protocol/ProtocolQKRP.h"
#include "transport/UsbReader.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {

namespace {

using qk::reader::ReaderImpl;
using qk::reader::command::Command;
using qk::test::Bytes;
using qk::test::hex;
using qk::test::toHex;
using qkemu::Emulator;
using qkemu::Generation;

// The last value uses the same device identity as kUsbInterrupt but is opened by serial number,
// which must lead to feature reports.
enum class Way { kSerial, kUsbFeature, kUsbInterrupt, kUsbBySerialNumber };

struct Route {
    const char* name;
    Generation generation;
    Way way;
};

// Found by GoogleTest through argument-dependent lookup; without it a failing case would print the
// raw bytes of the Route.
void PrintTo(const Route& route, std::ostream* os) {
    *os << route.name;
}

// This identity goes to the USB routes other than kUsbFeature, which keeps the default one.
constexpr uint16_t kInterruptVendor = 0x0483;
constexpr uint16_t kInterruptProduct = 0x514B;
constexpr int kReplyTimeoutMs = 3000;
// The value of reportMode() that SetUp takes as proof of the interrupt pipe.
constexpr int kInterruptReportMode = 2;

// One emulated reader with the demo cards and a ReaderImpl connected to it
// the way the route says.
class EndToEnd : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        const Route& route = GetParam();
        emulator_ = std::make_unique<Emulator>(route.generation);
        qkemu::loadDemoCards(emulator_->state());
        std::string port, paras;
        if (route.way == Way::kSerial) {
            ASSERT_TRUE(emulator_->servePty(ports_.path(), 3));
            port = "COM3";
            paras = "115200";
        } else {
            bus_ = std::make_unique<qkemu::VirtualHidBus>();
            qkemu::UsbIdentity identity = qkemu::defaultIdentity(route.generation);
            if (route.way != Way::kUsbFeature) {
                identity.vendorId = kInterruptVendor;
                identity.productId = kInterruptProduct;
            }
            emulator_->attachUsb(*bus_, identity);
            // By index the library takes the interrupt pipe of the 514B model;
            // by serial number it stays with feature reports.
            port = route.way == Way::kUsbBySerialNumber ? "USB" : "USB1";
            paras = route.way == Way::kUsbBySerialNumber ? "QKEMU00000000001" : "";
        }
        impl_ = std::make_unique<ReaderImpl>(port, paras);
        ASSERT_NE(impl_->transport(), nullptr);
        ASSERT_EQ(impl_->transport()->open(), qk::util::kOk);
        impl_->transport()->setTimeout(kReplyTimeoutMs);
        if (route.way != Way::kSerial) {
            // The route must really take the pipe it is named after.
            const auto* usb = dynamic_cast<qk::transport::UsbReader*>(impl_->transport());
            ASSERT_NE(usb, nullptr);
            EXPECT_EQ(usb->reportMode() == kInterruptReportMode, route.way == Way::kUsbInterrupt);
        }
        if (route.generation == Generation::kRP) {
            auto rp = std::make_unique<qk::protocol::ProtocolQKRP>();
            // As the reader's open does: whether replies echo is what the
            // device announced, and off where it announced nothing.
            const qk::protocol::AnnouncedIdentity device = impl_->transport()->announcedIdentity();
            rp->setSequenceCheck(device.announced && device.echoesSequence ? 1 : 0);
            impl_->setProtocol(std::move(rp));
        } else {
            impl_->setProtocol(std::make_unique<qk::protocol::ProtocolQKDP>());
        }
    }

    // Runs even when SetUp stopped early, hence the null checks. The transport is closed while the
    // emulator still stands at the other end.
    void TearDown() override {
        if (impl_ && impl_->transport()) {
            impl_->transport()->close();
        }
        impl_.reset();
        emulator_.reset();
    }

    // One Command; its reply data, or the failure code as text.
    std::string run(unsigned int code, const Bytes& data = {}) {
        Command cmd(code, data);
        const int result = impl_->runCommand(&cmd);
        // The text "error -n" cannot equal a hex string, so a failed command also fails the
        // comparison in the test and shows its code there.
        if (result < 0) {
            return "error " + std::to_string(result);
        }
        return toHex(cmd.getResult());
    }

    qk::test::PortDir ports_;
    qk::test::PrivateLockDir locks_;
    std::unique_ptr<qkemu::VirtualHidBus> bus_;
    std::unique_ptr<Emulator> emulator_;
    std::unique_ptr<ReaderImpl> impl_;
};

TEST_P(EndToEnd, CommandsReachTheFirmwareAndTheCards) {
    if (GetParam().generation == Generation::kRP) {
        const std::string parameters = toHex(emulator_->state().deviceParameters);
        EXPECT_EQ(run(0x97), parameters);
        EXPECT_EQ(run(0x97), parameters) << "a second exchange starts clean";
        const std::string record = run(0xC030);
        // The record holds more than the answer to reset, so the bytes are searched for instead of
        // compared whole.
        EXPECT_NE(record.find(toHex(qkemu::kDemoCpuAtr)), std::string::npos) << record;
        // The T=0 card's follow-up reaches the host unchanged.
        EXPECT_EQ(run(0xC031, hex("00 A4 00 00 02 00 15 00")), "61 0A");
        // 61 0A announced ten more bytes. GET RESPONSE asks for 0A and gets exactly those, 62 up
        // to 20, followed by the status 90 00; the 00 15 inside is the file selected before.
        EXPECT_EQ(run(0xC031, hex("00 C0 00 00 0A")), "62 08 83 02 00 15 80 02 00 20 90 00");
    } else {
        const Bytes version(emulator_->state().dpVersion.begin(),
                            emulator_->state().dpVersion.end());
        EXPECT_EQ(run(0xB0, hex("80 00 00 00 00 00 12")), toHex(version));
        // Asking twice would show bytes left over from the first exchange.
        EXPECT_EQ(run(0xB0, hex("80 00 00 00 00 00 12")), toHex(version));
        EXPECT_EQ(run(0x20, hex("20 00 00 00 00")), toHex(qkemu::kDemoCpuAtr));
    }
}

TEST_P(EndToEnd, ALongReplySpansSeveralReports) {
    // 300 bytes of configuration area (RP) or SLE4428 memory (DP): more than
    // one report payload of either size.
    std::unique_lock<std::recursive_mutex> hold(emulator_->state().mutex);
    if (GetParam().generation == Generation::kRP) {
        for (size_t i = 0; i < 300; ++i) {
            // The product wraps at 256, so index 37 gives 259 - 256 = 3. As 7 is odd the pattern
            // repeats only after 256 bytes, and a lost or swapped report shows up.
            emulator_->state().config[i] = static_cast<uint8_t>(i * 7);
        }
        Bytes expected(emulator_->state().config.begin(), emulator_->state().config.begin() + 300);
        // Read configuration: address, then length, both 16-bit big-endian.
        hold.unlock();
        // 01 2C is 300. That needs at least two feature reports of 254 payload bytes, or five
        // interrupt reports of 63.
        EXPECT_EQ(run(0x05, hex("00 00 01 2C")), toHex(expected));
    } else {
        Bytes expected(300);
        for (size_t i = 0; i < expected.size(); ++i) {
            expected[i] = static_cast<uint8_t>(i * 7);
        }
        std::copy(expected.begin(), expected.end(), emulator_->state().sle4428->memory().begin());
        // The mutex is recursive just for the thread that holds it, so it is released before run()
        // to let a firmware on another thread reach the state.
        hold.unlock();
        // After the target 77 and two zero bytes come the address 00 00 and the length 01 2C.
        EXPECT_EQ(run(0x61, hex("77 00 00 00 00 01 2C")), toHex(expected));
    }
}

TEST_P(EndToEnd, DisconnectionFailsTheNextCommandWithoutHanging) {
    emulator_->detach();
    const unsigned int code = GetParam().generation == Generation::kRP ? 0x97 : 0xB0;
    Command cmd(code,
                GetParam().generation == Generation::kRP ? Bytes{} : hex("80 00 00 00 00 00 12"));
    // Any negative code will do, since the transports may report the loss differently.
    EXPECT_LT(impl_->runCommand(&cmd), 0);
}

// Each route runs the three tests above. Its name becomes part of the test name, so names must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Routes, EndToEnd,
    ::testing::Values(Route{"RpSerial", Generation::kRP, Way::kSerial},
                      Route{"RpUsbFeature", Generation::kRP, Way::kUsbFeature},
                      Route{"RpUsbInterrupt", Generation::kRP, Way::kUsbInterrupt},
                      Route{"RpUsbBySerialNumber", Generation::kRP, Way::kUsbBySerialNumber},
                      Route{"DpSerial", Generation::kDP, Way::kSerial},
                      Route{"DpUsbFeature", Generation::kDP, Way::kUsbFeature},
                      Route{"DpUsbInterrupt", Generation::kDP, Way::kUsbInterrupt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

}  // namespace test
}  // namespace qk
