#ifndef QKREADER_TOOL_INTERRUPT_H
#define QKREADER_TOOL_INTERRUPT_H

// Ctrl-C during a wait for the cardholder. A wait the tool runs in short
// steps (a polled PIN entry, a card wait) sees the interrupt and cancels on
// the reader before it exits; a wait that sits inside one library call
// (a blocking PIN entry, a swipe) cannot be cancelled there, so the tool
// clears its status line, says what the reader is still doing and exits.
// Either way the status is 130, as a shell reports an interrupted command.

#include <string>

#include "BusyMark.h"

namespace qktool {

constexpr int kExitInterrupted = 130;

class InterruptWatch {
  public:
    enum class Mode {
        kCancel,      // the interrupt is noted; the wait loop cancels and returns
        kExitAtOnce,  // the interrupt ends the process with `farewell` on standard error
    };
    // `farewell` is written as it stands (for kExitAtOnce); `jsonError`, when
    // not empty, is the run's JSON object, written to standard output.
    // `busy`, when it has a path, is written as the process ends that way: the
    // reader goes on waiting.
    InterruptWatch(Mode mode, const std::string& farewell, const std::string& jsonError,
                   const BusyMark& busy = BusyMark());
    ~InterruptWatch();  // the previous handling of SIGINT comes back
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // Whether Ctrl-C came since the watch began.
    static bool interrupted();
    // Sleeps up to `ms` milliseconds, less when Ctrl-C comes.
    static void pause(int ms);
};

}  // namespace qktool

#endif
