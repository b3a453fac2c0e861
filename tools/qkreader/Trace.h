#ifndef QKREADER_TOOL_TRACE_H
#define QKREADER_TOOL_TRACE_H

// --trace: every frame to and from the reader on standard error, with a time
// stamp, as the library's masked text lines (fields marked, secrets as **).

namespace qktool {

// Installs the trace for the rest of the run; removed again on destruction.
class FrameTrace {
  public:
    FrameTrace();
    ~FrameTrace();
    FrameTrace(const FrameTrace&) = delete;
    FrameTrace& operator=(const FrameTrace&) = delete;
};

}  // namespace qktool

#endif
