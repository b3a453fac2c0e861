#include "protocol/FrameTrace.h"

#include <mutex>

#include "protocol/FrameTraceMask.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace protocol {

namespace {

struct SinkEntry {
    FrameTraceSink sink = nullptr;
    void* user = nullptr;
};

struct TraceTarget {
    std::mutex lock;
    SinkEntry slots[kFrameTraceSlots];
};

TraceTarget& target() {
    static TraceTarget instance;
    return instance;
}

bool anySink(const TraceTarget& t) {
    for (const SinkEntry& entry : t.slots) {
        if (entry.sink != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

void setFrameTraceSink(FrameTraceSlot slot, FrameTraceSink sink, void* user) {
    const size_t index = static_cast<size_t>(slot);
    if (index >= kFrameTraceSlots) {
        return;
    }
    TraceTarget& t = target();
    // Taking the lock waits out a sink that is running on another thread.
    const std::lock_guard<std::mutex> guard(t.lock);
    t.slots[index] = SinkEntry{sink, user};
    frameTraceOn.store(anySink(t), std::memory_order_relaxed);
}

void emitFrameTrace(bool outgoing, int generation, unsigned int command,
                    const std::vector<unsigned char>& bytes) {
    // Per thread: the reply of a Mifare read is traced by the thread that
    // traced its request, whatever other readers do meanwhile.
    thread_local FrameMaskMemory memory;
    // A frame the trace cannot copy is left out of it; the exchange itself
    // goes on.
    util::codeOnOutOfMemory([&] {
        std::vector<unsigned char> hidden;
        std::vector<unsigned char> masked(bytes);
        markFrameSecrets(outgoing, generation, command, bytes.data(), bytes.size(), memory, hidden);
        for (size_t i = 0; i < masked.size(); ++i) {
            if (hidden[i] != 0) {
                masked[i] = kMaskedByte;
            }
        }
        const FrameTraceEvent event{outgoing,      generation,    command,
                                    masked.data(), masked.size(), hidden.data()};
        TraceTarget& t = target();
        // The sinks run under the lock so that a sink being removed is never
        // called with user data its owner has already released.
        const std::lock_guard<std::mutex> guard(t.lock);
        for (const SinkEntry& entry : t.slots) {
            if (entry.sink != nullptr) {
                entry.sink(event, entry.user);
            }
        }
        return static_cast<int>(util::kOk);
    });
}

void traceUnclaimedReply(int generation, unsigned int command,
                         const std::vector<unsigned char>& bytes) {
    if (!frameTraceOn.load(std::memory_order_relaxed)) {
        return;
    }
    const SecretFrames unclaimed({}, kWholeData);
    emitFrameTrace(false, generation, command, bytes);
}

}  // namespace protocol
}  // namespace qk
