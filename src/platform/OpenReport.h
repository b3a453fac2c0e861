#ifndef QK_PLATFORM_OPENREPORT_H
#define QK_PLATFORM_OPENREPORT_H

// What one open of a reader tried and how each step ended, collected per
// thread while the open runs and kept afterwards when it failed, so that a
// host program can tell "no such file" from "permission denied" or "busy"
// instead of reading one generic code.

#include <string>

namespace qk {
namespace platform {
// The longest text kept, including its terminating zero: a buffer of this
// size always holds the whole report.
constexpr int kMaxTextSize = 2048;

// Starts collecting for the open of `port` with parameter text `paras`;
// what an earlier open left is dropped.
void begin(const std::string& port, const std::string& paras);
// Ends collecting. A successful open leaves no report; a failed one keeps
// its lines, and the library's result code, for lastText().
void end(int result);

// What the open is doing now ("serial port", "USB devices", ...); every
// later note is filed under it.
void stage(const std::string& name);
// One finding, such as a path tried and its outcome. Ignored when no open
// is collecting, so enumerations outside an open leave nothing behind.
void note(const std::string& line);
// A step that failed with a system error number.
void noteError(const std::string& what, int error);
// A transport that opened: a later silence is the device's, not the port's.
void noteTransportOpened(const std::string& what);
bool transportOpened();
bool collecting();

// The report of this thread's last failed open, empty when the last open
// succeeded or none was made.
std::string lastText();

// The system's text for an error number, with its symbolic name: "ENOENT,
// No such file or directory".
std::string errorText(int error);

}  // namespace platform
}  // namespace qk

#endif
