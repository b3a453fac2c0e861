// The frame trace for diagnostic tools: the internal trace hook of the
// protocols, offered through one C function so that a tool linked against
// the shared library can watch the wire.

#include <climits>

#include <qkreader.h>

#include "protocol/FrameTrace.h"

namespace {

struct CSink {
    QkFrameTraceFn fn = nullptr;
    void* user = nullptr;
};

// One process-wide sink, like the hook it feeds. It is only replaced while
// the hook is detached, so the forwarding function never sees it change.
CSink& installed() {
    static CSink sink;
    return sink;
}

void forward(const qk::reader::protocol::FrameTraceEvent& event, void* user) {
    const CSink* sink = static_cast<const CSink*>(user);
    // A frame carries at most a 16-bit length plus its framing, so the size
    // fits an int; clamp anyway rather than pass a negative length on.
    const int length =
        event.size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(event.size);
    sink->fn(event.outgoing ? 1 : 0, event.generation, event.command, event.bytes, length,
             sink->user);
}

}  // namespace

extern "C" {

void QK_CALL qkSetFrameTrace(QkFrameTraceFn fn, void* user) {
    namespace protocol = qk::reader::protocol;
    // Detach first: once setFrameTraceSink returns, no frame is being
    // forwarded, so the stored pointers can change safely.
    protocol::setFrameTraceSink(nullptr, nullptr);
    CSink& sink = installed();
    sink.fn = fn;
    sink.user = user;
    if (fn != nullptr) {
        protocol::setFrameTraceSink(&forward, &sink);
    }
}

}  // extern "C"
