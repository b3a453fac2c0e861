// The frame trace for diagnostic tools: the protocols' trace dispatch,
// offered through two C functions (frames, or their text lines) so that a
// tool linked against the shared library can watch the wire. The dispatch
// masks every secret before these see a frame.

#include <climits>
#include <mutex>
#include <string>

#include <qkreader.h>

#include "protocol/FrameTrace.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace {

namespace protocol = qk::protocol;

struct CSinks {
    QkFrameTraceFn frameFn = nullptr;
    void* frameUser = nullptr;
    QkFrameTraceTextFn textFn = nullptr;
    void* textUser = nullptr;
};

// One process-wide pair, like the hook it feeds. It is only changed while the
// hook is detached, so the forwarding function never sees it change.
CSinks& installed() {
    static CSinks sinks;
    return sinks;
}

// Serialises the two setters against each other.
std::mutex& settingLock() {
    static std::mutex lock;
    return lock;
}

void forward(const protocol::FrameTraceEvent& event, void* user) {
    const CSinks* sinks = static_cast<const CSinks*>(user);
    if (sinks->frameFn != nullptr) {
        // A frame carries at most a 16-bit length plus its framing, so the
        // size fits an int; clamp anyway rather than pass a negative length on.
        const int length =
            event.size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(event.size);
        sinks->frameFn(event.outgoing ? 1 : 0, event.generation, event.command, event.bytes, length,
                       sinks->frameUser);
    }
    if (sinks->textFn != nullptr) {
        // A line that cannot be built is left out of the trace: the
        // exchange it describes goes on.
        qk::util::codeOnOutOfMemory([&] {
            const std::string line = protocol::frameTraceText(event);
            sinks->textFn(line.c_str(), sinks->textUser);
            return static_cast<int>(qk::util::kOk);
        });
    }
}

template <typename Change>
void change(Change&& apply) {
    const std::lock_guard<std::mutex> guard(settingLock());
    // Detach first: once setFrameTraceSink returns, no frame is being
    // forwarded, so the stored pointers can change safely.
    protocol::setFrameTraceSink(protocol::FrameTraceSlot::kHook, nullptr, nullptr);
    CSinks& sinks = installed();
    apply(sinks);
    if (sinks.frameFn != nullptr || sinks.textFn != nullptr) {
        protocol::setFrameTraceSink(protocol::FrameTraceSlot::kHook, &forward, &sinks);
    }
}

}  // namespace

extern "C" {

void QK_CALL qkSetFrameTrace(QkFrameTraceFn fn, void* user) {
    change([fn, user](CSinks& sinks) {
        sinks.frameFn = fn;
        sinks.frameUser = user;
    });
}

void QK_CALL qkSetFrameTraceText(QkFrameTraceTextFn fn, void* user) {
    change([fn, user](CSinks& sinks) {
        sinks.textFn = fn;
        sinks.textUser = user;
    });
}

}  // extern "C"
