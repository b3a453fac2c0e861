// The frame hooks of the C interface hand a host program masked frames: a
// key download, a Mifare authentication and a sector trailer written and
// read back never show their keys, as bytes or as text.

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader.h>

#include "support/CapiTraceHooks.h"
#include "support/TestEnv.h"

namespace qk {
namespace test {

namespace {

using Bytes = std::vector<unsigned char>;

constexpr int kPort = 9;
constexpr uint32_t kModeAll = 0x52;
constexpr uint32_t kKeyA = 0;

using qk::test::Heard;
using qk::test::onFrame;
using qk::test::onLine;

bool contains(const Bytes& frame, const Bytes& part) {
    // A frame shorter than the part cannot match, while an empty part would match every frame, so
    // callers must pass a real key.
    return std::search(frame.begin(), frame.end(), part.begin(), part.end()) != frame.end();
}

TEST(CapiFrameTrace, HostProgramsNeverSeeAKey) {
    qk::test::PortDir ports;
    qkemu::Emulator emulator(qkemu::Generation::kRP);
    qkemu::loadDemoCards(emulator.state());
    ASSERT_TRUE(emulator.servePty(ports.path(), kPort));
    void* handle = nullptr;
    ASSERT_EQ(qkDevOpen(("COM" + std::to_string(kPort)).c_str(), "115200", &handle), 0);

    Heard heard;
    qkSetFrameTrace(&onFrame, &heard);
    qkSetFrameTraceText(&onLine, &heard);
    const Bytes masterKey = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    EXPECT_EQ(qkKeyPadDownLoadMasterKeyAsc(handle, 1, 8, masterKey.data()), 0);
    unsigned char uid[20];
    EXPECT_GT(qkOpenCard(handle, kModeAll, uid), 0);
    const Bytes transportKey(6, 0xFF);
    EXPECT_EQ(qkMifareAuth(handle, kKeyA, 1, transportKey.data()), 0);
    const Bytes keyB = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    Bytes trailer = transportKey;
    trailer.insert(trailer.end(), {0xFF, 0x07, 0x80, 0x69});
    trailer.insert(trailer.end(), keyB.begin(), keyB.end());
    EXPECT_GE(qkMifareWrite(handle, 7, trailer.data()), 0);
    unsigned char back[16];
    EXPECT_EQ(qkMifareRead(handle, 7, back), 16);
    EXPECT_EQ(Bytes(back + 10, back + 16), keyB);  // the caller gets its data
    qkSetFrameTrace(nullptr, nullptr);
    qkSetFrameTraceText(nullptr, nullptr);
    EXPECT_EQ(qkDevClose(handle), 0);

    ASSERT_FALSE(heard.frames.empty());
    EXPECT_EQ(heard.frames.size(), heard.lines.size());
    for (const Bytes& frame : heard.frames) {
        EXPECT_FALSE(contains(frame, masterKey));
        EXPECT_FALSE(contains(frame, transportKey));
        EXPECT_FALSE(contains(frame, keyB));
    }
    size_t maskedLines = 0;
    for (const std::string& line : heard.lines) {
        EXPECT_EQ(line.find("01 23 45 67"), std::string::npos) << line;
        EXPECT_EQ(line.find("FF FF FF FF FF FF"), std::string::npos) << line;
        EXPECT_EQ(line.find("B0 B1 B2"), std::string::npos) << line;
        maskedLines += line.find("**") != std::string::npos ? 1 : 0;
    }
    // The key download, the authentication, the trailer written and read.
    EXPECT_EQ(maskedLines, 4u);
}

}  // namespace

}  // namespace test
}  // namespace qk
