// Programs one after another on a DP reader, each its own tool process:
// only the first resets the cards, and every APDU after it still works and
// runs exactly once, although each process numbers the card's T=1 blocks
// from 0 and the card goes on from where the one before left it.

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "ToolFixture.h"

namespace {

using tooltest::Json;
using DpPrograms = tooltest::ToolOnEmulator<qkemu::Generation::kDP>;

TEST_F(DpPrograms, ApdusWithoutAResetWorkOnTheUserCardAndTheSam) {
    qkemu::ReaderState& state = port.emulator().state();
    const auto commandsRun = [&state](size_t slot) {
        std::lock_guard<std::recursive_mutex> hold(state.mutex);
        return state.contactSlots[slot]->commandsRun();
    };
    // The tool's slot 0 is the reader's first slot (the user card), slot 2
    // its second (the SAM).
    const struct {
        const char* slot;
        size_t readerSlot;
    } cards[] = {{"0", 0}, {"2", 1}};
    for (const auto& card : cards) {
        SCOPED_TRACE(card.slot);
        const Json first = json({"apdu", "--slot", card.slot, "--reset", "0084000008"});
        ASSERT_EQ(first["exchanges"].items.size(), 1u);
        EXPECT_EQ(first["exchanges"].items[0]["sw"].text, "9000");
        for (int run = 0; run < 3; ++run) {
            SCOPED_TRACE(run);
            const size_t before = commandsRun(card.readerSlot);
            const Json next = json({"apdu", "--slot", card.slot, "0084000008", "0084000004"});
            ASSERT_EQ(next["exchanges"].items.size(), 2u);
            EXPECT_EQ(next["exchanges"].items[0]["sw"].text, "9000");
            EXPECT_EQ(next["exchanges"].items[1]["sw"].text, "9000");
            EXPECT_EQ(commandsRun(card.readerSlot), before + 2);
        }
    }
    // A reset between programs changes nothing for the one after it.
    json({"apdu", "--slot", "2", "--reset", "0084000008"});
    const Json after = json({"apdu", "--slot", "2", "0084000008"});
    EXPECT_EQ(after["exchanges"].items[0]["sw"].text, "9000");
}

}  // namespace
