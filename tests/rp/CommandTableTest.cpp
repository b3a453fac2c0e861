// What each RP operation puts on the wire (command code and payload, in wire
// order) and what it returns for a plain successful reply.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rp/RpTestRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {
namespace rptest {
namespace {

using Call = std::function<int(ReaderRP&)>;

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

// Two results count as success. Most calls return kOk, while APDU, type B, open card, RATS and
// MIFARE read return the number of reply bytes. Packed arguments are worth tracing: led(1, 0, 1,
// 1) is 8 + 0 + 2 + 1 = 0B, with the first argument highest. The arguments are not masked, so
// led(2, 0, 0, 0) gives 2 * 8 = 10 hex. The baud rate goes out as four bytes, high byte first:
// 115200 is 00 01 C2 00.
std::vector<Case> cases() {
    return {
        {"beep", [](ReaderRP& r) { return r.beep(1, 2, 30); }, {}, {sent(0x02, "01 02 1E")}, kOk},
        {"led bits", [](ReaderRP& r) { return r.led(1, 0, 1, 1); }, {}, {sent(0x03, "0B")}, kOk},
        {"led spills", [](ReaderRP& r) { return r.led(2, 0, 0, 0); }, {}, {sent(0x03, "10")}, kOk},
        {"remark",
         [](ReaderRP& r) {
             // The output string is needed for the call only; the row checks the command and the
             // result, not the text.
             std::string s;
             return r.getRemark(s);
         },
         {},
         {sent(0x04, "00")},
         kOk},
        {"rf field", [](ReaderRP& r) { return r.controlRfid(1); }, {}, {sent(0x07, "01")}, kOk},
        {"baud",
         [](ReaderRP& r) { return r.setBaud(115200); },
         {},
         {sent(0x90, "00 01 C2 00")},
         kOk},
        {"baud 1200",
         [](ReaderRP& r) { return r.setBaud(1200); },
         {},
         {sent(0x90, "00 00 04 B0")},
         kOk},
        {"fixed message",
         [](ReaderRP& r) { return r.lcdDispFixedInfo(2, 1, 5); },
         {},
         {sent(0x08, "02 01 05")},
         kOk},
        {"lcd clear", [](ReaderRP& r) { return r.lcdClear(3); }, {}, {sent(0x09, "03")}, kOk},
        {"backlight",
         [](ReaderRP& r) { return r.controlBackLight(1); },
         {},
         {sent(0x0A, "01")},
         kOk},
        {"voice", [](ReaderRP& r) { return r.controlVoice(4); }, {}, {sent(0x12, "04")}, kOk},
        // Contact cards: the class byte follows the slot, slots above 5 map to 0.
        {"power down slot 7",
         [](ReaderRP& r) { return r.smartCardPowerDown(7); },
         {},
         {sent(0xC032)},
         kOk},
        {"power down slot 2",
         [](ReaderRP& r) { return r.smartCardPowerDown(2); },
         {},
         {sent(0xC232)},
         kOk},
        {"apdu slot 1",
         [](ReaderRP& r) {
             // Slot 1 turns the high byte of the code into C1. The result 10 counts the whole
             // answer, eight data bytes and the two status bytes 90 00.
             Bytes resp;
             return r.smartCardCommand(1, hexBytes("00 84 00 00 08"), resp);
         },
         {ok("11 22 33 44 55 66 77 88 90 00")},
         {sent(0xC131, "00 84 00 00 08")},
         10},
        // Contactless.
        {"request type B",
         [](ReaderRP& r) {
             // The three arguments go out in call order, one byte each, and the result is the
             // length of the four-byte reply.
             Bytes b;
             return r.requestTypeB(0, 0, 1, b);
         },
         {ok("50 01 02 03")},
         {sent(0xC13B, "00 00 01")},
         4},
        {"attrib",
         [](ReaderRP& r) {
             // A reply of a single zero byte is still data, so the result is 1 and not kOk's
             // meaning of "nothing to count".
             Bytes b;
             return r.getTypeBAttrib(hexBytes("1D 01 02 03 04"), b);
         },
         {ok("00")},
         {sent(0xC13C, "1D 01 02 03 04")},
         1},
        {"halt type B", [](ReaderRP& r) { return r.haltTypeB(); }, {}, {sent(0xC13D)}, kOk},
        {"open card",
         [](ReaderRP& r) {
             // The result is the length of the UID, here 4.
             Bytes uid;
             return r.openCard(0x52, uid);
         },
         {ok("11 22 33 44")},
         {sent(0xC140, "52")},
         4},
        {"anticoll",
         [](ReaderRP& r) {
             // The reply is the same four bytes as for open card, but this call returns kOk: a
             // caller must take the length from the output, not from the result.
             Bytes uid;
             return r.anticoll(uid);
         },
         {ok("11 22 33 44")},
         {sent(0xC142)},
         kOk},
        {"select",
         [](ReaderRP& r) {
             // The UID is sent exactly as given, with no check byte added. The one-byte reply goes
             // to the output and is not counted in the result.
             unsigned char sak;
             return r.select(hexBytes("11 22 33 44"), sak);
         },
         {ok("08")},
         {sent(0xC143, "11 22 33 44")},
         kOk},
        {"rats",
         [](ReaderRP& r) {
             // The result 5 is the length of the whole reply, including its leading length byte
             // 05.
             Bytes ats;
             return r.rats(ats);
         },
         {ok("05 78 80 70 02")},
         {sent(0xC144)},
         5},
        {"halt", [](ReaderRP& r) { return r.halt(); }, {}, {sent(0xC145)}, kOk},
        {"mifare auth sector 32",
         [](ReaderRP& r) { return r.mifareAuth(0, 32, kKey6); },
         {},
         {sent(0xC15F, "00 80 A0 A1 A2 A3 A4 A5")},
         kOk},
        {"mifare auth hex key",
         [](ReaderRP& r) { return r.mifareAuth(1, 1, std::string("a0a1a2a3a4a5")); },
         {},
         {sent(0xC15F, "01 04 A0 A1 A2 A3 A4 A5")},
         kOk},
        {"mifare auth stored key",
         [](ReaderRP& r) { return r.mifareAuthLoad(1, 39); },
         {},
         {sent(0xC150, "01 F0")},
         kOk},
        {"mifare load key low byte",
         [](ReaderRP& r) { return r.mifareLoadKey(0, 300, kKey6); },
         {},
         {sent(0xC151, "00 2C A0 A1 A2 A3 A4 A5")},
         kOk},
        {"mifare read",
         [](ReaderRP& r) {
             // The block number is cut to its low byte: 258 is 0x102 and goes out as 02. The key
             // number 300 in the row for loading a key is cut the same way, to 2C.
             Bytes d;
             return r.mifareRead(258, d);
         },
         {okBytes(Bytes(16, 0x5A))},
         {sent(0xC146, "02")},
         16},
        {"mifare write",
         [](ReaderRP& r) { return r.mifareWrite(1, hexBytes("01 02 03")); },
         {},
         {sent(0xC147, "01 01 02 03")},
         kOk},
        {"mifare increment then transfer",
         [](ReaderRP& r) { return r.mifareIncrement(4, 1); },
         {},
         {sent(0xC148, "04 01 00 00 00"), sent(0xC14B, "04")},
         kOk},
        {"mifare decrement then transfer",
         [](ReaderRP& r) { return r.mifareDecrement(5, 0x01020304); },
         {},
         {sent(0xC149, "05 04 03 02 01"), sent(0xC14B, "05")},
         kOk},
        {"mifare restore does not transfer",
         [](ReaderRP& r) { return r.mifareRestore(6); },
         {},
         {sent(0xC14A, "06")},
         kOk},
        // Memory cards: 16-bit addresses and lengths, high byte first.
        {"select memory card",
         [](ReaderRP& r) { return r.selectMemoryCard(2); },
         {},
         {sent(0xC03F, "02")},
         kOk},
        {"read 4442",
         [](ReaderRP& r) {
             // A length of 256 needs the high byte and goes out as 01 00. This order is the
             // reverse of the MIFARE increment and decrement values above, which go low byte
             // first. The result is kOk, not the number of bytes read.
             Bytes d;
             return r.read4442(0, 256, d);
         },
         {okBytes(Bytes(256, 0xFF))},
         {sent(0xC040, "00 00 01 00")},
         kOk},
        {"address low 16 bits",
         [](ReaderRP& r) {
             // Only the low 16 bits of the address survive: 0x10005 is sent as 00 05, with no
             // error to the caller.
             Bytes d;
             return r.read4428(0x10005, 2, d);
         },
         {ok("AA BB")},
         {sent(0xC050, "00 05 00 02")},
         kOk},
        {"write 4442",
         [](ReaderRP& r) { return r.write4442(0x20, hexBytes("AA BB")); },
         {},
         {sent(0xC041, "00 20 00 02 AA BB")},
         kOk},
        {"write protection 4442",
         [](ReaderRP& r) { return r.pWrite4442(1, hexBytes("AA")); },
         {},
         {sent(0xC043, "00 01 00 01 AA")},
         kOk},
        {"verify 4442",
         [](ReaderRP& r) { return r.verifyPassword4442(hexBytes("FF FF FF")); },
         {},
         {sent(0xC045, "FF FF FF")},
         kOk},
        {"change 4442",
         [](ReaderRP& r) { return r.changePassword4442(hexBytes("12 34 56")); },
         {},
         {sent(0xC047, "12 34 56")},
         kOk},
        {"write 4428 empty",
         [](ReaderRP& r) { return r.write4428(0x0102, Bytes()); },
         {},
         {sent(0xC051, "01 02 00 00")},
         kOk},
        {"read with protection 4428",
         [](ReaderRP& r) {
             // Same address and length layout as the plain 4428 read; only the command code
             // differs, C052 against C050.
             Bytes d;
             return r.pReadData4428(3, 1, d);
         },
         {ok("AA")},
         {sent(0xC052, "00 03 00 01")},
         kOk},
        {"write protection 4428",
         [](ReaderRP& r) { return r.pWrite4428(3, hexBytes("AA")); },
         {},
         {sent(0xC053, "00 03 00 01 AA")},
         kOk},
        {"write protected 4428",
         [](ReaderRP& r) { return r.pWriteData4428(3, hexBytes("AA")); },
         {},
         {sent(0xC054, "00 03 00 01 AA")},
         kOk},
        {"verify 4428",
         [](ReaderRP& r) { return r.verifyPassword4428(hexBytes("FF FF")); },
         {},
         {sent(0xC055, "FF FF")},
         kOk},
        {"change 4428",
         [](ReaderRP& r) { return r.changePassword4428(hexBytes("12 34")); },
         {},
         {sent(0xC057, "12 34")},
         kOk},
        {"24Cxx type ignored (1)",
         [](ReaderRP& r) {
             // The last argument, the card type, does not appear in the payload. This row and the
             // next differ in nothing else and must send the same bytes.
             Bytes d;
             return r.read24CXX(0, 16, d, 1);
         },
         {},
         {sent(0xC060, "00 00 00 10")},
         kOk},
        {"24Cxx type ignored (6)",
         [](ReaderRP& r) {
             // Type 6 in place of 1, with the same command expected.
             Bytes d;
             return r.read24CXX(0, 16, d, 6);
         },
         {},
         {sent(0xC060, "00 00 00 10")},
         kOk},
        {"write 24Cxx",
         [](ReaderRP& r) { return r.write24CXX(0x1FF, hexBytes("01"), 3); },
         {},
         {sent(0xC061, "01 FF 00 01 01")},
         kOk},
        // Keypad: key length byte before the key, PIN arguments reordered.
        {"master key",
         [](ReaderRP& r) { return r.downLoadMasterKey(1, kKey16); },
         {},
         {sent(0x95, "01 10 00112233445566778899AABBCCDDEEFF")},
         kOk},
        {"master key hex",
         [](ReaderRP& r) { return r.downLoadMasterKey(2, std::string("0011223344556677")); },
         {},
         {sent(0x95, "02 08 0011223344556677")},
         kOk},
        {"work key",
         [](ReaderRP& r) { return r.downLoadWorkkey(1, 2, Bytes(24, 0x11)); },
         {},
         {sent(0x96, "01 02 18 " + std::string(48, '1'))},
         kOk},
        {"work key hex",
         [](ReaderRP& r) { return r.downLoadWorkkey(3, 4, std::string("8899aabbccddeeff")); },
         {},
         {sent(0x96, "03 04 08 8899AABBCCDDEEFF")},
         kOk},
        {"active key",
         [](ReaderRP& r) { return r.activeKey(3, 4); },
         {},
         {sent(0x94, "03 04")},
         kOk},
        {"start entry",
         [](ReaderRP& r) { return r.enterPassGet(1, 2, 3); },
         {},
         {sent(0x0C, "03 01 02")},
         kOk},
        {"cancel entry", [](ReaderRP& r) { return r.quitPassGet(); }, {}, {sent(0x0E)}, kOk},
        {"blocking entry",
         [](ReaderRP& r) {
             // The caller passes 30 seconds first, but the wire wants the length first: 06, then
             // 1E for 30, then 00. The start entry row moves its last argument to the front in the
             // same way, from 1, 2, 3 to 03 01 02.
             std::string p;
             return r.getInputPass(30, 0, 6, p);
         },
         {ok("00")},
         {sent(0x0B, "06 1E 00")},
         kOk},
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
    // The failing status comes with two data bytes on purpose: they must not end up in any output.
    rig.device.otherwise(status(0x0200, "01 02"));  // no card
    // Each output type gets a recognisable start value, and the byte buffer is passed to several
    // calls in turn, so a write by any of them shows at the end.
    Bytes data{0x77};
    std::string text = "keep";
    int counter = 42;
    unsigned short atqa = 7;
    EXPECT_EQ(rig.reader.mifareRead(1, data), kNoCard);
    EXPECT_EQ(rig.reader.read4442(0, 2, data), kNoCard);
    EXPECT_EQ(rig.reader.getHardwareVer(text), kNoCard);
    EXPECT_EQ(rig.reader.getErrorCounter4442(counter), kNoCard);
    EXPECT_EQ(rig.reader.request(0x52, atqa), kNoCard);
    // This call returns a byte count on success, so the error code has to come back in place of
    // the count.
    EXPECT_EQ(rig.reader.smartCardCommand(0, hexBytes("00 A4 00 00"), data), kNoCard);
    EXPECT_EQ(data, Bytes{0x77});
    EXPECT_EQ(text, "keep");
    EXPECT_EQ(counter, 42);
    EXPECT_EQ(atqa, 7);
}

// Bad arguments must be caught before the first byte goes out. The order of checks is fixed too:
// key type 9 with sector 40 and an empty key reports the sector. Codes differ by operation: a
// MIFARE key of the wrong length, as bytes or hex, gives kBadLength, while master and work keys
// give kBadParameter for any bad length or digit. Twelve characters that are not hex digits have
// the right length for a MIFARE key and so give kBadParameter.
TEST(RpCommandTable, ArgumentChecksSendNothing) {
    // One byte short of a MIFARE key. The rows that use it capture it by reference, so it must
    // outlive the table.
    const Bytes key5 = hexBytes("A0 A1 A2 A3 A4");
    const struct {
        const char* name;
        Call call;
        int result;
    } checks[] = {
        {"baud 19200", [](ReaderRP& r) { return r.setBaud(19200); }, kBadBaudRate},
        {"baud 0", [](ReaderRP& r) { return r.setBaud(0); }, kBadBaudRate},
        {"auth key type 2", [](ReaderRP& r) { return r.mifareAuth(2, 1, kKey6); }, kBadKeyType},
        {"auth sector 40", [](ReaderRP& r) { return r.mifareAuth(0, 40, kKey6); }, kBadSector},
        {"auth sector before key type", [](ReaderRP& r) { return r.mifareAuth(9, 40, Bytes()); },
         kBadSector},
        {"auth 5-byte key", [&](ReaderRP& r) { return r.mifareAuth(0, 1, key5); }, kBadLength},
        {"auth hex key of 11",
         [](ReaderRP& r) { return r.mifareAuth(0, 1, std::string("A0A1A2A3A4A")); }, kBadLength},
        {"auth hex key without digits",
         [](ReaderRP& r) { return r.mifareAuth(0, 1, std::string("zzzzzzzzzzzz")); },
         kBadParameter},
        {"auth stored key type 2", [](ReaderRP& r) { return r.mifareAuthLoad(2, 1); }, kBadKeyType},
        {"auth stored sector 40", [](ReaderRP& r) { return r.mifareAuthLoad(0, 40); }, kBadSector},
        {"load key type 2", [](ReaderRP& r) { return r.mifareLoadKey(2, 1, kKey6); }, kBadKeyType},
        {"load 5-byte key", [&](ReaderRP& r) { return r.mifareLoadKey(0, 1, key5); }, kBadLength},
        {"load empty hex key", [](ReaderRP& r) { return r.mifareLoadKey(0, 1, std::string()); },
         kBadLength},
        {"master key of 12", [](ReaderRP& r) { return r.downLoadMasterKey(1, Bytes(12)); },
         kBadParameter},
        {"master hex of 14 digits",
         [](ReaderRP& r) { return r.downLoadMasterKey(1, std::string("00112233445566")); },
         kBadParameter},
        {"master hex with a stray character",
         [](ReaderRP& r) { return r.downLoadMasterKey(1, std::string("001122334455667G")); },
         kBadParameter},
        {"master hex empty", [](ReaderRP& r) { return r.downLoadMasterKey(1, std::string()); },
         kBadParameter},
        // An odd length would lose its last digit, or hide a stray character.
        {"master hex of 17 digits",
         [](ReaderRP& r) { return r.downLoadMasterKey(1, std::string("00112233445566778")); },
         kBadParameter},
        {"master hex of 16 digits and a separator",
         [](ReaderRP& r) { return r.downLoadMasterKey(1, std::string("00112233:44556677")); },
         kBadParameter},
        {"work hex of 33 digits",
         [](ReaderRP& r) { return r.downLoadWorkkey(1, 1, std::string(33, 'A')); }, kBadParameter},
        {"work key of 7", [](ReaderRP& r) { return r.downLoadWorkkey(1, 1, Bytes(7)); },
         kBadParameter},
        {"apdu hex empty",
         [](ReaderRP& r) {
             // In the string form of the APDU call, empty text is a length error, whereas text
             // that is not hex is a parameter error, as the next row shows.
             std::string out;
             return r.smartCardCommand(0, std::string(), out);
         },
         kBadLength},
        {"apdu hex without digits",
         [](ReaderRP& r) {
             std::string out;
             return r.smartCardCommandExt(0, std::string("xyz"), out);
         },
         kBadParameter},
    };
    for (const auto& c : checks) {
        SCOPED_TRACE(c.name);
        RpRig rig;
        EXPECT_EQ(c.call(rig.reader), c.result);
        // The result alone would not prove this: a call could send its command and still return
        // the right code.
        EXPECT_TRUE(rig.device.sent.empty());
    }
}

// A length field of 16 bits cannot describe the data: nothing goes out
// rather than a frame whose length or count has wrapped.
TEST(RpCommandTable, DataBeyondOneFrameIsRefused) {
    RpRig rig;
    // 65536 is the first size that does not fit: in 16 bits it would be written as 0.
    EXPECT_EQ(rig.reader.write4442(0, Bytes(65536, 0xAA)), kBadLength);
    // This command carries no data count of its own, so here the limit comes from the frame: 70000
    // would wrap to 4464.
    EXPECT_EQ(rig.reader.mifareWrite(1, Bytes(70000, 0xAA)), kBadLength);
    // Looks at the raw writes rather than the decoded commands, so a partial frame would be
    // noticed as well.
    EXPECT_TRUE(rig.transport->writes.empty());
}

TEST(RpCommandTable, ClosedReaderAnswersPortNotOpen) {
    RpRig rig;
    // The reader object is built first and the port closed afterwards, so the state has to be
    // looked up at call time.
    rig.transport->setOpen(false);
    std::string text;
    MagCard card;
    Bytes data;
    EXPECT_EQ(rig.reader.beep(1, 1, 1), kPortNotOpen);
    EXPECT_EQ(rig.reader.getInputPass(5, 0, 4, text), kPortNotOpen);
    EXPECT_EQ(rig.reader.readMagCard(5, card), kPortNotOpen);
    EXPECT_EQ(rig.reader.readConfig(0, 4, data), kPortNotOpen);
    EXPECT_EQ(rig.reader.writeConfig(0, Bytes(4)), kPortNotOpen);
    EXPECT_EQ(rig.reader.setTransMode(1), kPortNotOpen);
    // "A" has a glyph, so the error can only come from the closed port and not from rendering.
    EXPECT_EQ(rig.reader.lcdDispInfo(0, 0, "A"), kPortNotOpen);
    // One check after all the calls covers each of them, including those that exchange data in
    // several steps.
    EXPECT_TRUE(rig.transport->writes.empty());
}

}  // namespace
}  // namespace rptest
}  // namespace reader
}  // namespace qk
