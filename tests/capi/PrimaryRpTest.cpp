// The C functions whose own work goes beyond copying, against an emulated RP
// reader on a pseudo-terminal: the UID as a number, the magnetic-stripe
// record, the ATR taken from the extended reset record, and the UID text of
// the second family's select.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader.h>

#include "CapiReaderFixture.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kPort = 8;
// Lies outside ASCII, so it cannot be mistaken for track text in the buffers below.
constexpr unsigned char kUntouched = 0xEE;
constexpr unsigned char kModeAll = 0x52;

class CapiPrimaryRp : public CapiReaderFixture<> {
  protected:
    CapiPrimaryRp() : CapiReaderFixture(qkemu::Generation::kRP, kPort) {}
    void putMifare(const Bytes& uid) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        qkemu::TypeAIdentity identity;
        identity.uid = uid;
        emulator_.state().mifare =
            std::make_unique<qkemu::MifareClassic>(qkemu::MifareClassic::Size::k1K, identity);
    }
    void putSwipe(const std::string& track1, const std::string& track2, const std::string& track3) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().swipe = qkemu::MagSwipe{track1, track2, track3, 0};
    }
};

// The first UID byte is the lowest: 11 22 33 C4 gives 0xC4332211. A 7-byte UID needs the 64-bit
// output. The return value is the UID's length in bytes.
TEST_F(CapiPrimaryRp, OpenCardDecimalReadsTheUidLittleEndian) {
    const struct {
        Bytes uid;
        uint64_t number;
    } cases[] = {
        {{0x11, 0x22, 0x33, 0xC4}, 0xC4332211u},
        {{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, 0x66554433221104u},
    };
    for (const auto& c : cases) {
        putMifare(c.uid);
        uint64_t number = 0;
        EXPECT_EQ(qkOpenCardDecimal(handle_, kModeAll, &number), static_cast<int>(c.uid.size()));
        EXPECT_EQ(number, c.number) << "UID of " << c.uid.size() << " bytes";
        EXPECT_EQ(qkHalt(handle_), 0);
    }
}

TEST_F(CapiPrimaryRp, MagCardRecordKeepsEachTrackInItsField) {
    const std::string track1(79, 'A');
    const std::string track2 = "6222020200112233445=4912";
    putSwipe(track1, track2, "");
    // One guard byte beyond the record shows a write past its end.
    unsigned char record[QK_MAGCARD_RECORD_SIZE + 1];
    std::memset(record, kUntouched, sizeof record);
    ASSERT_EQ(qkReadMagCard(handle_, 5, record), 0);

    // The record starts with three length bytes, followed by fixed fields: track 1 at 3 (80
    // bytes), track 2 at 83 (41 bytes) and track 3 at 124. Only the lengths tell a caller where a
    // track ends.
    EXPECT_EQ(record[0], 79);
    EXPECT_EQ(record[1], track2.size());
    EXPECT_EQ(record[2], 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 3, 79), track1);
    // the track 1 field's last byte is beyond the longest track: left alone
    EXPECT_EQ(record[3 + 79], kUntouched);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(record) + 83, track2.size()), track2);
    EXPECT_EQ(record[83 + track2.size()], kUntouched) << "no terminator after a track";
    EXPECT_EQ(record[124], kUntouched) << "an empty track writes nothing";
    EXPECT_EQ(record[QK_MAGCARD_RECORD_SIZE], kUntouched);
}

TEST_F(CapiPrimaryRp, SecondFamilyResetTakesTheAtrFromTheRecord) {
    unsigned char atr[QK_ATR_MAX + 1];
    std::memset(atr, kUntouched, sizeof atr);
    unsigned char length = 0;
    ASSERT_EQ(qk_cpu_reset(handle_, 0, atr, &length), 0);
    ASSERT_EQ(length, qkemu::kDemoCpuAtr.size());
    EXPECT_EQ(Bytes(atr, atr + length), qkemu::kDemoCpuAtr);
    EXPECT_EQ(atr[length], kUntouched);
}

TEST_F(CapiPrimaryRp, SecondFamilySelectReadsTheUidText) {
    putMifare({0x11, 0x22, 0x33, 0xC4});
    uint16_t atqa = 0;
    ASSERT_EQ(qkRequest(handle_, kModeAll, &atqa), 0);
    // Has no room for a NUL, so the text is read back by its known length of 8 digits.
    char uid[QK_UID_MAX * 2];
    ASSERT_EQ(qk_mifare_anticoll(handle_, uid), 0);
    EXPECT_EQ(std::string(uid, 8), "112233C4");

    const std::string tooLong(2 * QK_UID_MAX + 2, '1');
    // 258 characters: the byte-wide length would be 2
    const std::string wraps = "11" + std::string(256, 'F');
    const struct {
        std::string text;
        int result;
    } refused[] = {{"1122334", -8}, {tooLong, -12}, {wraps, -12}};
    // An odd digit count is -8 and too many digits is -12. In each case sak must keep its -1.
    for (const auto& c : refused) {
        int sak = -1;
        EXPECT_EQ(qk_mifare_select(handle_, c.text.c_str(), &sak), c.result)
            << c.text.size() << " characters";
        EXPECT_EQ(sak, -1);
    }

    int sak = -1;
    // The refused texts have not disturbed the card requested above, and lower-case digits are
    // accepted. 0x08 is the SAK of a Mifare Classic 1K.
    ASSERT_EQ(qk_mifare_select(handle_, "112233c4", &sak), 0);
    EXPECT_EQ(sak, 0x08);
}

}  // namespace

}  // namespace test
}  // namespace qk
