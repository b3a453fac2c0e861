#include "Trace.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>

#include <qkreader.h>

namespace qktool {

namespace {

void QK_CALL printLine(const char* line, void* /*user*/) {
    if (line == nullptr) {
        return;
    }
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct tm local {};
    // timeval's seconds are a long, not always a time_t (64-bit Windows).
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                 static_cast<long>(now.tv_usec / 1000), line);
}

}  // namespace

FrameTrace::FrameTrace() {
    qkSetFrameTraceText(&printLine, nullptr);
}

FrameTrace::~FrameTrace() {
    qkSetFrameTraceText(nullptr, nullptr);
}

}  // namespace qktool
