// Synchronous memory cards: mem4442, mem4428 and mem24c.

#include <cctype>

#include <qkreader/Reader.h>

#include "Errors.h"
#include "Tool.h"

namespace qktool {

namespace {

using qk::reader::Reader;

// Runs one operation on a synchronous memory card for each call of the tool. The command line is
// first turned completely into a Job, so a usage error ends the run before the reader is opened.
// Then the card type is selected, a code given with --code is presented, the operation runs, and a
// single Record goes to the output. Kind travels through all these steps and picks the matching
// family of Reader calls. A negative reader result ends the run through ctx.fail, so later steps
// can rely on the earlier ones having worked.
enum class Kind { k4442, k4428, k24c };

// Card types of the select command, as the readers number them.
constexpr unsigned char kSelect4442 = 0x01;
constexpr unsigned char kSelect4428 = 0x02;
constexpr unsigned char kSelect24c = 0x03;
// Reader result that selectCard turns into success. The read and write helpers also return it when
// the kind matches no case of their switch.
constexpr int kNotSupported = -23;
// One ceiling for addresses and lengths of every kind, not the capacity of a card: 70000 is
// refused while parsing, but an address past the end of a smaller card goes on to the reader.
constexpr long long kMaxAddress = 0xFFFF;
constexpr long long kDefault24cType = 6;  // 24C64

// Names must be in lower case, because parseJob lowers the argument before comparing: 24C32
// becomes 24c32 and gives type 11.
struct EepromType {
    const char* name;
    unsigned char type;
};
// The 24Cxx card types of the library.
constexpr EepromType kEepromTypes[] = {
    {"24c01a", 1}, {"24c02", 2}, {"24c04", 3},  {"24c08", 4},
    {"24c16", 5},  {"24c64", 6}, {"24c32", 11},
};

// Everything parseJob takes from the command line for the later steps. Fields that an operation
// does not use keep their defaults.
struct Job {
    Kind kind;
    std::string sub;
    long long address = 0;
    long long length = 0;
    // Bytes to write or protect, but for verify and change the code given as the argument. Empty
    // for protect without arguments, which is how runMemory recognizes that form.
    Bytes data;
    // The code from --code, kept apart from data so that change can present the current code and
    // then set another. Empty means that nothing is presented.
    Bytes code;
    unsigned char eepromType = static_cast<unsigned char>(kDefault24cType);
};

// Every kind but k4442 gets 2. The callers in parseJob have turned k24c away before they ask,
// since those cards have no code.
size_t codeSize(Kind kind) {
    return kind == Kind::k4442 ? 3 : 2;
}

// Readies the reader for the card type, with the card started afresh: a
// code presented in an earlier run is forgotten on both generations. RP
// readers power the card up anew in their select; DP readers have no select
// (their commands name the card themselves), so the contact slot is powered
// down instead. A DP slot with nothing to power down answers an error that
// changes nothing.
int selectCard(Context& ctx, Kind kind) {
    Reader& reader = ctx.session.reader();
    const unsigned char type = kind == Kind::k4442   ? kSelect4442
                               : kind == Kind::k4428 ? kSelect4428
                                                     : kSelect24c;
    const int rc = reader.selectMemoryCard(type);
    if (rc == kNotSupported) {
        reader.smartCardPowerDown(ctx.session.cardSlot(0));
        return 0;
    }
    return rc;
}

// What to do when the card refused a write: the code goes with the command
// itself, since every run starts with it not presented.
std::string writeAdvice(int code, const Job& job) {
    const CodeMeaning meaning = describeCode(code);
    if (meaning.reason != "write_failed" || job.kind == Kind::k24c) {
        return meaning.advice;
    }
    if (!job.code.empty()) {
        return "the code was accepted, so these bytes are protected and stay as they are";
    }
    return "give the code in this same command with --code CODE: a code presented in an "
           "earlier run is forgotten";
}

// The kind must be one with a security code, as anything other than k4442 goes to the 4428 call. A
// wrong code costs the card an attempt, so do not call this as a harmless probe.
int verify(Reader& reader, Kind kind, const Bytes& code) {
    return kind == Kind::k4442 ? reader.verifyPassword4442(code) : reader.verifyPassword4428(code);
}

int counter(Reader& reader, Kind kind, int& count) {
    return kind == Kind::k4442 ? reader.getErrorCounter4442(count)
                               : reader.getErrorCounter4428(count);
}

// The casts lose nothing, because parseJob keeps the address within 0 to 0xFFFF and the length
// within 1 to 0xFFFF. Only the 4428 branch looks at withProtection, and there the bytes returned
// include the protection flags.
int read(Reader& reader, const Job& job, Bytes& data, bool withProtection) {
    const unsigned address = static_cast<unsigned>(job.address);
    const unsigned length = static_cast<unsigned>(job.length);
    switch (job.kind) {
        case Kind::k4442:
            return reader.read4442(address, length, data);
        case Kind::k4428:
            return withProtection ? reader.pReadData4428(address, length, data)
                                  : reader.read4428(address, length, data);
        case Kind::k24c:
            return reader.read24CXX(address, length, data, job.eepromType);
    }
    return kNotSupported;
}

// Only the 4428 branch looks at andProtect. The number of bytes written is the size of job.data;
// job.length stays 0 for a write.
int write(Reader& reader, const Job& job, bool andProtect) {
    const unsigned address = static_cast<unsigned>(job.address);
    switch (job.kind) {
        case Kind::k4442:
            return reader.write4442(address, job.data);
        case Kind::k4428:
            return andProtect ? reader.pWriteData4428(address, job.data)
                              : reader.write4428(address, job.data);
        case Kind::k24c:
            return reader.write24CXX(address, job.data, job.eepromType);
    }
    return kNotSupported;
}

// Parses the command line into a job; false after reporting a usage error.
bool parseJob(Context& ctx, const ParsedArgs& args, Job& job) {
    const auto& words = args.positional;
    const bool secured = job.kind != Kind::k24c;
    if (args.has("code")) {
        if (!secured) {
            ctx.usage("24Cxx cards have no security code");
            return false;
        }
        if (!secretHexArg(ctx, args.value("code"), "the security code", job.code)) {
            return false;
        }
        // A code of the wrong size would still cost the card an attempt.
        if (job.code.size() != codeSize(job.kind)) {
            ctx.usage("the security code has " + std::to_string(codeSize(job.kind)) + " bytes");
            return false;
        }
    }
    if ((args.has("protection") && job.sub != "read") ||
        (args.has("protect") && job.sub != "write")) {
        ctx.usage(args.has("protection") && job.sub != "read" ? "--protection goes with read"
                                                              : "--protect goes with write");
        return false;
    }
    if (args.has("type")) {
        std::string name = args.value("type");
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        bool found = false;
        for (const EepromType& t : kEepromTypes) {
            if (name == t.name) {
                job.eepromType = t.type;
                found = true;
            }
        }
        long long number = 0;
        if (!found) {
            if (!parseNumber(name, 0, 255, number)) {
                ctx.usage(
                    "the 24Cxx type is 24c01a, 24c02, 24c04, 24c08, 24c16, 24c32, 24c64 "
                    "or a number from 0 to 255, not '" +
                    args.value("type") + "'");
                return false;
            }
            job.eepromType = static_cast<unsigned char>(number);
        }
    }
    if (job.sub == "read") {
        if (words.size() != 3) {
            ctx.usage("read takes ADDRESS LENGTH");
            return false;
        }
        return numberArg(ctx, words[1], "the address", 0, kMaxAddress, job.address) &&
               numberArg(ctx, words[2], "the length", 1, kMaxAddress, job.length);
    }
    if (job.sub == "write" || (job.sub == "protect" && words.size() > 1)) {
        if (words.size() < 3) {
            ctx.usage(job.sub + " takes ADDRESS HEX");
            return false;
        }
        return numberArg(ctx, words[1], "the address", 0, kMaxAddress, job.address) &&
               hexArg(ctx, joinWords(words, 2), "the data", job.data);
    }
    if (!secured && job.sub != "write") {
        ctx.usage(job.sub.empty() ? "mem24c needs read or write"
                                  : "24Cxx cards offer only read and write");
        return false;
    }
    if (job.sub == "verify" || job.sub == "change") {
        if (words.size() != 2 || !secretHexArg(ctx, words[1], "the security code", job.data)) {
            if (words.size() != 2) {
                ctx.usage(job.sub + " takes the code in hex");
            }
            return false;
        }
        if (job.data.size() != codeSize(job.kind)) {
            ctx.usage("the security code has " + std::to_string(codeSize(job.kind)) + " bytes");
            return false;
        }
        return true;
    }
    if (job.sub == "protect" && job.kind == Kind::k4428) {
        ctx.usage(
            "protect takes ADDRESS HEX; the flags are read with read ADDRESS LENGTH "
            "--protection");
        return false;
    }
    if (job.sub == "protect" || job.sub == "counter" || job.sub == "code") {
        if (words.size() != 1) {
            ctx.usage(job.sub + " takes no further arguments");
            return false;
        }
        return true;
    }
    ctx.usage(job.sub.empty()
                  ? "which operation? read, write, verify, protect, counter, code, change"
                  : "no operation '" + job.sub + "'");
    return false;
}

int runMemory(Context& ctx, const ParsedArgs& args, Kind kind) {
    Job job;
    job.kind = kind;
    job.sub = subcommand(args);
    ctx.command += " " + job.sub;
    if (!parseJob(ctx, args, job)) {
        return kExitUsage;
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    Reader& reader = ctx.session.reader();
    int rc = selectCard(ctx, kind);
    if (rc < 0) {
        return ctx.fail("selecting the card type", rc);
    }
    Record record;
    if (!job.code.empty()) {
        rc = verify(reader, kind, job.code);
        if (rc < 0) {
            return ctx.fail("presenting the security code", rc);
        }
    }
    const std::string& sub = job.sub;
    if (sub == "read") {
        Bytes data;
        const bool withProtection = args.has("protection");
        rc = read(reader, job, data, withProtection);
        if (rc < 0) {
            return ctx.fail("reading", rc);
        }
        record.number("address", job.address)
            .bytes(withProtection ? "data_protection" : "data", data);
    } else if (sub == "write") {
        rc = write(reader, job, args.has("protect"));
        if (rc < 0) {
            return ctx.fail("writing", rc, writeAdvice(rc, job));
        }
        record.number("address", job.address).number("written", job.data.size());
    } else if (sub == "protect" && job.data.empty()) {
        Bytes bits;
        rc = reader.pRead4442(0, 32, bits);
        if (rc < 0) {
            return ctx.fail("reading the protection bits", rc);
        }
        std::string map;
        for (const unsigned char bit : bits) {
            map += bit != 0 ? '1' : '0';
        }
        record.text("writable_0_31", map);
    } else if (sub == "protect") {
        rc = kind == Kind::k4442 ? reader.pWrite4442(static_cast<unsigned>(job.address), job.data)
                                 : reader.pWrite4428(static_cast<unsigned>(job.address), job.data);
        if (rc < 0) {
            return ctx.fail("protecting", rc, writeAdvice(rc, job));
        }
        record.number("address", job.address).number("protected", job.data.size());
    } else if (sub == "verify") {
        rc = verify(reader, kind, job.data);
        int count = 0;
        const int counted = counter(reader, kind, count);
        if (rc < 0) {
            // The one number the user needs before the card locks, in JSON too.
            if (counted >= 0) {
                ctx.out.result(Record().flag("verified", false).number("attempts_left", count));
            }
            return ctx.fail("verifying the security code", rc);
        }
        record.flag("verified", true);
        if (counted >= 0) {
            record.number("attempts_left", count);
        } else {
            record.null("attempts_left", "(not reported)");
        }
    } else if (sub == "counter") {
        int count = 0;
        rc = counter(reader, kind, count);
        if (rc < 0) {
            return ctx.fail("reading the error counter", rc);
        }
        record.number("attempts_left", count);
    } else if (sub == "code") {
        Bytes code;
        rc = kind == Kind::k4442 ? reader.readPassword4442(code) : reader.readPassword4428(code);
        if (rc < 0) {
            return ctx.fail("reading the security code", rc);
        }
        record.bytes("code", code);
    } else {
        rc = kind == Kind::k4442 ? reader.changePassword4442(job.data)
                                 : reader.changePassword4428(job.data);
        if (rc < 0) {
            return ctx.fail("changing the security code", rc, writeAdvice(rc, job));
        }
        record.flag("code_changed", true);
    }
    ctx.out.result(record);
    return kExitOk;
}

int run4442(Context& ctx, const ParsedArgs& args) {
    return runMemory(ctx, args, Kind::k4442);
}
int run4428(Context& ctx, const ParsedArgs& args) {
    return runMemory(ctx, args, Kind::k4428);
}
int run24c(Context& ctx, const ParsedArgs& args) {
    return runMemory(ctx, args, Kind::k24c);
}

// CMD stands for the command's name and is filled in by usageFor.
const char* const kUsage4442 =
    "CMD read ADDRESS LENGTH\nCMD write ADDRESS HEX [--code CODE]\nCMD verify CODE\n"
    "CMD protect [ADDRESS HEX] [--code CODE]\nCMD counter\nCMD code [--code CODE]\n"
    "CMD change NEWCODE --code CODE";
const char* const kUsage4428 =
    "CMD read ADDRESS LENGTH [--protection]\nCMD write ADDRESS HEX [--protect] [--code CODE]\n"
    "CMD verify CODE\nCMD protect ADDRESS HEX [--code CODE]\nCMD counter\n"
    "CMD code [--code CODE]\nCMD change NEWCODE --code CODE";

// Replaces each CMD in the text, so "CMD counter" becomes "mem4442 counter". The search resumes at
// the start of the inserted name, so the name must not contain CMD itself, or the loop would never
// end.
std::string usageFor(const char* name, const char* usage) {
    std::string text = usage;
    for (size_t at = text.find("CMD"); at != std::string::npos; at = text.find("CMD", at)) {
        text.replace(at, 3, name);
    }
    return text;
}

}  // namespace

void addMemoryCommands(std::vector<CommandInfo>& table) {
    // Static, because the table receives c_str() pointers into these strings, which must stay
    // valid after this function returns.
    static const std::string usage4442 = usageFor("mem4442", kUsage4442);
    static const std::string usage4428 = usageFor("mem4428", kUsage4428);
    const OptionSpec code = {"code", 'c', "HEX", "present the security code first"};
    table.push_back({"mem4442",
                     "SLE4442 cards: 256 bytes, protection bits, 3-byte code",
                     usage4442.c_str(),
                     "Writing, protecting and changing the code need the security code presented\n"
                     "first: --code presents it in the same run. protect with no arguments shows\n"
                     "which of bytes 0-31 are still writable (1); protect ADDRESS HEX protects\n"
                     "bytes 0-31 for good, and only when HEX repeats what they hold. verify\n"
                     "shows the attempts left; a wrong code costs one, and at 0 the card locks.",
                     {code},
                     run4442});
    table.push_back({"mem4428",
                     "SLE4428 cards: 1024 bytes, per-byte protection, 2-byte code",
                     usage4428.c_str(),
                     "Writing, protecting and changing the code need the security code presented\n"
                     "first: --code presents it in the same run. read --protection shows the\n"
                     "data with the protection flags, as the reader returns them. write --protect\n"
                     "writes and protects; protect ADDRESS HEX protects bytes for good, and only\n"
                     "when HEX repeats what they hold. A wrong code costs an attempt (verify\n"
                     "shows those left); at 0 the card locks.",
                     {code,
                      {"protection", 0, nullptr, "read: with the protection flags"},
                      {"protect", 0, nullptr, "write: protect the bytes written"}},
                     run4428});
    table.push_back({"mem24c",
                     "24Cxx serial EEPROM cards",
                     "mem24c read ADDRESS LENGTH [--type T]\nmem24c write ADDRESS HEX [--type T]",
                     "T is 24c01a, 24c02, 24c04, 24c08, 24c16, 24c32 or 24c64 (default), or the\n"
                     "library's type number. RP readers ignore it; DP readers address the card\n"
                     "by it.",
                     {{"type", 0, "T", "card type"}},
                     run24c});
}

}  // namespace qktool
