// --trace: frames with their fields marked, secrets masked by command code.

#include <gtest/gtest.h>

#include <string>

#include "ToolRunner.h"
#include "Trace.h"

namespace {

using qktool::Bytes;
using qktool::formatFrame;
using qktool::kGenerationDp;
using qktool::kGenerationRp;

struct FrameCase {
    const char* name;
    bool outgoing;
    int generation;
    unsigned command;
    Bytes frame;
    const char* expected;  // after the direction, generation and command
};

TEST(ToolTrace, FramesAreSplitIntoFieldsAndSecretsMasked) {
    const FrameCase cases[] = {
        {"RP version request, nothing secret",
         true,
         kGenerationRp,
         0x01,
         {0x02, 0x00, 0x03, 0x00, 0x01, 0x5A, 0x5B, 0x03},
         "02 | 00 03 | 00 01 | 5A | 5B | 03"},
        {"RP reply with data",
         false,
         kGenerationRp,
         0x01,
         {0x02, 0x00, 0x05, 0x00, 0x00, 0x5A, 0x31, 0x32, 0x59, 0x03},
         "02 | 00 05 | 00 00 | 5A | 31 32 | 59 | 03"},
        {"RP master key: number and length shown, key and check masked",
         true,
         kGenerationRp,
         0x95,
         {0x02, 0x00, 0x07, 0x00, 0x95, 0x10, 0x01, 0x02, 0xAB, 0xCD, 0x77, 0x03},
         "02 | 00 07 | 00 95 | 10 | 01 02 ** ** | ** | 03"},
        {"RP Mifare auth: key type and block shown",
         true,
         kGenerationRp,
         0xC15F,
         {0x02, 0x00, 0x0B, 0xC1, 0x5F, 0x10, 0x00, 0x04, 1, 2, 3, 4, 5, 6, 0x00, 0x03},
         "02 | 00 0B | C1 5F | 10 | 00 04 ** ** ** ** ** ** | ** | 03"},
        {"RP PIN reply masked whole",
         false,
         kGenerationRp,
         0x0B,
         {0x02, 0x00, 0x08, 0x00, 0x00, 0x10, 0x04, 0x31, 0x32, 0x33, 0x34, 0x00, 0x03},
         "02 | 00 08 | 00 00 | 10 | ** ** ** ** ** | ** | 03"},
        {"RP 4442 verify: the code",
         true,
         kGenerationRp,
         0xC045,
         {0x02, 0x00, 0x06, 0xC0, 0x45, 0x10, 0xFF, 0xFF, 0xFF, 0x00, 0x03},
         "02 | 00 06 | C0 45 | 10 | ** ** ** | ** | 03"},
        {"RP PIN request carries no secret",
         true,
         kGenerationRp,
         0x0B,
         {0x02, 0x00, 0x06, 0x00, 0x0B, 0x10, 0x06, 0x1E, 0x00, 0x00, 0x03},
         "02 | 00 06 | 00 0B | 10 | 06 1E 00 | 00 | 03"},
        {"DP status request",
         true,
         kGenerationDp,
         0xB9,
         {0xAA, 0xB9, 0x00, 0x05, 0x80, 0x00, 0x00, 0x00, 0x00, 0x96},
         "AA | B9 | 00 05 | 80 00 00 00 00 | 96"},
        {"DP memory code: target and zeros shown",
         true,
         kGenerationDp,
         0x64,
         {0xAA, 0x64, 0x00, 0x08, 0x79, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34, 0x56, 0x00},
         "AA | 64 | 00 08 | 79 00 00 00 00 ** ** ** | **"},
        {"DP keypad reply masked",
         false,
         kGenerationDp,
         0xCC,
         {0x55, 0x00, 0x00, 0x04, 0x00, 0x00, 0x31, 0x32, 0x00},
         "55 | 00 | 00 04 | ** ** ** ** | **"},
        {"a short frame that may hold a secret is masked whole",
         false,
         kGenerationRp,
         0x0B,
         {0x02, 0x31, 0x32},
         "** ** **  (short frame)"},
    };
    for (const FrameCase& c : cases) {
        const std::string line = formatFrame(c.outgoing, c.generation, c.command, c.frame);
        const size_t fields = line.find("  ");
        ASSERT_NE(fields, std::string::npos) << c.name;
        EXPECT_EQ(line.substr(fields + 2), c.expected) << c.name;
        EXPECT_EQ(line.substr(0, 5), std::string(c.outgoing ? ">> " : "<< ") +
                                         (c.generation == kGenerationDp ? "DP" : "RP"))
            << c.name;
    }
}

TEST(ToolTrace, ADownloadedKeyAndAPinNeverReachTheTrace) {
    tooltest::EmulatedPort port(qkemu::Generation::kRP);
    ASSERT_TRUE(port.serving());
    tooltest::ToolResult r = port.run({"--trace", "key", "master", "1", "0011223344556677"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(">> RP 0095"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("01 08 ** ** ** ** ** ** ** ** | ** | 03"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("00 11 22 33"), std::string::npos) << r.err;

    r = port.run({"--trace", "pin", "--blocking", "--timeout", "5", "--show"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("<< RP 000B"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("31 32 33 34"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("1234"), std::string::npos);  // --show is for standard output only
}

}  // namespace
