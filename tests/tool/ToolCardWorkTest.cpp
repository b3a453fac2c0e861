// ATR decoding, APDU scripts and the card monitor: the pure decoders on
// tables of cases, the commands against emulated readers of both
// generations.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ApduScript.h"
#include "AtrDecode.h"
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

// Checks the card tools in two layers. The ATR decoder, the script parser and the status word
// matcher are called directly on tables of cases, with no reader involved. The atr, script,
// wait-card and monitor commands then run against an emulated reader, in typed tests repeated for
// RP and DP, where some tests swap the card in slot 1 under the emulator's mutex while the tool is
// waiting. The last test feeds bad arguments and scripts and expects exit status 2 with no frame
// sent. The helper here turns malformed hex into a failed expectation but still returns its bytes.
Bytes hex(const std::string& text) {
    Bytes bytes;
    EXPECT_TRUE(qktool::parseHex(text, bytes)) << text;
    return bytes;
}

// The rows also fix what is reported for an answer cut short: fi and di stay at 372 and 1 when
// there is no TA1, and tckOk is false when there is no TCK to compare.
struct AtrCase {
    const char* name;
    const char* atr;
    bool complete;
    const char* problem;  // part of the problem text, for an incomplete answer
    size_t groups;
    std::vector<int> protocols;
    int tck;  // -1 absent
    bool tckOk;
    int fi;
    int di;
    size_t historical;
};

TEST(AtrDecode, TakesTheAnswerApartGroupByGroup) {
    // In the long answer T0 is DA: the high digit announces TA1, TC1 and TD1, the low digit ten
    // historical bytes. TD1 = 81 leads to a second group holding only TD2 = B1, which leads to a
    // third with TA3, TB3 and TD3 = 1F, and that to a fourth with TA4. T=1 is named twice and T=15
    // once, yet the expected protocols are just {1}. TA1 = 18 gives Fi 372 from its high digit and
    // Di 12 from its low one.
    const AtrCase cases[] = {
        {"T=0 only, no TCK",
         "3B 68 00 00 00 73 C8 40 12 00 90 00",
         true,
         "",
         1,
         {0},
         -1,
         false,
         372,
         1,
         8},
        {"T=1 with a right TCK, TA1 = 18",
         "3BDA18FF81B1FE751F030031C573C001400090000C",
         true,
         "",
         4,
         {1},
         0x0C,
         true,
         372,
         12,
         10},
        {"T=1 with a wrong TCK",
         "3BDA18FF81B1FE751F030031C573C001400090000D",
         true,
         "",
         4,
         {1},
         0x0D,
         false,
         372,
         12,
         10},
        {"T=0 and T=1 offered", "3B 80 80 01 01", true, "", 3, {0, 1}, 0x01, true, 372, 1, 0},
        {"TA1 = 96: Fi 512, Di 32", "3B 10 96", true, "", 1, {0}, -1, false, 512, 32, 0},
        {"reserved TA1 values", "3B 10 70", true, "", 1, {0}, -1, false, 0, 0, 0},
        {"inverse convention", "3F 00", true, "", 1, {0}, -1, false, 372, 1, 0},
        {"bad TS", "3C 00", false, "TS is neither", 0, {}, -1, false, 372, 1, 0},
        {"ends in the interface bytes",
         "3B 8F",
         false,
         "inside interface group 1",
         1,
         {},
         -1,
         false,
         372,
         1,
         0},
        {"ends in the historical bytes",
         "3B 03 41 42",
         false,
         "3 announced, 2 there",
         1,
         {0},
         -1,
         false,
         372,
         1,
         2},
        {"TCK missing", "3B 80 01", false, "TCK is missing", 2, {1}, -1, false, 372, 1, 0},
        {"bytes after the end", "3B 00 00", false, "1 bytes follow", 1, {0}, -1, false, 372, 1, 0},
    };
    for (const AtrCase& c : cases) {
        SCOPED_TRACE(c.name);
        const qktool::AtrInfo info = qktool::decodeAtr(hex(c.atr));
        EXPECT_EQ(info.complete, c.complete) << info.problem;
        EXPECT_NE(info.problem.find(c.problem), std::string::npos) << info.problem;
        EXPECT_EQ(info.groups.size(), c.groups);
        // Incomplete rows without protocols skip this check, so they do not settle what the
        // decoder leaves there. 3B 8F, for one, breaks off before the TD byte that would name a
        // protocol.
        if (c.complete || !c.protocols.empty()) {
            EXPECT_EQ(info.protocols, c.protocols);
        }
        EXPECT_EQ(info.tck, c.tck);
        // A wrong TCK shows up here alone: the answer still counts as complete, and tck holds the
        // byte as received.
        EXPECT_EQ(info.tckOk, c.tckOk);
        EXPECT_EQ(info.fi, c.fi);
        EXPECT_EQ(info.di, c.di);
        EXPECT_EQ(info.historical.size(), c.historical);
    }
}

// A group takes its protocol from the TD byte that announced it: TD2 = B1 gives the third group
// T=1, TD3 = 1F gives the fourth T=15. The second group stays at -1 although TD1 names T=1,
// because the first two groups are not tied to a protocol.
TEST(AtrDecode, GroupsBeyondTheSecondBelongToTheProtocolBeforeThem) {
    const qktool::AtrInfo info =
        qktool::decodeAtr(hex("3BDA18FF81B1FE751F030031C573C001400090000C"));
    ASSERT_EQ(info.groups.size(), 4u);
    EXPECT_EQ(info.groups[0].protocol, -1);
    EXPECT_EQ(info.groups[1].protocol, -1);
    EXPECT_EQ(info.groups[2].protocol, 1);
    EXPECT_EQ(info.groups[2].ta, 0xFE);  // IFSC
    EXPECT_EQ(info.groups[3].protocol, 15);
}

struct ScriptCase {
    const char* name;
    const char* text;
    int errorLine;  // 0: the script reads
    const char* message;
};

TEST(ApduScript, EveryLineIsAStepOrTheScriptIsRefusedNamingTheLine) {
    // Four header bytes and kLongestApdu - 3 data bytes make exactly one byte too many. The string
    // must outlive the table, which keeps only a pointer to its text.
    const std::string oversized = "00D60000" + std::string(2 * (qktool::kLongestApdu - 3), 'A');
    const ScriptCase cases[] = {
        {"steps, comments and blank lines",
         "# a comment\n\nreset\n00A40000020015 = 61xx  # select\n00 B0 00 00 20\nRESET\n", 0, ""},
        {"malformed hex", "reset\n00A4000002001\n", 2, "malformed hex '00A4000002001'"},
        {"unknown verb", "reset\n\npowerup\n", 3, "unknown verb 'powerup'"},
        {"too short", "00A4\n", 1, "at least 4 bytes"},
        {"oversized", oversized.c_str(), 1, "more than the 65544"},
        {"bad status word", "00B0000020 = 90\n", 1, "four hex digits"},
        {"status word with a stray character", "00B0000020 = 90G0\n", 1, "not '90G0'"},
    };
    for (const ScriptCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::istringstream in(c.text);
        std::vector<qktool::ScriptStep> steps;
        qktool::ScriptError error;
        const bool read = qktool::parseScript(in, steps, error);
        EXPECT_EQ(read, c.errorLine == 0);
        if (c.errorLine != 0) {
            EXPECT_EQ(error.line, c.errorLine);
            EXPECT_NE(error.message.find(c.message), std::string::npos) << error.message;
        }
    }
    std::istringstream in("# a comment\nreset\n00A40000020015 = 61xx\n00 B0 00 00 20\n");
    std::vector<qktool::ScriptStep> steps;
    qktool::ScriptError error;
    ASSERT_TRUE(qktool::parseScript(in, steps, error));
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, qktool::ScriptStep::Kind::kReset);
    EXPECT_EQ(steps[1].line, 3);
    // The parser turns the expectation into upper case, which is the form statusMatches is given
    // in the next test.
    EXPECT_EQ(steps[1].expected, "61XX");
    EXPECT_EQ(steps[2].apdu, hex("00B0000020"));
    EXPECT_TRUE(steps[2].expected.empty());
}

// X stands for any digit in its own place only. 6A8X accepts 6A82 but not 6A92, where the third
// digit is already 9 instead of 8.
TEST(ApduScript, StatusWordsMatchDigitByDigit) {
    const struct {
        const char* expected;
        unsigned sw;
        bool matches;
    } cases[] = {
        {"9000", 0x9000, true},  {"9000", 0x9001, false}, {"61XX", 0x6110, true},
        {"61XX", 0x6210, false}, {"XXXX", 0x6A82, true},  {"", 0x6A82, true},
        {"6A8X", 0x6A82, true},  {"6A8X", 0x6A92, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(qktool::statusMatches(c.expected, c.sw), c.matches) << c.expected;
    }
}

// A script file in the test's own directory.
class ScriptFile {
  public:
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // any test hands the path to the tool.
    explicit ScriptFile(const std::string& text) : path_(dir_.path() + "/script.apdu") {
        std::ofstream(path_) << text;
    }
    const std::string& path() const { return path_; }

  private:
    // Must stay declared before path_: members are initialised in this order, and path_ is built
    // from dir_.path().
    qk::test::TempDir dir_;
    std::string path_;
};

using Generations =
    ::testing::Types<std::integral_constant<qkemu::Generation, qkemu::Generation::kRP>,
                     std::integral_constant<qkemu::Generation, qkemu::Generation::kDP>>;

// Typed tests take types, not values, so each generation arrives wrapped in an integral_constant
// and is unwrapped through G::value. The base class then depends on G, which is why the tests
// reach its members through this->.
template <typename G>
class CardWorkOn : public qk::test::ToolOnEmulator<G::value> {};
TYPED_TEST_SUITE(CardWorkOn, Generations);

TYPED_TEST(CardWorkOn, AtrIsDecoded) {
    const Json atr = this->json({"atr"});
    EXPECT_EQ(atr["atr"].text,
              qktool::compactHex(Bytes(qkemu::kDemoCpuAtr.begin(), qkemu::kDemoCpuAtr.end())));
    EXPECT_EQ(atr["ts"].text, "3B");
    EXPECT_EQ(atr["convention"].text, "direct");
    EXPECT_EQ(atr["protocols"].text, "T=0");
    // With T=0 as the only protocol the answer carries no TCK, and the JSON says null rather than
    // leaving a number there.
    EXPECT_EQ(atr["tck"].type, Json::Type::kNull);
    EXPECT_TRUE(atr["complete"].flag);
    EXPECT_EQ(atr["fi"].number, 372);
    EXPECT_EQ(atr["interface"].items.size(), 1u);
}

// The select expects 9000, though its plain answer from the demo card is 61xx, so a script step is
// judged on the status after the remaining data has been fetched.
TYPED_TEST(CardWorkOn, AScriptRunsToTheEnd) {
    const ScriptFile good(
        "# the demo card's file\nreset\n00A40000020015 = 9000\n00B0000020 = 90XX\n");
    const Json run = this->json({"script", good.path()});
    ASSERT_EQ(run["steps"].items.size(), 3u);
    EXPECT_EQ(run["steps"].items[0]["step"].text, "reset");
    EXPECT_EQ(run["steps"].items[2]["line"].number, 4);
    EXPECT_EQ(run["steps"].items[2]["sw"].text, "9000");
    EXPECT_EQ(run["stopped_at"].type, Json::Type::kNull);
}

TYPED_TEST(CardWorkOn, AScriptStopsAtTheFirstWrongStatusWord) {
    const ScriptFile wrong("reset\n00A4000002BEEF = 9000\n00B0000020\n");
    // A status word that does not match ends the run with exit status 1, unlike a script that
    // cannot be parsed, which gives 2. The steps already done are still listed, including the
    // failing one.
    const Json stopped = this->json({"script", wrong.path()}, 1);
    EXPECT_EQ(stopped["stopped_at"].number, 2);
    EXPECT_EQ(stopped["steps"].items.size(), 2u);  // the third line was never sent
    EXPECT_NE(stopped["error"]["english"].text.find("line 2: the card answered 6A82"),
              std::string::npos)
        << stopped["error"]["english"].text;
}

TYPED_TEST(CardWorkOn, WaitCardSeesACardArrive) {
    // The SAM of slot 1 is taken out, and goes back in while the tool waits.
    qkemu::ReaderState& state = this->port.emulator().state();
    state.contactSlots[1].reset();
    std::thread insert([&state] {
        // Gives the tool time to start and find the slot empty before the card appears.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        // The emulator may be answering the tool at this moment, so the slot is changed only while
        // its mutex is held.
        const std::lock_guard<std::recursive_mutex> hold(state.mutex);
        state.contactSlots[1] = std::make_unique<qkemu::CpuCard>(qkemu::kDemoSamAtr);
    });
    const Json arrived = this->json({"wait-card", "--slot", "1", "--interval", "20"});
    // The thread uses state by reference and must be joined before the test returns. An ASSERT
    // placed above this line could leave early and destroy a thread that is still joinable, which
    // ends the whole process.
    insert.join();
    EXPECT_TRUE(arrived["present"].flag);
    EXPECT_EQ(arrived["slot"].number, 1);
    EXPECT_NE(arrived["status"].text, "00");
    // No minimum is asked for: if the tool starts slowly, the card may already be back and the
    // wait can be close to nothing.
    EXPECT_GE(arrived["waited_ms"].number, 0);
}

TYPED_TEST(CardWorkOn, MonitorReportsEachChangeWithATimeStamp) {
    qkemu::ReaderState& state = this->port.emulator().state();
    bool inserted = false;
    bool removed = false;
    std::vector<std::string> args = {"--json", "--port",     "COM1", "monitor", "--slots",
                                     "0,1",    "--interval", "20",   "--count", "2"};
    // The SAM of slot 1 leaves once the first states are shown, and comes
    // back once its removal is.
    const qk::test::TerminalResult r =
        qk::test::runOnTerminal(args, this->port.env(), [&](const std::string& screen) {
            // This callback runs in the test while the emulator goes on serving the tool, hence
            // the lock.
            const std::lock_guard<std::recursive_mutex> hold(state.mutex);
            // The screen text accumulates, so a match stays true on later calls; the two flags
            // make each change happen once. Waiting for slot 1 to be shown as present, and then
            // for the removal to be shown, keeps the monitor from missing a change between two
            // polls.
            if (!removed && screen.find("\"slot\":1,\"event\":\"present\"") != std::string::npos) {
                state.contactSlots[1].reset();
                removed = true;
            } else if (!inserted && screen.find("\"removed\"") != std::string::npos) {
                state.contactSlots[1] = std::make_unique<qkemu::CpuCard>(qkemu::kDemoSamAtr);
                inserted = true;
            }
            return qk::test::OnOutput::kWait;
        });
    ASSERT_EQ(r.status, 0) << r.screen;
    std::vector<Json> lines;
    std::istringstream screen(r.screen);
    std::string line;
    while (std::getline(screen, line)) {
        // A terminal turns the newline into a carriage return and newline, and getline removes
        // only the latter.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        Json parsed;
        ASSERT_TRUE(qk::test::parseJson(line, parsed)) << line;
        lines.push_back(parsed);
    }
    // One line for the first state of each of the two slots, two changes and a closing summary.
    // The first states do not use up --count 2.
    ASSERT_EQ(lines.size(), 5u) << r.screen;
    const char* const events[] = {"present", "present", "removed", "inserted"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i]["event"].text, events[i]);
        // The time differs on each run, so only its length is compared: 28 characters, with
        // milliseconds and a numeric offset.
        EXPECT_EQ(lines[i]["time"].text.size(), std::string("2026-12-25T02:51:44.065+0000").size())
            << lines[i]["time"].text;
    }
    EXPECT_EQ(lines[0]["slot"].number, 0);
    EXPECT_EQ(lines[3]["slot"].number, 1);
    EXPECT_TRUE(lines[4]["ok"].flag);
    EXPECT_EQ(lines[4]["changes"].number, 2);
}

TEST(CardWorkInput, BadInputIsAUsageErrorAndNothingIsSent) {
    qk::test::EmulatedPort port(qkemu::Generation::kRP);
    ASSERT_TRUE(port.serving());
    // The first two lines are valid. That nothing is sent for them shows that the whole script is
    // parsed before the first step runs.
    const ScriptFile malformed("reset\n00A40000020015\n00B00000G0\n");
    const ScriptFile verb("reset\nsend 00A4\n");
    const ScriptFile big("00D60000" + std::string(2 * qktool::kLongestApdu, '0') + "\n");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"script", malformed.path()}, "line 3: malformed hex"},
        {{"script", verb.path()}, "line 2: unknown verb 'send'"},
        {{"script", big.path()}, "line 1: the APDU has"},
        {{"script", "/nonexistent/script"}, "cannot read the script '/nonexistent/script'"},
        {{"script"}, "script takes one FILE"},
        {{"atr", "3B 6"}, "the ATR must be hex bytes"},
        {{"atr", "--slot", "1", "3B00"}, "goes without --slot"},
        {{"monitor", "--slots", "0,x"}, "a slot must be a number"},
        {{"wait-card", "--interval", "1"}, "the interval must be a number from 10"},
    };
    for (const auto& c : cases) {
        // With --trace, frames sent to the reader appear in the error output marked with >>, which
        // is what the last check of the loop looks for.
        std::vector<std::string> args = {"--trace"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult r = port.run(args);
        EXPECT_EQ(r.status, 2) << c.args[0] << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(">> "), std::string::npos) << "a frame went out: " << r.err;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk
