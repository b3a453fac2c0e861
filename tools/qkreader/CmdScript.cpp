// script: APDUs from a file or standard input, each line checked against the
// status word it expects.

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>

#include <qkreader/Reader.h>

#include "ApduScript.h"
#include "Tool.h"

namespace qktool {

namespace {

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A script file, read and checked whole before anything is sent.
bool readSteps(Context& ctx, const std::string& source, std::vector<ScriptStep>& steps) {
    if (isDirectory(source)) {
        ctx.usage("'" + source + "' is a directory, not a script");
        return false;
    }
    std::ifstream file(source);
    if (!file) {
        ctx.usage("cannot read the script '" + source + "': " + std::strerror(errno));
        return false;
    }
    ScriptError error;
    if (!parseScript(file, steps, error)) {
        ctx.usage(source + " line " + std::to_string(error.line) + ": " + error.message);
        return false;
    }
    return true;
}

// Where the steps come from: the checked list of a file, or standard input
// line by line, so that a person or a pipe gets each answer before the next
// line is read.
class StepSource {
  public:
    explicit StepSource(std::vector<ScriptStep> steps) : steps_(std::move(steps)), live_(false) {}
    // Standard input; a person at a terminal may mistype a line, which is
    // then reported and passed over, while a pipe or a file stops at it.
    explicit StepSource(bool forgiving) : live_(true), forgiving_(forgiving) {}

    // The next step; false at the end (or at exit/quit), or with `error` set
    // when a line of standard input is not a step.
    bool next(ScriptStep& step, ScriptError& error) {
        if (!live_) {
            if (at_ >= steps_.size()) {
                return false;
            }
            step = steps_[at_++];
            return true;
        }
        std::string raw;
        while (std::getline(std::cin, raw)) {
            ++line_;
            bool isStep = false;
            if (!parseScriptLine(raw, line_, step, isStep, error)) {
                if (!forgiving_) {
                    return false;
                }
                std::fprintf(stderr, "qkreader: script: line %d: %s (passed over; go on)\n",
                             error.line, error.message.c_str());
                error = ScriptError();
                continue;
            }
            if (isStep) {
                return step.kind != ScriptStep::Kind::kExit;
            }
        }
        return false;
    }

  private:
    std::vector<ScriptStep> steps_;
    size_t at_ = 0;
    bool live_;
    bool forgiving_ = false;
    int line_ = 0;
};

// The step as a person follows it: what was sent, what came back.
void showStep(Context& ctx, const ScriptStep& step, const Bytes& answer, const Record& row) {
    if (step.kind == ScriptStep::Kind::kReset) {
        ctx.out.say("> reset");
        ctx.out.say("< " + spacedHex(answer) + "  (answer to reset)");
        return;
    }
    ctx.out.say("> " + spacedHex(step.apdu));
    std::string meaning;
    for (const auto& field : row.fields) {
        if (field.first == "meaning") {
            meaning = field.second.text;
        }
    }
    ctx.out.say("< " + spacedHex(answer) + (meaning.empty() ? "" : "  (" + meaning + ")"));
}

int runScript(Context& ctx, const ParsedArgs& args) {
    long long slotValue = 0;
    if (!slotOption(ctx, args, slotValue)) {
        return kExitUsage;
    }
    if (args.positional.size() != 1) {
        return ctx.usage("script takes one FILE, or - for standard input");
    }
    const std::string& name = args.positional[0];
    const bool live = name == "-";
    std::vector<ScriptStep> steps;
    if (!live && !readSteps(ctx, name, steps)) {
        return kExitUsage;
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    if (!ctx.slotExists(slotValue)) {
        return kExitUsage;
    }
    qk::reader::Reader& reader = ctx.session.reader();
    const unsigned char slot = ctx.session.cardSlot(static_cast<int>(slotValue));
    const bool plain = args.has("plain");
    StepSource source =
        live ? StepSource(::isatty(STDIN_FILENO) == 1) : StepSource(std::move(steps));
    std::vector<Record> rows;
    int status = kExitOk;
    int stoppedAt = 0;
    ScriptStep step;
    ScriptError error;
    while (source.next(step, error)) {
        Record row;
        row.number("line", step.line);
        const std::string where = "line " + std::to_string(step.line);
        if (step.kind == ScriptStep::Kind::kReset) {
            Bytes atr;
            const int rc = reader.smartCardReset(slot, atr);
            if (rc < 0) {
                status = ctx.fail(where + ": resetting the card", rc);
                stoppedAt = step.line;
                break;
            }
            row.text("step", "reset")
                .null("apdu", "-")
                .bytes("data", atr)
                .null("sw", "-")
                .text("meaning", "answer to reset")
                .null("expected", "-");
            showStep(ctx, step, atr, row);
            rows.push_back(row);
            continue;
        }
        Bytes response;
        const int rc = exchangeApdu(reader, slot, step.apdu, plain, response);
        if (rc < 0) {
            status = ctx.failApdu(where + ": exchanging APDU " + echoHex(step.apdu), rc,
                                  step.apdu.size());
            stoppedAt = step.line;
            break;
        }
        row.text("step", "apdu").bytes("apdu", step.apdu);
        addResponse(row, response);
        if (step.expected.empty()) {
            row.null("expected", "-");
        } else {
            row.text("expected", step.expected);
        }
        showStep(ctx, step, response, row);
        rows.push_back(row);
        const int sw = statusWord(response);
        if (!step.expected.empty() &&
            (sw < 0 || !statusMatches(step.expected, static_cast<unsigned>(sw)))) {
            char got[16] = "none";
            if (sw >= 0) {
                std::snprintf(got, sizeof got, "%04X", static_cast<unsigned>(sw));
            }
            status = ctx.failText(where + ": the card answered " + got + ", the script expects " +
                                  step.expected);
            stoppedAt = step.line;
            break;
        }
    }
    if (!error.message.empty()) {
        status =
            ctx.usage("standard input line " + std::to_string(error.line) + ": " + error.message);
        stoppedAt = error.line;
    }
    if (ctx.out.json()) {
        // The person saw each step as it went; a script gets them together.
        Record record;
        record.number("slot", slotValue).table("steps", rows);
        if (stoppedAt > 0) {
            record.number("stopped_at", stoppedAt);
        } else {
            record.null("stopped_at", "(ran to the end)");
        }
        ctx.out.result(record);
    }
    return status;
}

}  // namespace

void addScriptCommands(std::vector<CommandInfo>& table) {
    table.push_back(
        {"script",
         "run the APDUs of a script file or of standard input",
         "script [--slot N] [--plain] FILE\nscript [--slot N] [--plain] -",
         "One step per line: an APDU in hex, optionally followed by '= SW', the status\n"
         "word it must answer (X for any digit, as in 9XXX); 'reset' resets the card;\n"
         "'exit' or 'quit' ends the script; '#' starts a comment. Each step is shown as\n"
         "it is exchanged. The script stops at the first answer that does not match\n"
         "(exit 1). A FILE is checked whole before anything is sent: a line that is\n"
         "not a step is a usage error (exit 2) that names the line. With - the lines\n"
         "of standard input run one by one as they come, typed or through a pipe.\n"
         "'= SW' checks the final status word: by default 61xx and 6Cxx are followed\n"
         "up by the library, so a step answers 9000 where the card first said 61xx;\n"
         "to check the 61xx itself, run with --plain.\n"
         "Example line: 00A4040007A0000000031010 = 9000",
         {{"slot", 's', "N", slotHelp()},
          {"plain", 'n', nullptr, "no automatic GET RESPONSE / Le correction"}},
         runScript});
}

}  // namespace qktool
