/*
 * Pins down how Command behaves as a value: what its constructors leave in the fields, that copies
 * and setters share no storage with their source, and how a slot number becomes the class byte of
 * a command code. The copy tests start from a fixture whose command has all four fields filled.
 */
#include <qkreader/Command.h>

#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

namespace qk {
namespace test {

namespace {

using qk::reader::command::Command;
using Bytes = std::vector<unsigned char>;

// Host programs delete Commands through base pointers.
static_assert(std::has_virtual_destructor_v<Command>);

// The objects are const, so this also requires that the getters can be called on a const Command.
TEST(Command, ConstructorsStartBuiltWithStatusZeroAndNoResult) {
    const Command empty;
    EXPECT_EQ(empty.getCmd(), 0u);
    EXPECT_EQ(empty.getStatus(), 0);
    EXPECT_TRUE(empty.getData().empty());
    EXPECT_TRUE(empty.getResult().empty());

    const Command codeOnly(0xC14E);
    EXPECT_EQ(codeOnly.getCmd(), 0xC14Eu);
    EXPECT_EQ(codeOnly.getStatus(), 0);
    EXPECT_TRUE(codeOnly.getData().empty());

    const Bytes payload = {0x00, 0xA4, 0x04, 0x00};
    const Command withData(0xC031, payload);
    EXPECT_EQ(withData.getCmd(), 0xC031u);
    EXPECT_EQ(withData.getStatus(), 0);
    EXPECT_EQ(withData.getData(), payload);
    EXPECT_TRUE(withData.getResult().empty());
}

// No field has its default value, so a copy that forgets one shows up. The framework builds a new
// fixture for each test, so changes made in one do not reach the next.
class AnsweredCommand : public ::testing::Test {
  protected:
    AnsweredCommand() : answered(0x97, {0x01, 0x02}) {
        answered.setStatus(-29);
        answered.setResult({0x90, 0x00});
    }
    Command answered;
};

TEST_F(AnsweredCommand, CopyConstructionCopiesAllFieldsDeeply) {
    Command copy(answered);
    EXPECT_EQ(copy.getCmd(), 0x97u);
    EXPECT_EQ(copy.getStatus(), -29);
    EXPECT_EQ(copy.getData(), (Bytes{0x01, 0x02}));
    EXPECT_EQ(copy.getResult(), (Bytes{0x90, 0x00}));

    // Changing the copy and then reading the source shows that the two do not share a buffer.
    copy.setData({0xFF});
    copy.setResult({});
    EXPECT_EQ(answered.getData(), (Bytes{0x01, 0x02}));
    EXPECT_EQ(answered.getResult(), (Bytes{0x90, 0x00}));
}

TEST_F(AnsweredCommand, CopyAssignmentReplacesEverythingAndReturnsTarget) {
    // Starts with longer data than the source, three bytes against two, and a result of its own,
    // so anything left over would be seen.
    Command target(0x11, {0xAA, 0xBB, 0xCC});
    target.setResult({0x01});
    Command& returned = (target = answered);
    EXPECT_EQ(&returned, &target);
    EXPECT_EQ(target.getCmd(), 0x97u);
    EXPECT_EQ(target.getStatus(), -29);
    EXPECT_EQ(target.getData(), (Bytes{0x01, 0x02}));
    EXPECT_EQ(target.getResult(), (Bytes{0x90, 0x00}));

    target.setData({});
    EXPECT_EQ(answered.getData(), (Bytes{0x01, 0x02}));
}

TEST_F(AnsweredCommand, SelfAssignmentKeepsTheFields) {
    // Going through a reference avoids the warning some compilers give for a plain
    // self-assignment. An assignment that emptied its target before copying would lose the fields
    // here.
    Command& self = answered;
    answered = self;
    EXPECT_EQ(answered.getData(), (Bytes{0x01, 0x02}));
    EXPECT_EQ(answered.getResult(), (Bytes{0x90, 0x00}));
}

TEST(Command, SettersKeepACopyOfTheCallersVector) {
    Command command(0x0F);
    Bytes payload = {0x0A};
    command.setData(payload);
    // Grows the caller's vector after the call; the command must still hold the single byte it was
    // given.
    payload.push_back(0x0B);
    EXPECT_EQ(command.getData(), (Bytes{0x0A}));
}

TEST(Command, SlotTypeMapsSlotsZeroToFiveAndFoldsTheRestOntoSlotZero) {
    struct Case {
        unsigned char slot;
        unsigned char expected;
    };
    // The cases sit on both sides of the limit between 5 and 6 and at the top of the byte's range.
    // A slot out of range gives the same byte as slot 0, so the result does not tell a caller that
    // the number was wrong.
    const Case cases[] = {
        {0, 0xC0}, {1, 0xC1}, {2, 0xC2}, {3, 0xC3},    {4, 0xC4},
        {5, 0xC5}, {6, 0xC0}, {7, 0xC0}, {0x40, 0xC0}, {255, 0xC0},
    };
    for (const Case& c : cases) {
        // The conversion to int prints the slot as a number; an unsigned char would be printed as
        // a character.
        EXPECT_EQ(Command::getSlotType(c.slot), c.expected) << "slot " << int{c.slot};
    }
    // The slot byte is the high byte of the contact-card command codes.
    EXPECT_EQ((Command::getSlotType(1) << 8) | 0x4E, 0xC14E);
}

}  // namespace

}  // namespace test
}  // namespace qk
