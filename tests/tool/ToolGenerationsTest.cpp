// The tool reads the same on both generations: slots counted alike, the
// follow-ups done alike, and failures named by a reason that does not
// change with the reader.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "MiniJson.h"
#include "Output.h"
#include "ToolFixture.h"
#include "ToolRunner.h"

namespace {

using qktool::Bytes;
using tooltest::Json;
using tooltest::ToolResult;

using Generations =
    ::testing::Types<std::integral_constant<qkemu::Generation, qkemu::Generation::kRP>,
                     std::integral_constant<qkemu::Generation, qkemu::Generation::kDP>>;

template <typename G>
class SameOnBoth : public tooltest::ToolOnEmulator<G::value> {
  protected:
    static constexpr bool kDp = G::value == qkemu::Generation::kDP;
    static constexpr int kHighest = kDp ? 1 : 5;
};
TYPED_TEST_SUITE(SameOnBoth, Generations);

std::string hexOf(const Bytes& bytes) {
    return qktool::compactHex(bytes);
}

// 0 is the user card and 1 the (first) SAM, whatever the generation.
TYPED_TEST(SameOnBoth, SlotZeroIsTheUserCardAndOneTheSam) {
    EXPECT_EQ(this->json({"atr"})["atr"].text, hexOf(qkemu::kDemoCpuAtr));
    EXPECT_EQ(this->json({"atr", "--slot", "0"})["atr"].text, hexOf(qkemu::kDemoCpuAtr));
    EXPECT_EQ(this->json({"atr", "--slot", "1"})["atr"].text, hexOf(qkemu::kDemoSamAtr));
    const Json sam = this->json({"apdu", "--slot", "1", "--reset", "00A40000020016", "00B0000010"});
    ASSERT_EQ(sam["exchanges"].items.size(), 2u);
    EXPECT_EQ(sam["exchanges"].items[1]["data"].text, hexOf(qkemu::kDemoSamFileContent));
    EXPECT_EQ(this->json({"wait-card", "--slot", "1"})["slot"].number, 1);
}

// A slot the reader does not have is a usage error naming the reader's range.
TYPED_TEST(SameOnBoth, ASlotTheReaderLacksIsAUsageError) {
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
        const ToolResult r = tooltest::runTool(run, this->port.env(), 10000);
        EXPECT_EQ(r.status, 2) << args[0] << " " << r.err;
        EXPECT_NE(r.err.find(range), std::string::npos) << r.err;
    }
    const ToolResult twice = this->port.run({"monitor", "--slots", "0,0", "--count", "1"});
    EXPECT_EQ(twice.status, 2);
    EXPECT_NE(twice.err.find("names slot 0 twice"), std::string::npos) << twice.err;
}

// The 61xx of the demo card's SELECT is followed up by the library on both.
TYPED_TEST(SameOnBoth, ApduFollowsUpWithoutAHostCopy) {
    const Json run = this->json({"apdu", "--reset", "00A40000020015", "00B0000020"});
    ASSERT_EQ(run["exchanges"].items.size(), 2u);
    EXPECT_EQ(run["exchanges"].items[0]["sw"].text, "9000");
    EXPECT_EQ(run["exchanges"].items[1]["data"].text, hexOf(qkemu::kDemoFileContent));
    const Json plain = this->json({"apdu", "--reset", "--plain", "00A40000020015"});
    EXPECT_EQ(plain["exchanges"].items[0]["sw"].text.substr(0, 2), "61");
}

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
        EXPECT_NE(run["error"]["english"].text.find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(run["error"]["english"].text.find("unknown"), std::string::npos)
            << run["error"]["english"].text;
        std::vector<std::string> human = {"--port", "COM1"};
        human.insert(human.end(), c.args.begin(), c.args.end());
        const ToolResult r = tooltest::runTool(human, this->port.env(), 10000);
        EXPECT_EQ(r.err.find("unknown error"), std::string::npos) << r.err;
        if (std::string(c.reason) == "no_card") {
            EXPECT_NE(r.err.find("insert a card"), std::string::npos) << r.err;
        }
    }
}

// A huge APDU the reader refuses is echoed by its ends and its length.
TYPED_TEST(SameOnBoth, ARefusedHugeApduIsEchoedShort) {
    qk_test::TempDir dir;
    const std::string path = dir.path() + "/huge.apdu";
    // 60000 bytes: 120 KB of hex, past what a DP block and an RP frame carry
    // together with its follow-ups; the reader or the library refuses it.
    const std::string body(2 * 60000, 'A');
    std::ofstream(path) << "00D60000" << body << "\n";
    const ToolResult r = this->port.run({"script", "--plain", path});
    EXPECT_EQ(r.status, 1) << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 1000u) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("(60004 bytes)"), std::string::npos) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find("00D60000AAAA"), std::string::npos) << r.err.substr(0, 300);
}

TEST(ToolErrors, DpStatusesAreNamed) {
    Json parsed;
    const ToolResult one = tooltest::runTool({"--json", "errors", "-134", "-161", "-80"}, {});
    ASSERT_TRUE(tooltest::parseJson(one.out, parsed)) << one.out;
    ASSERT_EQ(parsed["codes"].items.size(), 3u);
    EXPECT_EQ(parsed["codes"].items[0]["english"].text, "no card (DP status 0x86)");
    EXPECT_EQ(parsed["codes"].items[0]["reason"].text, "no_card");
    EXPECT_EQ(parsed["codes"].items[1]["reason"].text, "pin_timeout");
    EXPECT_EQ(parsed["codes"].items[2]["english"].text, "DP reader status 0x50");
    const ToolResult all = tooltest::runTool({"--json", "errors", "--all"}, {});
    ASSERT_TRUE(tooltest::parseJson(all.out, parsed)) << all.out;
    EXPECT_EQ(parsed["codes"].items.size(), 61u + 35u);
    for (const Json& row : parsed["codes"].items) {
        EXPECT_NE(row["english"].text, "unknown error") << row["code"].number;
    }
}

// Messages lead with the text of the user's language.
TEST(ToolErrors, EnglishFirstUnlessTheLocaleIsChinese) {
    const ToolResult english = tooltest::runTool({"--port", "COM9", "info"},
                                                 {"QK_PORT_DIR=/nonexistent", "LC_ALL=C.UTF-8"});
    EXPECT_NE(english.err.find("error -1 opening the communication port failed ("),
              std::string::npos)
        << english.err;
    const ToolResult chinese = tooltest::runTool(
        {"--port", "COM9", "info"}, {"QK_PORT_DIR=/nonexistent", "LC_ALL=zh_CN.UTF-8"});
    EXPECT_NE(chinese.err.find("(opening the communication port failed)"), std::string::npos)
        << chinese.err;
}

}  // namespace

namespace {

// A port directory that is not there is named, and COMn does not fall back
// to the system's own serial port.
TEST(ToolPorts, AMissingPortDirectoryIsNamedAndNothingElseIsTried) {
    for (const char* dir : {"/nonexistent/qkreader-ports", "/etc/passwd"}) {
        SCOPED_TRACE(dir);
        const ToolResult r = tooltest::runTool({"--port", "COM1", "info"},
                                               {std::string("QK_PORT_DIR=") + dir, "LC_ALL=C"});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("QK_PORT_DIR directory ") + dir), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("/dev/ttyS"), std::string::npos) << r.err;
    }
}

}  // namespace
