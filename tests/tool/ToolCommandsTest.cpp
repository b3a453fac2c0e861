// The tool's commands run as a child process against an emulated reader:
// main paths, their JSON, and how failures are reported.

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

// Runs the tool as a child process and judges it by exit status, output and the state it leaves in
// the emulated reader. The RpTool tests share a fixture that supplies the port and a json helper,
// whose second argument is the exit status a failing command should give. Writes are often
// confirmed in the emulator's own state, so a command that merely claims success does not pass.
// The ToolOffline tests need no reader and cover DES, the error table, help and refused command
// lines, and the last test repeats a few commands on a DP reader. Exit status 1 marks a command
// that failed, 2 a command line that was refused.
std::string hexOf(const std::vector<uint8_t>& bytes) {
    return qktool::compactHex(qktool::Bytes(bytes.begin(), bytes.end()));
}

// For constants kept as text, so that they compare with the tool's hex output in the same compact
// form.
std::string hexOf(const std::string& text) {
    return qktool::compactHex(qktool::Bytes(text.begin(), text.end()));
}

using RpTool = qk::test::ToolOnEmulator<qkemu::Generation::kRP>;

TEST_F(RpTool, InfoShowsTheReaderReadablyAndAsJson) {
    const ToolResult human = port.run({"info"});
    EXPECT_EQ(human.status, 0) << human.err;
    EXPECT_NE(human.out.find("QKRP-EMU V1.00"), std::string::npos) << human.out;
    EXPECT_NE(human.out.find("QKEMU00000000001"), std::string::npos);

    const Json info = json({"info"});
    EXPECT_TRUE(info["ok"].flag);
    EXPECT_EQ(info["generation"].text, "RP");
    EXPECT_EQ(info["version"].text, "QKRP-EMU V1.00");
    EXPECT_EQ(info["remark"].text, "qkreader emulator");
    EXPECT_EQ(info["largest_frame"].number, 1024);
    EXPECT_EQ(info["config_size"].number, 2048);
}

TEST_F(RpTool, ApduFollowsGetResponseAndTakesSeveralApdus) {
    // The two APDUs use different separators, spaces and colons, and both must be accepted.
    const Json run = json({"apdu", "--reset", "00 A4 00 00 02 00 15", "00:B0:00:00:20"});
    EXPECT_EQ(run["atr"].text, hexOf(qkemu::kDemoCpuAtr));
    const Json& exchanges = run["exchanges"];
    ASSERT_EQ(exchanges.items.size(), 2u);
    EXPECT_EQ(exchanges.items[0]["sw"].text, "9000");
    // The FCI begins with tag 62 and length 08, ten bytes in all. This is the 0A in the 610A that
    // the plain run gets: the card announces ten waiting bytes, and without --plain the tool
    // fetches them and reports 9000.
    EXPECT_EQ(exchanges.items[0]["data"].text.substr(0, 4), "6208");  // the FCI
    EXPECT_EQ(exchanges.items[1]["data"].text, hexOf(qkemu::kDemoFileContent));

    // Without the follow-up the card's 61xx is the answer.
    const Json plain = json({"apdu", "--plain", "00A40000020015"});
    ASSERT_EQ(plain["exchanges"].items.size(), 1u);
    EXPECT_EQ(plain["exchanges"].items[0]["sw"].text, "610A");
}

TEST_F(RpTool, AtrReadsTheUserCard) {
    EXPECT_EQ(json({"atr"})["atr"].text, hexOf(qkemu::kDemoCpuAtr));
    // Slot 1 holds the SAM; without --slot the command goes to the user card.
    EXPECT_EQ(json({"atr", "--slot", "1"})["atr"].text, hexOf(qkemu::kDemoSamAtr));
}

TEST_F(RpTool, MifareReadWriteAndValueReachTheCard) {
    EXPECT_EQ(json({"mifare", "read", "1"})["data"].text, hexOf(qkemu::kDemoMifareText));

    const std::string block = "00112233445566778899AABBCCDDEEFF";
    json({"mifare", "write", "2", block});
    // Looks at the emulated card itself instead of reading the block back through the tool.
    EXPECT_EQ(hexOf(port.emulator().state().mifare->block(2)), block);

    const Json value = json({"mifare", "value", "4", "inc", "5"});
    EXPECT_EQ(value["value"].number, qkemu::kDemoValue + 5);
    // The steps add up on the card: +5 and then -10 leave the starting value less 5.
    EXPECT_EQ(json({"mifare", "value", "4", "dec", "10"})["value"].number, qkemu::kDemoValue - 5);

    const Json dump = json({"mifare", "dump", "--sectors", "2"});
    // Two sectors of four blocks each; the entry at index 1 is block 1, the text read at the
    // start.
    ASSERT_EQ(dump["blocks"].items.size(), 8u);
    EXPECT_EQ(dump["blocks"].items[1]["data"].text, hexOf(qkemu::kDemoMifareText));

    // The key kept in the reader authenticates as well.
    EXPECT_EQ(json({"mifare", "auth", "1", "--stored"})["authenticated"].flag, true);
}

// A key that is well formed but wrong passes the argument checks and fails on the card, so the
// status is 1 and the library's code is shown. The same failure is then checked as JSON, using the
// short option -k.
TEST_F(RpTool, ALibraryErrorGivesCodeChineseTextAndGloss) {
    const ToolResult r = port.run({"mifare", "read", "4", "--key", "112233445566"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error -29"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("\xE9\xAA\x8C\xE8\xAF\x81\xE5\xA4\xB1\xE8\xB4\xA5"),  // 验证失败 in UTF-8
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("authentication failed"), std::string::npos);

    const Json failed = json({"mifare", "read", "4", "-k", "112233445566"}, 1);
    EXPECT_FALSE(failed["ok"].flag);
    EXPECT_EQ(failed["error"]["code"].number, -29);
    EXPECT_EQ(failed["error"]["english"].text, "authentication failed");
    EXPECT_EQ(failed["error"]["command"].text, "mifare read");
}

TEST_F(RpTool, OpeningAMissingPortFails) {
    const ToolResult r =
        qk::test::runTool({"--port", "COM9", "info"}, {"QK_PORT_DIR=/nonexistent-qk-dir"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("opening COM9"), std::string::npos) << r.err;
}

TEST_F(RpTool, MemoryCardsReadWriteAndVerify) {
    // Addresses and lengths are decimal, and 13 is the length of the expected text; the 24C64 text
    // below has 11 characters.
    EXPECT_EQ(json({"mem4442", "read", "32", "13"})["data"].text, hexOf("QKEMU SLE4442"));
    json({"mem4442", "write", "48", "CAFE", "--code", "FFFFFF"});
    // Memory index 48 must hold the first byte of CAFE, which also shows that the address is not
    // taken as hex.
    EXPECT_EQ(port.emulator().state().sle4442->memory()[48], 0xCA);
    EXPECT_EQ(json({"mem4442", "verify", "FFFFFF"})["attempts_left"].number, 3);

    // A wrong code is reported as an error with exit status 1, not as a success with fewer
    // attempts left.
    const Json wrong = json({"mem4442", "verify", "123456"}, 1);
    EXPECT_EQ(wrong["error"]["code"].number, -42);

    EXPECT_EQ(json({"mem4428", "read", "32", "13"})["data"].text, hexOf("QKEMU SLE4428"));
    EXPECT_EQ(json({"mem24c", "read", "0", "11"})["data"].text, hexOf("QKEMU 24C64"));
    json({"mem24c", "write", "100", "01 02"});
    // Address 100 takes 01 and 101 takes 02; checking the second byte shows that the write did not
    // stop after one.
    EXPECT_EQ(port.emulator().state().eeprom24c->memory()[101], 0x02);
}

TEST_F(RpTool, SwipeAndPin) {
    const Json swipe = json({"mag", "--timeout", "5"});
    EXPECT_EQ(swipe["track2"].text, qkemu::kDemoTrack2);

    // Hidden unless asked for; each entry consumes the keypad script.
    const Json hidden = json({"pin", "--timeout", "5"});
    // The length is still reported when the digits are masked.
    EXPECT_EQ(hidden["length"].number, 4);
    EXPECT_EQ(hidden["pin"].text, "****");
    EXPECT_TRUE(hidden["hidden"].flag);
    // Puts the demo keys back. Without it the next entry would find the keypad script used up and
    // run into its timeout.
    qkemu::loadDemoCards(port.emulator().state());
    EXPECT_EQ(json({"pin", "-T", "5", "--show"})["pin"].text, "1234");
    qkemu::loadDemoCards(port.emulator().state());
    EXPECT_EQ(json({"pin", "--poll", "-T", "5", "--show"})["pin"].text, "1234");
}

TEST_F(RpTool, PinEntryTimeoutIsAnError) {
    // With no keys queued nobody finishes the entry, so the one-second timeout has to end it.
    port.emulator().state().keys.clear();
    const Json late = json({"pin", "--timeout", "1"}, 1);
    EXPECT_LT(late["error"]["code"].number, 0);
}

TEST_F(RpTool, LcdTextIsDrawnHereAndOnTheReader) {
    const ToolResult r = port.run({"lcd", "text", "\xE4\xBD\xA0\xE5\xA5\xBD QK"});  // 你好 QK
    EXPECT_EQ(r.status, 0) << r.err;
    // These bytes are the top left corner of the box drawn around the preview; the --wide run
    // below looks for a full block character instead.
    EXPECT_NE(r.out.find("\xE2\x94\x8C"), std::string::npos)
        << "no preview: " << r.out;  // the frame
    const ToolResult wide = port.run({"lcd", "text", "--wide", "\xE4\xBD\xA0\xE5\xA5\xBD QK"});
    EXPECT_NE(wide.out.find("\xE2\x96\x88"), std::string::npos) << "no preview: " << wide.out;
    int lit = 0;
    const qkemu::Lcd& lcd = port.emulator().state().lcd;
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 48; ++x) {
            lit += lcd.dot(x, y) ? 1 : 0;
        }
    }
    // A threshold instead of an exact picture: it shows that text reached the display without
    // tying the test to the shape of the glyphs.
    EXPECT_GT(lit, 20);

    json({"lcd", "fixed", "--line", "2", "5"});
    ASSERT_FALSE(port.emulator().state().lcdLog.empty());
    // The command gives no column, so the logged column 1 is the default.
    EXPECT_EQ(port.emulator().state().lcdLog.back(), "fixed line 2 column 1 message 5");

    const ToolResult tab = port.run({"lcd", "text", "a\tb"});
    // A tab passes the command line and is refused with a library error, hence status 1 and not 2.
    EXPECT_EQ(tab.status, 1);
    EXPECT_NE(tab.err.find("error -46"), std::string::npos) << tab.err;
}

TEST_F(RpTool, DeviceCommandsReachTheReader) {
    json({"beep", "1", "1", "3"});
    ASSERT_EQ(port.emulator().state().beeps.size(), 1u);
    json({"led", "1", "0", "1", "1"});
    // The first argument is the highest bit: 1 0 1 1 gives 8 + 0 + 2 + 1 = 0x0B. Read the other
    // way round it would be 0x0D.
    EXPECT_EQ(port.emulator().state().leds, 0x0B);
    json({"config", "write", "16", "AA BB"});
    EXPECT_EQ(json({"config", "read", "16", "2"})["data"].text, "AABB");
    EXPECT_EQ(json({"typea", "open"})["uid"].text, hexOf(qkemu::kDemoMifareUid));
    EXPECT_EQ(json({"typeb", "request"})["atqb"].text.substr(0, 2), "50");
    json({"key", "master", "1", "0011223344556677"});
    EXPECT_EQ(hexOf(port.emulator().state().masterKeys[1]), "0011223344556677");
    // This rate is refused by the command itself with status 1 and code -10.
    EXPECT_EQ(json({"baud", "19200"}, 1)["error"]["code"].number, -10);
}

TEST(ToolOffline, DesAndTheErrorTable) {
    // The data block is the ASCII text "Now is t", exactly eight bytes, and the output is a single
    // block as well, with no padding added.
    const ToolResult des =
        qk::test::runTool({"--json", "des", "encrypt", "0123456789ABCDEF", "4E6F772069732074"}, {});
    Json parsed;
    ASSERT_TRUE(qk::test::parseJson(des.out, parsed)) << des.out;
    EXPECT_EQ(parsed["output"].text, "3FA40E8A984D4815");

    const ToolResult errors = qk::test::runTool({"--json", "errors"}, {});
    ASSERT_TRUE(qk::test::parseJson(errors.out, parsed)) << errors.out;
    // Adding or dropping an error code changes this count, and a change ahead of -4 also moves the
    // entry checked below.
    ASSERT_EQ(parsed["codes"].items.size(), 61u);
    EXPECT_EQ(parsed["codes"].items[4]["code"].number, -4);
    EXPECT_EQ(parsed["codes"].items[4]["english"].text, "device not connected");
}

struct UsageCase {
    std::vector<std::string> args;
    const char* message;
};

// No reader is set up, and a port that cannot be opened would give status 1. Status 2 therefore
// shows that the arguments were refused first. Standard output must stay empty, so that a script
// reading it never takes an error for a result.
TEST(ToolOffline, WrongCommandLinesExitWithStatusTwo) {
    const UsageCase cases[] = {
        {{"nosuch"}, "no command 'nosuch'"},
        {{"apdu", "zz"}, "must be hex bytes"},
        {{"apdu", "0A1"}, "must be hex bytes"},
        {{"mifare", "write", "1", "0011"}, "16 bytes"},
        // Access bits FF 07 00: byte 8 does not mirror byte 7's inverse.
        {{"mifare", "write", "7", "FFFFFFFFFFFF FF070069 FFFFFFFFFFFF"}, "lock the sector"},
        {{"mifare"}, "mifare needs"},
        {{"led", "1", "2", "0", "0"}, "from 0 to 1"},
        {{"info", "--bogus"}, "unknown option --bogus"},
        {{"--port"}, ""},
        {{"key", "master", "1", "0011"}, "8, 16 or 24 bytes"},
        {{"mem24c", "verify", "FF"}, "only read and write"},
        {{"info", "extra"}, "info takes no arguments"},
        {{"typeb", "halt", "now"}, "takes no arguments"},
        {{"typea"}, "qkreader: typea: typea needs"},
        {{"des", "encrypt", "0011", "0011223344556677"}, "the key has 8 bytes"},
        {{"des", "decrypt", "0011223344556677", "001122"}, "whole 8-byte blocks"},
        {{"mem4442", "write", "0", "00", "--code", "FF"}, "the security code has 3 bytes"},
        {{"mem4428", "read", "0", "1", "--protect"}, "--protect goes with write"},
        {{"mem4428", "protect"}, "protect takes ADDRESS HEX"},
        {{"mem24c", "read", "0", "1", "--type", "24c99"}, "24c01a, 24c02"},
        {{"key", "work", "1", "2"}, "key work takes MASTER WORK KEY"},
        {{"typeb", "request", "1", "2"}, "none or three values"},
    };
    for (const UsageCase& c : cases) {
        const ToolResult r = qk::test::runTool(c.args, {});
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args[0] << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
}

// A mistyped key or code is most of the secret: the error names the argument, never its text.
TEST(ToolOffline, AMalformedSecretIsNotRepeated) {
    // The text has an even number of characters, so it is the G, not the length, that makes it
    // invalid. The rows cover a secret as a positional argument and as the value of --code.
    const std::vector<std::vector<std::string>> cases = {
        {"key", "master", "1", "A1B2C3D4E5F6G7"},
        {"des", "encrypt", "A1B2C3D4E5F6G7", "0011223344556677"},
        {"mem4442", "write", "0", "00", "--code", "A1B2C3D4E5F6G7"},
        {"mem4442", "verify", "A1B2C3D4E5F6G7"},
    };
    for (const auto& args : cases) {
        const ToolResult r = qk::test::runTool(args, {});
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_NE(r.err.find("must be hex bytes"), std::string::npos) << args[0] << ": " << r.err;
        EXPECT_EQ(r.err.find("A1B2C3D4E5F6G7"), std::string::npos) << args[0] << ": " << r.err;
    }
}

TEST(ToolOffline, EveryCommandHasHelp) {
    const ToolResult overview = qk::test::runTool({"--help"}, {});
    EXPECT_EQ(overview.status, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ(qk::test::runTool({"--version"}, {}).out.rfind("qkreader ", 0), 0u);
    // The list is kept by hand: a new command is covered only once its name is added here.
    for (const char* name :
         {"list",    "info",   "beep",    "led",   "rf",     "baud",      "config",
          "status",  "atr",    "apdu",    "typea", "typeb",  "mifare",    "mem4442",
          "mem4428", "mem24c", "mag",     "pin",   "key",    "lcd",       "voice",
          "des",     "errors", "emulate", "demo",  "script", "wait-card", "monitor"}) {
        // The spaces on both sides keep a short name such as key from matching inside another word
        // of the overview.
        EXPECT_NE(overview.out.find(std::string("  ") + name + " "), std::string::npos) << name;
        const ToolResult help = qk::test::runTool({name, "--help"}, {});
        EXPECT_EQ(help.status, 0) << name;
        EXPECT_NE(help.out.find("Usage:\n  qkreader " + std::string(name)), std::string::npos)
            << help.out;
    }
}

TEST(DpToolTest, TheOlderGenerationOpensAndSaysWhatItLacks) {
    qk::test::EmulatedPort port(qkemu::Generation::kDP);
    ASSERT_TRUE(port.serving());
    ToolResult r = port.run({"--json", "info"});
    Json info;
    ASSERT_TRUE(qk::test::parseJson(r.out, info)) << r.out << r.err;
    EXPECT_EQ(info["generation"].text, "DP");

    r = port.run({"--json", "apdu", "--reset", "00A40000020015"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(qk::test::parseJson(r.out, info)) << r.out;
    EXPECT_EQ(info["exchanges"].items[0]["sw"].text, "9000");

    r = port.run({"--json", "mifare", "read", "1"});
    // The command line is valid but this generation cannot carry it out, so the result is a
    // library error with status 1 and not a usage error.
    EXPECT_EQ(r.status, 1);
    ASSERT_TRUE(qk::test::parseJson(r.out, info)) << r.out;
    EXPECT_EQ(info["error"]["code"].number, -23);
}

}  // namespace

}  // namespace test
}  // namespace qk
