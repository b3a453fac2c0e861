// Programs one after another on a reader, each its own tool process: only
// the first resets the cards, and every APDU after it still works and runs
// exactly once. On a DP reader each process numbers the card's T=1 blocks
// from 0 while the card goes on from where the one before left it; an RP
// reader numbers the blocks itself.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ToolFixture.h"

namespace qk {
namespace test {

namespace {

using qk::test::Json;

struct Card {
    const char* slot;   // as the tool names it
    size_t readerSlot;  // the emulated reader's slot
};

template <qkemu::Generation kGeneration>
class Programs : public qk::test::ToolOnEmulator<kGeneration> {
  protected:
    size_t commandsRun(size_t slot) {
        qkemu::ReaderState& state = this->port.emulator().state();
        std::lock_guard<std::recursive_mutex> hold(state.mutex);
        return state.contactSlots[slot]->commandsRun();
    }

    void takeTurns(const Card (&cards)[2]) {
        for (const Card& card : cards) {
            SCOPED_TRACE(card.slot);
            const Json first = this->json({"apdu", "--slot", card.slot, "--reset", "0084000008"});
            ASSERT_EQ(first["exchanges"].items.size(), 1u);
            EXPECT_EQ(first["exchanges"].items[0]["sw"].text, "9000");
            for (int run = 0; run < 3; ++run) {
                SCOPED_TRACE(run);
                const size_t before = commandsRun(card.readerSlot);
                const Json next =
                    this->json({"apdu", "--slot", card.slot, "0084000008", "0084000004"});
                ASSERT_EQ(next["exchanges"].items.size(), 2u);
                EXPECT_EQ(next["exchanges"].items[0]["sw"].text, "9000");
                EXPECT_EQ(next["exchanges"].items[1]["sw"].text, "9000");
                EXPECT_EQ(commandsRun(card.readerSlot), before + 2);
            }
        }
        // A reset between programs changes nothing for the one after it.
        this->json({"apdu", "--slot", cards[1].slot, "--reset", "0084000008"});
        const Json after = this->json({"apdu", "--slot", cards[1].slot, "0084000008"});
        EXPECT_EQ(after["exchanges"].items[0]["sw"].text, "9000");
    }
};

using DpPrograms = Programs<qkemu::Generation::kDP>;
using RpPrograms = Programs<qkemu::Generation::kRP>;

TEST_F(DpPrograms, ApdusWithoutAResetWorkOnTheUserCardAndTheSam) {
    // The tool counts slots as on RP: 0 the user card, 1 the SAM.
    takeTurns({{"0", 0}, {"1", 1}});
}

TEST_F(RpPrograms, ApdusWithoutAResetWorkOnTheUserCardAndTheSam) {
    takeTurns({{"0", 0}, {"1", 1}});
}

}  // namespace

}  // namespace test
}  // namespace qk
