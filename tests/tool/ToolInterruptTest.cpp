// Ctrl-C at a terminal during the waits for the cardholder: the tool exits
// with 130 and, where the reader has a cancel, leaves it ready for the next
// command at once.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "MiniJson.h"
#include "TerminalRunner.h"
#include "ToolRunner.h"

namespace qk {
namespace test {

namespace {

using qk::test::TerminalResult;

struct InterruptCase {
    const char* name;
    qkemu::Generation generation;
    std::vector<std::string> args;
    const char* said;      // what the tool says on the way out
    int nextInfoStatus;    // 0: the reader answers at once; 1: it is still waiting;
                           // -1: not looked at (the emulated DP reader drops
                           // its wait when the host goes away)
    const char* nextSaid;  // what the next command says, when it fails
};

TEST(ToolInterrupt, CtrlCDuringAWaitExitsWith130AndCancelsWhereTheReaderCan) {
    const InterruptCase cases[] = {
        {"RP polled PIN entry",
         qkemu::Generation::kRP,
         {"pin", "--timeout", "20"},
         "the PIN entry was cancelled on the reader",
         0,
         ""},
        {"RP blocking PIN entry",
         qkemu::Generation::kRP,
         {"pin", "--blocking", "--timeout", "10"},
         "the reader goes on waiting for the PIN for up to 10 s",
         1,
         "may still be busy"},
        {"RP swipe",
         qkemu::Generation::kRP,
         {"mag", "--timeout", "10"},
         "the reader goes on waiting for the swipe for up to 10 s",
         1,
         "may still be busy"},
        {"DP PIN entry",
         qkemu::Generation::kDP,
         {"pin", "--timeout", "4"},
         "the reader goes on waiting for the PIN",
         -1,
         ""},
    };
    for (const InterruptCase& c : cases) {
        SCOPED_TRACE(c.name);
        qk::test::EmulatedPort port(c.generation);
        ASSERT_TRUE(port.serving());
        port.emulator().state().keys.clear();  // nobody types, nobody swipes
        port.emulator().state().swipe.reset();
        std::vector<std::string> args = {"--port", "COM1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const TerminalResult r = qk::test::runOnTerminal(args, port.env(), "s left");
        ASSERT_TRUE(r.interruptSent) << r.screen;
        EXPECT_EQ(r.status, 130) << r.screen;
        EXPECT_NE(r.screen.find(c.said), std::string::npos) << r.screen;
        // The status line is gone before the message: back to the start of
        // the line, then the line erased or blanked.
        const size_t message = r.screen.find("qkreader: ");
        ASSERT_NE(message, std::string::npos);
        const size_t back = r.screen.rfind('\r', message);
        ASSERT_NE(back, std::string::npos);
        const std::string between = r.screen.substr(back + 1, message - back - 1);
        EXPECT_TRUE(between.empty() || between == "\033[K") << r.screen;
        if (c.nextInfoStatus < 0) {
            continue;
        }
        const qk::test::ToolResult next = port.run({"info"});
        EXPECT_EQ(next.status, c.nextInfoStatus) << next.err;
        EXPECT_NE(next.err.find(c.nextSaid), std::string::npos) << next.err;
    }
}

TEST(ToolInterrupt, AnInterruptedJsonRunEndsWithTheErrorObject) {
    qk::test::EmulatedPort port(qkemu::Generation::kRP);
    ASSERT_TRUE(port.serving());
    port.emulator().state().keys.clear();
    const TerminalResult r = qk::test::runOnTerminal(
        {"--json", "--port", "COM1", "pin", "--timeout", "20"}, port.env(), "s left");
    EXPECT_EQ(r.status, 130) << r.screen;
    const size_t start = r.screen.find("{\"ok\"");
    ASSERT_NE(start, std::string::npos) << r.screen;
    qk::test::Json run;
    ASSERT_TRUE(
        qk::test::parseJson(r.screen.substr(start, r.screen.find('\n', start) - start), run))
        << r.screen;
    EXPECT_FALSE(run["ok"].flag);
    EXPECT_EQ(run["error"]["code"].type, qk::test::Json::Type::kNull);
    EXPECT_EQ(run["error"]["english"].text, "interrupted (Ctrl-C)");
    EXPECT_EQ(run["error"]["command"].text, "pin");
}

// Tries, 250 ms apart, for the emulator to come free after an entry of 2 s.
constexpr int kFreeAttempts = 40;

TEST(ToolInterrupt, AReaderLeftWaitingIsNamedBusyByTheNextRun) {
    for (const qkemu::Generation generation : {qkemu::Generation::kDP, qkemu::Generation::kRP}) {
        SCOPED_TRACE(generation == qkemu::Generation::kDP ? "DP" : "RP");
        qk::test::EmulatedPort port(generation);
        ASSERT_TRUE(port.serving());
        port.emulator().state().keys.clear();
        qk::test::TempDir runtime;
        std::vector<std::string> env = port.env();
        env.push_back("XDG_RUNTIME_DIR=" + runtime.path());
        // DP has only the blocking entry; RP's prompted entry is blocking too.
        // Whether Ctrl-C comes before the entry reached the reader or after,
        // the reader is free again once the entry's time-out has run out.
        const std::vector<std::string> pin =
            generation == qkemu::Generation::kDP
                ? std::vector<std::string>{"--port", "COM1", "pin", "--timeout", "2"}
                : std::vector<std::string>{"--port", "COM1",      "pin", "--prompt",
                                           "1",      "--timeout", "2"};
        const TerminalResult r = qk::test::runOnTerminal(pin, env, "s left");
        ASSERT_EQ(r.status, 130) << r.screen;
        EXPECT_NE(r.screen.find("answers nothing till then"), std::string::npos) << r.screen;
        // The reader still waiting answers nothing, as a real one would.
        port.emulator().state().faults.silent = true;
        port.emulator().state().faults.remaining = -1;
        const qk::test::ToolResult busy = qk::test::runTool({"--port", "COM1", "info"}, env, 30000);
        EXPECT_EQ(busy.status, 1);
        EXPECT_NE(busy.err.find("still busy with the wait for the cardholder"), std::string::npos)
            << busy.err;
        EXPECT_NE(busy.err.find("try again in "), std::string::npos) << busy.err;
        EXPECT_EQ(busy.err.find("check the cable"), std::string::npos) << busy.err;
        // Once it answers, the mark goes and a later silence is the cable again.
        // An entry that reached the emulator keeps it busy until its time-out,
        // so the first answer is waited for, for at most a few times that.
        port.emulator().state().faults = qkemu::Faults();
        int status = -1;
        for (int attempt = 0; attempt < kFreeAttempts && status != 0; ++attempt) {
            status = qk::test::runTool({"--port", "COM1", "info"}, env, 30000).status;
            if (status != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
        }
        EXPECT_EQ(status, 0);
        port.emulator().state().faults.silent = true;
        port.emulator().state().faults.remaining = -1;
        const qk::test::ToolResult silent =
            qk::test::runTool({"--port", "COM1", "info"}, env, 30000);
        EXPECT_NE(silent.err.find("check the cable"), std::string::npos) << silent.err;
    }
}

TEST(ToolTerminal, AMistypedLineOfALiveScriptIsPassedOverOnATerminal) {
    for (const qkemu::Generation generation : {qkemu::Generation::kRP, qkemu::Generation::kDP}) {
        qk::test::EmulatedPort port(generation);
        ASSERT_TRUE(port.serving());
        const TerminalResult r = qk::test::runOnTerminal(
            {"--port", "COM1", "script", "-"}, port.env(),
            [](const std::string&) { return qk::test::OnOutput::kWait; }, 20000,
            "reset\n00 B0 00 0\nreset\nquit\n");
        EXPECT_EQ(r.status, 0) << r.screen;
        EXPECT_NE(r.screen.find("line 2: "), std::string::npos) << r.screen;
        EXPECT_NE(r.screen.find("(passed over; go on)"), std::string::npos) << r.screen;
        // Both resets ran, the one after the typo too.
        size_t resets = 0;
        for (size_t at = r.screen.find("(answer to reset)"); at != std::string::npos;
             at = r.screen.find("(answer to reset)", at + 1)) {
            ++resets;
        }
        EXPECT_EQ(resets, 2u) << r.screen;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk
