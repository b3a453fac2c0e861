#ifndef QK_PROTOCOL_FRAMETRACE_H
#define QK_PROTOCOL_FRAMETRACE_H

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

namespace qk {
namespace protocol {

// One complete frame as it went to, or came from, a reader, already masked:
// every secret byte (see FrameTraceMask.h) is replaced by kMaskedByte and
// flagged in `hidden`. No sink ever sees a key or a PIN.
struct FrameTraceEvent {
    bool outgoing;
    int generation;  // 0 RP, 256 DP
    unsigned int command;
    const unsigned char* bytes;
    size_t size;
    const unsigned char* hidden;  // one flag per byte, nonzero where masked
};

using FrameTraceSink = void (*)(const FrameTraceEvent&, void*);

// Each consumer of the trace has its own place, so that one installing or
// removing its sink leaves the others running.
enum class FrameTraceSlot { kHook = 0, kEnvironment = 1 };
constexpr size_t kFrameTraceSlots = 2;

// Installs the sink of one slot (null removes it). Once this returns, the
// previous sink of that slot is no longer running and will not be called
// again, so its user data may be released. A sink must not install a sink.
void setFrameTraceSink(FrameTraceSlot slot, FrameTraceSink sink, void* user);

// The frame as one line of text, without time stamp: direction, generation,
// command, then the frame's fields separated by "|", hidden bytes as "**".
std::string frameTraceText(const FrameTraceEvent& event);

inline std::atomic<bool> frameTraceOn{false};
void emitFrameTrace(bool outgoing, int generation, unsigned int command,
                    const std::vector<unsigned char>& bytes);
// For a reply a protocol drops as no answer to the request under way (a late
// one, the rest of one cut short): its data may hold an earlier request's
// secret, such as a PIN typed after its entry gave up, which the masking
// rules of the request under way would not hide, so all of it is hidden.
void traceUnclaimedReply(int generation, unsigned int command,
                         const std::vector<unsigned char>& bytes);

// The protocols call this for every frame; without a sink it costs one
// relaxed load, so tracing is free when nobody asks for it.
inline void traceFrame(bool outgoing, int generation, unsigned int command,
                       const std::vector<unsigned char>& bytes) {
    if (!frameTraceOn.load(std::memory_order_relaxed)) {
        return;
    }
    emitFrameTrace(outgoing, generation, command, bytes);
}

}  // namespace protocol
}  // namespace qk

#endif
