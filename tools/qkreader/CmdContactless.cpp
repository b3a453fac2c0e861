// Contactless cards: typea and typeb; Mifare Classic is in CmdMifare.cpp.

#include <qkreader/Reader.h>

#include "Tool.h"

namespace qktool {

namespace {

using qk::reader::Reader;

constexpr long long kDefaultMode = 0x01;  // wake every card in the field, halted ones too
// The reader's answer when the module, or the card behind it, gives none.
constexpr int kNoAnswer = -6;

}  // namespace

// Reads --mode for the type A commands. Without the option, value keeps kDefaultMode, so mode
// becomes 1. When numberArg refuses the word the function returns false and leaves mode as it was,
// and the caller must stop with a usage exit.
bool requestModeArg(Context& ctx, const ParsedArgs& args, unsigned char& mode) {
    long long value = kDefaultMode;
    if (args.has("mode") && !numberArg(ctx, args.value("mode"), "the mode", 0, 255, value)) {
        return false;
    }
    // The cast loses nothing: value is either the default 1 or has passed the bounds 0 to 255.
    mode = static_cast<unsigned char>(value);
    return true;
}

namespace {

// Goes over the subcommand twice: first to check its arguments, then, once a reader is at hand, to
// make one reader call and fill the record. No card data is kept here between runs, which is why
// select needs the UID typed again after anticoll has shown it.
int runTypeA(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
    unsigned char mode = 0;
    // Checked for every subcommand, although only request and open pass the mode on. A bad --mode
    // therefore refuses a halt as well.
    if (!requestModeArg(ctx, args, mode)) {
        return kExitUsage;
    }
    Bytes uid;
    if (sub == "select") {
        // positional[0] is the subcommand, so a UID needs at least two words. The size test runs
        // first and is repeated in the return to tell the two failures apart: a missing UID gets
        // the usage text, while refused hex ends with the plain usage exit.
        if (args.positional.size() < 2 ||
            !hexArg(ctx, joinWords(args.positional, 1), "the UID", uid)) {
            return args.positional.size() < 2 ? ctx.usage("typea select takes the UID in hex")
                                              : kExitUsage;
        }
    } else if (args.positional.size() > 1) {
        return ctx.usage("typea " + sub + " takes no arguments");
    }
    // This list must match the branches below. The last of them is a bare else that runs openCard,
    // so a name added here without a branch of its own would act as open.
    if (sub != "request" && sub != "anticoll" && sub != "select" && sub != "rats" &&
        sub != "halt" && sub != "open") {
        return ctx.usage(sub.empty() ? "typea needs request, anticoll, select, rats, halt or open"
                                     : "no typea command '" + sub + "'");
    }
    // The reader is asked for after the argument checks, so a mistyped command is refused before
    // this call.
    if (!ctx.reader()) {
        return kExitFailure;
    }
    Reader& reader = ctx.session.reader();
    Record record;
    int rc = 0;
    if (sub == "request") {
        unsigned short atqa = 0;
        rc = reader.request(mode, atqa);
        // The record is filled before rc is tested. On a failure it is simply dropped, because the
        // error returns below come before the result is printed.
        record.hexNumber("atqa", atqa, 4);
    } else if (sub == "anticoll") {
        // Here uid is filled by the reader; in the select branch it is the input taken from the
        // command line.
        rc = reader.anticoll(uid);
        record.bytes("uid", uid);
    } else if (sub == "select") {
        unsigned char sak = 0;
        rc = reader.select(uid, sak);
        record.bytes("uid", uid).hexNumber("sak", sak, 2);
    } else if (sub == "rats") {
        Bytes ats;
        rc = reader.rats(ats);
        record.bytes("ats", ats);
    } else if (sub == "halt") {
        rc = reader.halt();
        record.flag("halted", true);
    } else {
        unsigned short atqa = 0;
        unsigned char sak = 0;
        rc = reader.openCard(mode, uid, atqa, sak);
        record.bytes("uid", uid).hexNumber("atqa", atqa, 4).hexNumber("sak", sak, 2);
    }
    // Must come before the general test, since -6 is negative too. An rc of -6 from rats ends
    // here, while the same -6 from halt goes on to failContactless.
    if (rc == kNoAnswer && sub == "rats") {
        // The reader's "no answer" to RATS is the card's: it has no ATS.
        return ctx.fail(
            "type A rats: the card answers no ATS (it is not an ISO 14443-4 card; "
            "a Mifare Classic has none)",
            rc);
    }
    // A negative rc is a failure; zero and above count as success.
    if (rc < 0) {
        return ctx.failContactless("type A " + sub, rc);
    }
    ctx.out.result(record);
    return kExitOk;
}

// Checks the arguments first and talks to the reader second, like runTypeA, but takes no request
// mode.
int runTypeB(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
    // The zeros are what request sends when no values are typed.
    long long values[3] = {0, 0, 0};
    Bytes attrib;
    if (sub == "request") {
        // The counts include the subcommand: "typeb request" is 1 word and "typeb request 0 8 0"
        // is 4. One or two values are refused instead of being filled up with zeros.
        if (args.positional.size() != 1 && args.positional.size() != 4) {
            return ctx.usage("typeb request takes none or three values");
        }
        for (size_t i = 1; i < args.positional.size(); ++i) {
            // The index shifts by one because of the subcommand: positional[1] lands in values[0],
            // positional[3] in values[2].
            if (!numberArg(ctx, args.positional[i], "a request value", 0, 255, values[i - 1])) {
                return kExitUsage;
            }
        }
    } else if (sub == "attrib") {
        if (args.positional.size() < 2) {
            return ctx.usage("typeb attrib takes the ATTRIB bytes in hex");
        }
        if (!hexArg(ctx, joinWords(args.positional, 1), "the ATTRIB bytes", attrib)) {
            return kExitUsage;
        }
    } else if (sub != "halt") {
        return ctx.usage(sub.empty() ? "typeb needs request, attrib or halt"
                                     : "no typeb command '" + sub + "'");
    } else if (args.positional.size() > 1) {
        // Reached for halt alone, since the branch before takes the remaining names.
        return ctx.usage("typeb halt takes no arguments");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    Reader& reader = ctx.session.reader();
    Record record;
    int rc = 0;
    Bytes answer;
    if (sub == "request") {
        rc = reader.requestTypeB(static_cast<unsigned char>(values[0]),
                                 static_cast<unsigned char>(values[1]),
                                 static_cast<unsigned char>(values[2]), answer);
        record.bytes("atqb", answer);
    } else if (sub == "attrib") {
        rc = reader.getTypeBAttrib(attrib, answer);
        record.bytes("answer", answer);
    } else {
        rc = reader.haltTypeB();
        record.flag("halted", true);
    }
    // Type B has no special case for kNoAnswer: -6 is reported like the other negative codes.
    if (rc < 0) {
        return ctx.failContactless("type B " + sub, rc);
    }
    ctx.out.result(record);
    return kExitOk;
}

}  // namespace

// Adds the typea and typeb rows. The option's long name must stay "mode", the key requestModeArg
// looks up; typeb gets an empty option list because runTypeB reads no options.
void addContactlessCommands(std::vector<CommandInfo>& table) {
    const OptionSpec mode = {"mode", 'm', "M",
                             "request mode, passed to the reader (default 1: every card)"};
    table.push_back({"typea",
                     "ISO 14443 type A activation steps",
                     "typea request|open [--mode M]\ntypea anticoll|rats|halt\ntypea select UID",
                     "open does request, anticollision and select in one step. The steps build\n"
                     "on each other across runs: request, then anticoll (the UID), select UID,\n"
                     "rats (ISO 14443-4 cards only). halt puts the card to sleep; a request with\n"
                     "--mode 1 (every card, the default) wakes it again, --mode 0 does not.",
                     {mode},
                     runTypeA});
    table.push_back({"typeb",
                     "ISO 14443 type B",
                     "typeb request [A B C]\ntypeb attrib HEX\n"
                     "typeb halt",
                     "request sends the three bytes A B C (default 0 0 0) to the reader unchanged\n"
                     "and shows the card's ATQB; attrib sends HEX unchanged and shows the answer.",
                     {},
                     runTypeB});
}

}  // namespace qktool
