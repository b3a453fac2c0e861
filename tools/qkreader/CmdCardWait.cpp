// wait-card and monitor: card insertion and removal per contact slot, found
// by polling the slot's status, as pcsc_scan shows them.

#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <sstream>

#include <qkreader/Reader.h>

#include "Errors.h"
#include "Interrupt.h"
#include "Tool.h"

namespace qktool {

namespace {

// Given to ctx.fail when --timeout runs out, so the tool's own time-out is reported the same way
// as a code from the reader.
constexpr int kTimedOut = -56;
constexpr long long kDefaultIntervalMs = 200;
constexpr long long kShortestIntervalMs = 10;
constexpr long long kLongestIntervalMs = 60000;
// One day. In milliseconds that is 86400000, far within the long long the loops compare with.
constexpr long long kLongestWaitSeconds = 86400;
// Bounds what --slots may name; whether the reader has such a slot is for ctx.slotExists to say
// later.
constexpr long long kHighestSlot = 255;

using Clock = std::chrono::steady_clock;

// A status of 0 is an empty slot for both generations: the DP library's
// card state 0, and the RP reader's own byte, which is 0 with no card and
// names the card's state otherwise.
bool cardPresent(int status) {
    return status != 0;
}

// "2026-12-25T02:51:44.065+0100": local time to the millisecond.
std::string timestamp() {
    struct timeval now {};
    ::gettimeofday(&now, nullptr);
    struct tm local {};
    // timeval's seconds are a long, not always a time_t (64-bit Windows).
    const time_t seconds = now.tv_sec;
    ::localtime_r(&seconds, &local);
    char date[32];
    char zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[96];
    // tv_usec / 1000 lies between 0 and 999, and the zero padding keeps it a proper fraction:
    // 65432 microseconds print as ".065".
    std::snprintf(text, sizeof text, "%s.%03ld%s", date, static_cast<long>(now.tv_usec / 1000),
                  zone);
    return text;
}

// Measured on the steady clock, so setting the system time during a wait neither shortens nor
// lengthens it; timestamp() follows the system time instead.
long long elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// The default is stored first, so without --interval the test ends at has() and the interval stays
// 200. The upper bound of 60000 also keeps the later cast to int lossless.
bool intervalArg(Context& ctx, const ParsedArgs& args, long long& interval) {
    interval = kDefaultIntervalMs;
    return !args.has("interval") || numberArg(ctx, args.value("interval"), "the interval",
                                              kShortestIntervalMs, kLongestIntervalMs, interval);
}

int runWaitCard(Context& ctx, const ParsedArgs& args) {
    long long slot = 0;
    long long seconds = 0;
    long long interval = 0;
    // The options are checked before ctx.reader() is called, so a wrong value ends the run without
    // needing a reader. Without --timeout, seconds stays 0, which the loop takes as no limit.
    if (!slotOption(ctx, args, slot) ||
        (args.has("timeout") &&
         !numberArg(ctx, args.value("timeout"), "the time-out", 0, kLongestWaitSeconds, seconds)) ||
        !intervalArg(ctx, args, interval)) {
        return kExitUsage;
    }
    if (!args.positional.empty()) {
        return ctx.usage("wait-card takes no arguments");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    if (!ctx.slotExists(slot)) {
        return kExitUsage;
    }
    const bool wantPresent = !args.has("removed");
    const std::string doing = std::string(wantPresent ? "waiting for a card in slot "
                                                      : "waiting for the card to leave slot ") +
                              std::to_string(slot);
    ctx.out.note(std::string(wantPresent ? "Waiting for a card" : "Waiting for the card to leave") +
                 " (slot " + std::to_string(slot) + ", Ctrl-C stops)...");
    const InterruptWatch watch(InterruptWatch::Mode::kCancel, std::string(), std::string());
    const Clock::time_point start = Clock::now();
    for (;;) {
        int status = 0;
        // Any code but 0 ends the wait as a failure, unlike in runMonitor, which goes on and tries
        // to reopen the reader.
        const int rc = ctx.session.reader().getCardStatus(ctx.session.statusSlot(slot), status);
        if (rc != 0) {
            return ctx.fail(doing, rc);
        }
        // Tests the state, not a change: a card already in the slot ends the wait on the first
        // read, and so does an empty slot with --removed. It stands before the time-out test, so a
        // card seen on the last read still counts.
        if (cardPresent(status) == wantPresent) {
            Record record;
            record.number("slot", slot)
                .flag("present", wantPresent)
                .hexNumber("status", status, 2)
                .number("waited_ms", elapsedMs(start))
                .text("time", timestamp());
            ctx.out.result(record);
            return kExitOk;
        }
        // Looked at once per poll, so the wait can overrun by about one interval: with --timeout 1
        // and --interval 400 the reads fall at about 0, 400, 800 and 1200 ms, and the last one
        // gives up.
        if (seconds > 0 && elapsedMs(start) >= seconds * 1000) {
            return ctx.fail(doing, kTimedOut);
        }
        InterruptWatch::pause(static_cast<int>(interval));
        // Asked right after the pause, so that after Ctrl-C the slot is not read once more.
        if (InterruptWatch::interrupted()) {
            return ctx.interrupted("stopped " + doing);
        }
    }
}

// Appends to slots, which the caller passes in empty, and keeps the order given: "1,0" is polled
// as slot 1, then slot 0. On false the usage error has been reported already, so the caller just
// returns its exit code.
bool slotList(Context& ctx, const ParsedArgs& args, std::vector<int>& slots) {
    const std::string text = args.value("slots", "0");
    std::stringstream parts(text);
    std::string part;
    while (std::getline(parts, part, ',')) {
        long long slot = 0;
        if (!numberArg(ctx, part, "a slot", 0, kHighestSlot, slot)) {
            return false;
        }
        // A slot named twice would have two entries in runMonitor's record of last states, and
        // each of its changes would be shown and counted twice.
        if (std::find(slots.begin(), slots.end(), slot) != slots.end()) {
            ctx.usage("--slots names slot " + std::to_string(slot) + " twice");
            return false;
        }
        slots.push_back(static_cast<int>(slot));
    }
    // With an empty list text getline yields no part at all, so the loop above has nothing to
    // refuse and this test has to.
    if (slots.empty()) {
        ctx.usage("--slots takes slot numbers separated by commas, such as 0,1");
        return false;
    }
    return true;
}

// One line per event; `atr` is shown when a card was found and answered.
void showEvent(Context& ctx, int slot, const char* event, int status, const Bytes* atr) {
    Record record;
    const std::string time = timestamp();
    record.text("time", time)
        .number("slot", slot)
        .text("event", event)
        .hexNumber("status", status, 2);
    if (atr != nullptr) {
        record.bytes("atr", *atr);
    }
    if (ctx.out.json()) {
        ctx.out.line(record);
        return;
    }
    // The event is padded to eight characters, the length of "inserted", so the columns line up.
    // The string made by spacedHex lives until printf has returned, which keeps its c_str valid.
    std::printf("%s  slot %d  %-8s (status %02X)%s%s\n", time.c_str(), slot, event,
                static_cast<unsigned>(status), atr != nullptr ? "  ATR " : "",
                atr != nullptr ? spacedHex(*atr).c_str() : "");
    // Output to a pipe or file is buffered in blocks; without the flush a program reading it would
    // see events long after they happened.
    std::fflush(stdout);
}

// The reader leaving or coming back, as pcsc_scan shows it.
void showReader(Context& ctx, const char* event, int code) {
    Record record;
    const std::string time = timestamp();
    record.text("time", time).text("event", event);
    // Code 0 stands for no reason to give, as when the reader is back; the line then ends after
    // the event.
    if (code != 0) {
        record.number("code", code).text("english", describeCode(code).gloss);
    }
    if (ctx.out.json()) {
        ctx.out.line(record);
        return;
    }
    std::printf("%s  reader %s%s%s\n", time.c_str(), event, code != 0 ? ": " : "",
                code != 0 ? describeCode(code).gloss.c_str() : "");
    std::fflush(stdout);
}

// The answer to reset of a card just seen, for the event line; null when
// the card does not answer.
bool answerOf(Context& ctx, int slot, Bytes& atr) {
    // Here 0 and above count as success, while getCardStatus succeeds with 0 alone. The slot also
    // goes through cardSlot, not the statusSlot used for polling, so the two are not
    // interchangeable.
    return ctx.session.reader().smartCardReset(ctx.session.cardSlot(slot), atr) >= 0;
}

// Polls the slots in turn and compares each status with the one kept in last, under the same index
// as in slots. The away flag switches between polling and trying to reopen the reader, and both go
// through the same limit tests and pause at the end of the loop, so --seconds and Ctrl-C work
// while the reader is gone.
int runMonitor(Context& ctx, const ParsedArgs& args) {
    std::vector<int> slots;
    long long interval = 0;
    long long count = 0;
    long long seconds = 0;
    // count and seconds stay 0 when not given, meaning no limit; the options themselves start at
    // 1, so nobody can ask for 0.
    if (!slotList(ctx, args, slots) || !intervalArg(ctx, args, interval) ||
        (args.has("count") &&
         !numberArg(ctx, args.value("count"), "the event count", 1, 1000000, count)) ||
        (args.has("seconds") &&
         !numberArg(ctx, args.value("seconds"), "the run time", 1, kLongestWaitSeconds, seconds))) {
        return kExitUsage;
    }
    if (!args.positional.empty()) {
        return ctx.usage("monitor takes no arguments");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    for (const int slot : slots) {
        if (!ctx.slotExists(slot)) {
            return kExitUsage;
        }
    }
    ctx.out.note("Watching slot" + std::string(slots.size() > 1 ? "s " : " ") +
                 args.value("slots", "0") + " (Ctrl-C stops).");
    const InterruptWatch watch(InterruptWatch::Mode::kCancel, std::string(), std::string());
    const Clock::time_point start = Clock::now();
    // -1 marks a slot not shown yet: its first read prints "present" or "empty" and is not counted
    // as a change.
    std::vector<int> last(slots.size(), -1);
    long long changes = 0;
    bool away = false;
    for (;;) {
        if (away) {
            // Reopened quietly, as often as the slots are read, until the
            // reader is back; its slots are then shown afresh.
            if (ctx.session.open(ctx.options) == 0) {
                away = false;
                showReader(ctx, "back", 0);
                // Forgets the states from before the absence, so a card put in or taken out
                // meanwhile shows as "present" or "empty" and does not add to changes. A card that
                // is there is reset again for its ATR.
                std::fill(last.begin(), last.end(), -1);
            }
        }
        for (size_t i = 0; i < slots.size() && !away; ++i) {
            int status = 0;
            const int rc =
                ctx.session.reader().getCardStatus(ctx.session.statusSlot(slots[i]), status);
            // Any failed status read is taken as the reader having left. The session is closed so
            // that the next round can open it anew, and the slots after this one are skipped until
            // then.
            if (rc != 0) {
                showReader(ctx, "left", rc);
                ctx.session.close();
                away = true;
                break;
            }
            const bool present = cardPresent(status);
            // True on the step from unknown or empty to present: last -1 or 0 and status 2 give
            // true, last 1 and status 2 give false. A card that merely changes its state is
            // therefore not reset again, which would disturb whatever is using it.
            const bool arrived = present && (last[i] < 0 || !cardPresent(last[i]));
            Bytes atr;
            // The && keeps answerOf, and with it the reset, to cards that have just arrived. shown
            // points into atr, which lives until the end of this round of the loop.
            const Bytes* shown = arrived && answerOf(ctx, slots[i], atr) ? &atr : nullptr;
            if (last[i] < 0) {
                showEvent(ctx, slots[i], present ? "present" : "empty", status, shown);
            } else if (present != cardPresent(last[i])) {
                showEvent(ctx, slots[i], present ? "inserted" : "removed", status, shown);
                ++changes;
            }
            // Stored even when no event was shown, so the next round compares with the latest
            // status.
            last[i] = status;
        }
        // Tested after a whole pass over the slots, so the total can exceed the limit: with
        // --count 1 and cards put into two slots between passes, both are shown and 2 changes
        // reported.
        if (count > 0 && changes >= count) {
            break;
        }
        if (seconds > 0 && elapsedMs(start) >= seconds * 1000) {
            break;
        }
        InterruptWatch::pause(static_cast<int>(interval));
        if (InterruptWatch::interrupted()) {
            // Ctrl-C leaves here, so the closing result below is given only when --count or
            // --seconds ends the run.
            return ctx.interrupted("stopped watching after " + std::to_string(changes) +
                                   " changes");
        }
    }
    ctx.out.result(Record().number("changes", changes));
    return kExitOk;
}

}  // namespace

void addCardWaitCommands(std::vector<CommandInfo>& table) {
    // Shared by both commands, as intervalArg serves both. The 200 ms in the help is plain text
    // and has to be changed along with kDefaultIntervalMs.
    const OptionSpec interval = {"interval", 0, "MS",
                                 "how often the slot status is read (default 200 ms)"};
    // The long names in the option lists are the keys the run functions look up with has() and
    // value(), so a name changed here must be changed there too.
    table.push_back({"wait-card",
                     "wait until a card is in a contact slot (or has left it)",
                     "wait-card [--slot N] [--timeout S] [--removed] [--interval MS]",
                     "Reads the slot's status until a card is there (status not 0), or with\n"
                     "--removed until it has gone. --timeout 0 (the default) waits until Ctrl-C.",
                     {{"slot", 's', "N", slotHelp()},
                      {"timeout", 'T', "SECONDS", "give up after this long (exit 1)"},
                      {"removed", 0, nullptr, "wait for the card to leave instead"},
                      interval},
                     runWaitCard});
    table.push_back(
        {"monitor",
         "show card insertion and removal per contact slot with time stamps",
         "monitor [--slots LIST] [--interval MS] [--count N] [--seconds S]",
         "First one line per slot with its state (present or empty), then one line per\n"
         "change (inserted, removed) until Ctrl-C (exit 130), N changes or S seconds.\n"
         "A card that arrives is reset and its ATR shown. When the reader leaves (a\n"
         "cable pulled, the line gone) a line says so and the monitor keeps reopening\n"
         "it quietly; when it is back a line says so and the slots are shown afresh.\n"
         "With --json every line is a JSON object of its own, and a last object gives\n"
         "the run's outcome.",
         {{"slots", 0, "LIST", "slots separated by commas, 0 the user card (default 0)"},
          interval,
          {"count", 0, "N", "stop after N changes"},
          {"seconds", 0, "S", "stop after S seconds"}},
         runMonitor});
}

}  // namespace qktool
