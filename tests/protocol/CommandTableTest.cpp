/*
 * Checks the RP and DP command tables against the code that looks names up, prints trace lines and
 * marks secret bytes. The parameterised tests run once for each generation and walk its rows, with
 * codesOf turning a row into the codes it covers, frameWithData building a frame of the right
 * layout and traceText marking a frame before rendering it. A last test ties the RP contact-card
 * rows to the number of contact slots.
 */
#include "protocol/CommandTable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "protocol/FrameCommandNames.h"
#include "protocol/FrameTrace.h"
#include "protocol/FrameTraceMask.h"
#include "protocol/Generation.h"
#include "protocol/dp/DpCommands.h"
#include "protocol/rp/RpCommands.h"

namespace qk {
namespace test {
namespace {

using protocol::CommandRow;
using protocol::Generation;
using protocol::Secret;

using Bytes = std::vector<unsigned char>;

// The codes a row stands for: its own, and the same instruction under each
// further class byte it spans.
std::vector<unsigned int> codesOf(const CommandRow& row) {
    std::vector<unsigned int> codes;
    // The class is the high byte of a code, so a row with code 0xC031 and three classes gives
    // 0xC031, 0xC131 and 0xC231. A row with zero classes would give no codes and drop silently out
    // of the loops that use this.
    for (unsigned int i = 0; i < row.classes; ++i) {
        codes.push_back(row.code + (i << 8));
    }
    return codes;
}

// A whole frame of the generation's layout with `dataSize` bytes of data.
Bytes frameWithData(const Generation& generation, size_t dataSize, size_t& head) {
    const bool dp = generation.tag == protocol::kGenerationDp;
    // DP has a start byte, a code and two length bytes before the data, and one check byte after
    // it. RP has a start byte, two length bytes, two command bytes and a sequence number before,
    // and a check and an end byte after.
    head = dp ? 4 : 6;
    const size_t tail = dp ? 1 : 2;
    // Start, length and check hold the filler too, so this frame serves only code that goes by
    // position: 24 data bytes make 29 bytes for DP and 32 for RP.
    return Bytes(head + dataSize + tail, 0x11);
}

std::string traceText(const Generation& generation, bool outgoing, unsigned int code,
                      const Bytes& frame) {
    std::vector<unsigned char> hidden;
    // A fresh memory for each call, so no earlier request can influence how a reply is masked.
    protocol::FrameMaskMemory memory;
    protocol::markFrameSecrets(outgoing, generation.tag, code, frame.data(), frame.size(), memory,
                               hidden);
    // The event only points into the frame and the hidden flags, so both must be filled before
    // this and stay alive until the text is made.
    protocol::FrameTraceEvent event{outgoing,     generation.tag, code,
                                    frame.data(), frame.size(),   hidden.data()};
    return protocol::frameTraceText(event);
}

class CommandTable : public ::testing::TestWithParam<const Generation*> {};

TEST_P(CommandTable, EachGenerationNamesItsOwnTable) {
    const Generation& g = *GetParam();
    if (g.tag == protocol::kGenerationDp) {
        // Compares addresses, not contents: a copy of the table would fail.
        EXPECT_EQ(g.commands, protocol::dp::kCommands);
        EXPECT_EQ(g.commandRows, protocol::dp::kCommandCount);
    } else {
        EXPECT_EQ(g.commands, protocol::rp::kCommands);
        EXPECT_EQ(g.commandRows, protocol::rp::kCommandCount);
    }
    // With an empty table the loops over rows in the other tests would pass without checking
    // anything.
    ASSERT_GT(g.commandRows, 0u);
}

TEST_P(CommandTable, EveryRowIsNamedInTheTraceAsTheTableNamesIt) {
    const Generation& g = *GetParam();
    const bool dp = g.tag == protocol::kGenerationDp;
    size_t head = 0;
    // One frame serves all rows, because the name is looked up from the code passed beside it and
    // not from the frame's bytes.
    const Bytes frame = frameWithData(g, 4, head);
    for (size_t i = 0; i < g.commandRows; ++i) {
        const CommandRow& row = g.commands[i];
        ASSERT_NE(row.name, nullptr) << i;
        for (const unsigned int code : codesOf(row)) {
            const char* const name = protocol::frameCommandName(g.tag, code);
            ASSERT_NE(name, nullptr) << row.name << " " << std::hex << code;
            EXPECT_STREQ(name, row.name) << std::hex << code;
            // The line the trace prints: direction, generation, code, name.
            char expected[64];
            // The width is 2 digits for DP and 4 for RP, so 0xB9 prints as "B9" and 0x1 as "0001".
            // The two spaces at the end close the name, so a longer name that merely begins with
            // this one does not match.
            std::snprintf(expected, sizeof expected, "%s %s %0*X %s  ", ">>", g.name, dp ? 2 : 4,
                          code, row.name);
            EXPECT_EQ(traceText(g, true, code, frame).rfind(expected, 0), 0u)
                << traceText(g, true, code, frame);
        }
    }
}

TEST_P(CommandTable, NoTwoRowsShareACodeOrAName) {
    const Generation& g = *GetParam();
    std::set<std::string> names;
    for (size_t i = 0; i < g.commandRows; ++i) {
        EXPECT_TRUE(names.insert(g.commands[i].name).second) << g.commands[i].name;
    }
    // Every code a command could carry, the classes of the RP card commands
    // included, matches at most one row.
    for (unsigned int code = 0; code <= 0x1FFFF; ++code) {
        int rows = 0;
        for (size_t i = 0; i < g.commandRows; ++i) {
            rows += g.commands[i].matches(code) ? 1 : 0;
        }
        // Asserts rather than expects, so a clash stops at its first code instead of being
        // reported for up to 131072 of them.
        ASSERT_LE(rows, 1) << std::hex << code;
    }
    // And a code only its own row names.
    for (size_t i = 0; i < g.commandRows; ++i) {
        for (const unsigned int code : codesOf(g.commands[i])) {
            // Compares the row's address, so a lookup that finds another row of the same name
            // fails too.
            EXPECT_EQ(protocol::findCommand(g.commands, g.commandRows, code), &g.commands[i])
                << g.commands[i].name;
        }
    }
}

TEST_P(CommandTable, APlainSecretRuleHidesJustTheBytesItNames) {
    const Generation& g = *GetParam();
    constexpr size_t kDataSize = 24;
    for (size_t i = 0; i < g.commandRows; ++i) {
        const CommandRow& row = g.commands[i];
        for (const bool outgoing : {true, false}) {
            const protocol::SecretRule& rule = outgoing ? row.request : row.reply;
            if (rule.kind != Secret::kNone && rule.kind != Secret::kFrom) {
                continue;  // the Mifare blocks: ProtocolFrameTraceTest
            }
            size_t head = 0;
            const Bytes frame = frameWithData(g, kDataSize, head);
            std::vector<unsigned char> hidden;
            protocol::FrameMaskMemory memory;
            const bool any = protocol::markFrameSecrets(outgoing, g.tag, row.code, frame.data(),
                                                        frame.size(), memory, hidden);
            const bool secret = rule.kind == Secret::kFrom;
            // A rule that starts past the data would hide no data byte here, and the loop below
            // would prove nothing about it.
            ASSERT_LT(rule.from, kDataSize) << row.name;
            EXPECT_EQ(any, secret) << row.name << (outgoing ? " request" : " reply");
            for (size_t at = 0; at < frame.size(); ++at) {
                // For DP the data is at 4 to 27 and the check at 28, so a rule from 5 hides 9 to
                // 28. For RP the check is at 30, and the end byte at 31 stays visible. The check
                // is computed over the data, so showing it would narrow down the hidden bytes.
                const bool data = at >= head && at < head + kDataSize;
                const bool check = at == head + kDataSize;
                const bool expected = secret && ((data && at - head >= rule.from) || check);
                // Needs one flag for each frame byte, even when nothing is secret.
                EXPECT_EQ(hidden[at] != 0, expected)
                    << row.name << (outgoing ? " request" : " reply") << " byte " << at;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Generations, CommandTable,
                         ::testing::Values(&protocol::kRp, &protocol::kDp),
                         [](const ::testing::TestParamInfo<const Generation*>& info) {
                             // Becomes part of the test's name, so it must be unique and made of
                             // letters, digits or underscores.
                             return std::string(info.param->name);
                         });

TEST(RpCommandTable, ContactCommandsSpanEveryContactSlot) {
    // The loop below is bounded by the slot count and the check after it by the class count; this
    // equality makes the two meet with no gap.
    EXPECT_EQ(protocol::rp::kContactSlotClasses, protocol::kRp.slots.contactSlots());
    for (int slot = 0; slot < protocol::kRp.slots.contactSlots(); ++slot) {
        const unsigned int apdu =
            protocol::rp::cardCommand(protocol::rp::kClassFirstSlot + slot, protocol::rp::kInsApdu);
        EXPECT_STREQ(protocol::frameCommandName(protocol::kGenerationRp, apdu), "apdu") << slot;
    }
    // Past the last slot's class there is no contact card.
    EXPECT_EQ(
        protocol::frameCommandName(protocol::kGenerationRp,
                                   protocol::rp::cardCommand(protocol::rp::kClassFirstSlot +
                                                                 protocol::rp::kContactSlotClasses,
                                                             protocol::rp::kInsApdu)),
        nullptr);
}

}  // namespace
}  // namespace test
}  // namespace qk
