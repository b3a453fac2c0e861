// The tool reads the same on both generations: slots counted alike, the
// follow-ups done alike, and failures named by a reason that does not
// change with the reader.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "MifareKeys.h"
#include "MiniJson.h"
#include "Output.h"
#include "TerminalRunner.h"
#include "ToolFixture.h"
#include "ToolRunner.h"

namespace qk {
namespace test {

namespace {

using qk::test::Json;
using qk::test::ToolResult;
using qktool::Bytes;

using Generations =
    ::testing::Types<std::integral_constant<qkemu::Generation, qkemu::Generation::kRP>,
                     std::integral_constant<qkemu::Generation, qkemu::Generation::kDP>>;

// Typed tests are instantiated over types, so the generation arrives wrapped in an
// integral_constant and is unwrapped here. Because the base class depends on G, the tests must
// reach its members through this->.
template <typename G>
class SameOnBoth : public qk::test::ToolOnEmulator<G::value> {
  protected:
    static constexpr bool kDp = G::value == qkemu::Generation::kDP;
    // The highest slot number the tool accepts: slots 0 and 1 on DP, 0 to 5 on RP.
    static constexpr int kHighest = kDp ? 1 : 5;
};
TYPED_TEST_SUITE(SameOnBoth, Generations);

// Writes expected bytes with the tool's own formatter, so they compare as text with the JSON
// fields without a second hex notation in the tests.
std::string hexOf(const Bytes& bytes) {
    return qktool::compactHex(bytes);
}

// 0 is the user card and 1 the (first) SAM, whatever the generation.
TYPED_TEST(SameOnBoth, SlotZeroIsTheUserCardAndOneTheSam) {
    // Leaving out --slot must give the same answer as naming slot 0.
    EXPECT_EQ(this->json({"atr"})["atr"].text, hexOf(qkemu::kDemoCpuAtr));
    EXPECT_EQ(this->json({"atr", "--slot", "0"})["atr"].text, hexOf(qkemu::kDemoCpuAtr));
    EXPECT_EQ(this->json({"atr", "--slot", "1"})["atr"].text, hexOf(qkemu::kDemoSamAtr));
    // SELECT of file 0016 and a READ BINARY of 16 bytes run in one process after one reset, since
    // the read depends on the file the first command selected.
    const Json sam = this->json({"apdu", "--slot", "1", "--reset", "00A40000020016", "00B0000010"});
    ASSERT_EQ(sam["exchanges"].items.size(), 2u);
    EXPECT_EQ(sam["exchanges"].items[1]["data"].text, hexOf(qkemu::kDemoSamFileContent));
    EXPECT_EQ(this->json({"wait-card", "--slot", "1"})["slot"].number, 1);
}

// The card state reads alike on both generations, for either slot: the
// RP reader reports it as its status byte, the DP library derives it.
TYPED_TEST(SameOnBoth, StatusNamesTheCardStateOfEitherSlot) {
    // What the test does to the slot before asking. The cases share one emulator and nothing is
    // put back, so the order counts: the untouched state first, then powering on, and removal last
    // because it destroys the cards.
    enum class Set { kEmpty, kUnpowered, kPowered };
    const struct {
        Set set;
        const char* slot;
        const char* state;
    } cases[] = {
        {Set::kUnpowered, "0", "card present, not powered"},
        {Set::kUnpowered, "1", "card present, not powered"},
        {Set::kPowered, "0", "card present and powered"},
        {Set::kPowered, "1", "card present and powered"},
        {Set::kEmpty, "0", "no card"},
        {Set::kEmpty, "1", "no card"},
    };
    qkemu::ReaderState& state = this->port.emulator().state();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("slot ") + c.slot + ": " + c.state);
        {
            // The lock covers just the change to the card state. The block ends before the tool is
            // started, so the test does not hold the lock while the emulated reader answers.
            const std::lock_guard<std::recursive_mutex> hold(state.mutex);
            const size_t slot = std::string(c.slot) == "0" ? 0 : 1;
            // The memory cards are separate members of the state, so emptying a slot clears them
            // along with the contact card.
            if (c.set == Set::kEmpty) {
                state.contactSlots[slot].reset();
                state.sle4442.reset();
                state.sle4428.reset();
                state.eeprom24c.reset();
            } else {
                // kUnpowered needs nothing beyond the card being there, as the emulator starts
                // with its cards unpowered and the powered cases come later.
                ASSERT_TRUE(state.contactSlots[slot]);
                if (c.set == Set::kPowered) {
                    state.contactSlots[slot]->powerOn();
                }
            }
        }
        const Json status = this->json({"status", c.slot});
        EXPECT_EQ(status["card_state"].text, c.state);
    }
}

// A slot the reader does not have is a usage error naming the reader's range.
TYPED_TEST(SameOnBoth, ASlotTheReaderLacksIsAUsageError) {
    // The first number past the range: 2 on DP and 6 on RP. The message must then name the range
    // as 0 to 1 or 0 to 5.
    const std::string beyond = std::to_string(this->kHighest + 1);
    const std::string range = "slots 0 (the user card) to " + std::to_string(this->kHighest);
    const std::vector<std::vector<std::string>> cases = {
        {"wait-card", "--slot", "9"},
        {"wait-card", "--slot", beyond},
        {"monitor", "--slots", "0," + beyond, "--count", "1"},
        {"atr", "--slot", beyond},
        {"apdu", "--slot", beyond, "0084000008"},
        {"status", beyond},
    };
    for (const auto& args : cases) {
        std::vector<std::string> run = {"--port", "COM1"};
        run.insert(run.end(), args.begin(), args.end());
        // wait-card and monitor would go on waiting if they accepted the slot, so these runs get a
        // time limit instead of going through port.run.
        const ToolResult r = qk::test::runTool(run, this->port.env(), 10000);
        // Status 2 is a usage error; a command that fails on the reader or card ends with 1.
        EXPECT_EQ(r.status, 2) << args[0] << " " << r.err;
        EXPECT_NE(r.err.find(range), std::string::npos) << r.err;
    }
    // Slot 0 exists on both generations, so the repetition is the one thing wrong with this list.
    const ToolResult twice = this->port.run({"monitor", "--slots", "0,0", "--count", "1"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("names slot 0 twice"), std::string::npos) << twice.err;
}

// The 61xx of the demo card's SELECT is followed up by the library on both.
TYPED_TEST(SameOnBoth, ApduFollowsUpWithoutAHostCopy) {
    const Json run = this->json({"apdu", "--reset", "00A40000020015", "00B0000020"});
    // Two commands give two exchanges even though the first needed a follow-up: the GET RESPONSE
    // is folded into the SELECT, which then reports its final 9000.
    ASSERT_EQ(run["exchanges"].items.size(), 2u);
    EXPECT_EQ(run["exchanges"].items[0]["sw"].text, "9000");
    EXPECT_EQ(run["exchanges"].items[1]["data"].text, hexOf(qkemu::kDemoFileContent));
    // --plain turns the follow-up off, so the raw status shows. Just the first byte is compared,
    // as the second tells how many bytes are waiting.
    const Json plain = this->json({"apdu", "--reset", "--plain", "00A40000020015"});
    EXPECT_EQ(plain["exchanges"].items[0]["sw"].text.substr(0, 2), "61");
}

// A command that fails and the reason expected from it. The arguments hold neither --json nor
// --port, because the test runs them both ways and adds those itself.
struct ReasonCase {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
};

// The same failure gives the same reason, and an English text that is not
// "unknown", on either generation.
TYPED_TEST(SameOnBoth, FailuresCarryAGenerationIndependentReason) {
    qkemu::ReaderState& state = this->port.emulator().state();
    {
        // Taking the SAM out makes slot 1 the empty slot of the first case. The memory card of the
        // second case is left in place.
        const std::lock_guard<std::recursive_mutex> hold(state.mutex);
        state.contactSlots[1].reset();
    }
    const ReasonCase cases[] = {
        {"empty slot", {"atr", "--slot", "1"}, "no_card"},
        {"wrong memory card code", {"mem4442", "verify", "123456"}, "wrong_code"},
    };
    for (const ReasonCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Json run = this->json(c.args, 1);
        EXPECT_FALSE(run["ok"].flag);
        EXPECT_EQ(run["error"]["reason"].text, c.reason);
        // An empty text and one made of blanks both fail here.
        EXPECT_NE(run["error"]["english"].text.find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(run["error"]["english"].text.find("unknown"), std::string::npos)
            << run["error"]["english"].text;
        // The command runs a second time for its human-readable output. For the memory card this
        // is a second wrong code, so the two runs together use two of its attempts.
        std::vector<std::string> human = {"--port", "COM1"};
        human.insert(human.end(), c.args.begin(), c.args.end());
        const ToolResult r = qk::test::runTool(human, this->port.env(), 10000);
        EXPECT_EQ(r.err.find("unknown error"), std::string::npos) << r.err;
        // The advice to insert a card belongs to the empty slot; a wrong code has no such text to
        // look for.
        if (std::string(c.reason) == "no_card") {
            EXPECT_NE(r.err.find("insert a card"), std::string::npos) << r.err;
        }
    }
}

// A huge APDU the reader refuses is echoed by its ends and its length.
TYPED_TEST(SameOnBoth, ARefusedHugeApduIsEchoedShort) {
    qk::test::TempDir dir;
    const std::string path = dir.path() + "/huge.apdu";
    // 60000 bytes: 120 KB of hex, past what a DP block and an RP frame carry
    // together with its follow-ups; the reader or the library refuses it.
    const std::string body(2 * 60000, 'A');
    // Four header bytes and 60000 bytes of body make the 60004 bytes the message must name. One
    // byte is two hex digits, so the line is 120008 characters long.
    std::ofstream(path) << "00D60000" << body << "\n";
    const ToolResult r = this->port.run({"script", "--plain", path});
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
    // The limit of 1000 characters shows that the APDU was not echoed whole. The failure texts are
    // cut to 300 for the same reason, so that a failing test does not print the whole APDU.
    EXPECT_LT(r.err.size(), 1000u) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("(60004 bytes)"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("00D60000AAAA"), std::string::npos) << r.err.substr(0, 300);
}

TEST(ToolErrors, DpStatusesAreNamed) {
    Json parsed;
    // A DP code is the negated status byte: -134 is 0x86, -161 is 0xA1 and -80 is 0x50. The last
    // has no text of its own and falls back to a general one with the number. No port is given,
    // since the command just looks codes up.
    const ToolResult one = qk::test::runTool({"--json", "errors", "-134", "-161", "-80"}, {});
    ASSERT_TRUE(qk::test::parseJson(one.out, parsed)) << one.out;
    ASSERT_EQ(parsed["codes"].items.size(), 3u);
    EXPECT_EQ(parsed["codes"].items[0]["english"].text, "no card (DP status 0x86)");
    EXPECT_EQ(parsed["codes"].items[0]["reason"].text, "no_card");
    EXPECT_EQ(parsed["codes"].items[1]["reason"].text, "pin_timeout");
    EXPECT_EQ(parsed["codes"].items[2]["english"].text, "DP reader status 0x50");
    const ToolResult all = qk::test::runTool({"--json", "errors", "--all"}, {});
    ASSERT_TRUE(qk::test::parseJson(all.out, parsed)) << all.out;
    // The total is fixed, so a code added to or dropped from the tool's list has to be matched
    // here.
    EXPECT_EQ(parsed["codes"].items.size(), 61u + 35u);
    for (const Json& row : parsed["codes"].items) {
        EXPECT_NE(row["english"].text, "unknown error") << row["code"].number;
    }
}

// Messages lead with the text of the user's language.
TEST(ToolErrors, EnglishFirstUnlessTheLocaleIsChinese) {
    // The port cannot be opened as its directory does not exist, so both runs fail alike without a
    // reader and differ in the locale alone. The text followed by the opening bracket is the
    // leading one.
    const ToolResult english = qk::test::runTool({"--port", "COM9", "info"},
                                                 {"QK_PORT_DIR=/nonexistent", "LC_ALL=C.UTF-8"});
    EXPECT_NE(english.err.find("error -1 opening the communication port failed ("),
              std::string::npos)
        << english.err;
    const ToolResult chinese = qk::test::runTool(
        {"--port", "COM9", "info"}, {"QK_PORT_DIR=/nonexistent", "LC_ALL=zh_CN.UTF-8"});
    // Here the English text must be the one inside the brackets.
    EXPECT_NE(chinese.err.find("(opening the communication port failed)"), std::string::npos)
        << chinese.err;
}

// A DP status leads with its own Chinese text under a Chinese locale, the
// English after it in brackets; under another locale the other way round.
TEST(ToolErrors, ADpStatusLineIsChineseFirstUnderAChineseLocale) {
    qk::test::EmulatedPort dp(qkemu::Generation::kDP);
    ASSERT_TRUE(dp.serving());
    {
        qkemu::ReaderState& state = dp.emulator().state();
        const std::lock_guard<std::recursive_mutex> hold(state.mutex);
        state.contactSlots[1].reset();  // the SAM slot is empty: DP status 0x86
    }
    // The literal is split because a hex escape takes every hex digit that follows it: the D of DP
    // and the 0 of 0x86 would otherwise be read as part of the byte before them.
    const std::string chinese =
        "\xE6\x97\xA0\xE5\x8D\xA1\xEF\xBC\x88"
        "DP\xE7\x8A\xB6\xE6\x80\x81"
        "0x86\xEF\xBC\x89";  // 无卡（DP状态0x86）
    const struct {
        const char* locale;
        std::string line;
    } cases[] = {
        {"LC_ALL=zh_CN.UTF-8", "error -134 " + chinese + " (no card (DP status 0x86))"},
        {"LC_ALL=C.UTF-8", "error -134 no card (DP status 0x86) (" + chinese + ")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.locale);
        // Just the port directory is taken from the port's environment; the locale comes from the
        // case.
        std::vector<std::string> env = {dp.env().front(), c.locale};  // the port directory
        const ToolResult r = qk::test::runTool({"--port", "COM1", "atr", "--slot", "1"}, env);
        EXPECT_EQ(r.status, 1);
        // The whole line is searched for at once, so the order of the two languages is checked and
        // not just their presence.
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// A port directory that is not there is named, and COMn does not fall back
// to the system's own serial port.
TEST(ToolPorts, AMissingPortDirectoryIsNamedAndNothingElseIsTried) {
    // One path does not exist and the other is a file where a directory is needed; both must be
    // reported by name.
    for (const char* dir : {"/nonexistent/qkreader-ports", "/etc/passwd"}) {
        SCOPED_TRACE(dir);
        const ToolResult r = qk::test::runTool({"--port", "COM1", "info"},
                                               {std::string("QK_PORT_DIR=") + dir, "LC_ALL=C"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("QK_PORT_DIR directory ") + dir), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("/dev/ttyS"), std::string::npos) << r.err;
    }
}

}  // namespace

namespace {

// The tool on pipes, fed one line at a time: each line goes in only once
// the answer to the one before it has come out.
class PipedTool {
  public:
    // Both pipes are close-on-exec, so the started tool keeps just the copies that dup2 puts on
    // its standard input and output. Without that it would hold a write end of its own input and
    // never see it end. If a pipe cannot be made, the members stay at -1 and no child is started.
    PipedTool(const std::vector<std::string>& args, const std::vector<std::string>& env) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
            return;
        }
        std::vector<std::string> argv = {QK_TOOL_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        // putenv takes a writable pointer and keeps it, so the child needs strings of its own that
        // live until exec. They add to the inherited environment or replace single variables in
        // it.
        std::vector<std::string> envCopy = env;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], STDIN_FILENO);
            ::dup2(out[1], STDOUT_FILENO);
            for (std::string& e : envCopy) {
                ::putenv(&e[0]);
            }
            std::vector<char*> cargv;
            // execv wants an array of writable pointers closed by a null pointer. The strings stay
            // in argv, which outlives the call.
            for (std::string& a : argv) {
                cargv.push_back(&a[0]);
            }
            cargv.push_back(nullptr);
            ::execv(cargv[0], cargv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        // The parent keeps the write end of the tool's input and the read end of its output. Its
        // copies of the other two ends are closed, since a write end left open here would keep
        // read from ever reporting the end of the output.
        input_ = in[1];
        output_ = out[0];
    }
    // Ends a tool that is still running, so that a failed test leaves no process behind. The test
    // for a positive pid matters: exitStatus sets it to -1 after reaping, and kill with -1 would
    // signal every process it may reach.
    ~PipedTool() {
        if (input_ >= 0) {
            ::close(input_);
        }
        if (output_ >= 0) {
            ::close(output_);
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Adds the newline that completes a line for the tool. The lines are short and the pipe has
    // room for them, so one write must take the whole text.
    void type(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(::write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads until `text` has appeared (true) or 10 s went by or output ended.
    bool waitFor(const std::string& text) {
        // The deadline is fixed once, so output that keeps trickling in cannot extend the wait.
        // The text is searched for in everything seen since the start, not just in what is new, so
        // a caller must wait for words that have not appeared before.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (seen_.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            struct pollfd fd = {output_, POLLIN, 0};
            // The remaining time is tested first because a negative timeout would make poll wait
            // without limit. A timeout and a poll error both count as not found.
            if (left <= 0 || ::poll(&fd, 1, static_cast<int>(left)) <= 0) {
                return false;
            }
            char buffer[4096];
            const ssize_t n = ::read(output_, buffer, sizeof buffer);
            if (n <= 0) {
                return seen_.find(text) != std::string::npos;
            }
            seen_.append(buffer, static_cast<size_t>(n));
        }
        return true;
    }
    // The exit status, waiting at most 10 s; -1 if it did not end.
    int exitStatus() {
        // 1000 rounds of 10 ms make the 10 s. WNOHANG makes waitpid return at once while the tool
        // is still running.
        for (int i = 0; i < 1000; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                // The process is reaped and its number may be used again, so the destructor must
                // not signal it.
                pid_ = -1;
                // A tool ended by a signal has no exit status and gives -1 as well.
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }
    const std::string& seen() const { return seen_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string seen_;
};

// Runs the script tests on both generations; a suite of its own gives them their own name in the
// test output.
template <typename G>
class ScriptOn : public qk::test::ToolOnEmulator<G::value> {};
TYPED_TEST_SUITE(ScriptOn, Generations);

// As scriptor: each line of standard input is exchanged when it arrives,
// and quit ends the run while the pipe is still open.
TYPED_TEST(ScriptOn, StandardInputRunsLineByLineUntilQuit) {
    PipedTool tool({"--port", "COM1", "script", "-"}, this->port.env());
    tool.type("reset");
    // The input pipe stays open throughout, so an answer arriving here shows that the line ran on
    // arrival and not at the end of the input.
    ASSERT_TRUE(tool.waitFor("(answer to reset)")) << tool.seen();
    tool.type("00A40000020015 = 9000");
    ASSERT_TRUE(tool.waitFor("90 00  (success)")) << tool.seen();
    // A comment has no answer to wait for, so the next line is typed straight after it.
    tool.type("# a comment, then the file");
    tool.type("00B0000020");
    // These five bytes are ASCII for QKEMU, the start of the file's content.
    ASSERT_TRUE(tool.waitFor("< 51 4B 45 4D 55")) << tool.seen();
    tool.type("quit");
    // The write end is still open in this process, so it is quit and not the end of input that
    // ends the run.
    EXPECT_EQ(tool.exitStatus(), 0) << tool.seen();
}

// exit ends a script file too; a directory is a clear usage error.
TYPED_TEST(ScriptOn, ExitEndsAFileAndADirectoryIsRefused) {
    qk::test::TempDir dir;
    const std::string path = dir.path() + "/s.apdu";
    std::ofstream(path) << "reset\n00A40000020015\nexit\nnot even hex\n";
    const Json run = this->json({"script", path});
    // The reset and the SELECT are the two steps. The last line of the file would fail as hex, so
    // the successful run also shows that nothing after exit is executed.
    EXPECT_EQ(run["steps"].items.size(), 2u);
    const ToolResult folder = this->port.run({"script", dir.path()});
    EXPECT_EQ(folder.status, 2);
    EXPECT_NE(folder.err.find("is a directory, not a script"), std::string::npos) << folder.err;
    // The final status word is the one checked: 61XX needs --plain.
    std::ofstream(path) << "reset\n00A40000020015 = 61XX\n";
    // With --plain the SELECT ends with its raw 61xx, which fits the pattern 61XX, where XX stands
    // for any second byte.
    EXPECT_EQ(this->json({"script", "--plain", path})["steps"].items.size(), 2u);
    // Without --plain the follow-up turns the status into 9000, which does not fit 61XX, so the
    // run stops at step 2 and exits with 1.
    EXPECT_EQ(this->json({"script", path}, 1)["stopped_at"].number, 2);
}

}  // namespace

namespace {

// Holds checks of messages, limits and output streams that must come out the same on both
// generations.
template <typename G>
class RoughEdges : public qk::test::ToolOnEmulator<G::value> {
  protected:
    static constexpr bool kDp = G::value == qkemu::Generation::kDP;
};
TYPED_TEST_SUITE(RoughEdges, Generations);

TYPED_TEST(RoughEdges, AFailedVerifyStillTellsTheAttemptsLeft) {
    // The card is fresh and allows three attempts, so one wrong code leaves two. The count stands
    // beside the error object, so a failed command still returns its own fields.
    const Json wrong = this->json({"mem4442", "verify", "123456"}, 1);
    EXPECT_EQ(wrong["attempts_left"].number, 2);
    EXPECT_FALSE(wrong["verified"].flag);
    EXPECT_EQ(wrong["error"]["reason"].text, "wrong_code");
}

TYPED_TEST(RoughEdges, NotesGoToStandardErrorAndResultsToStandardOutput) {
    const ToolResult r = this->port.run({"wait-card"});
    EXPECT_EQ(r.status, 0) << r.err;
    // With the notes kept apart, standard output can be piped on without them.
    EXPECT_NE(r.err.find("Waiting for a card"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("present"), std::string::npos) << r.out;
}

TYPED_TEST(RoughEdges, AnLcdLineBeyondTheScreenIsAUsageError) {
    // The last line is 7 on DP and 4 on RP. The number just past it must be refused and the last
    // one itself accepted, which fixes the limit from both sides.
    const std::string last = this->kDp ? "7" : "4";
    const std::string beyond = this->kDp ? "8" : "5";
    EXPECT_EQ(this->json({"lcd", "text", "--line", last, "hi"})["line"].number, std::stoi(last));
    const ToolResult r = this->port.run({"lcd", "text", "--line", beyond, "hi"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("LCD has lines 1 to " + last), std::string::npos) << r.err;
}

TEST(ToolRoughEdges, RatsWithoutAtsSaysTheCardHasNone) {
    qk::test::EmulatedPort port(qkemu::Generation::kRP);
    ASSERT_TRUE(port.serving());
    // Opening the card and asking for its ATS are two processes, so the second relies on what the
    // first left in the reader; hence the ASSERT.
    ASSERT_EQ(port.run({"typea", "open"}).status, 0);  // the demo Mifare Classic: no ATS
    const ToolResult r = port.run({"typea", "rats"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the card answers no ATS"), std::string::npos) << r.err;
}

TEST(ToolRoughEdges, EmulateSpeaksJsonWithOkFromTheFirstLineAndTakesBothSpellings) {
    // Both spellings must be taken for the same option. --seconds 1 lets the emulator end by
    // itself, so the run returns with status 0.
    for (const char* spelling : {"--cards", "--card"}) {
        SCOPED_TRACE(spelling);
        qk::test::TempDir dir;
        const ToolResult r = qk::test::runTool(
            {"--json", "emulate", "--dir", dir.path(), spelling, "none", "--seconds", "1"}, {});
        EXPECT_EQ(r.status, 0) << r.err;
        Json first;
        // The output may hold one object per line, so just the first line is parsed.
        ASSERT_TRUE(qk::test::parseJson(r.out.substr(0, r.out.find('\n')), first)) << r.out;
        EXPECT_TRUE(first["ok"].flag) << r.out;
        EXPECT_EQ(first["port"].text, "COM1");
    }
}

TEST(ToolRoughEdges, ListWithoutReadersIsOneLine) {
    // No HID device of the product line here: the emulator is not on USB.
    const ToolResult r = qk::test::runTool({"list"}, {});
    // The tool searches the real USB bus of the machine, so an attached reader would change the
    // output and the comparison would mean nothing.
    if (r.out.find("USB1") != std::string::npos) {
        GTEST_SKIP() << "a reader is attached to this machine";
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "No USB readers found (serial readers are not listed: use --port COMn).\n");
}

TEST(ToolRoughEdges, TheHelpNamesEveryExitStatusAndTheSlots) {
    const ToolResult r = qk::test::runTool({"--help"}, {});
    EXPECT_NE(r.out.find("130 interrupted"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("0 is the user card and 1 to n the SAMs"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The stream-buffer iterators take the bytes as they are, where formatted reading would skip those
// that look like white space. A file that cannot be opened gives an empty result, which the size
// checks of the callers catch.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// These tests reach into the emulated card to prepare it and to see what was really written.
// card() looks the object up on every call, because some tests replace it and a reference kept
// from before would dangle.
class MifareFiles : public qk::test::ToolOnEmulator<qkemu::Generation::kRP> {
  protected:
    qkemu::MifareClassic& card() { return *port.emulator().state().mifare; }
    qk::test::TempDir dir;
};

// The card's size comes from its SAK; the raw file is every block in order.
TEST_F(MifareFiles, DumpReadsTheWholeCardAndWritesTheRawLayout) {
    const std::string path = dir.path() + "/card.mfd";
    const Json dump = json({"mifare", "dump", "--output", path});
    // A 1K card has 16 sectors of 4 blocks, so 64 blocks, and at 16 bytes a block the file has
    // 1024 bytes.
    EXPECT_EQ(dump["sectors"].number, 16);
    EXPECT_EQ(dump["blocks"].items.size(), 64u);
    EXPECT_EQ(dump["blocks_unreadable"].number, 0);
    const Bytes image = readFile(path);
    ASSERT_EQ(image.size(), 1024u);
    // Block n starts at byte 16 * n, so bytes 16 to 31 are block 1. The next check reads from byte
    // 48, which is block 3, the trailer of sector 0.
    EXPECT_EQ(Bytes(image.begin() + 16, image.begin() + 32), qkemu::kDemoMifareText);
    // Key A of each trailer is the key that opened the sector.
    EXPECT_EQ(Bytes(image.begin() + 48, image.begin() + 54), Bytes(6, 0xFF));

    {
        const std::lock_guard<std::recursive_mutex> hold(port.emulator().state().mutex);
        // The identity is copied out before the card is replaced, as the old object is destroyed
        // by the assignment. SAK 0x18 is what marks a Mifare Classic 4K.
        qkemu::TypeAIdentity identity = card().identity();
        identity.sak = 0x18;
        port.emulator().state().mifare =
            std::make_unique<qkemu::MifareClassic>(qkemu::MifareClassic::Size::k4K, identity);
    }
    const std::string big = dir.path() + "/4k.mfd";
    // A 4K card has 32 sectors of 4 blocks and 8 of 16, in all 256 blocks or 4096 bytes.
    EXPECT_EQ(json({"mifare", "dump", "-o", big})["sectors"].number, 40);
    EXPECT_EQ(readFile(big).size(), 4096u);
    // Two sectors of 4 blocks can be shown on their own.
    EXPECT_EQ(json({"mifare", "dump", "--sectors", "2"})["blocks"].items.size(), 8u);
    // With an output file the count must match a card size: 3 sectors would give 192 bytes, and
    // restore takes files of 1024 or 4096.
    const ToolResult odd = port.run({"mifare", "dump", "--sectors", "3", "-o", big});
    EXPECT_EQ(odd.status, 2);
}

TEST_F(MifareFiles, ADumpWithTheWrongKeySaysSoAndFails) {
    // No sector opens, so all 64 blocks are listed as unreadable with a reason for each, and the
    // command as a whole fails with the same reason.
    const Json run = json({"mifare", "dump", "--key", "112233445566"}, 1);
    EXPECT_EQ(run["blocks_read"].number, 0);
    EXPECT_EQ(run["blocks_unreadable"].number, 64);
    EXPECT_EQ(run["blocks"].items[0]["error_text"].text, "authentication failed");
    EXPECT_EQ(run["error"]["reason"].text, "auth_failed");
    const ToolResult human = port.run({"mifare", "dump", "--key", "112233445566"});
    EXPECT_NE(human.out.find("error -29 authentication failed"), std::string::npos);
}

// Restore writes the data blocks back; trailers only when asked, block 0 never.
TEST_F(MifareFiles, RestoreWritesDataBlocksAndTrailersOnlyWhenAsked) {
    const std::string path = dir.path() + "/card.mfd";
    // The image starts as the card's own dump, so its UID and size match and restore needs no
    // --force. The edits below change block 2, part of block 0 and the trailer in block 7.
    json({"mifare", "dump", "--output", path});
    Bytes image = readFile(path);
    std::fill(image.begin() + 2 * 16, image.begin() + 3 * 16, 0x5A);  // block 2: data
    std::fill(image.begin() + 8, image.begin() + 16, 0x00);  // block 0: maker's, past the UID
    // Block 7, the trailer of sector 1: key A 112233445566, the transport
    // access bits, key B FFFFFFFFFFFF.
    const Bytes trailer = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0xFF, 0x07,
                           0x80, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::copy(trailer.begin(), trailer.end(), image.begin() + 7 * 16);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(1024));
    // Copies of what the card holds now, to compare with after the first restore.
    const Bytes block0 = card().block(0);
    const Bytes trailerBefore = card().block(7);

    const Json restored = json({"mifare", "restore", path});
    // Each of the 16 sectors has 3 data blocks, less block 0: 47.
    EXPECT_EQ(restored["blocks_written"].number, 16 * 3 - 1);
    EXPECT_EQ(card().block(2), Bytes(16, 0x5A));
    EXPECT_EQ(card().block(0), block0);
    EXPECT_EQ(card().block(7), trailerBefore);

    // With trailers it is all 64 blocks less block 0: 63.
    EXPECT_EQ(json({"mifare", "restore", path, "--trailers"})["blocks_written"].number, 16 * 4 - 1);
    // Compares from byte 6 on, the access bytes and key B. Key A in bytes 0 to 5 is left to the
    // two reads of block 4, which lies in the same sector.
    EXPECT_EQ(Bytes(card().block(7).begin() + 6, card().block(7).end()),
              Bytes(trailer.begin() + 6, trailer.end()));
    // The sector now answers to its new key only.
    EXPECT_EQ(port.run({"mifare", "read", "4"}).status, 1);
    EXPECT_EQ(port.run({"mifare", "read", "4", "--key", "112233445566"}).status, 0);

    // A trailer that would lock its sector stops the restore before any write.
    image[11 * 16 + 8] ^= 0x01;
    // The byte changed in block 11 is one of the trailer's access bytes. A Mifare trailer stores
    // each access bit together with its inverse, so a single flipped bit makes the set invalid,
    // and a card locks a sector with such a trailer for good.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(1024));
    const Bytes beforeLocking = card().block(2);
    const ToolResult locking = port.run({"mifare", "restore", path, "--trailers"});
    EXPECT_EQ(locking.status, 2);
    // Block 11 is the trailer of sector 2; the message names the block so that the user can find
    // it in the file.
    EXPECT_NE(locking.err.find("block 11 of the dump"), std::string::npos) << locking.err;
    EXPECT_EQ(card().block(2), beforeLocking);

    std::ofstream(dir.path() + "/short.mfd") << "not a dump";
    const ToolResult wrong = port.run({"mifare", "restore", dir.path() + "/short.mfd"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("not a raw Mifare dump of 1024 or 4096 bytes"), std::string::npos);
}

// The same card, grown to a 4K (SAK 0x18) with the same UID.
void growTo4k(qk::test::EmulatedPort& port) {
    const std::lock_guard<std::recursive_mutex> hold(port.emulator().state().mutex);
    // The identity is copied before the old card goes away. The new card is given just its size
    // and this identity, so data written to the old one is not carried over.
    qkemu::TypeAIdentity identity = port.emulator().state().mifare->identity();
    identity.sak = 0x18;
    port.emulator().state().mifare =
        std::make_unique<qkemu::MifareClassic>(qkemu::MifareClassic::Size::k4K, identity);
}

// A dump of another card, by size or by UID, is refused before any write
// unless --force, which writes the sectors the dump and the card share.
TEST_F(MifareFiles, RestoreRefusesADumpOfAnotherCardUnlessForced) {
    const std::string path = dir.path() + "/card.mfd";
    json({"mifare", "dump", "--output", path});
    // Each case edits a copy of this dump, so the foreign UID of the first case does not reach the
    // second.
    const Bytes dumped = readFile(path);
    const struct {
        const char* name;
        bool otherUid;
        bool grow;
        const char* why;
        int written;
    } cases[] = {
        {"another UID", true, false,
         "the dump is of the card with UID 00112233, the card in the field has UID ", 16 * 3 - 1},
        {"a 1K dump on a 4K card", false, true,
         "the dump holds a 1K card (16 sectors), the card in the field is a 4K card (40 sectors)",
         16 * 3 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes image = dumped;
        // Block 2 is the mark that tells whether a restore wrote anything. The second case gets a
        // new card from growTo4k, so the mark left by the first forced restore is gone.
        std::fill(image.begin() + 2 * 16, image.begin() + 3 * 16, 0x5A);
        // The UID of this card is the first four bytes of block 0, which is where the dump's UID
        // is read from.
        if (c.otherUid) {
            const Bytes other = {0x00, 0x11, 0x22, 0x33};
            std::copy(other.begin(), other.end(), image.begin());
        }
        if (c.grow) {
            growTo4k(port);
        }
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()),
                   static_cast<std::streamsize>(image.size()));
        const Bytes before = card().block(2);
        const ToolResult refused = port.run({"mifare", "restore", path});
        // The arguments are in order and the refusal comes from comparing the dump with the card,
        // so the status is 1 and not 2.
        EXPECT_EQ(refused.status, 1);
        EXPECT_NE(refused.err.find(c.why), std::string::npos) << refused.err;
        EXPECT_NE(refused.err.find("--force writes it anyway"), std::string::npos) << refused.err;
        EXPECT_EQ(card().block(2), before) << "nothing was written";

        const Json forced = json({"mifare", "restore", path, "--force"});
        EXPECT_TRUE(forced["forced"].flag);
        // Both cases write 47 blocks: a 1K dump covers the first 16 sectors of the 4K card, and
        // block 0 is left out even when forced.
        EXPECT_EQ(forced["blocks_written"].number, c.written);
        EXPECT_EQ(card().block(2), Bytes(16, 0x5A));
    }
    // The card's own dump goes back without --force.
    const std::string own = dir.path() + "/4k.mfd";
    // The last case left a 4K card in the field, so this dump agrees with it in size and UID.
    json({"mifare", "dump", "-o", own});
    const Json back = json({"mifare", "restore", own});
    EXPECT_FALSE(back["forced"].flag);
    EXPECT_EQ(back["sectors"].number, 40);
}

// A key file gives each sector its key; the keys never reach the output or
// the trace.
TEST_F(MifareFiles, AKeyFileOpensEachSectorWithItsOwnKey) {
    const Bytes keyA1 = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const Bytes keyB2 = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    {
        const std::lock_guard<std::recursive_mutex> hold(port.emulator().state().mutex);
        // Sector 1 opens with the new key A, while its key B stays at the default.
        card().block(7) = qkemu::MifareClassic::makeTrailer(
            keyA1, qkemu::MifareClassic::kTransportAccess, Bytes(6, 0xFF));
        // Data read with A or B, key B hidden, so that B opens the sector.
        const auto access = qkemu::MifareClassic::accessBytes(4, 4, 4, 3);
        // Key A of sector 2 is in no key file of this test, so the sector can be opened there with
        // key B alone. Under this access setting key B is also the key that may write the data
        // blocks, which the restore below depends on.
        card().block(11) =
            qkemu::MifareClassic::makeTrailer(Bytes{1, 2, 3, 4, 5, 6}, access.data(), keyB2);
    }
    const std::string keys = dir.path() + "/keys.txt";
    // The file also exercises what the parser lets pass: a comment line, an empty line, a
    // lower-case key type and key, repeated spaces and a comment behind a key.
    std::ofstream(keys) << "# sector keys\n\n1 A 112233445566\n2 b  b0b1b2b3b4b5  # the B key\n";

    const Json without = json({"mifare", "dump"});
    // Two sectors of 4 blocks stay closed to the default key. The others are read, so the dump
    // still exits with 0, unlike one that opens nothing.
    EXPECT_EQ(without["blocks_unreadable"].number, 8);
    const std::string path = dir.path() + "/card.mfd";
    const ToolResult traced =
        port.run({"--trace", "mifare", "dump", "--keys", keys, "--output", path});
    ASSERT_EQ(traced.status, 0) << traced.err;
    // The keys are looked for both with spaces, as the trace prints bytes, and without, as they
    // are typed on the command line.
    for (const char* secret : {"11 22 33 44 55 66", "112233445566", "B0 B1 B2", "B0B1B2"}) {
        EXPECT_EQ(traced.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(traced.err.find(secret), std::string::npos) << secret;
    }
    const Json with = json({"mifare", "dump", "--keys", keys});
    EXPECT_EQ(with["blocks_unreadable"].number, 0);
    const Bytes image = readFile(path);
    ASSERT_EQ(image.size(), 1024u);
    // A Mifare card does not give out key A when a trailer is read, so these six bytes must have
    // been filled in by the tool. Block 7 starts at byte 112.
    EXPECT_EQ(Bytes(image.begin() + 7 * 16, image.begin() + 7 * 16 + 6), keyA1)
        << "the file keeps the key A that opened the sector";

    Bytes changed = image;
    // Block 9 is a data block of sector 2, the sector that needs key B.
    std::fill(changed.begin() + 9 * 16, changed.begin() + 10 * 16, 0x5A);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(changed.data()), 1024);
    // Without the key file sectors 1 and 2 refuse their 3 data blocks each, so 6 fail and the
    // status is 1. With the file every block is written.
    EXPECT_EQ(json({"mifare", "restore", path}, 1)["blocks_failed"].number, 6);
    EXPECT_EQ(json({"mifare", "restore", path, "--keys", keys})["blocks_failed"].number, 0);
    EXPECT_EQ(card().block(9), Bytes(16, 0x5A));

    // A line the tool cannot read is named by its number, and not shown.
    std::ofstream(keys) << "1 A 112233445566\n2 B B0B1B2B3B4B5 extra\n";
    const ToolResult bad = port.run({"mifare", "dump", "--keys", keys});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("the key file '" + keys + "', line 2: expected SECTOR A|B KEY"),
              std::string::npos)
        << bad.err;
    // The line holds a real key, so the message may name its number and the expected form but must
    // not quote it.
    EXPECT_EQ(bad.err.find("B0B1B2"), std::string::npos) << bad.err;
    std::ofstream(keys) << "1 A 112233445566\n";
    // The key file is valid again, so the refusal is about using --keys with a command for a
    // single block.
    const ToolResult single = port.run({"mifare", "read", "4", "--keys", keys});
    EXPECT_EQ(single.status, 2);
    EXPECT_NE(single.err.find("--keys is for dump and restore"), std::string::npos) << single.err;
}

// What is not a key file is refused naming the line, never showing it.
TEST(MifareKeyFile, EachLineIsASectorTypeAndKeyOrTheFileIsRefused) {
    const struct {
        const char* text;
        const char* why;  // empty: accepted
    } cases[] = {
        {"", ""},
        {"# nothing\n\n   \n", ""},
        {"0 A FFFFFFFFFFFF\n39 B a0a1a2a3a4a5 # last\n", ""},
        {"0 A FFFFFFFFFFFF\r\n", ""},
        {"0 A\n", "line 1: expected SECTOR A|B KEY"},
        {"\n0 A FFFFFFFFFFFF extra\n", "line 2: expected SECTOR A|B KEY"},
        {"40 A FFFFFFFFFFFF\n", "line 1: the sector must be 0 to 39"},
        {"-1 A FFFFFFFFFFFF\n", "line 1: the sector must be 0 to 39"},
        {"x A FFFFFFFFFFFF\n", "line 1: the sector must be 0 to 39"},
        {"1 C FFFFFFFFFFFF\n", "line 1: the key type must be A or B"},
        {"1 A FFFFFFFFFF\n", "line 1: the key must be 12 hex digits"},
        {"1 A 0xFFFFFFFFFF\n", "line 1: the key must be 12 hex digits"},
        {"1 A FF:FF:FF:FF:FF:FF\n", "line 1: the key must be 12 hex digits"},
        {"1 A FFFFFFFFFFFG\n", "line 1: the key must be 12 hex digits"},
        {"1 A 112233445566\n1 B 112233445566\n", "line 2: sector 1 is named twice"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        qktool::SectorKeys keys;
        const std::string why = qktool::parseMifareKeys(c.text, keys);
        EXPECT_EQ(why, c.why);
        // These are the first digits of the keys used in the rows, so a message that quoted its
        // line would be caught.
        EXPECT_EQ(why.find("FFFF"), std::string::npos);
        EXPECT_EQ(why.find("1122"), std::string::npos);
    }
    qktool::SectorKeys keys;
    ASSERT_EQ(qktool::parseMifareKeys("2 b b0b1b2b3b4b5\n", keys), "");
    // There is an entry for each sector a card can have, and those the file does not name stay
    // empty, so callers can index by sector number without a range check.
    ASSERT_EQ(keys.size(), 40u);
    EXPECT_FALSE(keys[0]);
    ASSERT_TRUE(keys[2]);
    EXPECT_TRUE(keys[2]->keyB);
    EXPECT_EQ(keys[2]->key, (Bytes{0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));
}

}  // namespace

namespace {

// Runs the monitor test on both generations, as the way a reader is lost and found again must not
// show in the events.
template <typename G>
class MonitorOn : public qk::test::ToolOnEmulator<G::value> {};
TYPED_TEST_SUITE(MonitorOn, Generations);

// As pcsc_scan: the reader leaving and coming back are lines of their own,
// the monitor goes on, and a card found shows its ATR.
TYPED_TEST(MonitorOn, KeepsGoingWhenTheReaderLeavesAndShowsTheAtr) {
    qkemu::Emulator& emulator = this->port.emulator();
    const std::string dirEntry = this->port.env().front();
    // The first entry of the environment has the form NAME=directory; the part behind the equals
    // sign is where the emulator must serve again for COM1 to come back in the same place.
    const std::string dir = dirEntry.substr(dirEntry.find('=') + 1);
    bool stopped = false;
    bool served = false;
    const std::vector<std::string> args = {"--json",  "--port", "COM1",       "monitor",
                                           "--slots", "0",      "--interval", "20"};
    const qk::test::TerminalResult r =
        qk::test::runOnTerminal(args, this->port.env(), [&](const std::string& screen) {
            // The screen holds all output so far, so earlier events are still found on later
            // calls. The two flags make the steps run in order: stop at the first card, serve
            // again once the loss is reported, then wait for the return.
            if (!stopped && screen.find("\"event\":\"present\"") != std::string::npos) {
                emulator.stopPty();
                stopped = true;
            } else if (stopped && !served &&
                       screen.find("\"event\":\"left\"") != std::string::npos) {
                // The flag takes the result of servePty, so a failed attempt is made again when
                // more output arrives.
                served = emulator.servePty(dir, 1);
            } else if (served) {
                const size_t back = screen.find("\"event\":\"back\"");
                // The second search starts at the back event; from the top it would find the first
                // card and interrupt too early.
                if (back != std::string::npos &&
                    screen.find("\"event\":\"present\"", back) != std::string::npos) {
                    return qk::test::OnOutput::kInterrupt;
                }
            }
            return qk::test::OnOutput::kWait;
        });
    // 130 is 128 plus 2, the number of SIGINT, the usual status of a program ended from the
    // keyboard.
    EXPECT_EQ(r.status, 130) << r.screen;
    std::vector<std::string> events;
    std::istringstream screen(r.screen);
    std::string line;
    while (std::getline(screen, line)) {
        Json parsed;
        // Lines that are not JSON, such as what the terminal adds, and objects without an event
        // are passed over.
        if (qk::test::parseJson(line, parsed) && parsed["event"].type == Json::Type::kString) {
            events.push_back(parsed["event"].text);
            if (parsed["event"].text == "present") {
                EXPECT_EQ(parsed["atr"].text, hexOf(qkemu::kDemoCpuAtr)) << line;
            }
        }
    }
    // The list must match exactly, so an event reported twice or in another order fails too.
    EXPECT_EQ(events, (std::vector<std::string>{"present", "left", "back", "present"})) << r.screen;
}

}  // namespace

namespace {

// Where the demo says GET RESPONSE, it shows the GET RESPONSE bytes.
TEST(ToolRoughEdges, TheDemoShowsTheGetResponseItSends) {
    for (const char* generation : {"rp", "dp"}) {
        SCOPED_TRACE(generation);
        const ToolResult r = qk::test::runTool({"demo", "--generation", generation}, {}, 60000);
        EXPECT_EQ(r.status, 0) << r.err;
        // The byte search starts where the words stand, so GET RESPONSE bytes shown earlier in the
        // demo cannot satisfy it. 00 C0 00 00 is the command's header before its length byte.
        const size_t says = r.out.find("sends GET RESPONSE");
        ASSERT_NE(says, std::string::npos) << r.out;
        EXPECT_NE(r.out.find(">> 00 C0 00 00", says), std::string::npos) << r.out;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk
