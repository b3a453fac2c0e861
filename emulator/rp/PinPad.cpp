/*
 * Plays a scripted PIN entry against a clock, working it out afresh from the first key for a given
 * elapsed time, so no progress is kept between calls. The entry's keys are first taken out of the
 * state, then replayed at an elapsed time or waited out in full.
 */
#include "PinPad.h"

namespace qkemu {

std::vector<KeyPress> takeEntryKeys(ReaderState& state) {
    std::vector<KeyPress> keys;
    // Swapping consumes the entry: with nothing queued behind it, the next one finds no keys and
    // times out.
    keys.swap(state.keys);
    if (!state.laterKeys.empty()) {
        state.keys = std::move(state.laterKeys.front());
        state.laterKeys.erase(state.laterKeys.begin());
    }
    return keys;
}

PinProgress replayKeys(const std::vector<KeyPress>& keys, const PinRules& rules, int elapsedMs) {
    PinProgress progress;
    int at = 0;
    for (const KeyPress& press : keys) {
        // Delays add up: afterMs 100 and 200 fall at 100 and 300, so elapsedMs 250 sees the first
        // press only.
        at += press.afterMs < 0 ? 0 : press.afterMs;
        if (at > elapsedMs || at > rules.timeoutMs) {
            break;
        }
        const char key = press.key;
        if (key >= '0' && key <= '9') {
            if (static_cast<int>(progress.digits.size()) < rules.maxDigits) {
                progress.digits.push_back(key);
            }
            if (rules.finishAtMax && static_cast<int>(progress.digits.size()) >= rules.maxDigits) {
                progress.outcome = PinOutcome::kEntered;
                progress.atMs = at;
                return progress;
            }
        } else if (key == 'B') {
            if (!progress.digits.empty()) {
                progress.digits.pop_back();
            }
        } else if (key == 'C') {
            progress.outcome = PinOutcome::kCancelled;
            progress.digits.clear();
            progress.atMs = at;
            return progress;
        } else if (key == 'E') {
            progress.outcome = progress.digits.empty() ? PinOutcome::kEmpty : PinOutcome::kEntered;
            progress.atMs = at;
            return progress;
        }
        // Any other key is one the pad does not have: ignored.
    }
    // An Enter at exactly timeoutMs has already returned above and beats the time-out.
    if (elapsedMs >= rules.timeoutMs) {
        progress.outcome = PinOutcome::kTimedOut;
        progress.digits.clear();
        progress.atMs = rules.timeoutMs;
    } else {
        progress.atMs = elapsedMs;
    }
    return progress;
}

PinProgress waitForPin(const std::vector<KeyPress>& keys, const PinRules& rules, ReaderState& state,
                       std::unique_lock<std::recursive_mutex>& lock) {
    // Replaying up to the time-out leaves no entry still collecting; a pause cut short returns
    // this same outcome.
    const PinProgress final = replayKeys(keys, rules, rules.timeoutMs);
    lock.unlock();
    state.pause(final.atMs);
    lock.lock();
    return final;
}

}  // namespace qkemu
