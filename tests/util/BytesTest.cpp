#include "util/Bytes.h"

#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/SerialRates.h"
#include "util/ErrorCodes.h"
#include "util/Hex.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace test {

namespace {

using Bytes = std::vector<unsigned char>;
using namespace qk::util;

TEST(XorOf, IsTheCheckByteARunEndingInItXorsToZero) {
    struct Case {
        Bytes data;
        unsigned char check;
    };
    const Case cases[] = {
        {{}, 0x00},           {{0x5A}, 0x5A},
        {{0x00, 0xFF}, 0xFF}, {{0x01, 0x02, 0x04, 0x08}, 0x0F},
        {{0xAA, 0xAA}, 0x00},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(xorOf(c.data), c.check);
        Bytes checked = c.data;
        checked.push_back(c.check);
        EXPECT_EQ(xorOf(checked.data(), checked.size()), 0);
    }
}

TEST(BigEndian, HighByteFirstBothWays) {
    struct Case {
        uint32_t value;
        Bytes be16;
        Bytes be32;
    };
    const Case cases[] = {
        {0x00000000, {0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {0x00001234, {0x12, 0x34}, {0x00, 0x00, 0x12, 0x34}},
        {0x0001C200, {0xC2, 0x00}, {0x00, 0x01, 0xC2, 0x00}},  // 115200: the low 16 bits
        {0xDEADBEEF, {0xBE, 0xEF}, {0xDE, 0xAD, 0xBE, 0xEF}},
    };
    for (const Case& c : cases) {
        Bytes out = {0x7E};
        appendBe16(out, c.value);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.be16);
        EXPECT_EQ(readBe16(c.be16.data()), c.value & 0xFFFF);
        out.assign(1, 0x7E);
        appendBe32(out, c.value);
        EXPECT_EQ(Bytes(out.begin() + 1, out.end()), c.be32);
        EXPECT_EQ(readBe32(c.be32.data()), c.value);
    }
}

TEST(CodeOnOutOfMemory, MapsBothAllocationFailuresToOneCode) {
    EXPECT_EQ(codeOnOutOfMemory([] { return 7; }), 7);
    EXPECT_EQ(codeOnOutOfMemory([]() -> int { throw std::bad_alloc(); }), kOutOfMemory);
    EXPECT_EQ(codeOnOutOfMemory([]() -> int { throw std::length_error("too long"); }),
              kOutOfMemory);
    EXPECT_EQ(kOutOfMemory, -22);
    // Anything else is no allocation failure and is left to the caller.
    EXPECT_THROW(codeOnOutOfMemory([]() -> int { throw std::runtime_error("other"); }),
                 std::runtime_error);
}

TEST(HexForms, ConvertAroundTheByteCall) {
    struct Case {
        const char* in;
        int callResult;  // what the byte call answers
        Bytes reply;
        int expected;
        const char* out;  // the output text afterwards
    };
    const Case cases[] = {
        {"00 a4-04:00", 2, {0x90, 0x00}, 4, "9000"},
        {"", 0, {}, kBadLength, "keep"},            // no text: the call never runs
        {"zz", 0, {}, kBadParameter, "keep"},       // no digits either
        {"0084000008", -25, {}, -25, "keep"},       // the call's own failure
        {"0084000008", 0, {}, kBadLength, "keep"},  // an empty reply has no text
    };
    for (const Case& c : cases) {
        std::string out = "keep";
        Bytes seen;
        const int result = qk::util::callInHex(c.in, out, [&](const Bytes& command, Bytes& reply) {
            seen = command;
            reply = c.reply;
            return c.callResult;
        });
        EXPECT_EQ(result, c.expected) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
        if (c.expected >= 0) {
            // Half the text long, as hexToBin makes it: the separators leave zeros behind.
            EXPECT_EQ(seen, (Bytes{0x00, 0xA4, 0x04, 0x00, 0x00}));
        }
    }
    EXPECT_EQ(qk::util::callWithHexInput("3B", [](const Bytes& bytes) { return int(bytes[0]); }),
              0x3B);
}

TEST(SerialRates, OneTableForThePortsAndTheReaderSwitch) {
    const long opens[] = {1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (const long rate : opens) {
        EXPECT_TRUE(qk::platform::isSerialRate(rate)) << rate;
        EXPECT_EQ(qk::platform::isReaderSwitchableRate(rate), rate != 19200) << rate;
    }
    for (const long rate : {0L, 300L, 14400L, 230400L, -9600L}) {
        EXPECT_FALSE(qk::platform::isSerialRate(rate)) << rate;
        EXPECT_FALSE(qk::platform::isReaderSwitchableRate(rate)) << rate;
    }
    EXPECT_EQ(qk::platform::serialRateList(),
              "1200, 2400, 4800, 9600, 19200, 38400, 57600 or 115200");
    EXPECT_EQ(qk::platform::serialRateList(true), "1200, 2400, 4800, 9600, 38400, 57600 or 115200");
}

}  // namespace

}  // namespace test
}  // namespace qk
