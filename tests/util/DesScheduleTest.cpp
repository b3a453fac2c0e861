// The engine's contract beyond the cipher itself: slot handling, the K3 rule,
// refusal without side effects, appending and in-place operation.

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestHex.h"
#include "util/Des.h"

namespace qk {
namespace test {

namespace {

using qk::test::bytesFromHex;
using qk::util::DesSchedule;
using Bytes = std::vector<std::uint8_t>;

const Bytes kKey1 = bytesFromHex("0123456789ABCDEF");
const Bytes kKey2 = bytesFromHex("23456789ABCDEF01");
const Bytes kKey3 = bytesFromHex("456789ABCDEF0123");
const Bytes kPlain = bytesFromHex("4E6F772069732074");
// Single DES of kPlain under kKey1. Several tests below use this pair as their fixed point, so the
// three constants must change together.
const Bytes kCipher = bytesFromHex("3FA40E8A984D4815");

TEST(DesSchedule, LoadKeyRejectsWrongLengthsAndSlots) {
    DesSchedule schedule;
    // Nine bytes are really there, so the calls with lengths 7 and 9 differ from a good call in
    // nothing but the length.
    const Bytes nine(9, 0x11);
    EXPECT_FALSE(schedule.loadKey(nine.data(), 7, 0));
    EXPECT_FALSE(schedule.loadKey(nine.data(), 9, 0));
    EXPECT_FALSE(schedule.loadKey(nine.data(), 0, 0));
    EXPECT_FALSE(schedule.loadKey(nullptr, 8, 0));
    EXPECT_FALSE(schedule.loadKey(kKey1.data(), 8, 3));
    EXPECT_FALSE(schedule.loadKey(kKey1.data(), 8, -1));
    // Runs over the three slots and one index beyond each end: the refused loads must leave no
    // slot marked, and isLoaded must answer false, not fail, for an index out of range.
    for (int slot = -1; slot <= 3; ++slot) {
        EXPECT_FALSE(schedule.isLoaded(slot)) << slot;
    }

    // Slots may be filled in any order; loading the last one doesn't make the first count as
    // loaded.
    EXPECT_TRUE(schedule.loadKey(kKey1.data(), 8, 2));
    EXPECT_TRUE(schedule.isLoaded(2));
    EXPECT_FALSE(schedule.isLoaded(0));
}

// Slot 0 is loaded first and slot 1 second, then they are used in the opposite order. An engine
// that kept only the latest key would give kCipher for both slots and fail the inequality.
TEST(DesSchedule, EachSlotKeepsItsOwnKey) {
    DesSchedule schedule;
    ASSERT_TRUE(schedule.loadKey(kKey2.data(), 8, 0));
    ASSERT_TRUE(schedule.loadKey(kKey1.data(), 8, 1));
    Bytes out(8);
    ASSERT_TRUE(schedule.encrypt(1, kPlain.data(), 8, out.data()));
    EXPECT_EQ(out, kCipher);
    ASSERT_TRUE(schedule.encrypt(0, kPlain.data(), 8, out.data()));
    EXPECT_NE(out, kCipher);

    // Reloading a slot replaces its key.
    ASSERT_TRUE(schedule.loadKey(kKey1.data(), 8, 0));
    ASSERT_TRUE(schedule.encrypt(0, kPlain.data(), 8, out.data()));
    EXPECT_EQ(out, kCipher);
}

// Both outputs hold known content, and the refused calls alternate between the raw buffer and the
// vector form. Since the outputs are compared only at the end, a write or an append by any one of
// the calls shows up there.
TEST(DesSchedule, RefusedOperationsWriteNothing) {
    DesSchedule schedule;
    ASSERT_TRUE(schedule.loadKey(kKey1.data(), 8, 0));
    const Bytes data(16, 0x42);
    Bytes buffer(16, 0xEE);
    Bytes appended = {0x01};

    // Not whole blocks.
    EXPECT_FALSE(schedule.encrypt(0, data.data(), 12, buffer.data()));
    EXPECT_FALSE(schedule.decrypt(0, data.data(), 7, appended));
    // Slot not loaded, or out of range.
    EXPECT_FALSE(schedule.encrypt(1, data.data(), 8, buffer.data()));
    // Slot 1 above is a valid index without a key, while 3 and -1 are no slots at all; all of them
    // are refused with false.
    EXPECT_FALSE(schedule.decrypt(3, data.data(), 8, appended));
    EXPECT_FALSE(schedule.encrypt(-1, data.data(), 8, appended));
    // Triple DES needs slots 0 and 1.
    EXPECT_FALSE(schedule.encrypt3(data.data(), 8, buffer.data()));
    // Only slot 0 is loaded here, so triple DES lacks its second key and both directions must
    // refuse.
    EXPECT_FALSE(schedule.decrypt3(data.data(), 8, appended));

    EXPECT_EQ(buffer, Bytes(16, 0xEE));
    EXPECT_EQ(appended, Bytes{0x01});
}

// The two calls add to the same vector, which grows from 2 to 10 and then to 18 bytes. Callers who
// want only the new output must clear the vector first.
TEST(DesSchedule, VectorFormsAppendAfterExistingContent) {
    DesSchedule schedule;
    ASSERT_TRUE(schedule.loadKey(kKey1.data(), 8, 0));
    Bytes out = {0xAA, 0xBB};
    ASSERT_TRUE(schedule.encrypt(0, kPlain.data(), 8, out));
    ASSERT_TRUE(schedule.decrypt(0, kCipher.data(), 8, out));
    Bytes expected = {0xAA, 0xBB};
    expected.insert(expected.end(), kCipher.begin(), kCipher.end());
    expected.insert(expected.end(), kPlain.begin(), kPlain.end());
    EXPECT_EQ(out, expected);
}

// Source and destination are the same pointer, over two blocks. Each block must be fully read
// before its result is stored, and storing it must not disturb the block after it.
TEST(DesSchedule, InPlaceBuffersAreAllowed) {
    DesSchedule schedule;
    ASSERT_TRUE(schedule.loadKey(kKey1.data(), 8, 0));
    ASSERT_TRUE(schedule.loadKey(kKey2.data(), 8, 1));
    Bytes buffer = kPlain;
    buffer.insert(buffer.end(), kPlain.begin(), kPlain.end());
    ASSERT_TRUE(schedule.encrypt(0, buffer.data(), buffer.size(), buffer.data()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), kCipher);
    EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.end()), kCipher);

    // The layers come off in reverse order: the buffer already holds the single DES result,
    // encrypt3 wraps it, decrypt3 brings that result back, and the last decrypt returns the plain
    // text.
    ASSERT_TRUE(schedule.encrypt3(buffer.data(), buffer.size(), buffer.data()));
    ASSERT_TRUE(schedule.decrypt3(buffer.data(), buffer.size(), buffer.data()));
    ASSERT_TRUE(schedule.decrypt(0, buffer.data(), buffer.size(), buffer.data()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), kPlain);
}

// Compares three schedules that share slots 0 and 1 and differ only in slot 2: empty, the first
// key again, and a different key.
TEST(DesSchedule, ThirdKeyDefaultsToTheFirst) {
    DesSchedule twoKey;
    ASSERT_TRUE(twoKey.loadKey(kKey1.data(), 8, 0));
    ASSERT_TRUE(twoKey.loadKey(kKey2.data(), 8, 1));
    DesSchedule explicitThird;
    ASSERT_TRUE(explicitThird.loadKey(kKey1.data(), 8, 0));
    ASSERT_TRUE(explicitThird.loadKey(kKey2.data(), 8, 1));
    ASSERT_TRUE(explicitThird.loadKey(kKey1.data(), 8, 2));
    DesSchedule otherThird;
    ASSERT_TRUE(otherThird.loadKey(kKey1.data(), 8, 0));
    ASSERT_TRUE(otherThird.loadKey(kKey2.data(), 8, 1));
    ASSERT_TRUE(otherThird.loadKey(kKey3.data(), 8, 2));

    Bytes a(8), b(8), c(8);
    ASSERT_TRUE(twoKey.encrypt3(kPlain.data(), 8, a.data()));
    ASSERT_TRUE(explicitThird.encrypt3(kPlain.data(), 8, b.data()));
    ASSERT_TRUE(otherThird.encrypt3(kPlain.data(), 8, c.data()));
    EXPECT_EQ(a, b);
    // Shows that a loaded slot 2 is really used. Without this check, an engine that always took
    // the first key as the third would pass the equality above.
    EXPECT_NE(a, c);

    ASSERT_TRUE(twoKey.decrypt3(a.data(), 8, b.data()));
    EXPECT_EQ(b, kPlain);
}

// Triple DES encrypts, decrypts and encrypts again. With one key in all slots the middle step
// cancels the first, which leaves a single encryption and so the known kCipher.
TEST(DesSchedule, TripleWithEqualKeysIsSingleDes) {
    DesSchedule schedule;
    for (int slot = 0; slot < 3; ++slot) {
        ASSERT_TRUE(schedule.loadKey(kKey1.data(), 8, slot));
    }
    Bytes out(8);
    ASSERT_TRUE(schedule.encrypt3(kPlain.data(), 8, out.data()));
    EXPECT_EQ(out, kCipher);
}

// Zero is a multiple of 8, so the call succeeds, accepts a null pointer with that length, and
// appends nothing. Reader::des is stricter and answers empty data with -12.
TEST(DesSchedule, EmptyDataIsAWholeNumberOfBlocks) {
    DesSchedule schedule;
    ASSERT_TRUE(schedule.loadKey(kKey1.data(), 8, 0));
    Bytes out;
    EXPECT_TRUE(schedule.encrypt(0, nullptr, 0, out));
    EXPECT_TRUE(out.empty());
}

}  // namespace

}  // namespace test
}  // namespace qk
