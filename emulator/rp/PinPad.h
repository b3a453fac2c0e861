#ifndef QKEMU_RP_PINPAD_H
#define QKEMU_RP_PINPAD_H

// The cardholder at the PIN pad, shared by both firmware generations: the
// scripted key presses of ReaderState::keys replayed against the clock.

#include <mutex>
#include <string>
#include <vector>

#include <qkemu/ReaderState.h>

namespace qkemu {

struct PinRules {
    int maxDigits = 12;        // further digits are ignored
    int timeoutMs = 30000;     // keys later than this do not count
    bool finishAtMax = false;  // the entry ends by itself at maxDigits
};

enum class PinOutcome { kCollecting, kEntered, kCancelled, kTimedOut, kEmpty };

struct PinProgress {
    PinOutcome outcome = PinOutcome::kCollecting;
    std::string digits;  // the digits entered so far (or the PIN once entered)
    int atMs = 0;        // when the outcome was reached, from the start of entry
};

// The keys of the entry that starts now: ReaderState::keys, with the next of
// ReaderState::laterKeys moving up in their place.
std::vector<KeyPress> takeEntryKeys(ReaderState& state);

// The state of an entry `elapsedMs` after it began. Enter with no digit typed
// gives kEmpty, so that a reader can refuse an empty PIN.
PinProgress replayKeys(const std::vector<KeyPress>& keys, const PinRules& rules, int elapsedMs);

// A blocking entry: the outcome once the cardholder has finished or the
// time-out has passed. Waits as long as the real cardholder would (cut short
// when the emulator stops), with `lock` on the state released meanwhile so
// that tests can look at the reader.
PinProgress waitForPin(const std::vector<KeyPress>& keys, const PinRules& rules, ReaderState& state,
                       std::unique_lock<std::recursive_mutex>& lock);

}  // namespace qkemu

#endif
