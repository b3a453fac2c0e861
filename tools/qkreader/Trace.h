#ifndef QKREADER_TOOL_TRACE_H
#define QKREADER_TOOL_TRACE_H

// --trace: every frame to and from the reader on standard error, with a time
// stamp and its fields marked, and the secrets in it masked.

#include <string>

#include "Args.h"

namespace qktool {

constexpr int kGenerationRp = 0;
constexpr int kGenerationDp = 256;

// Where the secret part of a frame's data starts; kNoSecret when it has none.
constexpr size_t kNoSecret = static_cast<size_t>(-1);
size_t secretDataOffset(int generation, unsigned command, bool outgoing);

// One frame as a trace line (without time stamp): direction, generation,
// command, then the frame's fields separated by "|", secret bytes as "**".
std::string formatFrame(bool outgoing, int generation, unsigned command, const Bytes& frame);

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
