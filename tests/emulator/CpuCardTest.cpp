/*
 * Sends APDUs, written as hex text, to an emulated smart card and compares the whole response: any
 * data, then two status bytes. Each test gets its own card with one file, already powered on. Most
 * tests are dialogues whose steps run in order on that card, because a selection, waiting response
 * data or a verified PIN from one step decides the answer to the next. Separate tests cover T=1,
 * random challenges, power cycles and changes made to the card while it is powered.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "EmuTestSupport.h"

namespace qk {
namespace test {

namespace {

using qk::test::hex;
using qk::test::toHex;
using qkemu::Bytes;
using qkemu::CpuCard;

// A card with one 32-byte file 0015 holding 00 01 ... 1F.
class CpuCardTest : public ::testing::Test {
  protected:
    // Each byte of the file equals its own offset, so a response shows where the read began: four
    // bytes from 1C must be 1C 1D 1E 1F.
    CpuCardTest() : card_(hex("3B 68 00 00 51 4B 45 4D 55 43 50 55")) {
        Bytes content;
        for (int i = 0; i < 32; ++i)
            content.push_back(static_cast<uint8_t>(i));
        card_.addFile(0x0015, content);
        card_.powerOn();
    }
    // Keeps both sides as text, so a failure prints readable hex.
    std::string run(const std::string& apdu) { return toHex(card_.transmit(hex(apdu))); }

    CpuCard card_;
};

// Responses are compared as strings and must be spelled as toHex writes them, in upper-case pairs
// with single spaces.
struct Step {
    std::string apdu;
    std::string response;
};

// Each dialogue runs on a freshly powered card.
struct Dialogue {
    // Also becomes the test's name through the generator at the end of the list, so it must be
    // unique there and hold only letters, digits and underscores.
    const char* name;
    std::vector<Step> steps;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// Dialogue.
void PrintTo(const Dialogue& dialogue, std::ostream* os) {
    *os << dialogue.name;
}

class CpuCardDialogue : public CpuCardTest, public ::testing::WithParamInterface<Dialogue> {};

// A mismatch does not stop the dialogue, so one wrong step may bring further failures after it;
// read the first one first.
TEST_P(CpuCardDialogue, AnswersAsAT0Card) {
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(run(step.apdu), step.response) << "APDU " << step.apdu;
    }
}

// Ten bytes in all, which is why SELECT announces 61 0A: a template of length 08 with the file
// identifier 00 15 and the size 00 20, that is 32 bytes.
const std::string kFci0015 = "62 08 83 02 00 15 80 02 00 20";

// The expected lengths follow from the 32-byte file. A read at 0x10 that asks for 0x40 has only
// 0x10 bytes left, hence 6C 10, and offset 0x20 is already past the last byte, hence 6B 00. In the
// short identifier case, P1 95 is the flag 80 plus identifier 15, and P2 01 is the offset, so the
// data starts at 01.
INSTANTIATE_TEST_SUITE_P(
    T0, CpuCardDialogue,
    ::testing::Values(
        // A case-4 SELECT announces its FCI with 61xx; GET RESPONSE delivers it.
        Dialogue{"SelectThenGetResponse",
                 {{"00 A4 00 00 02 00 15 00", "61 0A"}, {"00 C0 00 00 0A", kFci0015 + " 90 00"}}},
        // GET RESPONSE with a wrong Le is corrected with 6Cxx and the data waits.
        Dialogue{"GetResponseWrongLeKeepsData",
                 {{"00 A4 00 00 02 00 15", "61 0A"},
                  {"00 C0 00 00 20", "6C 0A"},
                  {"00 C0 00 00 0A", kFci0015 + " 90 00"}}},
        // Taken in parts, the rest is announced again.
        Dialogue{"GetResponseInParts",
                 {{"00 A4 00 00 02 00 15", "61 0A"},
                  {"00 C0 00 00 04", "62 08 83 02 61 06"},
                  {"00 C0 00 00 06", "00 15 80 02 00 20 90 00"},
                  {"00 C0 00 00 06", "69 85"}}},
        // Any other command drops what waited for GET RESPONSE.
        Dialogue{"OtherCommandDropsPendingData",
                 {{"00 A4 00 00 02 00 15", "61 0A"},
                  {"00 B0 00 00 01", "00 90 00"},
                  {"00 C0 00 00 0A", "69 85"}}},
        Dialogue{"SelectWithoutFci", {{"00 A4 00 0C 02 00 15", "90 00"}}},
        Dialogue{"SelectUnknownFile", {{"00 A4 00 00 02 12 34", "6A 82"}}},
        Dialogue{"SelectBadLc", {{"00 A4 00 00 03 00 15 00", "67 00"}}},
        Dialogue{"SelectByNameOfAnAbsentApplication", {{"00 A4 04 00 02 A0 00", "6A 82"}}},
        Dialogue{"ReadBinaryWithoutCurrentFile", {{"00 B0 00 00 10", "69 86"}}},
        Dialogue{"ReadBinaryExactLe",
                 {{"00 A4 00 0C 02 00 15", "90 00"}, {"00 B0 00 1C 04", "1C 1D 1E 1F 90 00"}}},
        // Asking for more than the file holds: 6Cxx names what is there.
        Dialogue{"ReadBinaryWrongLe",
                 {{"00 A4 00 0C 02 00 15", "90 00"},
                  {"00 B0 00 10 40", "6C 10"},
                  {"00 B0 00 10 00", "6C 10"},
                  {"00 B0 00 1E 02", "1E 1F 90 00"}}},
        Dialogue{"ReadBinaryBareHeaderAsksFor256",
                 {{"00 A4 00 0C 02 00 15", "90 00"}, {"00 B0 00 00", "6C 20"}}},
        Dialogue{"ReadBinaryOffsetBeyondEnd",
                 {{"00 A4 00 0C 02 00 15", "90 00"}, {"00 B0 00 20 01", "6B 00"}}},
        // A short EF identifier in P1 reads without a SELECT.
        Dialogue{"ReadBinaryByShortIdentifier", {{"00 B0 95 01 02", "01 02 90 00"}}},
        Dialogue{"SelectMasterFileLeavesNoCurrentEf",
                 {{"00 A4 00 0C 02 00 15", "90 00"},
                  {"00 A4 00 0C 02 3F 00", "90 00"},
                  {"00 B0 00 00 01", "69 86"}}},
        Dialogue{"GetChallengeWrongLe", {{"00 84 00 00 00", "6C 08"}}},
        Dialogue{"UnknownInstruction", {{"00 CA 00 00 00", "6D 00"}}},
        Dialogue{"ProprietaryClass", {{"80 B0 00 00 01", "6E 00"}}},
        Dialogue{"TooShort", {{"00 A4 00", "67 00"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same card speaking T=1: response data comes at once, with no 61xx or
// 6Cxx follow-up.
class T1CardTest : public ::testing::Test {
  protected:
    T1CardTest() : card_(hex("3B 88 01 51 4B 45 4D 55 54 3D 31 96"), CpuCard::Protocol::kT1) {
        Bytes content;
        for (int i = 0; i < 32; ++i)
            content.push_back(static_cast<uint8_t>(i));
        card_.addFile(0x0015, content);
        card_.powerOn();
    }
    CpuCard card_;
};

// All steps share one card, so the reads rely on the SELECT before them. Near the end of the file,
// Le 00 takes the four bytes left with 90 00, while an explicit 10 gets the same four with the
// warning 62 82.
TEST_F(T1CardTest, AnswersAsAT1Card) {
    EXPECT_EQ(card_.protocol(), CpuCard::Protocol::kT1);
    const Step steps[] = {
        {"00 A4 00 00 02 00 15 00", kFci0015 + " 90 00"},
        {"00 A4 00 0C 02 00 15", "90 00"},
        {"00 B0 00 1C 04", "1C 1D 1E 1F 90 00"},
        {"00 B0 00 1C 00", "1C 1D 1E 1F 90 00"},
        {"00 B0 00 1C 10", "1C 1D 1E 1F 62 82"},
        {"00 B0 00 1E", "1E 1F 90 00"},
        {"00 C0 00 00 0A", "69 85"},
        {"00 84 00 00 00", "67 00"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(toHex(card_.transmit(hex(step.apdu))), step.response) << "APDU " << step.apdu;
    }
    // Eight challenge bytes and two status bytes; the content is random, so only the size can be
    // checked.
    EXPECT_EQ(card_.transmit(hex("00 84 00 00 08")).size(), 10u);
}

TEST_F(CpuCardTest, GetChallengeGivesFreshRandomBytes) {
    const Bytes first = card_.transmit(hex("00 84 00 00 08"));
    const Bytes second = card_.transmit(hex("00 84 00 00 08"));
    // Guards the end() - 2 below, which would leave the buffer if the response were shorter than
    // two bytes.
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(toHex(Bytes(first.end() - 2, first.end())), "90 00");
    EXPECT_NE(first, second);
    // The length follows Le and is not fixed at eight: four bytes and the status make six.
    EXPECT_EQ(card_.transmit(hex("00 84 00 00 04")).size(), 6u);
}

TEST_F(CpuCardTest, PowerCycleAnswersAtrAndForgetsSelection) {
    // Must succeed, or the 69 86 at the end would prove only that nothing had ever been selected.
    EXPECT_EQ(run("00 A4 00 0C 02 00 15"), "90 00");
    card_.powerOff();
    EXPECT_FALSE(card_.powered());
    // Silence means no bytes at all, not an error status.
    EXPECT_TRUE(card_.transmit(hex("00 B0 00 00 01")).empty()) << "an unpowered card is silent";
    EXPECT_EQ(toHex(card_.powerOn()), "3B 68 00 00 51 4B 45 4D 55 43 50 55");
    EXPECT_EQ(run("00 B0 00 00 01"), "69 86");
}

// The card's PIN (1234, three tries), each dialogue from two tries left
// unless it says otherwise: VERIFY and CHANGE REFERENCE DATA as ISO/IEC
// 7816-4 answers them, the PIN field in each form host programs use.
struct PinDialogue {
    const char* name;
    // Tries left when the dialogue starts, out of three; 0 starts it blocked.
    int left;
    std::vector<Step> steps;
};

void PrintTo(const PinDialogue& dialogue, std::ostream* os) {
    *os << dialogue.name;
}

class CpuCardPin : public CpuCardTest, public ::testing::WithParamInterface<PinDialogue> {};

TEST_P(CpuCardPin, AnswersVerifyAndChange) {
    // Set before the first step and not yet verified, so a VERIFY without data reports the tries
    // left.
    card_.setPin(CpuCard::Pin{"1234", 3, GetParam().left});
    for (const Step& step : GetParam().steps) {
        EXPECT_EQ(run(step.apdu), step.response) << "APDU " << step.apdu;
    }
}

// A wrong PIN costs one try: 63 C2, then 63 C1, then 69 83, after which even the right PIN is
// refused. A right one restores all three, so the next miss after it reads 63 C2 again. CHANGE
// with P1 00 carries the current and new PIN back to back, 31 32 33 34 then 35 36 37 38. With P1
// 01 it carries only the new one and needs a VERIFY first.
INSTANTIATE_TEST_SUITE_P(
    Iso7816, CpuCardPin,
    ::testing::Values(
        PinDialogue{"AsciiWithFiller",
                    2,
                    {{"00 20 00 81 00", "63 C2"},
                     {"00 20 00 81 08 31 32 33 34 FF FF FF FF", "90 00"},
                     {"00 20 00 81 00", "90 00"}}},
        PinDialogue{
            "RightPinResetsTheCounter",
            2,
            {{"00 20 00 81 04 31 32 33 34", "90 00"}, {"00 20 00 81 04 39 39 39 39", "63 C2"}}},
        PinDialogue{"Bcd", 3, {{"00 20 00 81 08 12 34 FF FF FF FF FF FF", "90 00"}}},
        PinDialogue{"Format2Block", 3, {{"00 20 00 80 08 24 12 34 FF FF FF FF FF", "90 00"}}},
        PinDialogue{"BinaryDigits", 3, {{"00 20 00 81 04 01 02 03 04", "90 00"}}},
        PinDialogue{"WrongTriesUntilBlocked",
                    3,
                    {{"00 20 00 81 04 30 30 30 30", "63 C2"},
                     {"00 20 00 81 04 30 30 30 30", "63 C1"},
                     {"00 20 00 81 04 30 30 30 30", "69 83"},
                     {"00 20 00 81 04 31 32 33 34", "69 83"},
                     {"00 20 00 81 00", "69 83"}}},
        PinDialogue{"ChangeWithTheCurrentPin",
                    3,
                    {{"00 24 00 81 08 31 32 33 34 35 36 37 38", "90 00"},
                     {"00 20 00 81 04 31 32 33 34", "63 C2"},
                     {"00 20 00 81 04 35 36 37 38", "90 00"}}},
        PinDialogue{"ChangeWithAWrongCurrentPin",
                    3,
                    {{"00 24 00 81 08 39 39 39 39 35 36 37 38", "63 C2"},
                     {"00 20 00 81 04 31 32 33 34", "90 00"}}},
        PinDialogue{"NewOnlyAfterVerify",
                    3,
                    {{"00 24 01 81 04 35 36 37 38", "69 82"},
                     {"00 20 00 81 04 31 32 33 34", "90 00"},
                     {"00 24 01 81 04 35 36 37 38", "90 00"}}},
        PinDialogue{
            "BlockedRefusesChange", 0, {{"00 24 00 81 08 31 32 33 34 35 36 37 38", "69 83"}}},
        PinDialogue{"LcNotMatchingTheData", 3, {{"00 20 00 81 05 31 32 33 34", "67 00"}}}));

TEST_F(CpuCardTest, WithoutAPinVerifyFindsNoReferenceAndAResetForgetsAVerification) {
    // Runs before setPin, so there is no PIN to compare with.
    EXPECT_EQ(run("00 20 00 81 04 31 32 33 34"), "6A 88");
    card_.setPin(CpuCard::Pin{"1234", 3, 3});
    EXPECT_EQ(run("00 20 00 81 04 31 32 33 34"), "90 00");
    // Powering on again without powerOff acts as a reset: the PIN and its three tries stay, but
    // the verification is gone, so the query gets 63 C3 and not 90 00.
    card_.powerOn();
    EXPECT_EQ(run("00 20 00 81 00"), "63 C3");
    // The same SELECT before and after addApplication shows that a card already powered finds the
    // new application at once.
    EXPECT_EQ(run("00 A4 04 00 06 A0 00 00 00 18 FF"), "6A 82");
    card_.addApplication(hex("A0 00 00 00 18 FF"));
    EXPECT_EQ(run("00 A4 04 00 06 A0 00 00 00 18 FF"), "90 00");
}

}  // namespace

}  // namespace test
}  // namespace qk
