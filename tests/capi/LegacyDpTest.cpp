// The legacy functions that reach operations only the older generation
// offers, against an emulated DP reader on a pseudo-terminal.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include <qkemu/Emulator.h>
#include <qkreader.h>

#include "CapiReaderFixture.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

constexpr int kPort = 7;

class CapiLegacyDp : public CapiReaderFixture<> {
  protected:
    CapiLegacyDp() : CapiReaderFixture(qkemu::Generation::kDP, kPort) {}
    // The next reply carries this device status instead of its own.
    void spoilNextStatus(int status) {
        std::lock_guard<std::recursive_mutex> hold(emulator_.state().mutex);
        emulator_.state().faults.status = status;
        emulator_.state().faults.remaining = 1;
    }
};

TEST_F(CapiLegacyDp, GetStatusWritesTheWordOnlyWhenTheReaderGaveOne) {
    int16_t status = 0x5A5A;
    ASSERT_EQ(get_status(handle_, &status), 0);
    EXPECT_NE(status, 0x5A5A);

    // A device status that the protocol leaves unmapped comes back as the
    // positive code, and the caller's word keeps what it held.
    constexpr int kUnmappedStatus = 0x01;
    spoilNextStatus(kUnmappedStatus);
    status = 0x5A5A;
    EXPECT_EQ(get_status0(handle_, &status), kUnmappedStatus);
    EXPECT_EQ(status, 0x5A5A);
}

TEST_F(CapiLegacyDp, BlocksShorterThanAT1BlockAreRefusedBeforeSending) {
    unsigned char atr[QK_ATR_MAX];
    ASSERT_GT(qkSmartCardReset(handle_, 1, atr), 0);
    // GET CHALLENGE in an I-block: NAD, PCB, LEN, INF, LRC.
    const unsigned char block[] = {0x00, 0x00, 0x05, 0x00, 0x84, 0x00, 0x00, 0x08, 0x89};
    unsigned char reply[QK_T1_BLOCK_MAX];
    for (int length = 0; length < 4; ++length) {
        int16_t replyLength = -1;
        EXPECT_EQ(sam_protocol_ext(handle_, 0, length, block, &replyLength, reply), -12) << length;
        EXPECT_EQ(replyLength, -1) << length;
    }
    // A whole block goes through as before.
    int16_t replyLength = 0;
    ASSERT_EQ(sam_protocol_ext(handle_, 0, sizeof block, block, &replyLength, reply), 0);
    ASSERT_EQ(replyLength, 4 + 10);
    EXPECT_EQ(reply[2], 10);
    EXPECT_EQ(reply[3 + 8], 0x90);
}

}  // namespace

}  // namespace test
}  // namespace qk
