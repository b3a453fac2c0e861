#ifndef QK_PLATFORM_TRACEFILE_H
#define QK_PLATFORM_TRACEFILE_H

// Where the trace of a host program goes when the environment asks for it:
// a file opened for appending, or standard error.

#include <memory>
#include <string>

namespace qk {
namespace platform {

class TraceFile {
  public:
    virtual ~TraceFile() = default;
    // One line; the line end is added. A line that cannot be written is lost.
    virtual void writeLine(const std::string& line) = 0;
};

// Opens `path` for appending. A new file is created readable and writable
// by its owner only; a symbolic link at the path is never followed (the
// open fails), so a link planted there cannot aim the trace at another
// file. Null on failure, with the reason in `why`.
std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& why);
// The process's standard error.
std::unique_ptr<TraceFile> standardErrorTrace();

// The local wall-clock time to the millisecond, "HH:MM:SS.mmm", as the
// lines of a trace begin.
std::string traceTimestamp();

}  // namespace platform
}  // namespace qk

#endif
