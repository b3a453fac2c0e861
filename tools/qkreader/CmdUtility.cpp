// Commands that need no reader: des and errors.

#include <qkreader/Reader.h>

#include "Errors.h"
#include "Tool.h"

namespace qktool {

namespace {

// Reader::des types.
constexpr unsigned char kDesDecrypt = 0;
// In these type values bit 0 set means encrypt, and the triple DES pair is the single DES pair
// plus 16.
constexpr unsigned char kDesEncrypt = 1;
constexpr unsigned char kTripleDecrypt = 16;
constexpr unsigned char kTripleEncrypt = 17;
constexpr size_t kSingleKey = 8;
constexpr size_t kDoubleKey = 16;
constexpr size_t kTripleKey = 24;
constexpr size_t kBlock = 8;

int runDes(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
    if (sub != "encrypt" && sub != "decrypt") {
        return ctx.usage("des needs encrypt or decrypt");
    }
    if (args.positional.size() < 3) {
        return ctx.usage("des " + sub + " takes KEY DATA");
    }
    Bytes key;
    Bytes data;
    if (!secretHexArg(ctx, args.positional[1], "the key", key) ||
        !hexArg(ctx, joinWords(args.positional, 2), "the data", data)) {
        return kExitUsage;
    }
    if (key.size() != kSingleKey && key.size() != kDoubleKey && key.size() != kTripleKey) {
        return ctx.usage("the key has 8 bytes (DES) or 16 or 24 (triple DES), not " +
                         std::to_string(key.size()));
    }
    if (data.size() % kBlock != 0) {
        return ctx.usage("the data is whole 8-byte blocks (ECB, no padding), not " +
                         std::to_string(data.size()) + " bytes");
    }
    // The key's length picks the cipher: 8 bytes DES, 16 or 24 triple DES.
    const bool single = key.size() == kSingleKey;
    const bool encrypt = sub == "encrypt";
    const unsigned char type = single ? (encrypt ? kDesEncrypt : kDesDecrypt)
                                      : (encrypt ? kTripleEncrypt : kTripleDecrypt);
    Bytes result;
    const int rc = qk::reader::Reader::des(type, key, data, result);
    if (rc < 0) {
        return ctx.fail(sub + "ing", rc);
    }
    ctx.out.result(Record()
                       .text("cipher", single ? "DES" : "triple DES")
                       .bytes("input", data)
                       .bytes("output", result));
    return kExitOk;
}

int runErrors(Context& ctx, const ParsedArgs& args) {
    std::vector<int> codes;
    for (const std::string& word : args.positional) {
        long long code = 0;
        if (!numberArg(ctx, word, "a code", -2147483647LL - 1, 2147483647LL, code)) {
            return kExitUsage;
        }
        codes.push_back(static_cast<int>(code));
    }
    if (codes.empty()) {
        for (int code = kFirstCode; code >= kLastCode; --code) {
            codes.push_back(code);
        }
        if (args.has("all")) {
            const std::vector<int> dp = dpStatusCodes();
            codes.insert(codes.end(), dp.begin(), dp.end());
        }
    }
    std::vector<Record> rows;
    for (const int code : codes) {
        const CodeMeaning meaning = describeCode(code);
        Record row;
        row.number("code", code)
            .gbk("text", meaning.gbkText)
            .text("english", meaning.gloss)
            .text("reason", meaning.reason);
        rows.push_back(row);
    }
    ctx.out.result(Record().table("codes", rows));
    return kExitOk;
}

}  // namespace

void addUtilityCommands(std::vector<CommandInfo>& table) {
    table.push_back({"des",
                     "DES and triple-DES (ECB) with the library's cipher",
                     "des encrypt|decrypt KEY DATA",
                     "An 8-byte key selects DES, a 16- or 24-byte key triple DES. DATA is a\n"
                     "multiple of 8 bytes.",
                     {},
                     runDes});
    table.push_back({"errors",
                     "the table of result codes with their meanings",
                     "errors [--all] [CODE...]",
                     "Each code with the library's Chinese text, its English meaning and its\n"
                     "reason: a name that is the same for the same failure on RP and DP readers\n"
                     "(JSON errors carry it as \"reason\"). DP readers report their own device\n"
                     "statuses as codes below -60 (-134 no card, -135 T=1 error, -138 wrong\n"
                     "code, -161 PIN time-out, ...); --all lists them after the table.",
                     {{"all", 'a', nullptr, "list the DP device statuses as well"}},
                     runErrors});
}

}  // namespace qktool
