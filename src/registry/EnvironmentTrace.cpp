#include "registry/EnvironmentTrace.h"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "platform/TraceFile.h"
#include "protocol/FrameTrace.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace registry {

namespace {

constexpr const char* kStandardError = "stderr";

// Words people set a switch to. "On" means standard error; "off" means no
// trace. Neither ever names a file: a file called "1" is "./1".
constexpr const char* kOnWords[] = {"1", "true", "yes", "on"};
constexpr const char* kOffWords[] = {"0", "false", "no", "off"};

bool isOneOf(const std::string& value, const char* const (&words)[4]) {
    std::string lower = value;
    for (char& c : lower) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    for (const char* const word : words) {
        if (lower == word) {
            return true;
        }
    }
    return false;
}

struct Target {
    std::mutex lock;
    std::string value;             // what the variable said when the target was set
    unsigned long generation = 0;  // counts the values set, so a stale open is dropped
    std::unique_ptr<platform::TraceFile> file;
};

Target& target() {
    static Target instance;
    return instance;
}

void writeFrame(const protocol::FrameTraceEvent& event, void* user) {
    platform::TraceFile* const file = static_cast<platform::TraceFile*>(user);
    // A line that cannot be built is dropped: the exchange it describes
    // must not fail for the trace.
    util::codeOnOutOfMemory([&] {
        file->writeLine(platform::traceTimestamp() + " " + protocol::frameTraceText(event));
        return static_cast<int>(util::kOk);
    });
}

// Nobody asked the library for this trace in code, so a wrong path can only
// be told where a person looks: once per value, on standard error.
void complain(const std::string& value, const std::string& why) {
    const std::unique_ptr<platform::TraceFile> err = platform::standardErrorTrace();
    if (err) {
        err->writeLine(std::string("qkreader: ") + kTraceVariable + "=" + value +
                       ": no trace: " + why);
    }
}

}  // namespace

void applyEnvironmentTrace() {
    constexpr int kDone = util::kOk;
    // Without memory for the path there is no trace; the open goes on.
    util::codeOnOutOfMemory([&] {
        const char* const raw = std::getenv(kTraceVariable);
        const std::string value = raw != nullptr ? raw : "";
        Target& t = target();
        unsigned long mine = 0;
        {
            const std::lock_guard<std::mutex> hold(t.lock);
            if (value == t.value) {
                return kDone;
            }
            // Detached first: once this returns the old file is not being written.
            protocol::setFrameTraceSink(protocol::FrameTraceSlot::kEnvironment, nullptr, nullptr);
            t.file.reset();
            t.value = value;
            mine = ++t.generation;
        }
        if (value.empty() || isOneOf(value, kOffWords)) {
            return kDone;
        }
        // Opened without the lock: other opens never wait on a slow path
        // (a network file system, a refused FIFO).
        std::string why;
        const bool toStandardError = value == kStandardError || isOneOf(value, kOnWords);
        std::unique_ptr<platform::TraceFile> file =
            toStandardError ? platform::standardErrorTrace() : platform::openTraceFile(value, why);
        if (!file) {
            complain(value, why.empty() ? "out of memory" : why);
            return kDone;
        }
        const std::lock_guard<std::mutex> hold(t.lock);
        if (t.generation != mine) {
            return kDone;  // a later value took over meanwhile; this file is dropped
        }
        t.file = std::move(file);
        protocol::setFrameTraceSink(protocol::FrameTraceSlot::kEnvironment, &writeFrame,
                                    t.file.get());
        return kDone;
    });
}

}  // namespace registry
}  // namespace qk
