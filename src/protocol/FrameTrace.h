#ifndef QK_PROTOCOL_FRAMETRACE_H
#define QK_PROTOCOL_FRAMETRACE_H

#include <atomic>
#include <cstddef>
#include <vector>

namespace qk {
namespace reader {
namespace protocol {

// One complete frame as it went to, or came from, a reader.
struct FrameTraceEvent {
    bool outgoing;
    int generation;  // 0 RP, 256 DP
    unsigned int command;
    const unsigned char* bytes;
    size_t size;
};

using FrameTraceSink = void (*)(const FrameTraceEvent&, void*);

// Installs the process-wide sink (null removes it). Once this returns, the
// previous sink is no longer running and will not be called again, so its
// user data may be released. A sink must not install a sink itself.
void setFrameTraceSink(FrameTraceSink sink, void* user);

namespace detail {
inline std::atomic<bool> frameTraceOn{false};
void emitFrameTrace(const FrameTraceEvent& event);
}  // namespace detail

// The protocols call this for every frame; without a sink it costs one
// relaxed load, so tracing is free when the tool does not ask for it.
inline void traceFrame(bool outgoing, int generation, unsigned int command,
                       const std::vector<unsigned char>& bytes) {
    if (!detail::frameTraceOn.load(std::memory_order_relaxed)) {
        return;
    }
    detail::emitFrameTrace(
        FrameTraceEvent{outgoing, generation, command, bytes.data(), bytes.size()});
}

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
