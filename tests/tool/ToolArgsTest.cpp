// The tool's argument conversions: hex with separators, numbers, options.

#include <gtest/gtest.h>

#include "Args.h"

namespace qk {
namespace test {

namespace {

using qktool::Bytes;

TEST(ToolArgs, HexTakesSeparatorsButNothingElse) {
    const struct {
        const char* text;
        bool ok;
        Bytes bytes;
    } cases[] = {
        {"00A40000", true, {0x00, 0xA4, 0x00, 0x00}},
        {"00 a4 00 00", true, {0x00, 0xA4, 0x00, 0x00}},
        {"00:A4:00:00", true, {0x00, 0xA4, 0x00, 0x00}},
        {"0x3B68", true, {0x3B, 0x68}},
        {"de-ad", true, {0xDE, 0xAD}},
        {"0A1", false, {}},  // odd number of digits
        {"", false, {}},     // nothing
        {"  ", false, {}},
        {"00G0", false, {}},   // not hex
        {"00,11", false, {}},  // comma is not a separator here
    };
    for (const auto& c : cases) {
        // The 0x99 is a marker: a refused text must leave the output as it was, and an accepted
        // one must replace it, not append to it.
        Bytes out = {0x99};
        EXPECT_EQ(qktool::parseHex(c.text, out), c.ok) << c.text;
        EXPECT_EQ(out, c.ok ? c.bytes : Bytes{0x99}) << c.text;
    }
}

// The bounds belong to the call, so 256 is refused for 0 to 255 while -26 fits -60 to 0. Trailing
// letters, a prefix without digits and a value too large for long long must fail too, not be cut
// short or wrapped.
TEST(ToolArgs, NumbersInDecimalOrHexWithinBounds) {
    long long v = 0;
    EXPECT_TRUE(qktool::parseNumber("0x1F", 0, 255, v));
    EXPECT_EQ(v, 31);
    EXPECT_TRUE(qktool::parseNumber("-26", -60, 0, v));
    EXPECT_EQ(v, -26);
    EXPECT_FALSE(qktool::parseNumber("256", 0, 255, v));
    EXPECT_FALSE(qktool::parseNumber("12a", 0, 255, v));
    EXPECT_FALSE(qktool::parseNumber("99999999999999999999999", 0, 255, v));
    EXPECT_FALSE(qktool::parseNumber("0x", 0, 255, v));
}

TEST(ToolArgs, ShortLongBundledAndNegativePositionals) {
    // json and trace are plain flags; slot, with its "N", takes a value.
    const std::vector<qktool::OptionSpec> specs = {
        {"json", 'j', nullptr, ""}, {"trace", 't', nullptr, ""}, {"slot", 's', "N", ""}};
    qktool::ParsedArgs args;
    // In -jts2 the letters j and t are flags and s takes the rest, 2, as its value. -26 stays
    // positional despite its dash, and after -- even --json does.
    EXPECT_EQ(qktool::parseArgs({"-jts2", "-26", "--", "--json"}, specs, args), "");
    EXPECT_TRUE(args.has("json"));
    EXPECT_TRUE(args.has("trace"));
    EXPECT_EQ(args.value("slot"), "2");
    EXPECT_EQ(args.positional, (std::vector<std::string>{"-26", "--json"}));

    qktool::ParsedArgs other;
    EXPECT_EQ(qktool::parseArgs({"--slot=3"}, specs, other), "");
    EXPECT_EQ(other.value("slot"), "3");
    // Three refusals: a value left out, a value given to a flag, and an unknown letter.
    EXPECT_NE(qktool::parseArgs({"--slot"}, specs, other), "");
    EXPECT_NE(qktool::parseArgs({"--json=1"}, specs, other), "");
    EXPECT_NE(qktool::parseArgs({"-x"}, specs, other), "");
}

}  // namespace

}  // namespace test
}  // namespace qk
