/*
 * Drives the serial transport against a pseudo-terminal: each test plays the reader on the master
 * side while ComReader opens the slave side by port name or path. The fixture makes a new device
 * for each test, so line settings and pending bytes do not carry over. Most tests follow one path,
 * which is open, set a time-out, exchange bytes and compare the returned code. The timed ones also
 * measure the elapsed time, with wide upper bounds so that a busy machine does not fail them.
 */
#include <gtest/gtest.h>

#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/PtyDevice.h"
#include "transport/ComReader.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using transport::ComReader;
using Bytes = std::vector<unsigned char>;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

// The number and the text must name the same port: the device is registered under one and opened
// by the other.
constexpr int kPort = 7;
const char* const kPortText = "COM7";
// Generous bound for "the transport gave up in time": far above the
// time-outs under test, far below a hang.
constexpr auto kGiveUpBound = milliseconds(3000);

// A fatal failure in SetUp keeps the test body from running, so the bodies use the device without
// checking it again.
class ComReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(device.ok()) << "no pseudo-terminal available"; }

    test::PtyDevice device{kPort};
};

long elapsedMs(steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<milliseconds>(steady_clock::now() - start).count());
}

// The port is never opened here, so these are the values a new object has by itself.
TEST_F(ComReaderTest, FreshTransportSettings) {
    ComReader com(kPortText, "9600");
    EXPECT_EQ(com.isOpen(), 0);
    EXPECT_FALSE(com.traits().reports) << "a byte stream";
    EXPECT_EQ(com.traits().expiredCode, util::kTimeout);
    EXPECT_FALSE(com.announcedIdentity().announced) << "a serial line announces nothing";
    EXPECT_EQ(com.timeout(), 35);
    EXPECT_EQ(com.portNumber(), kPort);
    EXPECT_EQ(com.lineSpeed(), 115200) << "the readers listen at 115200 whatever the text says";
}

TEST_F(ComReaderTest, BytesTravelUnchangedBothWays) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    EXPECT_EQ(com.isOpen(), 1);

    // Bytes a terminal would interpret: CR, LF, XON, XOFF, ^C, EOF, DEL, 0xFF.
    const Bytes request{0x02, 0x0D, 0x0A, 0x11, 0x13, 0x03, 0x04, 0x7F,
                        0xFF, 0x00, 0x1A, 0x1B, 0x80, 0x0D, 0x0D, 0x03};
    // Sixteen bytes have to arrive as sixteen: a translated CR or LF would change a value, and a
    // swallowed XON or XOFF would leave the count short.
    ASSERT_EQ(com.write(request), util::kOk);
    EXPECT_EQ(device.receive(request.size(), 1000), request);

    const Bytes reply{0x02, 0x00, 0x04, 0x90, 0x00, 0x11, 0x13, 0x0D,
                      0x0A, 0x03, 0xFF, 0x7F, 0x04, 0x1C, 0x00, 0x03};
    ASSERT_TRUE(device.send(reply));
    // The size of the buffer is the number of bytes asked for; read fills it and does not grow it.
    Bytes got(reply.size());
    ASSERT_EQ(com.read(got, 1000), util::kOk);
    EXPECT_EQ(got, reply);
}

TEST_F(ComReaderTest, LineIsSetTo8N1RawKeepingHardwareHandshake) {
    termios before{};
    ASSERT_EQ(::tcgetattr(device.slaveFd(), &before), 0);
    // The line starts with parity, two stop bits, software flow control and CR translation
    // switched on, so the checks below show that open() cleared them. CRTSCTS is set for the
    // opposite reason: it must survive.
    before.c_cflag |= CRTSCTS | PARENB | CSTOPB;
    before.c_iflag |= IXON | IXOFF | ICRNL;
    ASSERT_EQ(::tcsetattr(device.slaveFd(), TCSANOW, &before), 0);

    ComReader com(kPortText, "9600");
    ASSERT_EQ(com.open(), util::kOk);
    termios after{};
    ASSERT_EQ(::tcgetattr(device.slaveFd(), &after), 0);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(after.c_cflag & CRTSCTS, 0u) << "hardware handshake is the port's own setting";
    EXPECT_EQ(::cfgetospeed(&after), static_cast<speed_t>(B115200));
    EXPECT_EQ(::cfgetispeed(&after), static_cast<speed_t>(B115200)) << "input follows output";
    // With both at zero a read on the terminal returns at once with whatever is there, so the
    // waiting has to be done by the transport itself.
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VTIME], 0);
}

TEST_F(ComReaderTest, ReplyInPiecesIsJoined) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    com.setTimeout(2000);
    const Bytes reply{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Four bytes, a pause of 60 ms, then the other six: the read must go on after the pause
    // instead of returning the first four.
    std::thread answer([this, &reply] {
        device.send(Bytes(reply.begin(), reply.begin() + 4));
        // Longer than the line's gap between bytes, so the first read ends early.
        std::this_thread::sleep_for(milliseconds(60));
        device.send(Bytes(reply.begin() + 4, reply.end()));
    });
    Bytes got(reply.size());
    const int result = com.read(got, 2000);
    // Joined before the assertion, because a failing ASSERT returns at once and destroying a
    // thread that is still joinable ends the whole program.
    answer.join();
    ASSERT_EQ(result, util::kOk);
    EXPECT_EQ(got, reply);
}

TEST_F(ComReaderTest, SilentDeviceTimesOutAfterTheLineTimeout) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    com.setTimeout(200);
    Bytes got(3);
    const auto start = steady_clock::now();
    EXPECT_EQ(com.read(got, com.timeout()), util::kTimeout);
    const long took = elapsedMs(start);
    // The 10 ms below the 200 ms time-out leave room for rounding and timer differences.
    EXPECT_GE(took, 190);
    EXPECT_LT(took, std::chrono::duration_cast<milliseconds>(kGiveUpBound).count());
}

TEST_F(ComReaderTest, PartialReplyThenSilenceTimesOut) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    com.setTimeout(150);
    // Two of the five bytes wanted: a part of a reply is still a time-out, not a short success.
    ASSERT_TRUE(device.send({0x02, 0x00}));
    Bytes got(5);
    EXPECT_EQ(com.read(got, com.timeout()), util::kTimeout);
}

TEST_F(ComReaderTest, TimeoutOnlyGrowsButTheLineTakesEachValue) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    EXPECT_EQ(com.timeout(), 35);
    com.setTimeout(2500);
    EXPECT_EQ(com.timeout(), 2500);
    // The stored value goes from 35 to 2500 and stays there when 100 is set, while the line itself
    // takes the 100.
    com.setTimeout(100);
    EXPECT_EQ(com.timeout(), 2500);

    // The line's read time-out is now 100 ms: a silent read ends long before
    // the stored 2500 ms.
    Bytes got(1);
    const auto start = steady_clock::now();
    EXPECT_EQ(com.read(got, com.timeout()), util::kTimeout);
    // Had the line kept 2500 ms, this read would run past the bound.
    EXPECT_LT(elapsedMs(start), 2000);
}

TEST_F(ComReaderTest, ShorterWaitThanTheLineTimeoutAlsoTimesOut) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    com.setTimeout(2500);
    Bytes got(1);
    const auto start = steady_clock::now();
    // The reverse of the test before: the caller's 50 ms end the read although the line would
    // allow 2500 ms.
    EXPECT_EQ(com.read(got, 50), util::kTimeout);
    EXPECT_LT(elapsedMs(start), 2000);
}

TEST_F(ComReaderTest, FlushDiscardsPendingInput) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    ASSERT_TRUE(device.send({9, 9, 9}));
    // Waits up to 100 times 5 ms for the bytes to reach the line. A flush before they arrive would
    // discard nothing, and the read below would then find them.
    for (int i = 0; i < 100 && device.pendingInput() < 3; ++i) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    ASSERT_EQ(device.pendingInput(), 3);
    // Unlike open, read and write, flush reports success with a value other than zero; on a closed
    // line it returns 0.
    EXPECT_NE(com.flush(), 0);
    Bytes got(1);
    EXPECT_EQ(com.read(got, com.timeout()), util::kTimeout);
}

TEST_F(ComReaderTest, SecondOpenOfTheSamePortFails) {
    ComReader first(kPortText, "115200");
    ComReader second(kPortText, "115200");
    ASSERT_EQ(first.open(), util::kOk);
    EXPECT_EQ(second.open(), util::kPortInitFailed);
    // The failed attempt must leave the second object closed, so that its later open can succeed.
    EXPECT_EQ(second.isOpen(), 0);
    ASSERT_EQ(first.close(), util::kOk);
    EXPECT_EQ(second.open(), util::kOk) << "the port is free again after close";
}

// Every name of one device shares one exclusive open: COM7, the link in the
// port directory, and the device's own path.
TEST_F(ComReaderTest, DevicePathOpensTheLineAndSharesItsExclusiveOpen) {
    const std::string link = device.portDir() + "/com7";
    ComReader byPath(device.slavePath(), "115200");
    ComReader byLink(link, "115200");
    ComReader byNumber(kPortText, "115200");
    // Opened by path first, so the refusals that follow show that the lock belongs to the device
    // and not to the name used.
    ASSERT_EQ(byPath.open(), util::kOk);
    EXPECT_EQ(byLink.open(), util::kPortInitFailed);
    EXPECT_EQ(byNumber.open(), util::kPortInitFailed);
    ASSERT_TRUE(device.send({0x5A}));
    Bytes got(1);
    ASSERT_EQ(byPath.read(got, 1000), util::kOk);
    EXPECT_EQ(got, Bytes{0x5A});
    ASSERT_EQ(byPath.close(), util::kOk);
    // The roles are now swapped: the link holds the line and the path is refused.
    EXPECT_EQ(byLink.open(), util::kOk);
    EXPECT_EQ(byPath.open(), util::kPortInitFailed);
    EXPECT_EQ(ComReader(device.portDir() + "/com9", "115200").open(), util::kPortInitFailed)
        << "a path to nothing";
}

TEST_F(ComReaderTest, CloseRules) {
    ComReader com(kPortText, "115200");
    // Closing is not a harmless repeat: without an open line it returns an error, before the first
    // open and after a close alike.
    EXPECT_EQ(com.close(), util::kPortCloseFailed) << "never opened";
    ASSERT_EQ(com.open(), util::kOk);
    EXPECT_EQ(com.close(), util::kOk);
    EXPECT_EQ(com.isOpen(), 0);
    EXPECT_EQ(com.close(), util::kPortCloseFailed) << "already closed";
    EXPECT_EQ(com.open(), util::kOk) << "open may follow close";
}

TEST_F(ComReaderTest, ClosedLineRefusesExchanges) {
    ComReader com(kPortText, "115200");
    Bytes got(1);
    EXPECT_EQ(com.read(got, 10), util::kPortError);
    EXPECT_EQ(com.write({1}), util::kPortError);
    // Zero means nothing was flushed.
    EXPECT_EQ(com.flush(), 0);
}

TEST_F(ComReaderTest, ZeroLengthReadSucceedsAtOnce) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    Bytes none;
    // No byte is wanted, so the read succeeds although the device sends nothing.
    EXPECT_EQ(com.read(none, 1000), util::kOk);
}

TEST_F(ComReaderTest, HungUpLineIsAPortError) {
    ComReader com(kPortText, "115200");
    ASSERT_EQ(com.open(), util::kOk);
    // The line's time-out is 1000 ms and the bound below is 900 ms, so a read that waited out the
    // silence would fail the test.
    com.setTimeout(1000);
    device.closeMaster();
    Bytes got(1);
    const auto start = steady_clock::now();
    EXPECT_EQ(com.read(got, com.timeout()), util::kPortError);
    EXPECT_LT(elapsedMs(start), 900) << "a dead line is reported, not waited out";
}

TEST_F(ComReaderTest, PortNumberOutOfRangeIsBadParameter) {
    // One number too high, one too low, and one of twenty digits that does not fit in 64 bits.
    // They are refused as bad parameters, not as ports that fail to open.
    EXPECT_EQ(ComReader("COM300", "9600").open(), util::kBadParameter);
    EXPECT_EQ(ComReader("COM0", "9600").open(), util::kBadParameter);
    EXPECT_EQ(ComReader("COM99999999999999999999", "9600").open(), util::kBadParameter);
}

TEST_F(ComReaderTest, MissingDeviceIsInitFailure) {
    // A dangling entry in the port directory: the emulator behind it is gone.
    const std::string link = device.portDir() + "/com8";
    // The number 8 is in range and its entry exists, but the entry leads nowhere, so the failure
    // comes from opening the device.
    ASSERT_EQ(::symlink("/nonexistent/qk-device", link.c_str()), 0);
    EXPECT_EQ(ComReader("COM8", "9600").open(), util::kPortInitFailed);
}

}  // namespace
}  // namespace test
}  // namespace qk
