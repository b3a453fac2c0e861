// What the tool says to do after a failure, where the library's own advice
// would point the wrong way for the command at hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolRunner.h"

namespace {

// One row of the table below: the runs in before and then args go to the same emulated port, and
// the error text of the args run alone is searched for said and notSaid.
struct HintCase {
    const char* name;
    qkemu::Generation generation;
    std::vector<std::vector<std::string>> before;  // runs that set the scene
    std::vector<std::string> args;
    const char* said;     // in the error line
    // Must not be empty: find("") matches at position 0, so the check for absence would fail on
    // whatever text came back.
    const char* notSaid;  // the misleading advice that must not appear
};

std::string longApdu() {
    // 5 header bytes, the last of them FF for the 255 data bytes that follow, give 5 + 255 = 260,
    // 6 over the 254 in the DP case's message. That message quotes 260, so a new length here needs
    // a new text there.
    return "00D60000FF" + std::string(255 * 2, 'A');  // 260 bytes
}

TEST(ToolHints, FailuresSayWhatToDoForTheCommandAtHand) {
    const HintCase cases[] = {
        {"RP write after a verify in an earlier run",
         qkemu::Generation::kRP,
         {{"mem4442", "verify", "FFFFFF"}},
         {"mem4442", "write", "50", "AA"},
         "give the code in this same command with --code CODE",
         "verify the card's code first"},
        {"DP write after a verify in an earlier run",
         qkemu::Generation::kDP,
         {{"mem4442", "verify", "FFFFFF"}},
         {"mem4442", "write", "50", "AA"},
         "give the code in this same command with --code CODE",
         "verify the card's code first"},
        {"DP APDU beyond its limit",
         qkemu::Generation::kDP,
         {},
         {"apdu", longApdu()},
         "this DP reader carries APDUs of at most 254 bytes, this one has 260",
         "\n\n"},
        {"mifare with the field off",
         qkemu::Generation::kRP,
         {{"rf", "off"}},
         {"mifare", "read", "4"},
         "qkreader rf on switches it on",
         "chip first"},
        {"type A with the field off",
         qkemu::Generation::kRP,
         {{"rf", "off"}},
         {"typea", "request"},
         "qkreader rf on switches it on",
         "chip first"},
    };
    for (const HintCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a field switched off in one row is not carried into the
        // next.
        qk::test::EmulatedPort port(c.generation);
        ASSERT_TRUE(port.serving());
        for (const auto& run : c.before) {
            // A failed setup run ends the whole test, not just this case, since ASSERT returns
            // from the function.
            ASSERT_EQ(port.run(run).status, 0);
        }
        const qk::test::ToolResult r = port.run(c.args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.notSaid), std::string::npos) << r.err;
    }
}

// The counterpart of the two write cases above: it follows the advice they expect, with no verify
// run before it, and the same write must then succeed.
TEST(ToolHints, AWriteWithTheCodeInTheSameCommandWorksOnBothGenerations) {
    for (const qkemu::Generation generation : {qkemu::Generation::kRP, qkemu::Generation::kDP}) {
        qk::test::EmulatedPort port(generation);
        ASSERT_TRUE(port.serving());
        const qk::test::ToolResult r =
            port.run({"mem4442", "write", "50", "AA", "--code", "FFFFFF"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
