#include "protocol/FrameTrace.h"

#include <mutex>

namespace qk {
namespace reader {
namespace protocol {

namespace {

struct TraceTarget {
    std::mutex lock;
    FrameTraceSink sink = nullptr;
    void* user = nullptr;
};

TraceTarget& target() {
    static TraceTarget instance;
    return instance;
}

}  // namespace

void setFrameTraceSink(FrameTraceSink sink, void* user) {
    TraceTarget& t = target();
    // Taking the lock waits out a sink that is running on another thread.
    const std::lock_guard<std::mutex> guard(t.lock);
    t.sink = sink;
    t.user = user;
    detail::frameTraceOn.store(sink != nullptr, std::memory_order_relaxed);
}

namespace detail {

void emitFrameTrace(const FrameTraceEvent& event) {
    TraceTarget& t = target();
    // The sink runs under the lock so that a sink being removed is never
    // called with user data its owner has already released.
    const std::lock_guard<std::mutex> guard(t.lock);
    if (t.sink != nullptr) {
        t.sink(event, t.user);
    }
}

}  // namespace detail

}  // namespace protocol
}  // namespace reader
}  // namespace qk
