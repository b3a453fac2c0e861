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

// Opens `path` for appending, never waiting: only a regular file is taken
// (a FIFO, socket, device or directory is refused), and the open does not
// block. A new file is created readable and writable by its owner only. A
// symbolic link at the path is never followed. Nothing another user planted
// is taken either: in a sticky directory others may write to, an existing
// file of a user who owns neither it nor the directory is refused, and so is
// a path that passes through such a user's symbolic link, as the kernel's
// protected_regular and protected_symlinks settings would, whether they are
// on or not. Null on refusal or failure, with the reason in `why`.
std::unique_ptr<TraceFile> openTraceFile(const std::string& path, std::string& why);
// The process's standard error.
std::unique_ptr<TraceFile> standardErrorTrace();

// The local wall-clock time to the millisecond, "HH:MM:SS.mmm", as the
// lines of a trace begin.
std::string traceTimestamp();

}  // namespace platform
}  // namespace qk

#endif
