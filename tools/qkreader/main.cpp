// qkreader: the command-line tool over the qkreader library.

#include <locale.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Tool.h"
#include "Trace.h"

namespace {

using namespace qktool;

const char* const kVersion = "0.1.0";

// How slots count on each generation, and how the C interface counts those
// of the generation whose card slots do not start at 0.
std::string slotNumbering() {
    using qk::protocol::kDp;
    using qk::protocol::kRp;
    const std::string base = std::to_string(kDp.slots.cardSlotBase);
    return std::string(
               "Slots (--slot, --slots, status): 0 is the user card and 1 to n the SAMs on\n"
               "both generations: ") +
           samSlots(kRp) + " on " + kRp.name + " readers, " + samSlots(kDp) + " on " + kDp.name +
           " readers. (The library's C\ninterface counts " + kDp.name + " slots from " + base +
           ": its slots 0 and " + base + " are both the user card,\n" +
           std::to_string(kDp.slots.cardSlotBase + kDp.slots.highestSlot) + " the " + samNoun(kDp) +
           ".)\n";
}

void printOverview(std::FILE* out) {
    std::fprintf(out,
                 "qkreader: drive Q&K smart-card readers (%s and %s generations) from the "
                 "command line.\n\n",
                 qk::protocol::kRp.name, qk::protocol::kDp.name);
    std::fprintf(out,
                 "Usage: qkreader [--port PORT] [--param TEXT] [--json] [--trace] [--encrypt]\n"
                 "                COMMAND [ARGS...]\n"
                 "       qkreader COMMAND --help\n");
    // Only a build with the emulator has the demo (the Windows tool has not).
    for (const CommandInfo& info : commandTable()) {
        if (std::string(info.name) == "demo") {
            std::fprintf(out, "       qkreader demo          (no hardware needed)\n");
        }
    }
    std::fprintf(out, "\nCommands:\n");
    size_t widest = 0;
    for (const CommandInfo& info : commandTable()) {
        widest = std::max(widest, std::string(info.name).size());
    }
    for (const CommandInfo& info : commandTable()) {
        std::fprintf(out, "  %-*s  %s\n", static_cast<int>(widest), info.name, info.summary);
    }
    std::fprintf(out, "\nCommon options:\n%s", describeOptions(globalOptionSpecs()).c_str());
    std::fprintf(out,
                 "  -V, --version     show the version\n\n"
                 "Ports: USB (first reader), USBn (n-th reader), COMn with --param BAUD (default\n"
                 "115200). COMn is $QK_PORT_DIR/comn when that exists (default directory\n"
                 "/dev/qkreader), else /dev/ttyS<n-1>. Hex arguments take pairs of digits with\n"
                 "or without spaces or colons: 00A40000 or \"00 A4 00 00\" or 00:A4:00:00.\n");
    std::fprintf(out, "%s", slotNumbering().c_str());
    std::fprintf(out,
                 "Exit status: 0 success, 1 the reader or library reported an error, 2 usage,\n"
                 "130 interrupted (Ctrl-C).\n");
}

// True when `word` is a global option that takes a value.
bool globalTakesValue(const std::string& word) {
    for (const OptionSpec& spec : globalOptionSpecs()) {
        if (spec.valueName == nullptr) {
            continue;
        }
        // Only the exact word matches. A joined form such as --port=COM3 does not, so the caller
        // leaves the word after it alone.
        if (word == std::string("--") + spec.name ||
            (spec.shortName != 0 && word == std::string("-") + spec.shortName)) {
            return true;
        }
    }
    return false;
}

// Whether the words before the command ask for JSON, read even when they do
// not parse, so that a usage error still answers in the form asked for.
bool asksForJson(const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        if (word == "--json") {
            return true;
        }
        // Also accepts grouped short flags, provided the group has a j and nothing but j, t and e:
        // -tj counts, while -t and -jx do not.
        if (word.size() > 1 && word[0] == '-' && word[1] != '-' &&
            word.find_first_not_of("jte", 1) == std::string::npos &&
            word.find('j') != std::string::npos) {
            return true;
        }
    }
    return false;
}

// A usage error found before any command ran: the message, and the error
// object when JSON was asked for.
int usageError(bool json, const std::string& command, const std::string& message) {
    printUsage(command, message);
    if (json) {
        Output(true).finish(false, usageRecord(command, message));
    }
    return kExitUsage;
}

// Works in stages: global options up to the command word, then the command lookup, then the
// command's own words, then the run itself. Each stage may end the run early with help text or a
// usage error, and the reader is not touched before the command runs.
int runTool(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);

    // Global options before the command word.
    std::vector<std::string> before;
    size_t at = 0;
    // Stops at the first word that is empty, a lone "-", "--" or has no leading dash; that is
    // where the command is looked for.
    while (at < words.size() && words[at].size() > 1 && words[at][0] == '-' && words[at] != "--") {
        // Answered at once, before the collected words are parsed, so a bad option earlier on the
        // line goes unreported.
        if (words[at] == "--version" || words[at] == "-V") {
            std::printf("qkreader %s\n", kVersion);
            return kExitOk;
        }
        before.push_back(words[at]);
        // The value must travel with its option: in "--port COM3 demo", COM3 would otherwise be
        // taken for the command. The next word is taken even if it starts with a dash.
        if (globalTakesValue(words[at]) && at + 1 < words.size()) {
            before.push_back(words[++at]);
        }
        ++at;
    }
    GlobalOptions global;
    ParsedArgs globalArgs;
    const std::string globalError = parseArgs(before, globalOptionSpecs(), globalArgs);
    if (!globalError.empty()) {
        return usageError(asksForJson(before), "", globalError);
    }
    applyGlobalOptions(globalArgs, global);
    if (at < words.size() && words[at] == "--") {
        ++at;  // the end of the options: the command word follows
    }
    if (at >= words.size()) {
        // With --json and no --help, a missing command yields an error object instead of the
        // overview text.
        if (global.json && !globalArgs.has("help")) {
            return usageError(true, "", "no command given");
        }
        // Requested help goes to standard output with status 0; a missing command sends the same
        // text to standard error with status 2.
        printOverview(globalArgs.has("help") ? stdout : stderr);
        return globalArgs.has("help") ? kExitOk : kExitUsage;
    }

    std::string name = words[at++];
    // Handled before the table lookup, so "help" works without an entry there. Words after the
    // command name are ignored.
    if (name == "help") {
        if (at < words.size()) {
            name = words[at++];
            const CommandInfo* info = findCommand(name);
            if (info == nullptr) {
                return usageError(global.json, "", "no command '" + name + "'");
            }
            std::printf("%s", commandHelp(*info).c_str());
            return kExitOk;
        }
        printOverview(stdout);
        return kExitOk;
    }
    const CommandInfo* info = findCommand(name);
    if (info == nullptr) {
        return usageError(global.json, "", "no command '" + name + "'");
    }
    if (globalArgs.has("help")) {
        std::printf("%s", commandHelp(*info).c_str());
        return kExitOk;
    }

    // The global options are accepted after the command word too, so --json may stand on either
    // side of it.
    std::vector<OptionSpec> specs = info->options;
    specs.insert(specs.end(), globalOptionSpecs().begin(), globalOptionSpecs().end());
    ParsedArgs args;
    const std::string error = parseArgs(
        std::vector<std::string>(words.begin() + static_cast<long>(at), words.end()), specs, args);
    Context ctx(global);
    ctx.command = name;
    if (!error.empty()) {
        // After a failed parse the raw words are searched instead of args. If they don't ask for
        // JSON, the output keeps the form chosen before the command word.
        if (asksForJson(
                std::vector<std::string>(words.begin() + static_cast<long>(at), words.end()))) {
            ctx.out = Output(true);
        }
        const int status = ctx.usage(error);
        ctx.out.finish(false, ctx.error);
        return status;
    }
    if (args.has("help")) {
        std::printf("%s", commandHelp(*info).c_str());
        return kExitOk;
    }
    // ctx.options starts as a copy of the options given before the command and now takes those
    // given after it. The output is rebuilt because --json may have come only now.
    applyGlobalOptions(args, ctx.options);
    ctx.out = Output(ctx.options.json);

    // Declared after ctx, so it is destroyed first. On a normal return the trace is still
    // installed during the session.close() below; if the command throws, it is removed before the
    // session's destructor runs.
    std::unique_ptr<FrameTrace> trace;
    if (ctx.options.trace) {
        trace = std::make_unique<FrameTrace>();
    }
    const int ran = info->run(ctx, args);
    // A usage error noted in the context outranks the command's own return value, so the status is
    // 2 even if the command returned 0 or 1.
    const int status = ctx.usageFailed ? kExitUsage : ran;
    ctx.session.close();
    ctx.out.finish(status == kExitOk, ctx.error);
    return status;
}

}  // namespace

// Exceptions derived from std::exception end here as a line on standard error and status 1. The
// bad_alloc handler must stay first, since the general one would catch it too.
int main(int argc, char** argv) {
    // The terminal's encoding for messages; the library reads the locale
    // from the environment itself.
    ::setlocale(LC_ALL, "");
    try {
        return runTool(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "qkreader: out of memory\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qkreader: %s\n", e.what());
    }
    return kExitFailure;
}
