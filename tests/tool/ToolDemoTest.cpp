// The demo runs on its own emulated reader, for both generations.

#include <gtest/gtest.h>

#include "MiniJson.h"
#include "ToolRunner.h"

namespace qk {
namespace test {

namespace {

// Runs the demo command as a child process, as plain text for both generations and then as JSON
// for DP. The tests set up no port of their own: they pass the arguments and judge the exit status
// and the collected output, down to the steps that DP must skip.
TEST(ToolDemo, BothGenerationsFinish) {
    for (const char* generation : {"rp", "dp"}) {
        const qk::test::ToolResult r =
            qk::test::runTool({"demo", "--generation", generation}, {"LC_ALL=C.UTF-8"});
        EXPECT_FALSE(r.timedOut) << generation;
        EXPECT_EQ(r.status, 0) << generation << ": " << r.err;
        EXPECT_NE(r.out.find("Demo finished"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\xE2\x94\x8C"), std::string::npos) << "no LCD preview";
        // The whole output is searched, so these digits in any other demo text would fail the test
        // too.
        EXPECT_EQ(r.out.find("1234"), std::string::npos) << "the PIN showed";
    }
}

TEST(ToolDemo, JsonListsTheStepsAndSkipsWhatDpLacks) {
    const qk::test::ToolResult r = qk::test::runTool({"--json", "demo", "-g", "dp"}, {});
    ASSERT_EQ(r.status, 0) << r.err;
    qk::test::Json run;
    ASSERT_TRUE(qk::test::parseJson(r.out, run)) << r.out;
    EXPECT_TRUE(run["ok"].flag);
    EXPECT_EQ(run["generation"].text, "DP");
    int skipped = 0;
    for (const qk::test::Json& step : run["steps"].items) {
        skipped += step["detail"].text.rfind("skipped", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(skipped, 2);  // contactless and magnetic stripe
}

}  // namespace

}  // namespace test
}  // namespace qk
