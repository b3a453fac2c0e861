#ifndef QKREADER_TOOL_BUSYMARK_H
#define QKREADER_TOOL_BUSYMARK_H

// A reader left waiting for the cardholder: when Ctrl-C ends the tool inside
// a wait that no command can cancel (a DP PIN entry, a swipe), the reader
// goes on waiting until its own time-out and answers nothing meanwhile. The
// tool leaves a small mark for its user (in XDG_RUNTIME_DIR, else
// ~/.cache), naming the port and when the wait ends, so that the next run
// that finds the reader silent says it is busy and for how long, rather
// than blaming the cable.

#include <string>

namespace qktool {

struct BusyMark {
    std::string path;  // empty when the user has no private place for it
    std::string text;  // what the file holds: the end of the wait, in seconds since the epoch
};

// The mark for a wait of `seconds` on the port starting now.
BusyMark busyMarkFor(const std::string& port, long long seconds);
// The seconds left of a marked wait on the port, or 0 (an expired mark is removed).
long long busySecondsLeft(const std::string& port);
// The reader answered: any mark for the port goes.
void clearBusyMark(const std::string& port);

}  // namespace qktool

#endif
