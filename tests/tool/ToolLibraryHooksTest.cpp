// The two diagnostic exports the tool uses: the LCD renderer and the frame
// trace hook.

#include <gtest/gtest.h>

#include <vector>

#include <qkreader.h>

namespace qk {
namespace test {

namespace {

TEST(ToolLibraryHooks, RenderTextReportsLengthOrTheReason) {
    unsigned char strip[64] = {};
    EXPECT_EQ(qkLcdRenderText("1", strip, sizeof strip), 16);  // one 8-column ASCII glyph
    EXPECT_EQ(qkLcdRenderText("\xE4\xBD\xA0"
                              "A",
                              strip, sizeof strip),
              48);  // 你A
    EXPECT_EQ(qkLcdRenderText("a\tb", strip, sizeof strip), -46);
    EXPECT_EQ(qkLcdRenderText("", strip, sizeof strip), -46);
    EXPECT_EQ(qkLcdRenderText("123", strip, 47), -22);  // needs 48
    EXPECT_EQ(qkLcdRenderText(nullptr, strip, sizeof strip), -8);
    EXPECT_EQ(qkLcdRenderText("1", nullptr, 16), -8);
}

void countFrames(int, int, unsigned, const unsigned char*, int, void* user) {
    ++*static_cast<int*>(user);
}

TEST(ToolLibraryHooks, TraceSinkCanBeInstalledAndRemoved) {
    int frames = 0;
    qkSetFrameTrace(&countFrames, &frames);
    qkSetFrameTrace(nullptr, nullptr);
    // Installing twice replaces the sink; removing twice is harmless.
    qkSetFrameTrace(&countFrames, &frames);
    qkSetFrameTrace(&countFrames, &frames);
    qkSetFrameTrace(nullptr, nullptr);
    qkSetFrameTrace(nullptr, nullptr);
    EXPECT_EQ(frames, 0);  // no reader was used
}

}  // namespace

}  // namespace test
}  // namespace qk
