// The contactless steps, the device and display controls, the keypad keys and
// the second memory cards, each run by the tool as a child process against an
// emulated reader whose state shows what arrived.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MiniJson.h"
#include "Output.h"
#include "ToolFixture.h"
#include "ToolRunner.h"

namespace qk {
namespace test {

namespace {

using qk::test::Json;
using qk::test::ToolResult;

std::string hexOf(const std::vector<uint8_t>& bytes) {
    return qktool::compactHex(qktool::Bytes(bytes.begin(), bytes.end()));
}

using RpCardTool = qk::test::ToolOnEmulator<qkemu::Generation::kRP>;
using DpCardTool = qk::test::ToolOnEmulator<qkemu::Generation::kDP>;

TEST_F(RpCardTool, TypeAStepsFollowTheCardThroughItsStates) {
    const std::string uid = hexOf(qkemu::kDemoMifareUid);

    json({"rf", "off"});
    EXPECT_FALSE(port.emulator().state().rfField);
    EXPECT_EQ(json({"typea", "request"}, 1)["error"]["code"].number, -28);
    json({"rf", "on"});
    EXPECT_TRUE(port.emulator().state().rfField);

    EXPECT_EQ(json({"typea", "request"})["atqa"].text, "0004");
    EXPECT_EQ(json({"typea", "anticoll"})["uid"].text, uid);
    const Json selected = json({"typea", "select", uid});
    EXPECT_EQ(selected["uid"].text, uid);
    EXPECT_EQ(selected["sak"].text, "08");
    // A Mifare Classic card has no ATS: the reader hears nothing.
    EXPECT_EQ(json({"typea", "rats"}, 1)["error"]["code"].number, -6);

    // Halted, it ignores a request for idle cards and wakes for every card.
    EXPECT_EQ(json({"typea", "halt"})["halted"].flag, true);
    EXPECT_EQ(json({"typea", "request", "--mode", "0"}, 1)["error"]["code"].number, -28);
    EXPECT_EQ(json({"typea", "request", "-m", "1"})["atqa"].text, "0004");
    EXPECT_EQ(json({"typea", "select", "01020304"}, 1)["error"]["code"].number, -40);

    const Json opened = json({"typea", "open"});
    EXPECT_EQ(opened["uid"].text, uid);
    EXPECT_EQ(opened["sak"].text, "08");
}

TEST_F(RpCardTool, TypeBRequestAttribAndHalt) {
    const qkemu::TypeBCard card = *port.emulator().state().typeB;
    EXPECT_EQ(json({"typeb", "request"})["atqb"].text, hexOf(card.atqb));
    EXPECT_EQ(json({"typeb", "attrib", "1D 12 34 56 78 00 08 01 00"})["answer"].text,
              hexOf(card.attribAnswer));
    json({"typeb", "halt"});
    // The request bytes go out unchanged: only the wake-up bit reaches a halted card.
    EXPECT_EQ(json({"typeb", "request", "0", "0", "0"}, 1)["error"]["code"].number, -28);
    EXPECT_EQ(json({"typeb", "request", "0", "0", "8"})["atqb"].text, hexOf(card.atqb));
}

TEST_F(RpCardTool, StatusVoiceAndDisplayControlsReachTheReader) {
    const Json status = json({"status", "1"});
    EXPECT_EQ(status["slot"].number, 1);
    EXPECT_TRUE(status.has("status"));
    // The demo SAM sits unpowered in slot 1: the reader's byte 01.
    EXPECT_EQ(status["status"].text, "01");
    EXPECT_EQ(status["card_state"].text, "card present, not powered");

    json({"voice", "3"});
    ASSERT_FALSE(port.emulator().state().voicePrompts.empty());
    EXPECT_EQ(port.emulator().state().voicePrompts.back(), 3);

    json({"lcd", "clear", "2"});
    EXPECT_EQ(port.emulator().state().lcdLog.back(), "clear area 2");
    EXPECT_EQ(json({"lcd", "clear"})["area"].number, 0);
    EXPECT_EQ(port.emulator().state().lcdLog.back(), "clear area 0");

    json({"lcd", "backlight", "on"});
    EXPECT_EQ(port.emulator().state().backlight, 1);
    json({"lcd", "backlight", "off"});
    EXPECT_EQ(port.emulator().state().backlight, 0);
}

TEST_F(RpCardTool, WorkKeysHangOnAMasterKeyAndCanBeActivated) {
    const std::string key = "8899AABBCCDDEEFF0011223344556677";
    const ToolResult orphan = port.run({"key", "work", "3", "1", key});
    EXPECT_EQ(orphan.status, 1);
    EXPECT_NE(orphan.err.find("loading work key 1 of master key 3: error -58"), std::string::npos)
        << orphan.err;

    json({"key", "master", "3", "0011223344556677"});
    const Json loaded = json({"key", "work", "3", "1", key});
    EXPECT_EQ(loaded["first"].number, 3);
    EXPECT_EQ(loaded["second"].number, 1);
    EXPECT_EQ(hexOf(port.emulator().state().workKeys[3][1]), key);

    json({"key", "activate", "3", "1"});
    EXPECT_EQ(json({"key", "activate", "3", "2"}, 1)["error"]["code"].number, -58);
}

TEST_F(RpCardTool, Sle4428ProtectionCodeAndTheSecond24cPaths) {
    qkemu::Sle4428& card = *port.emulator().state().sle4428;
    json({"mem4428", "write", "40", "AABB", "--protect", "--code", "FFFF"});
    json({"mem4428", "write", "42", "CCDD", "--code", "FFFF"});
    // Each data byte comes with its flag, as the reader returns them.
    EXPECT_EQ(json({"mem4428", "read", "40", "4", "--protection"})["data_protection"].text,
              "AA01BB01CC00DD00");

    // The card protects only bytes that match what it holds.
    EXPECT_EQ(
        json({"mem4428", "protect", "42", "0000", "--code", "FFFF"}, 1)["error"]["code"].number,
        -44);
    json({"mem4428", "protect", "42", "CCDD", "--code", "FFFF"});
    EXPECT_EQ(json({"mem4428", "read", "42", "2", "--protection"})["data_protection"].text,
              "CC01DD01");

    EXPECT_EQ(json({"mem4428", "code", "--code", "FFFF"})["code"].text, "FFFF");
    json({"mem4428", "change", "1234", "--code", "FFFF"});
    EXPECT_EQ(json({"mem4428", "verify", "1234"})["attempts_left"].number, 8);

    // A code of the wrong size is refused before it can cost an attempt.
    const Json tooLong = json({"mem4428", "write", "0", "00", "--code", "123456"}, 2);
    EXPECT_EQ(tooLong["error"]["message"].text, "the security code has 2 bytes");
    EXPECT_EQ(card.errorCounter(), 8);
    EXPECT_EQ(json({"mem4428", "verify", "FFFF"}, 1)["error"]["code"].number, -42);
    EXPECT_EQ(card.errorCounter(), 7);

    json({"mem24c", "write", "300", "5A A5", "--type", "24C64"});
    EXPECT_EQ(json({"mem24c", "read", "300", "2", "--type", "6"})["data"].text, "5AA5");
}

TEST_F(DpCardTool, EachRunResetsTheCardAndNumbersItsBlocksFromThere) {
    // Every run is a new process with a new reader object, after a run that
    // left the card's block numbering at an odd count.
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        const Json result = json({"apdu", "--reset", "0084000008"});
        ASSERT_EQ(result["exchanges"].items.size(), 1u);
        EXPECT_EQ(result["exchanges"].items[0]["sw"].text, "9000");
    }
}

TEST_F(DpCardTool, TheOlderGenerationsStatusVoiceAndDisplay) {
    const Json status = json({"status"});
    EXPECT_EQ(status["status"].text, "01");
    EXPECT_EQ(status["card_state"].text, "card present, not powered");

    // Two prompts only: 2 plays the second, anything else the first.
    json({"voice", "2"});
    EXPECT_EQ(port.emulator().state().voicePrompts.back(), 1);
    json({"voice", "3"});
    EXPECT_EQ(port.emulator().state().voicePrompts.back(), 0);

    json({"lcd", "clear", "2"});
    EXPECT_EQ(port.emulator().state().lcdLog.back(), "clear");

    const ToolResult backlight = port.run({"lcd", "backlight", "on"});
    EXPECT_EQ(backlight.status, 1);
    EXPECT_NE(backlight.err.find("switching the backlight: error -23"), std::string::npos)
        << backlight.err;
    EXPECT_NE(backlight.err.find("the older DP generation does not offer this"), std::string::npos);

    const ToolResult encrypted = port.run({"--encrypt", "info"});
    EXPECT_EQ(encrypted.status, 1);
    EXPECT_NE(encrypted.err.find("switching to encrypted transfer"), std::string::npos)
        << encrypted.err;
}

}  // namespace

}  // namespace test
}  // namespace qk
