// script: APDUs from a file or standard input, each line checked against the
// status word it expects.

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>

#include <qkreader/Reader.h>

#include "ApduScript.h"
#include "Tool.h"

namespace qktool {

namespace {

bool readSteps(Context& ctx, const std::string& source, std::vector<ScriptStep>& steps) {
    ScriptError error;
    bool parsed = false;
    if (source == "-") {
        parsed = parseScript(std::cin, steps, error);
    } else {
        std::ifstream file(source);
        if (!file) {
            ctx.usage("cannot read the script '" + source + "': " + std::strerror(errno));
            return false;
        }
        parsed = parseScript(file, steps, error);
    }
    if (!parsed) {
        const std::string name = source == "-" ? "standard input" : source;
        ctx.usage(name + " line " + std::to_string(error.line) + ": " + error.message);
        return false;
    }
    return true;
}

int runScript(Context& ctx, const ParsedArgs& args) {
    long long slotValue = 0;
    if (!slotOption(ctx, args, slotValue)) {
        return kExitUsage;
    }
    if (args.positional.size() != 1) {
        return ctx.usage("script takes one FILE, or - for standard input");
    }
    std::vector<ScriptStep> steps;
    if (!readSteps(ctx, args.positional[0], steps)) {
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
    std::vector<Record> rows;
    int status = kExitOk;
    int stoppedAt = 0;
    for (const ScriptStep& step : steps) {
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
            rows.push_back(row);
            continue;
        }
        Bytes response;
        const int rc = exchangeApdu(reader, slot, step.apdu, plain, response);
        if (rc < 0) {
            status = ctx.fail(where + ": exchanging APDU " + echoHex(step.apdu), rc);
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
    Record record;
    record.number("slot", slotValue).table("steps", rows);
    if (stoppedAt > 0) {
        record.number("stopped_at", stoppedAt);
    } else {
        record.null("stopped_at", "(ran to the end)");
    }
    ctx.out.result(record);
    return status;
}

}  // namespace

void addScriptCommands(std::vector<CommandInfo>& table) {
    table.push_back(
        {"script",
         "run the APDUs of a script file or of standard input",
         "script [--slot N] [--plain] FILE\nscript [--slot N] [--plain] -",
         "One step per line: an APDU in hex, optionally followed by '= SW', the status\n"
         "word it must answer (X for any digit, as in 61XX); 'reset' resets the card;\n"
         "'#' starts a comment. The script stops at the first answer that does not\n"
         "match (exit 1). The whole script is checked before anything is sent: a line\n"
         "that is not a step is a usage error (exit 2) that names the line.\n"
         "Example line: 00A4040007A0000000031010 = 9000",
         {{"slot", 's', "N", kSlotHelp},
          {"plain", 'n', nullptr, "no automatic GET RESPONSE / Le correction"}},
         runScript});
}

}  // namespace qktool
