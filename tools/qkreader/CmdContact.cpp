// Contact CPU cards and SAMs: atr and apdu.

#include <qkreader/Reader.h>

#include "AtrDecode.h"
#include "Tool.h"
#include "util/Bytes.h"

namespace qktool {

namespace {

constexpr size_t kStatusWordSize = 2;
// TS, T0, at most 15 groups of four interface bytes, 15 historical bytes, TCK.
constexpr size_t kLongestAtr = 2 + 15 * 4 + 15 + 1;

const std::vector<OptionSpec> kSlotOption = {
    {"slot", 's', "N", slotHelp()},
};

const char* statusMeaning(unsigned sw) {
    struct Known {
        unsigned sw;
        unsigned mask;
        const char* meaning;
    };
    static const Known known[] = {
        {0x9000, 0xFFFF, "success"},
        {0x6100, 0xFF00, "more data waits for GET RESPONSE"},
        {0x6C00, 0xFF00, "wrong Le; the card names the right one"},
        {0x6700, 0xFFFF, "wrong length"},
        {0x6982, 0xFFFF, "security status not satisfied"},
        {0x6985, 0xFFFF, "conditions of use not satisfied"},
        {0x6986, 0xFFFF, "command not allowed (no current EF)"},
        {0x6A82, 0xFFFF, "file not found"},
        {0x6A86, 0xFFFF, "incorrect P1 P2"},
        {0x6B00, 0xFFFF, "wrong parameters"},
        {0x6D00, 0xFFFF, "instruction not supported"},
        {0x6E00, 0xFFFF, "class not supported"},
    };
    for (const Known& k : known) {
        // The mask picks the bytes that count: 6C14 & FF00 is 6C00, so any SW2 matches that entry,
        // while 9001 keeps all its bits and does not match 9000. An unlisted word gets an empty
        // meaning.
        if ((sw & k.mask) == k.sw) {
            return k.meaning;
        }
    }
    return "";
}

// A byte of the answer, or null where the answer has none.
void optionalByte(Record& record, const std::string& key, int value) {
    if (value < 0) {
        record.null(key, "-");
    } else {
        record.hexNumber(key, value, 2);
    }
}

std::string protocolName(int protocol) {
    return protocol < 0 ? "global" : "T=" + std::to_string(protocol);
}

// The answer taken apart, as the fields that follow "atr" in the record.
void addDecodedAtr(Record& record, const Bytes& atr) {
    const AtrInfo info = decodeAtr(atr);
    optionalByte(record, "ts", info.ts);
    if (info.convention.empty()) {
        record.null("convention", "-");
    } else {
        record.text("convention", info.convention);
    }
    optionalByte(record, "t0", info.t0);
    std::vector<Record> groups;
    // One row per group, each with all four columns. A byte the answer does not have stays -1 in
    // AtrGroup and turns into a null, so rows keep the same fields.
    for (const AtrGroup& group : info.groups) {
        Record row;
        row.number("group", group.index).text("protocol", protocolName(group.protocol));
        optionalByte(row, "ta", group.ta);
        optionalByte(row, "tb", group.tb);
        optionalByte(row, "tc", group.tc);
        optionalByte(row, "td", group.td);
        groups.push_back(row);
    }
    record.table("interface", groups);
    std::string protocols;
    for (const int protocol : info.protocols) {
        protocols += (protocols.empty() ? "" : " ") + protocolName(protocol);
    }
    record.text("protocols", protocols).bytes("historical", info.historical);
    std::string printable;
    for (const unsigned char c : info.historical) {
        // Bytes outside 20 to 7E become dots, so control characters never reach the terminal: 41
        // 42 00 shows as "AB.".
        printable += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    record.text("historical_text", printable);
    optionalByte(record, "tck", info.tck);
    // An absent check byte has two readings: missing when a protocol other than T=0 is named, and
    // rightly left out when only T=0 is.
    if (info.tck < 0) {
        record.null("tck_ok", info.tckNeeded ? "(missing)" : "(none: T=0 only)");
    } else {
        record.flag("tck_ok", info.tckOk);
    }
    // Reserved values arrive as 0, so this test also guards the division. Fi 372 with Di 4 gives a
    // factor of 93.
    if (info.fi > 0 && info.di > 0) {
        record.number("fi", info.fi)
            .number("di", info.di)
            .decimal("baud_factor", static_cast<double>(info.fi) / info.di)
            .number("f_max_khz", info.fMaxKhz);
    } else {
        // TA1 names a reserved value.
        record.null("fi", "(reserved)")
            .null("di", "(reserved)")
            .null("baud_factor", "-")
            .null("f_max_khz", "-");
    }
    record.flag("complete", info.complete);
    if (info.complete) {
        record.null("problem", "(none)");
    } else {
        record.text("problem", info.problem);
    }
}

int runAtr(Context& ctx, const ParsedArgs& args) {
    long long slot = 0;
    if (!slotOption(ctx, args, slot)) {
        return kExitUsage;
    }
    if (!args.positional.empty()) {
        // An answer given on the command line is decoded without a reader.
        Bytes given;
        if (args.has("record") || args.has("power-down") || args.has("slot")) {
            return ctx.usage("an ATR to decode goes without --slot, --record or --power-down");
        }
        if (!hexArg(ctx, joinWords(args.positional, 0), "the ATR", given)) {
            return kExitUsage;
        }
        if (given.size() > kLongestAtr) {
            return ctx.usage("an ATR has at most " + std::to_string(kLongestAtr) + " bytes");
        }
        Record record;
        record.null("slot", "-").bytes("atr", given);
        addDecodedAtr(record, given);
        ctx.out.result(record);
        return kExitOk;
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    if (!ctx.slotExists(slot)) {
        return kExitUsage;
    }
    qk::reader::Reader& reader = ctx.session.reader();
    const unsigned char cardSlot = ctx.session.cardSlot(static_cast<int>(slot));
    if (args.has("power-down")) {
        const int rc = reader.smartCardPowerDown(cardSlot);
        if (rc < 0) {
            return ctx.fail("powering the card down", rc);
        }
        ctx.out.result(Record().number("slot", slot).text("power", "off"));
        return kExitOk;
    }
    Bytes answer;
    const bool record = args.has("record");
    const int rc = record ? reader.smartCardResetExt(cardSlot, answer)
                          : reader.smartCardReset(cardSlot, answer);
    if (rc < 0) {
        return ctx.fail(record ? "reading the reset record" : "resetting the card", rc);
    }
    Record result;
    result.number("slot", slot);
    if (record) {
        result.bytes("record", answer);
    } else {
        result.bytes("atr", answer);
        addDecodedAtr(result, answer);
    }
    ctx.out.result(result);
    return kExitOk;
}

int runApdu(Context& ctx, const ParsedArgs& args) {
    long long slot = 0;
    if (!slotOption(ctx, args, slot)) {
        return kExitUsage;
    }
    if (args.positional.empty()) {
        return ctx.usage("apdu needs at least one APDU in hex");
    }
    std::vector<Bytes> apdus;
    for (const std::string& word : args.positional) {
        Bytes apdu;
        if (!hexArg(ctx, word, "an APDU", apdu)) {
            return kExitUsage;
        }
        if (apdu.size() < 4) {
            return ctx.usage("an APDU has at least 4 bytes (CLA INS P1 P2): '" + echoText(word) +
                             "'");
        }
        apdus.push_back(apdu);
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    if (!ctx.slotExists(slot)) {
        return kExitUsage;
    }
    qk::reader::Reader& reader = ctx.session.reader();
    const unsigned char cardSlot = ctx.session.cardSlot(static_cast<int>(slot));
    Record record;
    record.number("slot", slot);
    if (args.has("reset")) {
        Bytes atr;
        const int rc = reader.smartCardReset(cardSlot, atr);
        if (rc < 0) {
            return ctx.fail("resetting the card", rc);
        }
        record.bytes("atr", atr);
    }
    const bool plain = args.has("plain");
    std::vector<Record> rows;
    int status = kExitOk;
    for (const Bytes& apdu : apdus) {
        Bytes response;
        const int rc = exchangeApdu(reader, cardSlot, apdu, plain, response);
        if (rc < 0) {
            status = ctx.failApdu("exchanging APDU " + echoHex(apdu), rc, apdu.size());
            break;
        }
        Record row;
        row.bytes("apdu", apdu);
        addResponse(row, response);
        rows.push_back(row);
    }
    record.table("exchanges", rows);
    ctx.out.result(record);
    return status;
}

}  // namespace

int exchangeApdu(qk::reader::Reader& reader, unsigned char slot, const Bytes& apdu, bool plain,
                 Bytes& response) {
    return plain ? reader.smartCardCommand(slot, apdu, response)
                 : reader.smartCardCommandExt(slot, apdu, response);
}

int statusWord(const Bytes& response) {
    if (response.size() < kStatusWordSize) {
        return -1;
    }
    return qk::util::readBe16(&response[response.size() - kStatusWordSize]);
}

void addResponse(Record& row, const Bytes& response) {
    const int sw = statusWord(response);
    if (sw >= 0) {
        // A word was found, so there are at least two bytes and end() - 2 is valid. A response of
        // just 90 00 gives empty data.
        row.bytes("data", Bytes(response.begin(), response.end() - 2))
            .hexNumber("sw", sw, 4)
            .text("meaning", statusMeaning(static_cast<unsigned>(sw)));
    } else {
        row.bytes("data", response).null("sw", "").text("meaning", "no status word");
    }
}

// Both commands start from a copy of kSlotOption and append their own options, so the slot option
// reads the same in each and the shared list is not changed.
void addContactCommands(std::vector<CommandInfo>& table) {
    std::vector<OptionSpec> atrOptions = kSlotOption;
    atrOptions.push_back({"record", 'x', nullptr, "show the reader's whole reset record"});
    atrOptions.push_back({"power-down", 'd', nullptr, "power the card down instead"});
    table.push_back({"atr", "reset a contact card and decode its answer to reset",
                     "atr [--slot N] [--record]\natr [--slot N] --power-down\natr HEX",
                     "The answer is taken apart: TS (convention), T0, the interface bytes of\n"
                     "each group with the protocol they belong to, the historical bytes, the\n"
                     "TCK check and the Fi/Di factors of TA1. With HEX the answer given is\n"
                     "decoded and no reader is used. --record shows the reader's whole reset\n"
                     "record undecoded.",
                     atrOptions, runAtr});
    std::vector<OptionSpec> apduOptions = kSlotOption;
    apduOptions.push_back({"plain", 'n', nullptr, "no automatic GET RESPONSE / Le correction"});
    apduOptions.push_back({"reset", 'r', nullptr, "reset the card first"});
    table.push_back(
        {"apdu", "exchange one or more APDUs with a contact card",
         "apdu [--slot N] [--reset] [--plain] APDU [APDU...]",
         "Each APDU is one argument in hex. By default the exchange follows 61xx with GET\n"
         "RESPONSE and 6Cxx with the corrected Le, and shows the final response.\n"
         "Example: qkreader apdu --reset 00A4000002001500 00B0000020",
         apduOptions, runApdu});
}

}  // namespace qktool
