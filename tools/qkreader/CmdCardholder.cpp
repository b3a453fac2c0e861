// What waits for the cardholder: mag (a swipe), pin (PIN entry), and key
// (the PIN pad's keys).

#include <unistd.h>

#include <chrono>

#include <qkreader/MagCard.h>
#include <qkreader/Reader.h>

#include "Countdown.h"
#include "Interrupt.h"
#include "Tool.h"

namespace qktool {

namespace {

using qk::reader::Reader;

// Runs the commands that wait for a person at the reader, and loads or activates the PIN pad's
// keys. Swipes and blocking PIN entries hold the reader for one long exchange, so Ctrl-C there
// ends the tool at once with a message prepared beforehand. A polled PIN entry is started, asked
// for progress at intervals and cancelled on the reader when interrupted or overdue. runPin picks
// between the two PIN forms, then shows the result masked unless --show is given. Arguments are
// checked before the reader is opened.
constexpr int kPinIncomplete = -52;
constexpr int kNotSupported = -23;
// Not a library code: the poll loop's word for "Ctrl-C ended the entry".
constexpr int kInterruptedEntry = 1;
constexpr long long kDefaultSwipeSeconds = 15;
constexpr long long kDefaultPinSeconds = 30;
constexpr long long kDefaultPinLength = 6;
constexpr int kPollIntervalMs = 200;
// The host gives up on a polled entry this long after the reader's own time-out.
constexpr int kPollGraceMs = 2000;

// On standard error, so a JSON run on a terminal shows it too without
// touching the JSON on standard output.
bool showCountdown() {
    return ::isatty(STDERR_FILENO) == 1;
}

// Copies the track bytes one for one, with no trimming or decoding. A track with no data becomes
// an empty string.
std::string trackText(const std::vector<unsigned char>& track) {
    return std::string(track.begin(), track.end());
}

int runMag(Context& ctx, const ParsedArgs& args) {
    long long seconds = kDefaultSwipeSeconds;
    if (args.has("timeout") &&
        !numberArg(ctx, args.value("timeout"), "the time-out", 0, 255, seconds)) {
        return kExitUsage;
    }
    if (!args.positional.empty()) {
        return ctx.usage("mag takes no arguments");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    qk::reader::MagCard card;
    int rc = 0;
    {
        // The readers have no command that ends a swipe wait early.
        const std::string left =
            "the reader goes on waiting for the swipe for up to " + std::to_string(seconds) + " s";
        const InterruptWatch watch(InterruptWatch::Mode::kExitAtOnce, ctx.interruptMessage(left),
                                   ctx.interruptJson(left),
                                   busyMarkFor(ctx.session.port(), seconds));
        Countdown countdown("Swipe a card", static_cast<int>(seconds), showCountdown());
        rc = ctx.session.reader().readMagCard(static_cast<unsigned char>(seconds), card);
    }
    if (rc < 0) {
        return ctx.fail("reading the magnetic stripe", rc);
    }
    ctx.out.result(Record()
                       .text("track1", trackText(card.track1))
                       .text("track2", trackText(card.track2))
                       .text("track3", trackText(card.track3)));
    return kExitOk;
}

// The numbers are long long because numberArg writes to that type. runPin limits each to 0-255,
// and pollPin and blockingPin rely on that when they narrow them to bytes. hasPrompt is separate
// because 0 is an accepted prompt number and could not also mean "none given".
struct PinRequest {
    long long timeout = kDefaultPinSeconds;
    long long length = kDefaultPinLength;
    long long mode = 0;
    long long prompt = 0;
    bool hasPrompt = false;
};

// The entry the host starts, polls and may cancel: Ctrl-C sends the cancel.
int pollPin(Context& ctx, const PinRequest& request, std::string& pin) {
    Reader& reader = ctx.session.reader();
    const InterruptWatch watch(InterruptWatch::Mode::kCancel, std::string(), std::string());
    // The watch is already in place here, so a Ctrl-C while the entry is being started is noticed
    // in the loop below, which then cancels the entry.
    int rc = reader.enterPassGet(static_cast<unsigned char>(request.timeout),
                                 static_cast<unsigned char>(request.mode),
                                 static_cast<unsigned char>(request.length));
    if (rc < 0) {
        return rc;
    }
    Countdown countdown("Enter the PIN on the reader", static_cast<int>(request.timeout),
                        showCountdown());
    // With the default of 30 s the host's limit falls at 32 s, which gives the reader the chance
    // to report its own time-out first.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout) +
                          std::chrono::milliseconds(kPollGraceMs);
    while (true) {
        std::string progress;
        rc = reader.passGet(progress);
        // kPinIncomplete is the one code that keeps the loop going. The text is copied to pin on
        // code 0 only, since before that it holds asterisks and not digits.
        if (rc != kPinIncomplete) {
            if (rc == 0) {
                pin = progress;
            }
            return rc;
        }
        // While entry goes on the reply is one asterisk per key.
        countdown.setStatus(progress);
        // Looked at after the poll, so an entry that completed in the same round as Ctrl-C is
        // returned and not thrown away.
        if (InterruptWatch::interrupted()) {
            reader.quitPassGet();
            return kInterruptedEntry;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // Ends the entry on the reader too; otherwise the keypad could go on waiting after the
            // tool has given up.
            reader.quitPassGet();
            return -56;  // operation timed out
        }
        InterruptWatch::pause(kPollIntervalMs);
    }
}

// One exchange holds the reader for the whole entry; Ctrl-C cannot reach
// the reader until it ends.
int blockingPin(Context& ctx, const PinRequest& request, std::string& pin) {
    Reader& reader = ctx.session.reader();
    // The older generation has no command that ends an entry early.
    const std::string left = "the reader goes on waiting for the PIN for up to " +
                             std::to_string(request.timeout) + " s and answers nothing till then" +
                             (ctx.session.isDp() ? " (a DP reader cannot cancel an entry)" : "");
    const InterruptWatch watch(InterruptWatch::Mode::kExitAtOnce, ctx.interruptMessage(left),
                               ctx.interruptJson(left),
                               busyMarkFor(ctx.session.port(), request.timeout));
    Countdown countdown("Enter the PIN on the reader", static_cast<int>(request.timeout),
                        showCountdown());
    const auto timeout = static_cast<unsigned char>(request.timeout);
    const auto length = static_cast<unsigned char>(request.length);
    return request.hasPrompt ? reader.getInputPassExt(
                                   timeout, static_cast<unsigned char>(request.prompt), length, pin)
                             : reader.getInputPass(
                                   timeout, static_cast<unsigned char>(request.mode), length, pin);
}

int runPin(Context& ctx, const ParsedArgs& args) {
    PinRequest request;
    if ((args.has("timeout") &&
         !numberArg(ctx, args.value("timeout"), "the time-out", 0, 255, request.timeout)) ||
        (args.has("length") &&
         !numberArg(ctx, args.value("length"), "the length", 0, 255, request.length)) ||
        (args.has("mode") &&
         !numberArg(ctx, args.value("mode"), "the mode", 0, 255, request.mode)) ||
        (args.has("prompt") &&
         !numberArg(ctx, args.value("prompt"), "the prompt", 0, 255, request.prompt))) {
        return kExitUsage;
    }
    // Set from the option's presence, not its value, so --prompt 0 also selects the prompted form.
    request.hasPrompt = args.has("prompt");
    if (!args.positional.empty()) {
        return ctx.usage("pin takes no arguments");
    }
    if (request.hasPrompt && args.has("poll")) {
        return ctx.usage("--prompt and --poll do not go together");
    }
    if (args.has("poll") && args.has("blocking")) {
        return ctx.usage("--poll and --blocking do not go together");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    // The polled entry is the one Ctrl-C can cancel on the reader, so it is
    // the default wherever the generation has it; the older generation and
    // the prompted entry have only the blocking form.
    const bool polled = !ctx.session.isDp() && !request.hasPrompt && !args.has("blocking");
    // An explicit --poll is refused on a DP reader instead of quietly becoming a blocking entry.
    // The test stands after ctx.reader() because it depends on which generation was opened.
    if (args.has("poll") && ctx.session.isDp()) {
        return ctx.fail("starting a polled PIN entry", kNotSupported);
    }
    std::string pin;
    const int rc = polled ? pollPin(ctx, request, pin) : blockingPin(ctx, request, pin);
    // This has to be tested on its own: the value is positive, so the check for negative codes
    // below would let it through and an empty PIN would be shown as a result.
    if (rc == kInterruptedEntry) {
        return ctx.interrupted("the PIN entry was cancelled on the reader");
    }
    if (rc < 0) {
        return ctx.fail("PIN entry", rc);
    }
    Record record;
    // The count of characters entered is reported even when the PIN itself is hidden.
    record.number("length", static_cast<long long>(pin.size()));
    // A script reading the JSON gets asterisks and a flag, not a hint in the value.
    record.text("pin", args.has("show") ? pin : std::string(pin.size(), '*'))
        .flag("hidden", !args.has("show"));
    ctx.out.result(record);
    if (!args.has("show")) {
        ctx.out.note("(the PIN is hidden: --show prints it)");
    }
    return kExitOk;
}

int runKey(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
    const auto& words = args.positional;
    long long first = 0;
    long long second = 0;
    Bytes key;
    size_t keyAt = 0;
    if (sub == "master") {
        if (words.size() < 3) {
            return ctx.usage("key master takes NUMBER KEY");
        }
        keyAt = 2;
    } else if (sub == "work" || sub == "activate") {
        if (words.size() < (sub == "work" ? 4u : 3u)) {
            return ctx.usage(sub == "work" ? "key work takes MASTER WORK KEY"
                                           : "key activate takes MASTER WORK");
        }
        keyAt = sub == "work" ? 3 : 0;
        if (!numberArg(ctx, words[2], "the work key number", 0, 255, second)) {
            return kExitUsage;
        }
    } else {
        return ctx.usage(sub.empty() ? "key needs master, work or activate"
                                     : "no key command '" + sub + "'");
    }
    if (!numberArg(ctx, words[1], sub == "master" ? "the key number" : "the master key number", 0,
                   255, first)) {
        return kExitUsage;
    }
    if (keyAt > 0) {
        if (!secretHexArg(ctx, joinWords(words, keyAt), "the key", key)) {
            return kExitUsage;
        }
        if (key.size() != 8 && key.size() != 16 && key.size() != 24) {
            return ctx.usage("a key has 8, 16 or 24 bytes");
        }
    } else if (words.size() != 3) {
        return ctx.usage("key activate takes MASTER WORK");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    Reader& reader = ctx.session.reader();
    const auto a = static_cast<unsigned char>(first);
    const auto b = static_cast<unsigned char>(second);
    int rc = 0;
    std::string doing;
    if (sub == "master") {
        rc = reader.downLoadMasterKey(a, key);
        doing = "loading master key " + std::to_string(first);
    } else if (sub == "work") {
        rc = reader.downLoadWorkkey(a, b, key);
        doing = "loading work key " + std::to_string(second) + " of master key " +
                std::to_string(first);
    } else {
        rc = reader.activeKey(a, b);
        doing = "activating work key " + std::to_string(second) + " of master key " +
                std::to_string(first);
    }
    if (rc < 0) {
        return ctx.fail(doing, rc);
    }
    Record record;
    record.text("key", sub).number("first", first);
    if (sub != "master") {
        record.number("second", second);
    } else {
        record.null("second", "-");
    }
    record.flag("done", true);
    ctx.out.result(record);
    return kExitOk;
}

}  // namespace

void addCardholderCommands(std::vector<CommandInfo>& table) {
    table.push_back({"mag",
                     "wait for a magnetic-stripe swipe and show the three tracks",
                     "mag [--timeout SECONDS]",
                     "The reader has no command that ends a swipe wait early: Ctrl-C exits at\n"
                     "once with status 130, and the reader waits out its time-out.",
                     {{"timeout", 'T', "SECONDS", "how long the reader waits (default 15)"}},
                     runMag});
    table.push_back(
        {"pin",
         "PIN entry on the reader's keypad, blocking or polled",
         "pin [--timeout S] [--length N] [--mode M] [--poll|--blocking] [--show]\n"
         "pin --prompt P [--timeout S] [--length N] [--show]",
         "The PIN is never printed unless --show is given. --prompt shows and speaks\n"
         "prompt P (1 enter the PIN, 2 again, 3 old PIN, 4 new PIN) first. RP readers\n"
         "run the entry polled (one asterisk per key), so that Ctrl-C cancels it on the\n"
         "reader; --blocking waits in one exchange, which Ctrl-C cannot cancel: the tool\n"
         "then exits and the reader waits until its time-out. DP readers and --prompt\n"
         "have only the blocking form. Ctrl-C exits with status 130.",
         {{"timeout", 'T', "SECONDS", "how long the cardholder has (default 30)"},
          {"length", 'l', "N", "PIN length (default 6)"},
          {"mode", 'm', "M", "entry mode, passed to the reader (default 0: plain digits)"},
          {"prompt", 0, "P", "show and speak a prompt first"},
          {"poll", 0, nullptr, "start the entry and poll it (the default on RP readers)"},
          {"blocking", 0, nullptr, "one blocking exchange for the whole entry"},
          {"show", 0, nullptr, "print the PIN"}},
         runPin});
    table.push_back({"key",
                     "load the PIN pad's keys",
                     "key master NUMBER KEY\nkey work MASTER WORK KEY\nkey activate MASTER WORK",
                     "Keys are 8, 16 or 24 bytes in hex. --trace masks them. A work key is\n"
                     "loaded under a master key (load that first); activate selects a loaded\n"
                     "work key as the reader's active key. The numbers (0-255) go to the reader\n"
                     "unchanged.",
                     {},
                     runKey});
}

}  // namespace qktool
