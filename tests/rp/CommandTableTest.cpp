// What each RP operation puts on the wire (command code and payload, in wire
// order) and what it returns for a plain successful reply.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rp/RpTestRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

using Call = std::function<int(reader::ReaderRP&)>;

// One row of the command table. The replies are handed out in the order listed; a row with none
// relies on the rig's own answer. The expected list is the complete traffic in wire order, so a
// command too many fails the row as surely as a wrong byte.
struct Case {
    const char* name;
    Call call;
    std::vector<Reply> replies;
    std::vector<Sent> expected;
    int result;
};

// Six bytes, the length of a MIFARE key. The authentication rows that use it send a block number,
// not the sector: sectors below 32 have 4 blocks and the rest have 16. Sector 1 becomes block 4,
// sector 32 becomes 32 * 4 = 128 (80), and sector 39 becomes 128 + 7 * 16 = 240 (F0).
const Bytes kKey6 = hexBytes("A0 A1 A2 A3 A4 A5");
// Sixteen bytes, so the master key row expects 10 as the length byte between the key number and
// the key.
const Bytes kKey16 = hexBytes("00112233445566778899AABBCCDDEEFF");

std::vector<Case> cases() {
    return {
        {"beep",
         [](reader::ReaderRP& r) { return r.beep(1, 2, 30); },
         {},
         {sent(0x02, "01 02 1E")},
         util::kOk},
        {"led bits",
         [](reader::ReaderRP& r) { return r.led(1, 0, 1, 1); },
         {},
         {sent(0x03, "0B")},
         util::kOk},
        {"led spills",
         [](reader::ReaderRP& r) { return r.led(2, 0, 0, 0); },
         {},
         {sent(0x03, "10")},
         util::kOk},
        {"remark",
         [](reader::ReaderRP& r) {
             std::string s;
             return r.getRemark(s);
         },
         {},
         {sent(0x04, "00")},
         util::kOk},
        {"rf field",
         [](reader::ReaderRP& r) { return r.controlRfid(1); },
         {},
         {sent(0x07, "01")},
         util::kOk},
        {"baud",
         [](reader::ReaderRP& r) { return r.setBaud(115200); },
         {},
         {sent(0x90, "00 01 C2 00")},
         util::kOk},
        {"baud 1200",
         [](reader::ReaderRP& r) { return r.setBaud(1200); },
         {},
         {sent(0x90, "00 00 04 B0")},
         util::kOk},
        {"fixed message",
         [](reader::ReaderRP& r) { return r.lcdDispFixedInfo(2, 1, 5); },
         {},
         {sent(0x08, "02 01 05")},
         util::kOk},
        {"lcd clear",
         [](reader::ReaderRP& r) { return r.lcdClear(3); },
         {},
         {sent(0x09, "03")},
         util::kOk},
        {"backlight",
         [](reader::ReaderRP& r) { return r.controlBackLight(1); },
         {},
         {sent(0x0A, "01")},
         util::kOk},
        {"voice",
         [](reader::ReaderRP& r) { return r.controlVoice(4); },
         {},
         {sent(0x12, "04")},
         util::kOk},
        // Contact cards: the class byte follows the slot, slots above 5 map to 0.
        {"power down slot 7",
         [](reader::ReaderRP& r) { return r.smartCardPowerDown(7); },
         {},
         {sent(0xC032)},
         util::kOk},
        {"power down slot 2",
         [](reader::ReaderRP& r) { return r.smartCardPowerDown(2); },
         {},
         {sent(0xC232)},
         util::kOk},
        {"apdu slot 1",
         [](reader::ReaderRP& r) {
             Bytes resp;
             return r.smartCardCommand(1, hexBytes("00 84 00 00 08"), resp);
         },
         {ok("11 22 33 44 55 66 77 88 90 00")},
         {sent(0xC131, "00 84 00 00 08")},
         10},
        // Contactless.
        {"request type B",
         [](reader::ReaderRP& r) {
             Bytes b;
             return r.requestTypeB(0, 0, 1, b);
         },
         {ok("50 01 02 03")},
         {sent(0xC13B, "00 00 01")},
         4},
        {"attrib",
         [](reader::ReaderRP& r) {
             Bytes b;
             return r.getTypeBAttrib(hexBytes("1D 01 02 03 04"), b);
         },
         {ok("00")},
         {sent(0xC13C, "1D 01 02 03 04")},
         1},
        {"halt type B",
         [](reader::ReaderRP& r) { return r.haltTypeB(); },
         {},
         {sent(0xC13D)},
         util::kOk},
        {"open card",
         [](reader::ReaderRP& r) {
             Bytes uid;
             return r.openCard(0x52, uid);
         },
         {ok("11 22 33 44")},
         {sent(0xC140, "52")},
         4},
        {"anticoll",
         [](reader::ReaderRP& r) {
             Bytes uid;
             return r.anticoll(uid);
         },
         {ok("11 22 33 44")},
         {sent(0xC142)},
         util::kOk},
        {"select",
         [](reader::ReaderRP& r) {
             unsigned char sak;
             return r.select(hexBytes("11 22 33 44"), sak);
         },
         {ok("08")},
         {sent(0xC143, "11 22 33 44")},
         util::kOk},
        {"rats",
         [](reader::ReaderRP& r) {
             Bytes ats;
             return r.rats(ats);
         },
         {ok("05 78 80 70 02")},
         {sent(0xC144)},
         5},
        {"halt", [](reader::ReaderRP& r) { return r.halt(); }, {}, {sent(0xC145)}, util::kOk},
        {"mifare auth sector 32",
         [](reader::ReaderRP& r) { return r.mifareAuth(0, 32, kKey6); },
         {},
         {sent(0xC15F, "00 80 A0 A1 A2 A3 A4 A5")},
         util::kOk},
        {"mifare auth hex key",
         [](reader::ReaderRP& r) { return r.mifareAuth(1, 1, std::string("a0a1a2a3a4a5")); },
         {},
         {sent(0xC15F, "01 04 A0 A1 A2 A3 A4 A5")},
         util::kOk},
        {"mifare auth stored key",
         [](reader::ReaderRP& r) { return r.mifareAuthLoad(1, 39); },
         {},
         {sent(0xC150, "01 F0")},
         util::kOk},
        {"mifare load key low byte",
         [](reader::ReaderRP& r) { return r.mifareLoadKey(0, 300, kKey6); },
         {},
         {sent(0xC151, "00 2C A0 A1 A2 A3 A4 A5")},
         util::kOk},
        {"mifare read",
         [](reader::ReaderRP& r) {
             Bytes d;
             return r.mifareRead(258, d);
         },
         {okBytes(Bytes(16, 0x5A))},
         {sent(0xC146, "02")},
         16},
        {"mifare write",
         [](reader::ReaderRP& r) { return r.mifareWrite(1, hexBytes("01 02 03")); },
         {},
         {sent(0xC147, "01 01 02 03")},
         util::kOk},
        {"mifare increment then transfer",
         [](reader::ReaderRP& r) { return r.mifareIncrement(4, 1); },
         {},
         {sent(0xC148, "04 01 00 00 00"), sent(0xC14B, "04")},
         util::kOk},
        {"mifare decrement then transfer",
         [](reader::ReaderRP& r) { return r.mifareDecrement(5, 0x01020304); },
         {},
         {sent(0xC149, "05 04 03 02 01"), sent(0xC14B, "05")},
         util::kOk},
        {"mifare restore does not transfer",
         [](reader::ReaderRP& r) { return r.mifareRestore(6); },
         {},
         {sent(0xC14A, "06")},
         util::kOk},
        // Memory cards: 16-bit addresses and lengths, high byte first.
        {"select memory card",
         [](reader::ReaderRP& r) { return r.selectMemoryCard(2); },
         {},
         {sent(0xC03F, "02")},
         util::kOk},
        {"read 4442",
         [](reader::ReaderRP& r) {
             Bytes d;
             return r.read4442(0, 256, d);
         },
         {okBytes(Bytes(256, 0xFF))},
         {sent(0xC040, "00 00 01 00")},
         util::kOk},
        {"address low 16 bits",
         [](reader::ReaderRP& r) {
             Bytes d;
             return r.read4428(0x10005, 2, d);
         },
         {ok("AA BB")},
         {sent(0xC050, "00 05 00 02")},
         util::kOk},
        {"write 4442",
         [](reader::ReaderRP& r) { return r.write4442(0x20, hexBytes("AA BB")); },
         {},
         {sent(0xC041, "00 20 00 02 AA BB")},
         util::kOk},
        {"write protection 4442",
         [](reader::ReaderRP& r) { return r.pWrite4442(1, hexBytes("AA")); },
         {},
         {sent(0xC043, "00 01 00 01 AA")},
         util::kOk},
        {"verify 4442",
         [](reader::ReaderRP& r) { return r.verifyPassword4442(hexBytes("FF FF FF")); },
         {},
         {sent(0xC045, "FF FF FF")},
         util::kOk},
        {"change 4442",
         [](reader::ReaderRP& r) { return r.changePassword4442(hexBytes("12 34 56")); },
         {},
         {sent(0xC047, "12 34 56")},
         util::kOk},
        {"write 4428 empty",
         [](reader::ReaderRP& r) { return r.write4428(0x0102, Bytes()); },
         {},
         {sent(0xC051, "01 02 00 00")},
         util::kOk},
        {"read with protection 4428",
         [](reader::ReaderRP& r) {
             Bytes d;
             return r.pReadData4428(3, 1, d);
         },
         {ok("AA")},
         {sent(0xC052, "00 03 00 01")},
         util::kOk},
        {"write protection 4428",
         [](reader::ReaderRP& r) { return r.pWrite4428(3, hexBytes("AA")); },
         {},
         {sent(0xC053, "00 03 00 01 AA")},
         util::kOk},
        {"write protected 4428",
         [](reader::ReaderRP& r) { return r.pWriteData4428(3, hexBytes("AA")); },
         {},
         {sent(0xC054, "00 03 00 01 AA")},
         util::kOk},
        {"verify 4428",
         [](reader::ReaderRP& r) { return r.verifyPassword4428(hexBytes("FF FF")); },
         {},
         {sent(0xC055, "FF FF")},
         util::kOk},
        {"change 4428",
         [](reader::ReaderRP& r) { return r.changePassword4428(hexBytes("12 34")); },
         {},
         {sent(0xC057, "12 34")},
         util::kOk},
        {"24Cxx type ignored (1)",
         [](reader::ReaderRP& r) {
             Bytes d;
             return r.read24CXX(0, 16, d, 1);
         },
         {},
         {sent(0xC060, "00 00 00 10")},
         util::kOk},
        {"24Cxx type ignored (6)",
         [](reader::ReaderRP& r) {
             Bytes d;
             return r.read24CXX(0, 16, d, 6);
         },
         {},
         {sent(0xC060, "00 00 00 10")},
         util::kOk},
        {"write 24Cxx",
         [](reader::ReaderRP& r) { return r.write24CXX(0x1FF, hexBytes("01"), 3); },
         {},
         {sent(0xC061, "01 FF 00 01 01")},
         util::kOk},
        // Keypad: key length byte before the key, PIN arguments reordered.
        {"master key",
         [](reader::ReaderRP& r) { return r.downLoadMasterKey(1, kKey16); },
         {},
         {sent(0x95, "01 10 00112233445566778899AABBCCDDEEFF")},
         util::kOk},
        {"master key hex",
         [](reader::ReaderRP& r) {
             return r.downLoadMasterKey(2, std::string("0011223344556677"));
         },
         {},
         {sent(0x95, "02 08 0011223344556677")},
         util::kOk},
        {"work key",
         [](reader::ReaderRP& r) { return r.downLoadWorkkey(1, 2, Bytes(24, 0x11)); },
         {},
         {sent(0x96, "01 02 18 " + std::string(48, '1'))},
         util::kOk},
        {"work key hex",
         [](reader::ReaderRP& r) {
             return r.downLoadWorkkey(3, 4, std::string("8899aabbccddeeff"));
         },
         {},
         {sent(0x96, "03 04 08 8899AABBCCDDEEFF")},
         util::kOk},
        {"active key",
         [](reader::ReaderRP& r) { return r.activeKey(3, 4); },
         {},
         {sent(0x94, "03 04")},
         util::kOk},
        {"start entry",
         [](reader::ReaderRP& r) { return r.enterPassGet(1, 2, 3); },
         {},
         {sent(0x0C, "03 01 02")},
         util::kOk},
        {"cancel entry",
         [](reader::ReaderRP& r) { return r.quitPassGet(); },
         {},
         {sent(0x0E)},
         util::kOk},
        {"blocking entry",
         [](reader::ReaderRP& r) {
             std::string p;
             return r.getInputPass(30, 0, 6, p);
         },
         {ok("00")},
         {sent(0x0B, "06 1E 00")},
         util::kOk},
    };
}

TEST(RpCommandTable, SendsTheCodeAndPayloadAndReturnsTheResult) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new rig for each row keeps unused replies and recorded commands of one row out of the
        // next.
        RpRig rig;
        for (const Reply& r : c.replies) {
            rig.device.script(r);
        }
        EXPECT_EQ(c.call(rig.reader), c.result);
        // Comparing the whole list also fixes the order, which matters where one call sends two
        // commands: the MIFARE increment must go out before its transfer.
        EXPECT_EQ(rig.device.sent, c.expected);
    }
}

// Every command reports the reader's status word mapped to its code, and the
// outputs keep what they held.
TEST(RpCommandTable, DeviceStatusComesBackUnchangedAndOutputsStayUntouched) {
    RpRig rig;
    rig.device.otherwise(status(0x0200, "01 02"));  // no card
    Bytes data{0x77};
    std::string text = "keep";
    int counter = 42;
    unsigned short atqa = 7;
    EXPECT_EQ(rig.reader.mifareRead(1, data), util::kNoCard);
    EXPECT_EQ(rig.reader.read4442(0, 2, data), util::kNoCard);
    EXPECT_EQ(rig.reader.getHardwareVer(text), util::kNoCard);
    EXPECT_EQ(rig.reader.getErrorCounter4442(counter), util::kNoCard);
    EXPECT_EQ(rig.reader.request(0x52, atqa), util::kNoCard);
    EXPECT_EQ(rig.reader.smartCardCommand(0, hexBytes("00 A4 00 00"), data), util::kNoCard);
    EXPECT_EQ(data, Bytes{0x77});
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(atqa, 7);
}

TEST(RpCommandTable, ArgumentChecksSendNothing) {
    const Bytes key5 = hexBytes("A0 A1 A2 A3 A4");
    const struct {
        const char* name;
        Call call;
        int result;
    } checks[] = {
        {"baud 19200", [](reader::ReaderRP& r) { return r.setBaud(19200); }, util::kBadBaudRate},
        {"baud 0", [](reader::ReaderRP& r) { return r.setBaud(0); }, util::kBadBaudRate},
        {"auth key type 2", [](reader::ReaderRP& r) { return r.mifareAuth(2, 1, kKey6); },
         util::kBadKeyType},
        {"auth sector 40", [](reader::ReaderRP& r) { return r.mifareAuth(0, 40, kKey6); },
         util::kBadSector},
        {"auth sector before key type",
         [](reader::ReaderRP& r) { return r.mifareAuth(9, 40, Bytes()); }, util::kBadSector},
        {"auth 5-byte key", [&](reader::ReaderRP& r) { return r.mifareAuth(0, 1, key5); },
         util::kBadLength},
        {"auth hex key of 11",
         [](reader::ReaderRP& r) { return r.mifareAuth(0, 1, std::string("A0A1A2A3A4A")); },
         util::kBadLength},
        {"auth hex key without digits",
         [](reader::ReaderRP& r) { return r.mifareAuth(0, 1, std::string("zzzzzzzzzzzz")); },
         util::kBadParameter},
        {"auth stored key type 2", [](reader::ReaderRP& r) { return r.mifareAuthLoad(2, 1); },
         util::kBadKeyType},
        {"auth stored sector 40", [](reader::ReaderRP& r) { return r.mifareAuthLoad(0, 40); },
         util::kBadSector},
        {"load key type 2", [](reader::ReaderRP& r) { return r.mifareLoadKey(2, 1, kKey6); },
         util::kBadKeyType},
        {"load 5-byte key", [&](reader::ReaderRP& r) { return r.mifareLoadKey(0, 1, key5); },
         util::kBadLength},
        {"load empty hex key",
         [](reader::ReaderRP& r) { return r.mifareLoadKey(0, 1, std::string()); },
         util::kBadLength},
        {"master key of 12", [](reader::ReaderRP& r) { return r.downLoadMasterKey(1, Bytes(12)); },
         util::kBadParameter},
        {"master hex of 14 digits",
         [](reader::ReaderRP& r) { return r.downLoadMasterKey(1, std::string("00112233445566")); },
         util::kBadParameter},
        {"master hex with a stray character",
         [](reader::ReaderRP& r) {
             return r.downLoadMasterKey(1, std::string("001122334455667G"));
         },
         util::kBadParameter},
        {"master hex empty",
         [](reader::ReaderRP& r) { return r.downLoadMasterKey(1, std::string()); },
         util::kBadParameter},
        // An odd length would lose its last digit, or hide a stray character.
        {"master hex of 17 digits",
         [](reader::ReaderRP& r) {
             return r.downLoadMasterKey(1, std::string("00112233445566778"));
         },
         util::kBadParameter},
        {"master hex of 16 digits and a separator",
         [](reader::ReaderRP& r) {
             return r.downLoadMasterKey(1, std::string("00112233:44556677"));
         },
         util::kBadParameter},
        {"work hex of 33 digits",
         [](reader::ReaderRP& r) { return r.downLoadWorkkey(1, 1, std::string(33, 'A')); },
         util::kBadParameter},
        {"work key of 7", [](reader::ReaderRP& r) { return r.downLoadWorkkey(1, 1, Bytes(7)); },
         util::kBadParameter},
        {"apdu hex empty",
         [](reader::ReaderRP& r) {
             std::string out;
             return r.smartCardCommand(0, std::string(), out);
         },
         util::kBadLength},
        {"apdu hex without digits",
         [](reader::ReaderRP& r) {
             std::string out;
             return r.smartCardCommandExt(0, std::string("xyz"), out);
         },
         util::kBadParameter},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        RpRig rig;
        EXPECT_EQ(c.call(rig.reader), c.result);
        EXPECT_TRUE(rig.device.sent.empty());
    }
}

// A length field of 16 bits cannot describe the data: nothing goes out
// rather than a frame whose length or count has wrapped.
TEST(RpCommandTable, DataBeyondOneFrameIsRefused) {
    RpRig rig;
    EXPECT_EQ(rig.reader.write4442(0, Bytes(65536, 0xAA)), util::kBadLength);
    EXPECT_EQ(rig.reader.mifareWrite(1, Bytes(70000, 0xAA)), util::kBadLength);
    EXPECT_TRUE(rig.transport->writes.empty());
}

TEST(RpCommandTable, ClosedReaderAnswersPortNotOpen) {
    RpRig rig;
    rig.transport->setOpen(false);
    std::string text;
    reader::MagCard card;
    Bytes data;
    EXPECT_EQ(rig.reader.beep(1, 1, 1), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.getInputPass(5, 0, 4, text), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.readMagCard(5, card), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.readConfig(0, 4, data), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.writeConfig(0, Bytes(4)), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.setTransMode(1), util::kPortNotOpen);
    EXPECT_EQ(rig.reader.lcdDispInfo(0, 0, "A"), util::kPortNotOpen);
    EXPECT_TRUE(rig.transport->writes.empty());
}

}  // namespace
}  // namespace test
}  // namespace qk
