#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <ostream>
#include <thread>

#include "core/ReaderImpl.h"
#include "support/FakeHid.h"
#include "support/ScriptedTransport.h"
#include "support/TestEnv.h"
#include "transport/ComReader.h"
#include "transport/UsbReader.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using transport::ComReader;
using transport::UsbReader;
using Bytes = std::vector<unsigned char>;

enum class Kind { kNone, kSerial, kUsb };

struct SelectionCase {
    const char* port;
    const char* paras;
    Kind kind;
    int number;  // COM port number or USB device index
};

// Printed as the constructor arguments: "COM3", "9600".
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << '"' << c.port << "\", \"" << c.paras << '"';
}

class TransportSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(TransportSelection, PortAndParameterTextsChooseTheTransport) {
    const SelectionCase& c = GetParam();
    const test::PrivateLockDir locks;
    reader::ReaderImpl impl(c.port, c.paras);
    protocol::Transport* const transport = impl.transport();
    switch (c.kind) {
        case Kind::kNone:
            EXPECT_EQ(transport, nullptr);
            break;
        case Kind::kSerial: {
            const auto* com = dynamic_cast<ComReader*>(transport);
            ASSERT_NE(com, nullptr);
            EXPECT_EQ(com->portNumber(), c.number);
            EXPECT_EQ(com->devicePath(), c.number == 0 ? c.port : "");
            break;
        }
        case Kind::kUsb: {
            const auto* usb = dynamic_cast<UsbReader*>(transport);
            ASSERT_NE(usb, nullptr);
            EXPECT_EQ(usb->deviceIndex(), c.number);
            EXPECT_EQ(usb->paras(), c.paras);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TransportSelection,
    ::testing::Values(
        SelectionCase{"COM3", "9600", Kind::kSerial, 3},
        SelectionCase{"com12", "115200", Kind::kSerial, 12},
        SelectionCase{"COM3", "9600 baud", Kind::kSerial, 3},
        SelectionCase{"COM3", "  +9600", Kind::kSerial, 3},
        SelectionCase{"COM300", "1200", Kind::kSerial, 300},
        SelectionCase{"COM3", "9601", Kind::kNone, 0}, SelectionCase{"COM3", "96", Kind::kNone, 0},
        SelectionCase{"COM3", "", Kind::kNone, 0},
        SelectionCase{"COM3", "99999999999999999999", Kind::kNone, 0},
        SelectionCase{"Com3", "9600", Kind::kNone, 0},
        SelectionCase{"COM03", "9600", Kind::kNone, 0},
        SelectionCase{"COM3x", "9600", Kind::kNone, 0},
        SelectionCase{"COM", "9600", Kind::kNone, 0}, SelectionCase{"USB", "", Kind::kUsb, -1},
        SelectionCase{"USB", "SN0001", Kind::kUsb, -1}, SelectionCase{"USB2", "", Kind::kUsb, 2},
        SelectionCase{"usb17", "ignored", Kind::kUsb, 17},
        SelectionCase{"USB0", "", Kind::kNone, 0}, SelectionCase{"USB1a", "", Kind::kNone, 0},
        SelectionCase{"Usb1", "", Kind::kNone, 0}, SelectionCase{"US", "", Kind::kNone, 0},
        SelectionCase{"", "", Kind::kNone, 0}, SelectionCase{"LPT1", "9600", Kind::kNone, 0},
        // A device path is a serial line with the same rate rule.
        SelectionCase{"/dev/ttyUSB0", "115200", Kind::kSerial, 0},
        SelectionCase{"/dev/serial/by-id/usb-x:1.0", "9600", Kind::kSerial, 0},
        SelectionCase{"/dev/ttyUSB0", "", Kind::kNone, 0},
        SelectionCase{"/dev/ttyUSB0", "9601", Kind::kNone, 0},
        SelectionCase{"dev/ttyUSB0", "9600", Kind::kNone, 0},
        SelectionCase{"/", "9600", Kind::kNone, 0}));

TEST(ReaderImplDefaults, DefaultPortIsUsb1) {
    const test::PrivateLockDir locks;
    reader::ReaderImpl impl;
    EXPECT_EQ(impl.port(), "USB1");
    EXPECT_EQ(impl.paras(), "");
    EXPECT_EQ(impl.protocol(), nullptr);
    const auto* usb = dynamic_cast<UsbReader*>(impl.transport());
    ASSERT_NE(usb, nullptr);
    EXPECT_EQ(usb->deviceIndex(), 1);
}

// A reader on a scripted transport whose time-out is the base 35 ms.
struct ScriptedImpl {
    ScriptedImpl() {
        auto owned = std::make_unique<test::ScriptedTransport>();
        transport = owned.get();
        impl.replaceTransportForTesting(std::move(owned));
    }
    reader::ReaderImpl impl{"SCRIPTED", ""};
    test::ScriptedTransport* transport;
};

// The reader keeps the frame and area sizes of a parameter block; its reply
// time becomes the transport's time-out.
TEST(ReaderImplDeviceParameters, ABlockSetsTheReaderAndTheTransportsTimeout) {
    const Bytes block = test::hexBytes("15 7C 04 00 08 00 12 34 56 78 00 00 00 00 00 00");
    Bytes longer = test::hexBytes("FF FF 00 08 00 00 00 00 00 02");
    longer.resize(40, 0xAB);
    const struct {
        const char* name;
        Bytes block;
        int timeoutMs;
        core::DeviceParameters expected;
    } cases[] = {
        {"no block yet", {}, 35, {512, 1024, 0, 0, 0}},
        // A truncated reply: nothing changes.
        {"one byte short", Bytes(block.begin(), block.end() - 1), 35, {512, 1024, 0, 0, 0}},
        {"a whole block", block, 5500, {1024, 2048, 0x1234, 0x56, 0x78}},
        {"only its first ten bytes count", longer, 65535, {8, 0, 0, 0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedImpl rig;
        if (!c.block.empty()) {
            rig.impl.applyDeviceParameters(c.block);
        }
        const core::DeviceParameters& got = rig.impl.deviceParameters();
        EXPECT_EQ(rig.transport->timeout(), c.timeoutMs);
        EXPECT_EQ(got.maxFrame, c.expected.maxFrame);
        EXPECT_EQ(got.configSize, c.expected.configSize);
        EXPECT_EQ(got.reservedWord, c.expected.reservedWord);
        EXPECT_EQ(got.reservedByte8, c.expected.reservedByte8);
        EXPECT_EQ(got.reservedByte9, c.expected.reservedByte9);
    }
}

// A reader opened again takes a new one's settings, even a shorter time-out.
TEST(ReaderImplDeviceParameters, AdoptingAFreshReadersSettingsUndoesABlock) {
    ScriptedImpl used;
    used.impl.applyDeviceParameters(
        test::hexBytes("15 7C 04 00 08 00 00 00 00 02 00 00 00 00 00 00"));
    ScriptedImpl fresh;
    used.impl.adoptSettings(fresh.impl);
    EXPECT_EQ(used.transport->timeout(), 35);
    EXPECT_EQ(used.impl.deviceParameters().maxFrame, 512);
    EXPECT_EQ(used.impl.deviceParameters().configSize, 1024);
}

// Records the Commands it is asked to run and answers from a script.
class RecordingProtocol : public protocol::Protocol {
  public:
    struct Log {
        std::vector<reader::command::Command> executed;
        Bytes reply;
        int result = util::kOk;
        bool destroyed = false;
    };
    explicit RecordingProtocol(Log& log) : log_(log) {}
    ~RecordingProtocol() override { log_.destroyed = true; }
    const protocol::Generation& generation() const override { return protocol::kRp; }
    int execute(reader::command::Command& cmd, protocol::Transport&) override {
        log_.executed.push_back(cmd);
        cmd.setResult(log_.reply);
        return log_.result;
    }
    int frameOverhead() override { return 0; }
    int mapStatus(int status) override { return status; }

  private:
    Log& log_;
};

class ReaderImplRun : public ::testing::Test {
  protected:
    void SetUp() override {
        bus.addReader(u"A1");
        impl.setProtocol(std::make_unique<RecordingProtocol>(log));
    }
    void openTransport() { ASSERT_EQ(impl.transport()->open(), util::kOk); }

    test::PrivateLockDir locks;
    qk::test::FakeHidBus bus;
    RecordingProtocol::Log log;
    reader::ReaderImpl impl{"USB1", ""};
};

TEST_F(ReaderImplRun, ClosedTransportAnswersPortNotOpen) {
    reader::command::Command cmd(0x1234, {1, 2});
    EXPECT_EQ(impl.runCommand(&cmd), util::kPortNotOpen);
    EXPECT_TRUE(log.executed.empty());
    EXPECT_TRUE(cmd.getResult().empty());

    reader::ReaderImpl none("bogus", "");
    EXPECT_EQ(none.runCommand(&cmd), util::kPortNotOpen);
    Bytes block{7};
    EXPECT_EQ(none.getDeviceParameters(block), util::kPortNotOpen);
    EXPECT_EQ(block, Bytes{7});
    EXPECT_EQ(none.setSerialNumber("0123456789ABCDEF"), util::kPortNotOpen);
}

TEST_F(ReaderImplRun, RunsThroughTheProtocolAndReturnsItsResult) {
    openTransport();
    log.result = util::kBadFrame;
    reader::command::Command cmd(0xC031, {0x00, 0x84});
    EXPECT_EQ(impl.runCommand(&cmd), util::kBadFrame);
    ASSERT_EQ(log.executed.size(), 1u);
    EXPECT_EQ(log.executed[0].getCmd(), 0xC031u);
}

TEST_F(ReaderImplRun, FailedCommandIsNotSent) {
    openTransport();
    reader::command::Command cmd(0x20);
    cmd.setStatus(-1);
    EXPECT_EQ(impl.runCommand(&cmd), util::kOk);
    EXPECT_TRUE(log.executed.empty());
    EXPECT_EQ(impl.runCommand(nullptr), util::kBadParameter);
}

TEST_F(ReaderImplRun, DeviceParametersReplaceTheCallersBlockOnlyOnSuccess) {
    openTransport();
    log.reply = {0x15, 0x7C, 0x04, 0x00, 0x08, 0x00};
    Bytes block{0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ(impl.getDeviceParameters(block), util::kOk);
    EXPECT_EQ(block, log.reply);
    ASSERT_EQ(log.executed.size(), 1u);
    EXPECT_EQ(log.executed[0].getCmd(), 0x97u);
    EXPECT_TRUE(log.executed[0].getData().empty());

    log.result = util::kTimeout;
    log.reply = {0x01};
    EXPECT_EQ(impl.getDeviceParameters(block), util::kTimeout);
    EXPECT_EQ(block.size(), 6u);
}

TEST_F(ReaderImplRun, SerialNumberMustHaveSixteenCharacters) {
    openTransport();
    EXPECT_EQ(impl.setSerialNumber("0123456789ABCDE"), util::kBadLength);
    EXPECT_EQ(impl.setSerialNumber("0123456789ABCDEFG"), util::kBadLength);
    EXPECT_TRUE(log.executed.empty());
    EXPECT_EQ(impl.setSerialNumber("0123456789ABCDEF"), util::kOk);
    ASSERT_EQ(log.executed.size(), 1u);
    EXPECT_EQ(log.executed[0].getCmd(), 0x51u);
    const std::string sent(log.executed[0].getData().begin(), log.executed[0].getData().end());
    EXPECT_EQ(sent, "0123456789ABCDEF");
}

TEST_F(ReaderImplRun, InstallingAProtocolDestroysThePreviousOne) {
    RecordingProtocol::Log second;
    impl.setProtocol(std::make_unique<RecordingProtocol>(second));
    EXPECT_TRUE(log.destroyed);
    EXPECT_FALSE(second.destroyed);
    impl.setProtocol(nullptr);
    EXPECT_TRUE(second.destroyed);
}

TEST_F(ReaderImplRun, CommandsOfOneReaderDoNotOverlap) {
    openTransport();
    // A protocol that notices a second exchange starting inside the first.
    struct Overlap : protocol::Protocol {
        std::atomic<int> inside{0};
        std::atomic<bool> overlapped{false};
        const protocol::Generation& generation() const override { return protocol::kRp; }
        int execute(reader::command::Command&, protocol::Transport&) override {
            if (inside.fetch_add(1) != 0) {
                overlapped = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            inside.fetch_sub(1);
            return util::kOk;
        }
        int frameOverhead() override { return 0; }
        int mapStatus(int s) override { return s; }
    };
    auto owned = std::make_unique<Overlap>();
    Overlap* const probe = owned.get();
    impl.setProtocol(std::move(owned));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this] {
            for (int i = 0; i < 10; ++i) {
                reader::command::Command cmd(0x10);
                impl.runCommand(&cmd);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(probe->overlapped.load());
}

}  // namespace
}  // namespace test
}  // namespace qk
