// The JSON contract: every command answers both reader generations with
// the same keys, all snake_case, bytes and status words as hex text, and
// failures as one error object.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "MiniJson.h"
#include "ToolRunner.h"

namespace qk {
namespace test {

namespace {

using qk::test::Json;

// Runs the tool with --json and checks the shape of what it prints. runJson turns one command into
// a parsed tree. collectKeys flattens such a tree into a set of key paths, so two answers compare
// with one set equality, and checkHexFields walks the same tree for byte fields. Both walkers
// record a bad field and go on, so one run can report several. The usage-error test needs no
// emulator and starts the tool directly.
bool isSnakeCase(const std::string& key) {
    if (key.empty() || key.front() == '_' || key.back() == '_') {
        return false;
    }
    for (const char c : key) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return false;
        }
    }
    return true;
}

// Two upper-case digits per byte: "9000" passes, "900" and "9a" do not. An empty string passes
// too, as a field with no bytes.
bool isHexText(const Json& value) {
    if (value.type != Json::Type::kString || value.text.size() % 2 != 0) {
        return false;
    }
    return value.text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

// Every key of the value and of what it holds, as paths ("steps[].sw").
void collectKeys(const Json& value, const std::string& path, std::set<std::string>& keys) {
    // A scalar adds nothing here, because its key was inserted by the object that holds it. Value
    // types are therefore not compared: a null and a string under the same key give equal sets.
    if (value.type == Json::Type::kObject) {
        for (const auto& field : value.fields) {
            EXPECT_TRUE(isSnakeCase(field.first)) << path << field.first;
            keys.insert(path + field.first);
            collectKeys(field.second, path + field.first + ".", keys);
        }
    } else if (value.type == Json::Type::kArray) {
        for (const Json& item : value.items) {
            // The trailing dot is cut before the brackets go on: "steps." becomes "steps[].", and
            // a key inside it "steps[].sw". Items share one path, so arrays of different lengths
            // yield the same keys, but an empty array yields none of its inner keys. With an empty
            // path the length wraps to the maximum and substr still returns an empty string.
            collectKeys(item, path.substr(0, path.size() - 1) + "[].", keys);
        }
    }
}

// Fields that carry bytes or a status word, wherever they are not null.
void checkHexFields(const Json& value, const std::string& path) {
    // Matched by name at any depth, whatever the parent. A new field that carries bytes goes
    // unchecked until its name is added here.
    static const std::set<std::string> kHexKeys = {
        "atr", "apdu", "data", "sw",  "status", "historical", "ts",
        "t0",  "ta",   "tb",   "tc",  "td",     "tck",        "parameter_block",
        "uid", "sak",  "atqa", "ats", "atqb",   "input",      "output"};
    for (const auto& field : value.fields) {
        if (kHexKeys.count(field.first) > 0 && field.second.type != Json::Type::kNull) {
            EXPECT_TRUE(isHexText(field.second))
                << path << field.first << " = " << field.second.text;
        }
        checkHexFields(field.second, path + field.first + ".");
    }
    for (const Json& item : value.items) {
        checkHexFields(item, path + "[].");
    }
}

Json runJson(qk::test::EmulatedPort& port, const std::vector<std::string>& args, int status) {
    // The flag goes in front, so the caller passes just the command and its arguments. The list
    // must not be empty, since args[0] labels the failures below.
    std::vector<std::string> withJson = {"--json"};
    withJson.insert(withJson.end(), args.begin(), args.end());
    const qk::test::ToolResult r = port.run(withJson);
    EXPECT_EQ(r.status, status) << args[0] << ": " << r.err;
    Json parsed;
    // A failed parse is recorded but does not stop the test; the caller still receives a Json and
    // runs its own checks on it.
    EXPECT_TRUE(qk::test::parseJson(r.out, parsed)) << args[0] << ": " << r.out;
    return parsed;
}

// The status is the tool's exit status: 0 for success, 1 for a command that failed, 2 for a usage
// error.
struct ContractCase {
    std::vector<std::string> args;
    int status;  // the same for both generations
};

TEST(JsonContract, BothGenerationsAnswerWithTheSameKeys) {
    const ContractCase cases[] = {
        {{"info"}, 0},
        {{"status", "0"}, 0},
        {{"atr"}, 0},
        {{"apdu", "--reset", "00A40000020015", "00B0000004"}, 0},
        {{"mem4442", "read", "32", "4"}, 0},
        {{"mem24c", "read", "0", "4"}, 0},
        {{"pin", "--blocking", "--timeout", "5"}, 0},
        {{"lcd", "text", "QK"}, 0},
        {{"voice", "1"}, 0},
        {{"beep"}, 0},
        {{"mem4442", "verify", "123456"}, 1},
        {{"apdu", "zz"}, 2},
    };
    qk::test::EmulatedPort rp(qkemu::Generation::kRP);
    qk::test::EmulatedPort dp(qkemu::Generation::kDP);
    ASSERT_TRUE(rp.serving());
    ASSERT_TRUE(dp.serving());
    for (const ContractCase& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        // The demo cards are loaded again for each case because both emulators live through the
        // whole loop.
        qkemu::loadDemoCards(rp.emulator().state());
        qkemu::loadDemoCards(dp.emulator().state());
        const Json fromRp = runJson(rp, c.args, c.status);
        const Json fromDp = runJson(dp, c.args, c.status);
        std::set<std::string> rpKeys;
        std::set<std::string> dpKeys;
        collectKeys(fromRp, "", rpKeys);
        collectKeys(fromDp, "", dpKeys);
        EXPECT_EQ(rpKeys, dpKeys);
        checkHexFields(fromRp, "");
        checkHexFields(fromDp, "");
        EXPECT_EQ(fromRp["ok"].flag, c.status == 0);
        // Looking at one answer is enough for the error's keys: the set comparison above already
        // ties the other answer to them.
        if (c.status != 0) {
            for (const char* key : {"code", "text", "english", "command", "message"}) {
                EXPECT_TRUE(fromRp["error"].has(key)) << key;
            }
        }
    }
}

TEST(JsonContract, WhatAGenerationLacksIsNull) {
    qk::test::EmulatedPort dp(qkemu::Generation::kDP);
    ASSERT_TRUE(dp.serving());
    const Json info = runJson(dp, {"info"}, 0);
    // The key comparison cannot see this difference, so the null values are checked by type here.
    EXPECT_EQ(info["remark"].type, Json::Type::kNull);
    EXPECT_EQ(info["parameter_block"].type, Json::Type::kNull);
    EXPECT_EQ(info["timeout_ms"].number, 5500);
    qk::test::EmulatedPort rp(qkemu::Generation::kRP);
    ASSERT_TRUE(rp.serving());
    // Both generations tell the card state.
    EXPECT_EQ(runJson(rp, {"status", "0"}, 0)["card_state"].type, Json::Type::kString);
    EXPECT_EQ(runJson(dp, {"status", "0"}, 0)["card_state"].type, Json::Type::kString);
}

TEST(JsonContract, UsageErrorsBeforeTheCommandAreJsonToo) {
    // JSON is asked for before the command, after it and inside a bundle of short options, next to
    // errors in the command word and in the options.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--json", "nosuch"}, "no command 'nosuch'"},
        {{"--json"}, "no command given"},
        {{"--json", "--bogus", "info"}, "unknown option --bogus"},
        {{"info", "--json", "--bogus"}, "unknown option --bogus"},
        {{"-jt", "help", "nosuch"}, "no command 'nosuch'"},
    };
    for (const auto& c : cases) {
        // No port is served, so each of these must fail without a reader.
        const qk::test::ToolResult r = qk::test::runTool(c.args, {});
        EXPECT_EQ(r.status, 2) << c.message;
        Json run;
        // An assertion, because the checks below read from the parsed tree; a failure ends the
        // remaining cases as well.
        ASSERT_TRUE(qk::test::parseJson(r.out, run)) << c.message << ": " << r.out;
        EXPECT_FALSE(run["ok"].flag);
        EXPECT_EQ(run["error"]["code"].number, -8);
        EXPECT_TRUE(run["error"]["usage"].flag);
        EXPECT_NE(run["error"]["message"].text.find(c.message), std::string::npos)
            << run["error"]["message"].text;
    }
}

}  // namespace

}  // namespace test
}  // namespace qk
