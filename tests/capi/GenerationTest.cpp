// qkDevGetGeneration on an emulated reader of each generation: the tag, the
// slot plan it reports, and that the plan reaches the reader's SAM; and what
// it does with a handle that names no open reader.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader.h>

#include "CapiReaderFixture.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

constexpr int kPort = 9;
// Fill value for memory that the call under test must leave alone.
constexpr unsigned char kUntouched = 0xEE;
constexpr int kSamSlot = 1;  // as people count slots: the demo SAM

struct Expected {
    qkemu::Generation firmware;
    int tag;
    const char* name;
    int32_t highestSlot;
    int32_t cardSlotBase;
    int32_t statusSlotBase;
    int32_t maxApdu;
    int32_t hasField;
};

// The slot bases differ: the SAM in slot 1 is reset as slot 1 + 0 = 1 on RP but as 1 + 1 = 2 on
// DP, while its status is read at slot 1 on both.
const Expected kGenerations[] = {
    {qkemu::Generation::kRP, QK_GENERATION_RP, "RP", 5, 0, 0, 65532, 1},
    {qkemu::Generation::kDP, QK_GENERATION_DP, "DP", 1, 1, 0, 254, 0},
};

// Room for the record and more, so that a write past its 24 bytes shows.
struct Room {
    Room() { std::memset(bytes, kUntouched, sizeof bytes); }
    QkGenerationInfo* info() { return reinterpret_cast<QkGenerationInfo*>(bytes); }
    // Offset 0 checks that nothing was written at all; the record's size checks only the 8 spare
    // bytes behind it.
    bool untouchedFrom(std::size_t offset) const {
        for (std::size_t i = offset; i < sizeof bytes; ++i) {
            if (bytes[i] != kUntouched) {
                return false;
            }
        }
        return true;
    }
    // The alignment is what lets info() present these raw bytes as a record.
    alignas(QkGenerationInfo) unsigned char bytes[sizeof(QkGenerationInfo) + 8];
};

class CapiGeneration : public CapiReaderFixture<::testing::TestWithParam<Expected>> {
  protected:
    // GoogleTest sets the parameter before it constructs the test object, so GetParam() can be
    // used this early.
    CapiGeneration() : CapiReaderFixture(GetParam().firmware, kPort) {}
};

TEST_P(CapiGeneration, ReportsTheTagAndSlotPlanOfTheReader) {
    const Expected& expected = GetParam();
    EXPECT_EQ(sizeof(QkGenerationInfo), 24u);
    Room room;
    ASSERT_EQ(qkDevGetGeneration(handle_, room.info()), expected.tag);
    const QkGenerationInfo& info = *room.info();
    EXPECT_STREQ(info.name, expected.name);
    // The string comparison stops at the terminator in name[2]; this shows that the byte after it
    // was cleared too and does not still hold the fill value.
    EXPECT_EQ(info.name[3], '\0');
    EXPECT_EQ(info.highestSlot, expected.highestSlot);
    EXPECT_EQ(info.cardSlotBase, expected.cardSlotBase);
    EXPECT_EQ(info.statusSlotBase, expected.statusSlotBase);
    EXPECT_EQ(info.maxApdu, expected.maxApdu);
    EXPECT_EQ(info.hasField, expected.hasField);
    EXPECT_TRUE(room.untouchedFrom(sizeof(QkGenerationInfo)));
    // Without a record only the tag comes back.
    EXPECT_EQ(qkDevGetGeneration(handle_, nullptr), expected.tag);
}

// Uses the reported bases the way a host program would, adding them to a slot number counted by
// people.
TEST_P(CapiGeneration, ItsSlotBasesReachTheSam) {
    QkGenerationInfo info{};
    ASSERT_GE(qkDevGetGeneration(handle_, &info), 0);
    int32_t status = 0;
    ASSERT_EQ(qkGetCardStatus(handle_, kSamSlot + info.statusSlotBase, &status), 0);
    EXPECT_NE(status, 0);
    unsigned char atr[QK_ATR_MAX];
    const int length = qkSmartCardReset(handle_, kSamSlot + info.cardSlotBase, atr);
    ASSERT_GT(length, 0);
    // Matching the demo SAM's own ATR proves that the reset reached that slot and not some other
    // card.
    EXPECT_EQ(std::vector<unsigned char>(atr, atr + length), qkemu::kDemoSamAtr);
}

TEST_P(CapiGeneration, AClosedReaderIsNoLongerAnOpenReader) {
    ASSERT_EQ(qkDevClose(handle_), 0);
    Room room;
    // The pointer still has its old value here; the library must recognise that it no longer names
    // an open reader and leave the record unwritten.
    EXPECT_EQ(qkDevGetGeneration(handle_, room.info()), -11);
    EXPECT_TRUE(room.untouchedFrom(0));
    // TearDown closes any handle that is not null, so clearing it prevents a second close.
    handle_ = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Generations, CapiGeneration, ::testing::ValuesIn(kGenerations),
                         [](const ::testing::TestParamInfo<Expected>& info) {
                             // Test names then end in /RP or /DP instead of an index.
                             return std::string(info.param.name);
                         });

TEST(CapiGenerationHandle, AHandleTheLibraryNeverGaveIsRefused) {
    // One null and one arbitrary non-null address: a null check alone would not refuse the second.
    void* const handles[] = {nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(0x1000))};
    for (void* const handle : handles) {
        Room room;
        EXPECT_EQ(qkDevGetGeneration(handle, room.info()), -11);
        // Leaving out the record does not bypass the handle check.
        EXPECT_EQ(qkDevGetGeneration(handle, nullptr), -11);
        EXPECT_TRUE(room.untouchedFrom(0));
    }
}

}  // namespace

}  // namespace test
}  // namespace qk
