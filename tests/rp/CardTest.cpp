// Decoding the card replies: reset records, the extended APDU exchange,
// type A answers, Mifare value blocks and the memory-card reads.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <qkreader/Command.h>

#include "rp/RpTestRig.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace test {
namespace {

// --- contact cards ---------------------------------------------------------

TEST(RpContact, ResetExtractsTheAtrFromTheRecord) {
    RpRig rig;
    // The record is read by its two lengths: L1 is 02 and skips 11 22, then L2 is 04 and the ATR
    // is the four bytes after it, 3B 00 11 22. The result is the ATR's length, not the record's.
    rig.device.otherwise(ok("01 02 11 22 04 3B 00 11 22"));
    Bytes atr;
    EXPECT_EQ(rig.reader.smartCardReset(3, atr), 4);
    EXPECT_EQ(atr, hexBytes("3B 00 11 22"));
    // The first argument goes into the command code: 3 gives 0xC330 here, as 2 gives 0xC231 in the
    // extended exchange below.
    EXPECT_EQ(rig.device.sent[0], sent(0xC330));

    std::string text;
    // The text overloads count characters, so the four ATR bytes return 8. The Ext variant hands
    // out the record undivided, nine bytes or 18 characters.
    EXPECT_EQ(rig.reader.smartCardReset(0, text), 8);
    EXPECT_EQ(text, "3B001122");
    EXPECT_EQ(rig.reader.smartCardResetExt(0, text), 18);
    EXPECT_EQ(text,
              "010211220"
              "43B001122");
    Bytes record;
    EXPECT_EQ(rig.reader.smartCardResetExt(0, record), 9);
}

TEST(RpContact, ResetRecordsThatEndEarlyAreMalformed) {
    // Each record stops at a different point of the walk through L1 and L2, so every length has to
    // be checked against the bytes left before it is used. In the last one L1 claims 255 bytes and
    // none follow.
    const char* const records[] = {
        "",                         // nothing at all
        "01",                       // no L1
        "01 02 11 22",              // no L2
        "01 02 11 22 04 3B 00 11",  // ATR cut short
        "01 FF",                    // L1 past the end
    };
    for (const char* record : records) {
        SCOPED_TRACE(record);
        RpRig rig;
        rig.device.otherwise(ok(record));
        // The 0x99 marks the output: a malformed record must leave the caller's bytes as they
        // were.
        Bytes atr{0x99};
        EXPECT_EQ(rig.reader.smartCardReset(0, atr), util::kBadFrame);
        EXPECT_EQ(atr, Bytes{0x99});
    }
}

TEST(RpContact, EmptyResponsesHaveNoHexForm) {
    RpRig rig;
    std::string out = "keep";
    // A reply with no bytes to spell out is refused with kBadLength instead of returning 0 and an
    // empty string.
    EXPECT_EQ(rig.reader.smartCardCommand(0, std::string("00A40000"), out), util::kBadLength);
    EXPECT_EQ(rig.reader.smartCardResetExt(0, out), util::kBadLength);
    EXPECT_EQ(out, "keep");
}

TEST(RpContact, ExtendedExchangeFollowsUpWrongLengthAndMoreData) {
    // 6C 08 to a READ BINARY: resend with Le 08; that asks for more data
    // (61 1A): GET RESPONSE with Le 1A, whose answer ends the loop.
    RpRig rig;
    rig.device.script({ok("6C 08"), ok("61 1A"), ok("01 02 90 00")});
    Bytes response;
    EXPECT_EQ(rig.reader.smartCardCommandExt(2, hexBytes("00 B0 00 00 10"), response), 4);
    EXPECT_EQ(response, hexBytes("01 02 90 00"));
    // The resend differs from the original only in its last byte, 10 replaced by 08. GET RESPONSE
    // is a new command, 00 C0 00 00, with the announced 1A as its Le. All three go out under the
    // same code, and only the final answer reaches the caller.
    EXPECT_EQ(rig.device.sent,
              (std::vector<Sent>{sent(0xC231, "00 B0 00 00 10"), sent(0xC231, "00 B0 00 00 08"),
                                 sent(0xC231, "00 C0 00 00 1A")}));
    std::string hex;
    // The text overload follows up in the same way and counts characters, so AB CD 90 00 returns
    // 8.
    rig.device.script({ok("61 02"), ok("AB CD 90 00")});
    EXPECT_EQ(rig.reader.smartCardCommandExt(0, std::string("0084000008"), hex), 8);
    EXPECT_EQ(hex, "ABCD9000");
}

TEST(RpContact, ExtendedExchangeGivesUpOnACardThatNeverFinishes) {
    RpRig rig;
    rig.device.otherwise(ok("61 10"));
    Bytes response{0x99};
    EXPECT_EQ(rig.reader.smartCardCommandExt(0, hexBytes("00 B0 00 00 10"), response), 2);
    EXPECT_EQ(response, hexBytes("61 10"));
    // One original command and at most 32 follow-ups. Without the bound, a card that keeps
    // answering 61 10 would hold the caller in the loop for good. Giving up is not an error: the
    // card's last answer is returned as the response.
    EXPECT_EQ(rig.device.sent.size(), 1u + 32u);

    RpRig wrongLength;
    // Resends after 6C fall under the same bound, so correcting Le again and again ends too.
    wrongLength.device.otherwise(ok("6C 20"));
    EXPECT_EQ(wrongLength.reader.smartCardCommandExt(0, hexBytes("00 B0 00 00 10"), response), 2);
    EXPECT_EQ(response, hexBytes("6C 20"));
    EXPECT_EQ(wrongLength.device.sent.size(), 1u + 32u);
}

TEST(RpContact, ExtendedExchangeEdgeCases) {
    {
        SCOPED_TRACE("a response without a status word is malformed");
        RpRig rig;
        // The check applies to follow-up answers as well: a lone 90 cannot hold both status bytes.
        // The earlier 61 04 is not handed out in its place.
        rig.device.script({ok("61 04"), ok("90")});
        Bytes response{0x99};
        EXPECT_EQ(rig.reader.smartCardCommandExt(0, hexBytes("00 B0 00 00 04"), response),
                  util::kBadFrame);
        EXPECT_EQ(response, Bytes{0x99});
    }
    {
        SCOPED_TRACE("no Le byte to correct: 6Cxx is the final answer");
        RpRig rig;
        rig.device.script(ok("6C 10"));
        Bytes response;
        // The command is a bare four-byte header. Putting 10 over its last byte would change P2
        // instead of Le, so nothing is sent again.
        EXPECT_EQ(rig.reader.smartCardCommandExt(0, hexBytes("00 A4 00 00"), response), 2);
        EXPECT_EQ(response, hexBytes("6C 10"));
        EXPECT_EQ(rig.device.sent.size(), 1u);
    }
    {
        SCOPED_TRACE("a failing follow-up returns its code");
        RpRig rig;
        // The status of the follow-up decides the result, even though the first exchange went
        // through.
        rig.device.script({ok("61 04"), status(0xC001)});
        Bytes response{0x99};
        EXPECT_EQ(rig.reader.smartCardCommandExt(0, hexBytes("00 B0 00 00 04"), response),
                  util::kCpuApduFailed);
        EXPECT_EQ(response, Bytes{0x99});
    }
}

// --- contactless type A ----------------------------------------------------

TEST(RpTypeA, AtqaByteOrderDiffersBetweenRequestAndOpenCard) {
    RpRig rig;
    // The first reply carries the ATQA low byte first, 04 00. The second is SAK 08, then the ATQA
    // high byte first, 00 04, then the UID. Both must decode to 0x0004, so the two decoders cannot
    // share one byte order.
    rig.device.script({ok("04 00"), ok("08 00 04 11 22 33 44")});
    unsigned short atqa = 0;
    EXPECT_EQ(rig.reader.request(0x52, atqa), util::kOk);
    EXPECT_EQ(atqa, 0x0004);
    Bytes uid;
    unsigned char sak = 0;
    // The result is the length of the UID, four bytes here.
    EXPECT_EQ(rig.reader.openCard(0x52, uid, atqa, sak), 4);
    EXPECT_EQ(sak, 0x08);
    EXPECT_EQ(atqa, 0x0004);
    EXPECT_EQ(uid, hexBytes("11 22 33 44"));
    EXPECT_EQ(rig.device.sent[1], sent(0xC13A, "52"));
}

TEST(RpTypeA, RepliesTooShortToDecodeAreMalformed) {
    RpRig rig;
    // One byte is half an ATQA for request, and for openCard it leaves no room for the ATQA after
    // the SAK.
    rig.device.otherwise(ok("04"));
    unsigned short atqa = 7;
    EXPECT_EQ(rig.reader.request(0x26, atqa), util::kBadFrame);
    Bytes uid{0x99};
    unsigned char sak = 7;
    EXPECT_EQ(rig.reader.openCard(0x26, uid, atqa, sak), util::kBadFrame);
    rig.device.otherwise(ok());
    EXPECT_EQ(rig.reader.anticoll(uid), util::kBadFrame);
    EXPECT_EQ(rig.reader.select(hexBytes("11 22 33 44"), sak), util::kBadFrame);
    // None of the failed calls may have written to its outputs, so all three still hold their
    // starting values.
    EXPECT_EQ(atqa, 7);
    EXPECT_EQ(sak, 7);
    EXPECT_EQ(uid, Bytes{0x99});
}

// --- Mifare ----------------------------------------------------------------

TEST(RpMifare, FirstBlockOfEachSector) {
    // Sectors 0 to 31 have four blocks each and 32 to 39 have sixteen, so sector 33 starts at 128
    // + 16 = 144 and 39 at 128 + 7 * 16 = 240. The large numbers catch a range check made too
    // late: 256 cut to a byte would pass as sector 0, and 0xFFFFFFFF times four would wrap.
    const struct {
        unsigned int sector;
        int block;
    } sectors[] = {{0, 0},
                   {1, 4},
                   {15, 60},
                   {31, 124},
                   {32, 128},
                   {33, 144},
                   {39, 240},
                   {40, util::kBadSector},
                   {256, util::kBadSector},
                   {0xFFFFFFFFu, util::kBadSector}};
    for (const auto& s : sectors) {
        EXPECT_EQ(reader::Reader::mifareBlockAbs(s.sector), s.block) << "sector " << s.sector;
    }
}

TEST(RpMifare, ValueBlockRoundTrip) {
    RpRig rig;
    // The value 100 is 64 00 00 00, low byte first, then its complement 9B FF FF FF, then the
    // value again. The last four bytes are the block number 05 and its complement FA, both twice.
    const Bytes block5 = hexBytes("64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05 FA");
    EXPECT_EQ(rig.reader.mifareInitVal(5, 100), util::kOk);
    ASSERT_EQ(rig.device.sent.size(), 1u);
    EXPECT_EQ(rig.device.sent[0].code, 0xC147u);
    // The write command puts the block number before the sixteen data bytes.
    Bytes expected{0x05};
    expected.insert(expected.end(), block5.begin(), block5.end());
    EXPECT_EQ(rig.device.sent[0].payload, expected);

    rig.device.script(okBytes(block5));
    unsigned int value = 0;
    // The result is the number of bytes read; the value itself comes back through the reference.
    EXPECT_EQ(rig.reader.mifareReadVal(5, value), 16);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(rig.device.sent[1], sent(0xC146, "05"));
}

TEST(RpMifare, ValueBlockChecks) {
    const Bytes good = hexBytes("64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05 FA");
    // Each spoilt row changes one byte of an otherwise valid block, so every redundant part has to
    // be checked by itself. For instance, 01 at index 9 makes the copy 0x164 while the value stays
    // 0x64. A failing read ends in the same kBadLength as a short one.
    const struct {
        const char* name;
        int index;  // byte to spoil, or -1
        unsigned char spoilt;
        Reply reply;
        int result;
    } cases[] = {
        {"address byte of another block", 12, 0x06, {}, util::kNotValueBlock},
        {"copy differs", 9, 0x01, {}, util::kNotValueBlock},
        {"complement wrong", 4, 0x9C, {}, util::kNotValueBlock},
        {"address copy differs", 14, 0x04, {}, util::kNotValueBlock},
        {"address complement wrong", 13, 0xFB, {}, util::kNotValueBlock},
        {"inverted address copy differs", 15, 0xFB, {}, util::kNotValueBlock},
        {"15 bytes", -1, 0, ok("64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05"), util::kBadLength},
        {"failing read", -1, 0, status(0x020A), util::kBadLength},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RpRig rig;
        // Rows with an index build their reply from the good block and leave the reply field
        // unused; rows with -1 send the reply field as it stands.
        if (c.index >= 0) {
            Bytes block = good;
            block[c.index] = c.spoilt;
            rig.device.script(okBytes(block));
        } else {
            rig.device.script(c.reply);
        }
        unsigned int value = 7;
        EXPECT_EQ(rig.reader.mifareReadVal(5, value), c.result);
        EXPECT_EQ(value, 7u);
    }
}

TEST(RpMifare, FailedIncrementIsNotTransferred) {
    RpRig rig;
    // The first command is refused, so a single one is on record and no transfer follows it.
    rig.device.script(status(0x0207));
    EXPECT_EQ(rig.reader.mifareIncrement(4, 1), util::kIncrementFailed);
    EXPECT_EQ(rig.device.sent.size(), 1u);
    // Here the decrement is accepted and the transfer refused. The count goes from one to three,
    // and the transfer's error is the result.
    rig.device.script({ok(), status(0x0205)});
    EXPECT_EQ(rig.reader.mifareDecrement(4, 1), util::kTransferFailed);
    EXPECT_EQ(rig.device.sent.size(), 3u);
}

// The value and hex-text operations are built on the block and byte-vector
// operations of the reader they run on: a derived reader's overrides must see
// those calls. Commands of its own go through its runCommand.
class LayeredReader : public reader::ReaderRP {
  public:
    // The test never opens this reader; the overrides below answer in place of a device.
    LayeredReader() : reader::ReaderRP("TEST", "") {}
    using reader::ReaderRP::mifareAuth;
    using reader::ReaderRP::mifareLoadKey;

    // Records the real command code with its data and reports success, so a later failure cannot
    // come from here.
    int runCommand(reader::command::Command* cmd) override {
        calls.push_back(sent(cmd->getCmd()));
        calls.back().payload = cmd->getData();
        return util::kOk;
    }
    // The overrides log made-up codes, one range per operation plus the block number: 0x1000 for
    // reads, 0x2000 for writes, 0x3000 for transfers. They stay clear of the 0xC1xx codes that
    // runCommand records, so the log shows which way a call took.
    int mifareRead(unsigned int block, Bytes& data) override {
        calls.push_back(Sent{0x1000 + block, {}});
        data = stored;
        return static_cast<int>(data.size());
    }
    int mifareWrite(unsigned int block, const Bytes& data) override {
        calls.push_back(Sent{0x2000 + block, data});
        // Kept so that a later mifareRead returns what was written, which lets the value make the
        // round trip without a device.
        stored = data;
        return util::kOk;
    }
    int mifareTransfer(unsigned int block) override {
        calls.push_back(Sent{0x3000 + block, {}});
        // Fails on purpose: runCommand always succeeds, so kTransferFailed from an increment or
        // decrement proves that this override was called.
        return util::kTransferFailed;
    }
    // Overriding this overload alone would hide the inherited std::string one, which is why the
    // class needs its using declarations. The logged code holds key type and sector: type 1 and
    // sector 2 give 0x4102.
    int mifareAuth(unsigned char keyType, unsigned int sector, const Bytes& key) override {
        calls.push_back(Sent{0x4000 + keyType * 0x100 + sector, key});
        return util::kOk;
    }
    int mifareLoadKey(unsigned char keyType, unsigned int sector, const Bytes& key) override {
        calls.push_back(Sent{0x5000 + keyType * 0x100 + sector, key});
        return util::kOk;
    }

    std::vector<Sent> calls;
    Bytes stored;
};

TEST(RpMifare, CompositeOperationsUseTheReadersOwnOverrides) {
    LayeredReader reader;
    EXPECT_EQ(reader.mifareInitVal(5, 100), util::kOk);
    unsigned int value = 0;
    EXPECT_EQ(reader.mifareReadVal(5, value), 16);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(reader.mifareIncrement(4, 1), util::kTransferFailed);
    EXPECT_EQ(reader.mifareDecrement(4, 2), util::kTransferFailed);
    EXPECT_EQ(reader.mifareAuth(1, 2, std::string("A0A1A2A3A4A5")), util::kOk);
    EXPECT_EQ(reader.mifareLoadKey(0, 3, std::string("a0a1a2a3a4a5")), util::kOk);
    const Bytes key = hexBytes("A0 A1 A2 A3 A4 A5");
    // The order matters as much as the calls: each increment or decrement is followed by its
    // transfer. Their data is the block number and the amount in four bytes, low byte first. Both
    // key texts, in upper and lower case, arrive as the same six bytes.
    EXPECT_EQ(reader.calls,
              (std::vector<Sent>{
                  Sent{0x2005, hexBytes("64 00 00 00 9B FF FF FF 64 00 00 00 05 FA 05 FA")},
                  Sent{0x1005, {}},
                  sent(0xC148, "04 01 00 00 00"),
                  Sent{0x3004, {}},
                  sent(0xC149, "04 02 00 00 00"),
                  Sent{0x3004, {}},
                  Sent{0x4102, key},
                  Sent{0x5003, key},
              }));
}

// --- memory cards ----------------------------------------------------------

TEST(RpMemory, ProtectionBitsMostSignificantFirst) {
    RpRig rig;
    // Four bytes carry the 32 bits asked for, and each bit becomes one output byte of 0 or 1. F0
    // unpacks to four ones and four zeros, 81 to a one, six zeros and a one.
    rig.device.script(ok("F0 00 FF 81"));
    Bytes bits;
    EXPECT_EQ(rig.reader.pRead4442(0, 32, bits), util::kOk);
    // Offset 0 and count 32 travel as two bytes each, high byte first.
    EXPECT_EQ(rig.device.sent[0], sent(0xC042, "00 00 00 20"));
    const Bytes expected = hexBytes(
        "01 01 01 01 00 00 00 00  00 00 00 00 00 00 00 00"
        "01 01 01 01 01 01 01 01  01 00 00 00 00 00 00 01");
    EXPECT_EQ(bits, expected);
}

TEST(RpMemory, FixedSizeRepliesAreChecked) {
    RpRig rig;
    Bytes out{0x99};
    // The same two bytes are too few for the three-byte 4442 password and for 32 protection bits,
    // which take four, but are just right for the 4428 password.
    rig.device.otherwise(ok("12 34"));
    EXPECT_EQ(rig.reader.readPassword4442(out), util::kBadLength);
    EXPECT_EQ(rig.reader.pRead4442(0, 32, out), util::kBadLength);
    EXPECT_EQ(out, Bytes{0x99});
    EXPECT_EQ(rig.reader.readPassword4428(out), 2);
    EXPECT_EQ(out, hexBytes("12 34"));
    rig.device.otherwise(ok("12 34 56"));
    EXPECT_EQ(rig.reader.readPassword4442(out), 3);
    EXPECT_EQ(out, hexBytes("12 34 56"));
    EXPECT_EQ(rig.device.sent.back(), sent(0xC046));
}

TEST(RpMemory, ErrorCountersNeedTheirByte) {
    RpRig rig;
    int counter = -1;
    // Only the first byte counts, so the FF after 03 is ignored.
    rig.device.script({ok("03 FF"), ok("08")});
    EXPECT_EQ(rig.reader.getErrorCounter4442(counter), util::kOk);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(rig.reader.getErrorCounter4428(counter), util::kOk);
    EXPECT_EQ(counter, 8);
    EXPECT_EQ(rig.device.sent[1], sent(0xC058));
    rig.device.otherwise(ok());
    EXPECT_EQ(rig.reader.getErrorCounter4442(counter), util::kBadFrame);
    // The empty reply leaves the last good counter in place.
    EXPECT_EQ(counter, 8);

    int cardStatus = -1;
    EXPECT_EQ(rig.reader.getCardStatus(0, cardStatus), util::kBadFrame);
    rig.device.script(ok("FE"));
    EXPECT_EQ(rig.reader.getCardStatus(1, cardStatus), util::kOk);
    // The status byte is widened without a sign: FE reads as 254, so it cannot be taken for a
    // negative error code.
    EXPECT_EQ(cardStatus, 0xFE);
    EXPECT_EQ(rig.device.sent.back(), sent(0x10, "01"));
}

TEST(RpMemory, SecurityCodeErrorsComeFromTheReader) {
    RpRig rig;
    // The two statuses must stay distinct for the caller: 0x3001 means a wrong password and 0x3000
    // a locked card.
    rig.device.script({status(0x3001), status(0x3000)});
    EXPECT_EQ(rig.reader.verifyPassword4442(hexBytes("00 00 00")), util::kMemCardBadPassword);
    EXPECT_EQ(rig.reader.verifyPassword4428(hexBytes("00 00")), util::kMemCardLocked);
}

}  // namespace
}  // namespace test
}  // namespace qk
