#include <gtest/gtest.h>

#include <functional>

#include <qkreader/Reader.h>

#include "core/ReaderImpl.h"
#include "support/FakeHid.h"
#include "support/TestEnv.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using Bytes = reader::Reader::Bytes;

// Reader is abstract only through its destructor; this is the plainest
// reader there can be.
class PlainReader : public reader::Reader {
  public:
    using reader::Reader::Reader;
};

TEST(PlainReaderTest, EveryDeviceOperationAnswersNotConnected) {
    const test::PrivateLockDir locks;
    PlainReader r;
    std::string text = "keep";
    Bytes bytes{1, 2};
    int number = 7;
    unsigned short u16 = 7;
    unsigned char u8 = 7;
    unsigned int u32 = 7;
    reader::MagCard mag;
    const std::pair<const char*, std::function<int()>> calls[] = {
        {"open (1)", [&] { return r.open(); }},
        {"close (2)", [&] { return r.close(); }},
        {"controlRfid (4)", [&] { return r.controlRfid(0); }},
        {"controlVoice (5)", [&] { return r.controlVoice(0); }},
        {"lcdDispInfo (6)", [&] { return r.lcdDispInfo(0, 0, text); }},
        {"lcdDispFixedInfo (7)", [&] { return r.lcdDispFixedInfo(0, 0, 0); }},
        {"lcdClear (8)", [&] { return r.lcdClear(0); }},
        {"controlBackLight (9)", [&] { return r.controlBackLight(0); }},
        {"getHardwareVer (10)", [&] { return r.getHardwareVer(text); }},
        {"getRemark (11)", [&] { return r.getRemark(text); }},
        {"getSerialNumber (12)", [&] { return r.getSerialNumber(text); }},
        {"setBaud (13)", [&] { return r.setBaud(0); }},
        {"downLoadMasterKey (14)", [&] { return r.downLoadMasterKey(0, bytes); }},
        {"downLoadMasterKey (15)", [&] { return r.downLoadMasterKey(0, text); }},
        {"downLoadWorkkey (16)", [&] { return r.downLoadWorkkey(0, 0, bytes); }},
        {"downLoadWorkkey (17)", [&] { return r.downLoadWorkkey(0, 0, text); }},
        {"activeKey (18)", [&] { return r.activeKey(0, 0); }},
        {"getInputPassExt (19)", [&] { return r.getInputPassExt(0, 0, 0, text); }},
        {"getInputPass (20)", [&] { return r.getInputPass(0, 0, 0, text); }},
        {"enterPassGet (21)", [&] { return r.enterPassGet(0, 0, 0); }},
        {"passGet (22)", [&] { return r.passGet(text); }},
        {"quitPassGet (23)", [&] { return r.quitPassGet(); }},
        {"getCardStatus (24)", [&] { return r.getCardStatus(0, number); }},
        {"beep (25)", [&] { return r.beep(0, 0, 0); }},
        {"led (26)", [&] { return r.led(0, 0, 0, 0); }},
        {"readConfig (27)", [&] { return r.readConfig(0, 0, bytes); }},
        {"writeConfig (28)", [&] { return r.writeConfig(0, bytes); }},
        {"setTransMode (29)", [&] { return r.setTransMode(0); }},
        {"readMagCard (30)", [&] { return r.readMagCard(0, mag); }},
        {"smartCardReset (32)", [&] { return r.smartCardReset(0, bytes); }},
        {"smartCardResetExt (33)", [&] { return r.smartCardResetExt(0, text); }},
        {"smartCardResetExt (34)", [&] { return r.smartCardResetExt(0, bytes); }},
        {"smartCardCommand (35)", [&] { return r.smartCardCommand(0, text, text); }},
        {"smartCardCommand (36)", [&] { return r.smartCardCommand(0, bytes, bytes); }},
        {"smartCardCommandExt (37)", [&] { return r.smartCardCommandExt(0, text, text); }},
        {"smartCardCommandExt (38)", [&] { return r.smartCardCommandExt(0, bytes, bytes); }},
        {"smartCardPowerDown (39)", [&] { return r.smartCardPowerDown(0); }},
        {"requestTypeB (40)", [&] { return r.requestTypeB(0, 0, 0, bytes); }},
        {"getTypeBAttrib (41)", [&] { return r.getTypeBAttrib(bytes, bytes); }},
        {"haltTypeB (42)", [&] { return r.haltTypeB(); }},
        {"openCard (43)", [&] { return r.openCard(0, bytes, u16, u8); }},
        {"openCard (44)", [&] { return r.openCard(0, bytes); }},
        {"halt (45)", [&] { return r.halt(); }},
        {"request (46)", [&] { return r.request(0, u16); }},
        {"anticoll (47)", [&] { return r.anticoll(bytes); }},
        {"select (48)", [&] { return r.select(bytes, u8); }},
        {"rats (49)", [&] { return r.rats(bytes); }},
        {"mifareAuth (50)", [&] { return r.mifareAuth(0, 0, text); }},
        {"mifareAuth (51)", [&] { return r.mifareAuth(0, 0, bytes); }},
        {"mifareRead (52)", [&] { return r.mifareRead(0, bytes); }},
        {"mifareWrite (53)", [&] { return r.mifareWrite(0, bytes); }},
        {"mifareInitVal (54)", [&] { return r.mifareInitVal(0, 0); }},
        {"mifareReadVal (55)", [&] { return r.mifareReadVal(0, u32); }},
        {"mifareIncrement (56)", [&] { return r.mifareIncrement(0, 0); }},
        {"mifareDecrement (57)", [&] { return r.mifareDecrement(0, 0); }},
        {"mifareRestore (58)", [&] { return r.mifareRestore(0); }},
        {"mifareTransfer (59)", [&] { return r.mifareTransfer(0); }},
        {"mifareLoadKey (60)", [&] { return r.mifareLoadKey(0, 0, text); }},
        {"mifareLoadKey (61)", [&] { return r.mifareLoadKey(0, 0, bytes); }},
        {"mifareAuthLoad (62)", [&] { return r.mifareAuthLoad(0, 0); }},
        {"selectMemoryCard (63)", [&] { return r.selectMemoryCard(0); }},
        {"read4442 (64)", [&] { return r.read4442(0, 0, bytes); }},
        {"write4442 (65)", [&] { return r.write4442(0, bytes); }},
        {"pRead4442 (66)", [&] { return r.pRead4442(0, 0, bytes); }},
        {"pWrite4442 (67)", [&] { return r.pWrite4442(0, bytes); }},
        {"verifyPassword4442 (68)", [&] { return r.verifyPassword4442(bytes); }},
        {"readPassword4442 (69)", [&] { return r.readPassword4442(bytes); }},
        {"changePassword4442 (70)", [&] { return r.changePassword4442(bytes); }},
        {"getErrorCounter4442 (71)", [&] { return r.getErrorCounter4442(number); }},
        {"read4428 (72)", [&] { return r.read4428(0, 0, bytes); }},
        {"write4428 (73)", [&] { return r.write4428(0, bytes); }},
        {"pReadData4428 (74)", [&] { return r.pReadData4428(0, 0, bytes); }},
        {"pWrite4428 (75)", [&] { return r.pWrite4428(0, bytes); }},
        {"pWriteData4428 (76)", [&] { return r.pWriteData4428(0, bytes); }},
        {"verifyPassword4428 (77)", [&] { return r.verifyPassword4428(bytes); }},
        {"readPassword4428 (78)", [&] { return r.readPassword4428(bytes); }},
        {"changePassword4428 (79)", [&] { return r.changePassword4428(bytes); }},
        {"getErrorCounter4428 (80)", [&] { return r.getErrorCounter4428(number); }},
        {"read24CXX (81)", [&] { return r.read24CXX(0, 0, bytes, 0); }},
        {"write24CXX (82)", [&] { return r.write24CXX(0, bytes, 0); }},
    };
    for (const auto& call : calls) {
        EXPECT_EQ(call.second(), util::kNotConnected) << call.first;
    }
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(bytes, (Bytes{1, 2}));
    EXPECT_EQ(number, 7);
}

TEST(PlainReaderTest, ClosedOrMissingTransport) {
    const test::PrivateLockDir locks;
    PlainReader usb;  // USB1, closed
    EXPECT_EQ(usb.getPort(), "USB1");
    EXPECT_EQ(usb.getParas(), "");
    ASSERT_NE(usb.getImpl(), nullptr);
    EXPECT_EQ(usb.isOpen(), 0);
    reader::command::Command cmd(0x97);
    EXPECT_EQ(usb.runCommand(&cmd), util::kPortNotOpen);

    PlainReader none("COM3", "9601");
    EXPECT_EQ(none.getPort(), "COM3");
    EXPECT_EQ(none.getParas(), "9601");
    EXPECT_EQ(none.isOpen(), util::kPortNotOpen);
    EXPECT_EQ(none.runCommand(&cmd), util::kPortNotOpen);
}

TEST(PlainReaderTest, IsOpenFollowsTheTransport) {
    const test::PrivateLockDir locks;
    test::FakeHidBus bus;
    bus.addReader(u"A1");
    PlainReader r("USB1", "");
    ASSERT_EQ(r.getImpl()->transport()->open(), util::kOk);
    EXPECT_EQ(r.isOpen(), 1);
}

// The text form of the reset goes through the byte form of the generation.
class ScriptedReset : public reader::Reader {
  public:
    int result = util::kOk;
    Bytes answer;
    int smartCardReset(unsigned char slot, Bytes& atr) override {
        lastSlot = slot;
        if (result >= 0) {
            atr = answer;
        }
        return result;
    }
    using reader::Reader::smartCardReset;
    unsigned char lastSlot = 0xFF;
};

TEST(ResetText, SuccessGivesUpperCaseHexAndItsLength) {
    const test::PrivateLockDir locks;
    ScriptedReset r;
    r.answer = {0x3B, 0x8F, 0x80, 0x01, 0xab};
    std::string atr = "old";
    EXPECT_EQ(r.smartCardReset(2, atr), 10);
    EXPECT_EQ(atr, "3B8F8001AB");
    EXPECT_EQ(r.lastSlot, 2);
}

TEST(ResetText, ByteFormErrorPassesThroughAndKeepsTheText) {
    const test::PrivateLockDir locks;
    ScriptedReset r;
    r.result = util::kNoCard;
    std::string atr = "old";
    EXPECT_EQ(r.smartCardReset(0, atr), util::kNoCard);
    EXPECT_EQ(atr, "old");
}

TEST(ResetText, EmptyAnswerIsBadLength) {
    const test::PrivateLockDir locks;
    ScriptedReset r;
    std::string atr = "old";
    EXPECT_EQ(r.smartCardReset(0, atr), util::kBadLength);
    EXPECT_EQ(atr, "old");
}

}  // namespace
}  // namespace test
}  // namespace qk
