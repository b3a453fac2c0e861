// qkreader-emu's command line, and the built program: version, help, usage
// errors, and its control channel served from a child process.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EmuOptions.h"
#include "emulator/ControlSocket.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

using qkemu::Generation;
using qkemu_tool::CardSet;

// Expected result for one parsed reader, matched by position: the order of this list is the order
// in which the ports appear on the command line.
struct Reader {
    int port;
    Generation generation;
    CardSet cards;
};

// One command line the parser must accept, with the readers, directory and control path expected
// from it. An option left out is expected to read as an empty string.
struct GoodLine {
    std::vector<std::string> args;
    std::vector<Reader> readers;
    const char* dir;
    const char* control;
};

// Settings given before the first port carry over to the ports that follow, while one given after
// a port changes that port. In the third line both readers start as dp with no cards, then the
// trailing "-g rp" changes COM3 alone, so COM2 stays dp. With no arguments at all there is still
// one reader: RP on COM1 with the demo cards.
const GoodLine kGoodLines[] = {
    {{}, {{1, Generation::kRP, CardSet::kDemo}}, "", ""},
    {{"--port", "COM5", "--generation", "dp"}, {{5, Generation::kDP, CardSet::kDemo}}, "", ""},
    {{"-g", "dp", "-c", "none", "-p", "com2", "-p", "COM3", "-g", "rp"},
     {{2, Generation::kDP, CardSet::kNone}, {3, Generation::kRP, CardSet::kNone}},
     "",
     ""},
    {{"--port=COM256", "--card=none", "--dir", "/tmp/p", "--control", "/tmp/c"},
     {{256, Generation::kRP, CardSet::kNone}},
     "/tmp/p",
     "/tmp/c"},
    {{"-pCOM7", "-gDP", "-d/x"}, {{7, Generation::kDP, CardSet::kDemo}}, "/x", ""},
};

TEST(EmuOptions, ReadersTakeTheSettingsGivenBeforeThemOrAfterTheirPort) {
    for (const GoodLine& line : kGoodLines) {
        // The first line has no arguments, and front() on an empty vector is undefined, so it gets
        // a label of its own.
        SCOPED_TRACE(line.args.empty() ? "(none)" : line.args.front());
        qkemu_tool::EmuOptions options;
        ASSERT_EQ(qkemu_tool::parseEmuOptions(line.args, options), "");
        // Has to stop the test on a mismatch, because the loop below indexes both lists with one
        // counter.
        ASSERT_EQ(options.readers.size(), line.readers.size());
        for (size_t i = 0; i < line.readers.size(); ++i) {
            EXPECT_EQ(options.readers[i].port, line.readers[i].port);
            EXPECT_EQ(options.readers[i].generation, line.readers[i].generation);
            EXPECT_EQ(options.readers[i].cards, line.readers[i].cards);
        }
        EXPECT_EQ(options.dir, line.dir);
        EXPECT_EQ(options.control, line.control);
    }
}

// The identifier given after USB3 belongs to that reader alone: USB1 keeps the default 10C4:6E21,
// and the lower-case "0483:514b" reads as hexadecimal 0x0483 and 0x514B.
TEST(EmuOptions, KernelDevicesAreUsbPortsWithTheirOwnIdentifiers) {
    qkemu_tool::EmuOptions options;
    ASSERT_EQ(qkemu_tool::parseEmuOptions({"--usbip", "--port", "USB1", "--port", "usb3",
                                           "--usb-id", "0483:514b", "-g", "dp"},
                                          options),
              "");
    EXPECT_TRUE(options.kernel);
    EXPECT_EQ(options.kernelHid, qkemu::KernelHid::kUsbip);
    ASSERT_EQ(options.readers.size(), 2u);
    EXPECT_EQ(options.readers[0].vendorId, 0x10C4);
    EXPECT_EQ(options.readers[0].productId, 0x6E21);
    EXPECT_EQ(options.readers[1].port, 3);
    EXPECT_EQ(options.readers[1].vendorId, 0x0483);
    EXPECT_EQ(options.readers[1].productId, 0x514B);
    EXPECT_EQ(options.readers[1].generation, Generation::kDP);

    // Without a --port there is still one reader, and it must carry a USB name rather than a COM
    // one.
    qkemu_tool::EmuOptions uhid;
    ASSERT_EQ(qkemu_tool::parseEmuOptions({"--uhid"}, uhid), "");
    EXPECT_EQ(uhid.kernelHid, qkemu::KernelHid::kUhid);
    ASSERT_EQ(uhid.readers.size(), 1u);
    EXPECT_TRUE(uhid.readers[0].usbName);
}

TEST(EmuOptions, RefusesWhatIsNotAnOptionOrAValue) {
    // Each command line is paired with a fragment of the error it must produce. Port numbers run
    // from 1 to 256 in plain decimal, so COM0, COM257 and COM0x5 all fail. Names compare without
    // regard to case, which makes com1 a repeat of COM1. An identifier needs a colon and at most
    // four hex digits a side, so 10000:1 is too long.
    const std::pair<std::vector<std::string>, const char*> bad[] = {
        {{"--port"}, "needs a value"},
        {{"--port", "COM0"}, "not a port"},
        {{"--port", "COM257"}, "not a port"},
        {{"--port", "COM0x5"}, "not a port"},
        {{"--port", "LPT1"}, "not a port"},
        {{"--port", "COM1", "--port", "com1"}, "COM1 given twice"},
        {{"--generation", "xp"}, "rp or dp"},
        {{"--card", "all"}, "demo or none"},
        {{"--control", ""}, "needs a path"},
        {{"--version=1"}, "takes no value"},
        {{"--frobnicate"}, "unknown option --frobnicate"},
        {{"COM1"}, "unexpected argument COM1"},
        {{"--usbip", "--port", "COM1"}, "named USBn, not COMn"},
        {{"--port", "USB1"}, "USBn names a reader of --uhid or --usbip"},
        {{"--usbip", "--port", "USB2", "--port", "usb2"}, "USB2 given twice"},
        {{"--uhid", "--usb-id", "483-514B"}, "VVVV:PPPP"},
        {{"--uhid", "--usb-id", "10000:1"}, "VVVV:PPPP"},
    };
    for (const auto& line : bad) {
        SCOPED_TRACE(line.first.front());
        qkemu_tool::EmuOptions options;
        const std::string error = qkemu_tool::parseEmuOptions(line.first, options);
        EXPECT_NE(error.find(line.second), std::string::npos) << error;
    }
}

// The built emulator as a child process; stopped by its pid.
class Child {
  public:
    // `input`, when given, is the child's whole standard input.
    explicit Child(const std::vector<std::string>& args, const char* input = nullptr) {
        // Index 0 is the end to read from and 1 the end to write to. The input pipe is made only
        // when there is input; otherwise the child keeps the test's own standard input.
        int out[2], err[2], in[2] = {-1, -1};
        // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2
        // makes lack the flag and survive. Without it the child would hold the write end of its
        // own input and never see that input end.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 ||
            (input != nullptr && ::pipe2(in, O_CLOEXEC) != 0))
            return;
        pid_ = ::fork();
        // The forked copy must never return into the test: it either becomes the emulator or
        // leaves through _exit, which skips exit handlers and buffered output inherited from the
        // parent. Status 127 therefore means the program could not be started.
        if (pid_ == 0) {
            ::dup2(out[1], 1);
            ::dup2(err[1], 2);
            if (input != nullptr)
                ::dup2(in[0], 0);
            std::vector<std::string> words = {QK_EMU_PATH};
            words.insert(words.end(), args.begin(), args.end());
            // Pointers into the words are taken only once the list is complete, since growing the
            // vector could move the strings they point to.
            std::vector<char*> argv;
            for (std::string& word : words)
                argv.push_back(&word[0]);
            // execv finds the end of the arguments by this null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(err[1]);
        // The parent has just closed its write ends, so reading from these reports the end once
        // the child has closed its own. Had they stayed open, finish() would wait forever.
        out_ = out[0];
        err_ = err[0];
        if (input != nullptr) {
            // Small enough for the pipe's buffer: written whole, then closed.
            ::close(in[0]);
            const size_t size = std::strlen(input);
            EXPECT_EQ(::write(in[1], input, size), static_cast<ssize_t>(size));
            ::close(in[1]);
        }
    }
    ~Child() {
        // status_ stays negative until finish() has collected the child. After that the pid may
        // belong to another process and must not be signalled.
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {out_, err_})
            if (fd >= 0)
                ::close(fd);
    }
    // Reads standard output until `text` appears or the time runs out.
    bool waitForOutput(const std::string& text, int timeoutMs = 10000) {
        // The deadline is fixed once, so output trickling in without the wanted text cannot extend
        // the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // Searches all output gathered so far, so text split between two reads is still found.
        while (out.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  until - std::chrono::steady_clock::now())
                                  .count();
            pollfd fd{out_, POLLIN, 0};
            // Gives up at the deadline, on a poll that times out or fails, and when the child
            // closes its output, for instance because it exited early.
            if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0 || !drain(out_, out))
                return false;
        }
        return true;
    }
    // Sends `signal` (none: lets it end by itself) and collects the rest.
    int finish(int signal = 0) {
        if (signal != 0)
            ::kill(pid_, signal);
        // Output is read to its end before waitpid, because a child blocked on a full pipe would
        // never exit.
        while (drain(out_, out)) {
        }
        while (drain(err_, err)) {
        }
        int raw = 0;
        ::waitpid(pid_, &raw, 0);
        // A death by signal maps to 128 plus its number, as shells do: SIGTERM, 15, would give
        // 143. A test that expects 0 after SIGTERM thus requires the emulator to catch it and exit
        // normally.
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        return status_;
    }

    // Both only grow: what waitForOutput() has read stays in out, and finish() appends the rest.
    std::string out, err;

  private:
    // Makes one read of up to 4096 bytes, blocking until something arrives; false means end of
    // file or an error.
    static bool drain(int fd, std::string& into) {
        char chunk[4096];
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return false;
        into.append(chunk, static_cast<size_t>(got));
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
    int status_ = -1;
};

TEST(EmuTool, AnswersVersionHelpAndUsageErrors) {
    {
        Child child({"--version"});
        EXPECT_EQ(child.finish(), 0);
        EXPECT_EQ(child.out, std::string("qkreader-emu ") + QK_EMU_VERSION + "\n");
    }
    {
        Child child({"-h"});
        EXPECT_EQ(child.finish(), 0);
        for (const char* part : {"--control PATH", "fault [PORT] KIND", "insert [PORT]"})
            EXPECT_NE(child.out.find(part), std::string::npos) << part;
    }
    {
        Child child({"--port", "COM1", "--bogus"});
        // Usage errors exit with 2, failures at run time with 1. The message goes to standard
        // error and points to --help.
        EXPECT_EQ(child.finish(), 2);
        EXPECT_NE(child.err.find("unknown option --bogus"), std::string::npos) << child.err;
        EXPECT_NE(child.err.find("--help"), std::string::npos);
    }
}

// An emulator serving a DP reader on COM5 and an RP reader on COM6, with
// its control channel.
struct ServedPair {
    // Declaration order matters: the control path is built from dir and the emulator's arguments
    // from both. Destruction runs in reverse, so the emulator is stopped before its directory
    // goes.
    qk::test::TempDir dir;
    const std::string control = dir.path() + "/control";
    Child emulator{{"--dir", dir.path(), "--port", "COM5", "--generation", "dp", "--port", "COM6",
                    "--control", control}};
};

TEST(EmuTool, ServesTheControlChannelUntilStopped) {
    ServedPair served;
    const qk::test::TempDir& dir = served.dir;
    const std::string& control = served.control;
    Child& child = served.emulator;
    // Waits for the start-up text first; looking for the socket right after the fork would race
    // with the emulator creating it.
    ASSERT_TRUE(child.waitForOutput("Ctrl-C stops")) << child.out;
    struct stat info {};
    ASSERT_EQ(::stat(control.c_str(), &info), 0);
    // Only the owner may read or write the control socket.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    {
        qk::test::ControlClient client(control);
        ASSERT_TRUE(client.connected());
        const std::string status = client.ask("status");
        // rfind from position 0 matches only at the start, so this checks a prefix.
        EXPECT_EQ(status.rfind("ok {\"readers\":[{\"port\":\"COM5\",\"generation\":\"dp\"", 0), 0u)
            << status;
        EXPECT_NE(status.find("{\"port\":\"COM6\",\"generation\":\"rp\""), std::string::npos);
        // With two readers served, a command that names no port is ambiguous, and the error lists
        // the choices.
        EXPECT_EQ(client.ask("remove"), "error name a port: COM5 COM6");
        EXPECT_EQ(client.ask("nonsense"), "error unknown command 'nonsense'; try help");
        EXPECT_EQ(client.ask("unplug COM6"), "ok");
        // lstat looks at the link itself; stat would also fail on a link that is present but
        // dangling.
        EXPECT_NE(::lstat((dir.path() + "/com6").c_str(), &info), 0) << "the link went";
        EXPECT_EQ(client.ask("replug COM6"), "ok");
        EXPECT_EQ(::lstat((dir.path() + "/com6").c_str(), &info), 0);
    }
    EXPECT_EQ(child.finish(SIGTERM), 0) << child.err;
    for (const char* gone : {"/control", "/com5", "/com6"})
        EXPECT_NE(::lstat((dir.path() + gone).c_str(), &info), 0) << gone;
}

// qkreader-emu ctl: one command from its words, or one per line of its
// input; exit 0 only when every answer is ok. The status it shows lists
// each generation's own slots.
TEST(EmuTool, CtlSendsCommandsAndExitsByTheirAnswers) {
    ServedPair served;
    const std::string& control = served.control;
    Child& emulator = served.emulator;
    ASSERT_TRUE(emulator.waitForOutput("Ctrl-C stops")) << emulator.out;
    // The cases share one emulator and run in order, each building on the slots the last one left.
    // In the fourth, the blank line gets no answer and the failing line does not stop the one
    // after it, yet the exit status is 1.
    const struct {
        std::vector<std::string> words;
        const char* input;
        int status;
        const char* out;  // what standard output holds, whole
    } cases[] = {
        {{"remove", "COM5", "sam1"}, nullptr, 0, "ok\n"},
        {{"insert", "COM5", "sam1", "cpu"}, nullptr, 0, "ok\n"},
        {{"remove"}, nullptr, 1, "error name a port: COM5 COM6\n"},
        {{},
         "remove COM6 rf\n\nnonsense\nremove COM6 sam5\n",
         1,
         "ok\nerror unknown command 'nonsense'; try help\nok\n"},
        {{}, "insert COM6 rf\n", 0, "ok\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input != nullptr ? c.input : c.words.front());
        std::vector<std::string> args = {"ctl", control};
        args.insert(args.end(), c.words.begin(), c.words.end());
        Child ctl(args, c.input);
        EXPECT_EQ(ctl.finish(), c.status) << ctl.err;
        EXPECT_EQ(ctl.out, c.out);
    }
    Child status({"ctl", control, "status"});
    EXPECT_EQ(status.finish(), 0) << status.err;
    EXPECT_NE(status.out.find("\"generation\":\"dp\",\"plugged\":true,\"slots\":{\"user\":\"cpu\","
                              "\"sam1\":\"cpu\",\"memory\":\"4442+4428+24c\"}"),
              std::string::npos)
        << status.out;
    // State left by the cases: sam5 was removed and never put back, while rf was removed and then
    // inserted without naming a card, which restored its default.
    EXPECT_NE(status.out.find("\"sam5\":null,\"rf\":\"mifare1k+typeb\""), std::string::npos)
        << status.out;
    EXPECT_EQ(emulator.finish(SIGTERM), 0) << emulator.err;

    // With the emulator stopped, ctl must fail with 1, keep standard output empty and explain
    // itself on standard error.
    Child gone({"ctl", control, "status"});
    EXPECT_EQ(gone.finish(), 1);
    EXPECT_EQ(gone.out, "");
    EXPECT_NE(gone.err.find("cannot reach the control channel " + control), std::string::npos)
        << gone.err;
    EXPECT_NE(gone.err.find("is an emulator running with --control " + control + "?"),
              std::string::npos)
        << gone.err;
    Child bare({"ctl"});
    EXPECT_EQ(bare.finish(), 2);
    EXPECT_NE(bare.err.find("Usage: qkreader-emu ctl PATH [COMMAND...]"), std::string::npos);
}

TEST(EmuTool, RefusesAControlPathThatIsNotASocket) {
    qk::test::TempDir dir;
    const std::string control = dir.path() + "/control";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // emulator starts.
    std::ofstream(control) << "mine";
    Child child({"--dir", dir.path(), "--port", "COM2", "--control", control});
    EXPECT_EQ(child.finish(), 1);
    EXPECT_NE(child.err.find("not a socket"), std::string::npos) << child.err;
    struct stat info {};
    EXPECT_NE(::lstat((dir.path() + "/com2").c_str(), &info), 0) << "nothing stays served";
    std::ifstream kept(control);
    std::string content;
    // The refusal must leave the user's file as it was, neither replaced by a socket nor emptied.
    kept >> content;
    EXPECT_EQ(content, "mine");
}

}  // namespace

// Where the kernel offers no way to make the device, the emulator says
// which module is missing and exits with 1 (the guest of scripts/usb-test
// runs the served case).
TEST(EmuTool, KernelDevicesNameTheMissingModule) {
    const struct {
        const char* option;
        const char* entry;
        const char* module;
    } kinds[] = {{"--uhid", "/dev/uhid", "modprobe uhid"},
                 {"--usbip", "/sys/devices/platform/vhci_hcd.0/attach", "modprobe vhci-hcd"}};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.option);
        // Tests only that the entry exists, not that it may be opened.
        if (::access(kind.entry, F_OK) == 0) {
            continue;  // the module is there: nothing to refuse
        }
        Child child({kind.option, "--port", "USB1"});
        EXPECT_EQ(child.finish(), 1);
        EXPECT_NE(child.err.find(kind.module), std::string::npos) << child.err;
    }
}

}  // namespace test
}  // namespace qk
