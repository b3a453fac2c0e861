#ifndef QK_TESTS_SUPPORT_TRACERECORDER_H
#define QK_TESTS_SUPPORT_TRACERECORDER_H

#include <algorithm>
#include <vector>

#include "protocol/FrameTrace.h"

namespace qk {
namespace test {

// Records every traced frame as the trace's consumers get it (secrets
// already masked) while it lives.
class TraceRecorder {
  public:
    TraceRecorder() { protocol::setFrameTraceSink(kSlot, record, this); }
    ~TraceRecorder() { protocol::setFrameTraceSink(kSlot, nullptr, nullptr); }
    TraceRecorder(const TraceRecorder&) = delete;
    TraceRecorder& operator=(const TraceRecorder&) = delete;

    // Whether any frame shows `secret` in clear.
    bool shows(const std::vector<unsigned char>& secret) const {
        return std::any_of(frames_.begin(), frames_.end(), [&](const auto& frame) {
            return std::search(frame.begin(), frame.end(), secret.begin(), secret.end()) !=
                   frame.end();
        });
    }
    size_t frames() const { return frames_.size(); }

  private:
    static constexpr protocol::FrameTraceSlot kSlot = protocol::FrameTraceSlot::kHook;
    static void record(const protocol::FrameTraceEvent& e, void* user) {
        static_cast<TraceRecorder*>(user)->frames_.emplace_back(e.bytes, e.bytes + e.size);
    }
    std::vector<std::vector<unsigned char>> frames_;
};

}  // namespace test
}  // namespace qk

#endif
