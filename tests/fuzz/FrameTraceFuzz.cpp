// The trace masking and its text form, over any frame a reader or the host
// could produce: a header byte picks direction, generation and command, the
// rest is the frame. Sequences of frames reach the Mifare-read memory too.

#include <string>

#include "FuzzSupport.h"
#include "protocol/FrameTrace.h"
#include "protocol/FrameTraceMask.h"

namespace qk {
namespace test {
namespace {

// Commands whose frames hold secrets, and a few that hold none.
const unsigned int kCommands[] = {0x01,   0x0B,   0x0D,   0x63,   0x95,   0x96,   0xC146,
                                  0xC147, 0xC151, 0xC15F, 0xC045, 0xC046, 0xC047, 0xC055,
                                  0xC056, 0xC057, 0x03,   0x40,   0x64,   0x65,   0x66,
                                  0xB4,   0xCC,   0xB9,   0x21};
constexpr size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];

size_t countMasks(const std::string& text) {
    size_t count = 0;
    for (size_t at = text.find("**"); at != std::string::npos; at = text.find("**", at + 2)) {
        ++count;
    }
    return count;
}

void check(const protocol::FrameTraceEvent& e, void*) {
    size_t hidden = 0;
    for (size_t i = 0; i < e.size; ++i) {
        if (e.hidden[i] != 0) {
            FUZZ_CHECK(e.bytes[i] == protocol::kMaskedByte);
            ++hidden;
        }
    }
    // Every masked byte shows as "**" and nothing else does (hex digits
    // never form "**").
    FUZZ_CHECK(countMasks(protocol::frameTraceText(e)) == hidden);
}

struct Installed {
    Installed() { protocol::setFrameTraceSink(protocol::FrameTraceSlot::kHook, check, nullptr); }
};

}  // namespace
}  // namespace test
}  // namespace qk

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qk;
    static const test::Installed installed;
    test::FuzzInput in(data, size);
    while (!in.empty()) {
        const unsigned char head = in.byte();
        const bool outgoing = (head & 0x80) != 0;
        const int generation = (head & 0x40) != 0 ? 256 : 0;
        const unsigned int command = test::kCommands[(head & 0x3F) % test::kCommandCount];
        protocol::traceFrame(outgoing, generation, command, in.sized());
    }
    return 0;
}
