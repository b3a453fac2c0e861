#ifndef QK_TESTS_TOOL_TOOLFIXTURE_H
#define QK_TESTS_TOOL_TOOLFIXTURE_H

// A test fixture with the tool pointed at an emulated reader of one
// generation, and a run that checks the exit status and reads back the one
// JSON object the run prints.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MiniJson.h"
#include "ToolRunner.h"

namespace qk {
namespace test {

template <qkemu::Generation kGeneration>
class ToolOnEmulator : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(port.serving()); }

    // Runs with --json, expects `expectedStatus` and parses the run's object.
    Json json(std::vector<std::string> args, int expectedStatus = 0) {
        args.insert(args.begin(), "--json");
        const ToolResult r = port.run(args);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.status, expectedStatus) << r.err << r.out;
        Json parsed;
        EXPECT_TRUE(parseJson(r.out, parsed)) << "not JSON: " << r.out;
        return parsed;
    }

    EmulatedPort port{kGeneration};
};

}  // namespace test
}  // namespace qk

#endif
