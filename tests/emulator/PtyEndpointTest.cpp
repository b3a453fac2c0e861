/*
 * Runs an emulator on a pseudo-terminal and talks to it as a host program would, through the
 * published comN link. HostLine writes to the port, the emulator passes the bytes to a
 * ScriptedFirmware, which records them in Received and replies through its sink, and the test
 * reads the replies back within a time limit. The tests cover the byte path, the order of delayed
 * replies, hang-up and stopping, and who may own a port name. Received is declared before the
 * emulator in each test, because the firmware refers to it until the emulator is gone.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <thread>

#include "EmuTestSupport.h"
#include "support/FdRead.h"

namespace qk {
namespace test {

namespace {

using qk::test::Bytes;
using qk::test::hex;
using qk::test::Received;
using qk::test::TempDir;
using qk::test::toHex;
using qkemu::Emulator;
using qkemu::Generation;
using qkemu::Link;

// The host's side of the line: the published port opened as a program would.
class HostLine {
  public:
    // O_NOCTTY keeps the port from becoming the controlling terminal of the test process. A failed
    // open is kept as a negative descriptor, so check ok() before using the line.
    explicit HostLine(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    ~HostLine() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    void write(const Bytes& bytes) {
        // A short write counts as a failure too. ASSERT leaves only this function, so the calling
        // test goes on after it.
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Whatever arrives within `ms`, up to `want` bytes.
    Bytes read(size_t want, int ms) { return qk::test::readWithin(fd_, want, ms, &hungUp_); }
    bool hungUp() const { return hungUp_; }

  private:
    int fd_;
    // Set by readWithin through the pointer that read() passes, so it says nothing before the
    // first read.
    bool hungUp_ = false;
};

TEST(PtyEndpoint, PublishesComPortAndCarriesBytesBothWays) {
    TempDir dir;
    Received received;
    Emulator emulator(Generation::kRP, qk::test::scripted(received, qk::test::echo));
    const std::string portDir = dir.path() + "/ports/sub";
    ASSERT_TRUE(emulator.servePty(portDir, 7)) << "creates the directory";
    EXPECT_EQ(emulator.ptyPath(), portDir + "/com7");
    struct stat info {};
    ASSERT_EQ(::lstat(emulator.ptyPath().c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    // The link leads to the terminal device itself, so a host can open either path.
    EXPECT_EQ(std::filesystem::read_symlink(emulator.ptyPath()).string(), emulator.ptyDevice());

    HostLine line(emulator.ptyPath());
    ASSERT_TRUE(line.ok());
    // Bytes that a terminal would translate or swallow pass unchanged.
    const Bytes frame = hex("02 00 03 0D 0A 11 13 7F 03 04 FF");
    // The frame contains CR and LF, the flow control bytes 11 and 13, DEL, and 03 and 04, which a
    // terminal in its usual mode would take as interrupt and end of input.
    line.write(frame);
    EXPECT_EQ(toHex(line.read(frame.size(), 3000)), toHex(frame));
    ASSERT_TRUE(received.waitFor(1));
    EXPECT_EQ(received.calls.front().first, Link::kSerial);
    // Compares the joined calls, because a serial line keeps no message borders and the frame may
    // reach the firmware in pieces.
    EXPECT_EQ(toHex(received.joined()), toHex(frame));
}

TEST(PtyEndpoint, LateRepliesComeLateAndInOrder) {
    TempDir dir;
    Received received;
    Emulator emulator(Generation::kRP,
                      qk::test::scripted(received, [](const Bytes&, qkemu::ReplySink& sink) {
                          sink.send(hex("01 02"), 400);
                          // Without a delay of its own this byte could overtake the first two; the
                          // order of send() calls has to win over the delays.
                          sink.send(hex("03"), 0);  // queued behind the late piece
                      }));
    ASSERT_TRUE(emulator.servePty(dir.path(), 1));
    HostLine line(emulator.ptyPath());
    ASSERT_TRUE(line.ok());
    line.write(hex("AA"));
    // Stops listening after 100 ms, well before the 400 ms delay ends.
    EXPECT_TRUE(line.read(1, 100).empty()) << "nothing before the delay";
    EXPECT_EQ(toHex(line.read(3, 3000)), "01 02 03");
}

// Commands are answered one at a time and in order whichever thread runs
// the firmware: one that comes while an earlier reply is still held back, or
// while the firmware still works on the one before, waits its turn.
TEST(PtyEndpoint, CommandsKeepTheirOrderBehindLateRepliesAndLongCommands) {
    TempDir dir;
    Received received;
    // A factory of its own instead of scripted(), because the answer needs the reader state to
    // call pause().
    auto factory = [&](qkemu::ReaderState& s, Link link) {
        return std::make_unique<qk::test::ScriptedFirmware>(
            link, received, [&s](const Bytes& command, qkemu::ReplySink& sink) {
                // Goes through the bytes one by one, since a single call may carry more than one
                // command.
                for (const uint8_t code : command) {
                    if (code == 0xA1) {
                        sink.send(hex("B1"), 300);  // a late reply
                    } else if (code == 0xA4) {
                        s.pause(200);  // a command that takes its time
                        sink.send(hex("B4"));
                    } else {
                        // Answers with the code plus 10 hex, so A2 gives B2 and every reply can be
                        // matched to its command.
                        sink.send(Bytes{static_cast<uint8_t>(code + 0x10)});
                    }
                }
            });
    };
    Emulator emulator(Generation::kRP, factory);
    ASSERT_TRUE(emulator.servePty(dir.path(), 8));
    HostLine line(emulator.ptyPath());
    ASSERT_TRUE(line.ok());

    line.write(hex("A1"));
    // Gives A1 time to reach the firmware as a command by itself. B1 is due about 300 ms after A1,
    // and the silent read below ends at about 150 ms, so an A2 answered out of turn would be seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line.write(hex("A2"));
    EXPECT_TRUE(line.read(1, 100).empty()) << "the answer to A2 waits behind the late one";
    EXPECT_EQ(toHex(line.read(2, 3000)), "B1 B2");

    line.write(hex("A3"));
    EXPECT_EQ(toHex(line.read(1, 3000)), "B3") << "nothing held back any more";

    line.write(hex("A4"));
    // The firmware is now inside its 200 ms pause, so A5 arrives while it is busy, not while a
    // finished reply is held back.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    line.write(hex("A5"));
    EXPECT_EQ(toHex(line.read(2, 3000)), "B4 B5");
    // A command that was queued and then also delivered directly would show up twice here.
    EXPECT_EQ(toHex(received.joined()), "A1 A2 A3 A4 A5")
        << "every command reached the firmware once";
}

TEST(PtyEndpoint, SlaveCanBeReopened) {
    TempDir dir;
    Received received;
    Emulator emulator(Generation::kDP, qk::test::scripted(received, qk::test::echo));
    ASSERT_TRUE(emulator.servePty(dir.path(), 2));
    // The line is closed at the end of each round, so every round after the first opens a port
    // that has already lost a host.
    for (int round = 0; round < 3; ++round) {
        HostLine line(emulator.ptyPath());
        ASSERT_TRUE(line.ok());
        line.write(hex("5A"));
        EXPECT_EQ(toHex(line.read(1, 3000)), "5A") << "round " << round;
    }
}

TEST(PtyEndpoint, FirmwareDisconnectHangsUpAndUnpublishes) {
    TempDir dir;
    Received received;
    Emulator emulator(Generation::kRP,
                      qk::test::scripted(received, [](const Bytes&, qkemu::ReplySink& sink) {
                          sink.disconnect();
                          sink.send(hex("01"));  // a device that is gone says nothing
                      }));
    ASSERT_TRUE(emulator.servePty(dir.path(), 3));
    const std::string link = emulator.ptyPath();
    HostLine line(link);
    ASSERT_TRUE(line.ok());
    line.write(hex("AA"));
    // Returns no bytes although the firmware sent 01, because that came after the disconnect.
    EXPECT_TRUE(line.read(1, 3000).empty());
    EXPECT_TRUE(line.hungUp());
    struct stat info {};
    // Uses lstat because it looks at the link itself; stat would also fail for a link that is
    // still there but leads nowhere.
    EXPECT_NE(::lstat(link.c_str(), &info), 0);
}

TEST(PtyEndpoint, DetachAndDestructionStopAFirmwareThatWaits) {
    TempDir dir;
    Received received;
    // Filled in by the factory, so that the test can look at the reader state from outside the
    // firmware.
    qkemu::ReaderState* state = nullptr;
    auto factory = [&](qkemu::ReaderState& s, Link link) {
        state = &s;
        return std::make_unique<qk::test::ScriptedFirmware>(
            link, received, [&s](const Bytes&, qkemu::ReplySink&) {
                s.pause(60000);  // a cardholder who never comes
            });
    };
    auto emulator = std::make_unique<Emulator>(Generation::kRP, factory);
    ASSERT_TRUE(emulator->servePty(dir.path(), 4));
    const std::string link = emulator->ptyPath();
    {
        HostLine line(link);
        ASSERT_TRUE(line.ok());
        line.write(hex("AA"));
        // The call is recorded before the answer runs, so once this returns the firmware has the
        // command and is at, or about to enter, its long pause.
        ASSERT_TRUE(received.waitFor(1));
    }
    // Has to cut the 60 second pause short instead of waiting for it to end.
    emulator->detach();
    struct stat info {};
    EXPECT_NE(::lstat(link.c_str(), &info), 0);
    EXPECT_TRUE(emulator->ptyPath().empty());
    ASSERT_NE(state, nullptr);
    // Looked at while the emulator still exists. A stop request left standing would also end the
    // waits of a later connection.
    EXPECT_FALSE(state->stopping()) << "the state is usable again after the stop";
    emulator.reset();
}

TEST(PtyEndpoint, ServingAgainReplacesTheLine) {
    TempDir dir;
    Received received;
    Emulator emulator(Generation::kRP, qk::test::scripted(received, qk::test::echo));
    ASSERT_TRUE(emulator.servePty(dir.path(), 5));
    // No stop in between: the emulator gives up its own line first, so its own link does not count
    // as a taken port.
    ASSERT_TRUE(emulator.servePty(dir.path(), 5)) << "the old link is ours and gets replaced";
    HostLine line(emulator.ptyPath());
    ASSERT_TRUE(line.ok());
    line.write(hex("42"));
    EXPECT_EQ(toHex(line.read(1, 3000)), "42");
}

TEST(PtyEndpoint, RefusesToReplaceWhatIsNotALink) {
    TempDir dir;
    const std::string file = dir.path() + "/com6";
    // A regular file in the place where the link would go. Its content is read back below to show
    // that it was neither replaced nor emptied.
    std::ofstream(file) << "keep";
    Received received;
    Emulator emulator(Generation::kRP, qk::test::scripted(received, qk::test::echo));
    EXPECT_FALSE(emulator.servePty(dir.path(), 6));
    EXPECT_TRUE(emulator.ptyPath().empty());
    std::ifstream in(file);
    std::string content;
    in >> content;
    EXPECT_EQ(content, "keep");
    // Directories cannot be created under /proc, so this covers the failure to make the port
    // directory.
    EXPECT_FALSE(emulator.servePty("/proc/qkemu-no-such-dir", 1));
}

TEST(PtyEndpoint, LeavesAPortAnotherEmulatorServes) {
    TempDir dir;
    Received received;
    Emulator first(Generation::kRP, qk::test::scripted(received, qk::test::echo));
    ASSERT_TRUE(first.servePty(dir.path(), 4));
    const std::string device = first.ptyDevice();
    {
        // Lives in an inner scope so that its destructor runs before the first emulator's link is
        // checked; cleaning up must not remove a link it does not own.
        Emulator second(Generation::kDP, qk::test::scripted(received, qk::test::echo));
        // Named through another spelling of the same directory.
        errno = 0;
        // The path differs as text but leads to the same directory, so comparing path strings
        // would miss the conflict.
        EXPECT_FALSE(second.servePty(dir.path() + "/.", 4));
        EXPECT_EQ(errno, EBUSY);
        EXPECT_NE(Emulator::servePtyFailure(errno).find("another emulator"), std::string::npos);
        EXPECT_TRUE(second.servePty(dir.path(), 3)) << "another port of the directory is free";
    }
    EXPECT_EQ(std::filesystem::read_symlink(first.ptyPath()).string(), device)
        << "the first emulator's link outlives the refused one";
    // The link could be intact and the line behind it dead, so a byte is sent through as well.
    HostLine line(first.ptyPath());
    ASSERT_TRUE(line.ok());
    line.write(hex("42"));
    EXPECT_EQ(toHex(line.read(1, 3000)), "42");
    // Releases the port while the first emulator still exists, so the name is tied to the serving
    // and not to the object's lifetime.
    first.stopPty();
    Emulator third(Generation::kRP, qk::test::scripted(received, qk::test::echo));
    EXPECT_TRUE(third.servePty(dir.path(), 4)) << "a stopped emulator's port is free again";
}

}  // namespace

}  // namespace test
}  // namespace qk
