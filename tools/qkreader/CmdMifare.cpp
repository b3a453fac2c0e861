// Mifare Classic: mifare auth, read, write, dump, restore and value.

#include <algorithm>

#include <qkreader/Reader.h>

#include "Errors.h"
#include "MifareKeys.h"
#include "PrivateFile.h"
#include "Tool.h"
#include "util/MifareLayout.h"

namespace qktool {

namespace {

using qk::reader::Reader;

constexpr unsigned kMifareBlockSize = 16;
constexpr unsigned kLastSector = 39;
constexpr unsigned kLastBlock = 255;
constexpr unsigned kSmallSectors = 32;  // sectors 0-31 hold 4 blocks, 32-39 hold 16
constexpr unsigned kSmallSectorBlocks = 4;
constexpr unsigned kLargeSectorBlocks = 16;
constexpr unsigned kMifare1kSectors = 16;
constexpr unsigned kMifare4kSectors = 40;
constexpr unsigned kMifareMiniSectors = 5;
constexpr unsigned char kKeyA = 0;
constexpr unsigned char kKeyB = 1;
const char* const kTransportKey = "FFFFFFFFFFFF";
constexpr size_t kLargestKeyFile = 64 * 1024;

using qk::util::isSectorTrailer;
using qk::util::sectorOfBlock;
using qk::util::trailerAccessBitsConsistent;

// A trailer whose access bits break their own rule locks its sector for good,
// so the tool refuses it before anything reaches the card.
const char* const kLockingTrailer =
    "the access bits of a sector trailer (bytes 6 to 8) must each be stored once plain and "
    "once inverted; these are not, and the card would lock the sector for good";

// Must agree with sectorOfBlock: 32 sectors of 4 blocks and 8 of 16 make 256 blocks, which matches
// kLastBlock.
unsigned blocksInSector(unsigned sector) {
    return sector < kSmallSectors ? kSmallSectorBlocks : kLargeSectorBlocks;
}

// Gives exactly one character for each byte, so positions in the text match positions in the data.
// Bytes 48 69 00 become "Hi.".
std::string printable(const Bytes& bytes) {
    std::string text;
    for (const unsigned char c : bytes) {
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return text;
}

struct MifareSetup {
    unsigned char keyType = kKeyA;
    Bytes key;
    bool auth = true;
    unsigned char mode = 0;
    SectorKeys sectorKeys;  // from --keys; a sector it does not name takes `key`
};

// The key type and key that open `sector`.
struct SectorAccess {
    unsigned char keyType;
    const Bytes& key;
};

SectorAccess accessOf(const MifareSetup& setup, unsigned sector) {
    if (sector < setup.sectorKeys.size() && setup.sectorKeys[sector]) {
        const SectorKey& own = *setup.sectorKeys[sector];
        return {own.keyB ? kKeyB : kKeyA, own.key};
    }
    return {setup.keyType, setup.key};
}

bool readKeyFile(Context& ctx, const std::string& path, SectorKeys& keys) {
    Bytes content;
    std::string problem;
    switch (readSmallFile(path, kLargestKeyFile, content, problem)) {
        case FileRead::kOk:
            break;
        case FileRead::kCannotOpen:
            return ctx.usage("cannot read the key file '" + path + "': " + problem), false;
        case FileRead::kNotRegular:
            return ctx.usage("the key file '" + path + "' is not a regular file"), false;
        case FileRead::kTooLong:
            return ctx.usage("the key file '" + path + "' is longer than a key file can be"), false;
        case FileRead::kReadError:
            return ctx.usage("cannot read the key file '" + path + "'"), false;
    }
    // The message names the line, never its text: the line holds a key.
    const std::string why = parseMifareKeys(std::string(content.begin(), content.end()), keys);
    return why.empty() || (ctx.usage("the key file '" + path + "', " + why), false);
}

bool mifareSetup(Context& ctx, const ParsedArgs& args, MifareSetup& setup) {
    setup.keyType = args.has("key-b") ? kKeyB : kKeyA;
    setup.auth = !args.has("no-auth");
    if (!requestModeArg(ctx, args, setup.mode)) {
        return false;
    }
    // A key is a secret: a wrong one is refused without being shown.
    if (!parseHex(args.value("key", kTransportKey), setup.key) || setup.key.size() != 6) {
        return ctx.usage("a Mifare key has 6 bytes, given as 12 hex digits"), false;
    }
    if (args.has("keys") && args.value("keys").empty()) {
        return ctx.usage("--keys takes a FILE"), false;
    }
    return !args.has("keys") || readKeyFile(ctx, args.value("keys"), setup.sectorKeys);
}

// Activates the card; `sak` receives its select acknowledge.
int activate(Context& ctx, const MifareSetup& setup, Record& record, bool announce,
             unsigned char* sakOut = nullptr, Bytes* uidOut = nullptr) {
    Reader& reader = ctx.session.reader();
    Bytes uid;
    unsigned short atqa = 0;
    unsigned char sak = 0;
    const int rc = reader.openCard(setup.mode, uid, atqa, sak);
    if (rc < 0) {
        return ctx.failContactless("activating the card", rc);
    }
    if (announce) {
        record.bytes("uid", uid).hexNumber("sak", sak, 2);
    }
    if (sakOut != nullptr) {
        *sakOut = sak;
    }
    if (uidOut != nullptr) {
        *uidOut = uid;
    }
    return kExitOk;
}

// Follows activate, which only opens the card. With stored set, the key goes into the reader first
// and authentication uses that copy; otherwise the key is sent along with the request.
int authenticate(Context& ctx, const MifareSetup& setup, unsigned sector, bool stored) {
    Reader& reader = ctx.session.reader();
    int rc = 0;
    if (stored) {
        rc = reader.mifareLoadKey(setup.keyType, sector, setup.key);
        if (rc < 0) {
            return ctx.fail("loading the key into the reader", rc);
        }
        // Key type and sector must be the same as in the load above, because they name the stored
        // key to use.
        rc = reader.mifareAuthLoad(setup.keyType, sector);
    } else {
        rc = reader.mifareAuth(setup.keyType, sector, setup.key);
    }
    if (rc < 0) {
        return ctx.fail("authenticating sector " + std::to_string(sector), rc);
    }
    return kExitOk;
}

// The card's sectors by its SAK (ISO 14443-3 / NXP AN10833): 0x18 a 4K
// card, 0x09 a Mini, anything else taken as a 1K.
unsigned sectorsOfSak(unsigned char sak) {
    switch (sak) {
        case 0x18:
            return kMifare4kSectors;
        case 0x09:
            return kMifareMiniSectors;
        default:
            return kMifare1kSectors;
    }
}

unsigned blocksOfSectors(unsigned sectors) {
    return sectors <= kSmallSectors ? sectors * kSmallSectorBlocks
                                    : kSmallSectors * kSmallSectorBlocks +
                                          (sectors - kSmallSectors) * kLargeSectorBlocks;
}

// The sectors a command works on: --sectors, else the card's size.
bool sectorCount(Context& ctx, const ParsedArgs& args, unsigned char sak, unsigned& sectors) {
    long long given = sectorsOfSak(sak);
    if (args.has("sectors") &&
        !numberArg(ctx, args.value("sectors"), "the sector count", 1, kLastSector + 1, given)) {
        return false;
    }
    sectors = static_cast<unsigned>(given);
    return true;
}

// The raw dump file that Mifare tools exchange (nfc-mfclassic's .mfd):
// every block in order, 1024 bytes for a 1K card, 4096 for a 4K.
bool isRawDumpSize(size_t size) {
    return size == blocksOfSectors(kMifare1kSectors) * kMifareBlockSize ||
           size == blocksOfSectors(kMifare4kSectors) * kMifareBlockSize;
}

std::string errorCell(int rc) {
    return "error " + std::to_string(rc) + " " + describeCode(rc).gloss;
}

int mifareDump(Context& ctx, const MifareSetup& setup, const ParsedArgs& args, unsigned char sak,
               Record& record) {
    unsigned sectors = 0;
    if (!sectorCount(ctx, args, sak, sectors)) {
        return kExitUsage;
    }
    const std::string output = args.value("output");
    const bool raw = args.has("output");
    if (raw && sectors != kMifare1kSectors && sectors != kMifare4kSectors) {
        return ctx.usage(
            "a raw dump holds a 1K card (16 sectors) or a 4K card (40 sectors), "
            "not " +
            std::to_string(sectors) + " sectors");
    }
    Reader& reader = ctx.session.reader();
    std::vector<Record> rows;
    Bytes image;
    unsigned unreadable = 0;
    int lastError = 0;
    for (unsigned sector = 0; sector < sectors; ++sector) {
        const int first = Reader::mifareBlockAbs(sector);
        const SectorAccess access = accessOf(setup, sector);
        int rc = reader.mifareAuth(access.keyType, sector, access.key);
        for (unsigned i = 0; i < blocksInSector(sector); ++i) {
            const unsigned block = static_cast<unsigned>(first) + i;
            Bytes data;
            if (rc >= 0) {
                rc = reader.mifareRead(block, data);
            }
            Record row;
            row.number("sector", sector).number("block", block);
            if (rc < 0 || data.size() != kMifareBlockSize) {
                ++unreadable;
                lastError = rc < 0 ? rc : lastError;
                row.null("data", errorCell(rc))
                    .text("text", "")
                    .number("error", rc)
                    .text("error_text", describeCode(rc).gloss);
                data.assign(kMifareBlockSize, 0x00);
            } else {
                row.bytes("data", data).text("text", printable(data)).null("error", "");
                row.null("error_text", "");
                if (i + 1 == blocksInSector(sector) && access.keyType == kKeyA) {
                    // Key A never reads back: the file keeps the key that opened the sector.
                    std::copy(access.key.begin(), access.key.end(), data.begin());
                }
            }
            image.insert(image.end(), data.begin(), data.end());
            rows.push_back(row);
        }
        if (rc < 0) {
            // A failed read loses the authentication: start the next sector afresh.
            Record ignored;
            if (activate(ctx, setup, ignored, false) != kExitOk) {
                return kExitFailure;
            }
        }
    }
    const unsigned total = blocksOfSectors(sectors);
    record.number("sectors", sectors)
        .number("blocks_read", total - unreadable)
        .number("blocks_unreadable", unreadable)
        .table("blocks", rows);
    if (unreadable == total) {
        ctx.out.result(record);
        return ctx.fail(std::string("dumping the card: no block could be read with ") +
                            (setup.sectorKeys.empty() ? "this key" : "these keys"),
                        lastError);
    }
    if (unreadable > 0) {
        ctx.out.note(std::to_string(unreadable) + " of " + std::to_string(total) +
                     " blocks could not be read with " +
                     (setup.sectorKeys.empty() ? "this key" : "these keys") +
                     (raw ? " (zeros in the file)." : "."));
    }
    if (raw) {
        std::string problem;
        // Card contents and keys: readable by the owner only.
        if (!writePrivateFile(output, image, problem)) {
            ctx.out.result(record);
            return ctx.failText("cannot write the dump '" + output + "': " + problem);
        }
        record.text("output", output).number("bytes", static_cast<long long>(image.size()));
    }
    return kExitOk;
}

int readDumpFile(Context& ctx, const std::string& path, Bytes& image) {
    std::string problem;
    const size_t largest = blocksOfSectors(kMifare4kSectors) * kMifareBlockSize;
    switch (readSmallFile(path, largest, image, problem)) {
        case FileRead::kOk:
            if (isRawDumpSize(image.size())) {
                return kExitOk;
            }
            break;
        case FileRead::kCannotOpen:
            return ctx.usage("cannot read the dump '" + path + "': " + problem);
        case FileRead::kReadError:
            return ctx.usage("cannot read the dump '" + path + "'");
        case FileRead::kNotRegular:
        case FileRead::kTooLong:
            break;
    }
    return ctx.usage("'" + path + "' is not a raw Mifare dump of 1024 or 4096 bytes");
}

std::string cardOfSectors(unsigned sectors) {
    const char* const name = sectors == kMifare4kSectors   ? "a 4K card"
                             : sectors == kMifare1kSectors ? "a 1K card"
                                                           : "a Mini";
    return std::string(name) + " (" + std::to_string(sectors) + " sectors)";
}

// The card in the field is the one the dump was made of, as nfc-mfclassic
// checks: the same size, and its UID at the head of block 0. Empty when it
// is, else why not.
std::string dumpMismatch(const Bytes& image, unsigned dumpSectors, unsigned cardSectors,
                         const Bytes& uid) {
    if (dumpSectors != cardSectors) {
        return "the dump holds " + cardOfSectors(dumpSectors) + ", the card in the field is " +
               cardOfSectors(cardSectors);
    }
    const Bytes dumpUid(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(
                                                           uid.size(), kMifareBlockSize)));
    if (dumpUid != uid) {
        return "the dump is of the card with UID " + compactHex(dumpUid) +
               ", the card in the field has UID " + compactHex(uid);
    }
    return "";
}

// Writes a raw dump back: the data blocks; the manufacturer block never,
// the sector trailers (keys and access bits, which can lock a sector for
// good) only with --trailers. A dump of another card is refused unless
// --force, which writes as many sectors as the dump and the card share.
int mifareRestore(Context& ctx, const MifareSetup& setup, const Bytes& image, unsigned char sak,
                  const Bytes& uid, const ParsedArgs& args, Record& record) {
    const bool trailers = args.has("trailers");
    const unsigned dumpSectors =
        image.size() == blocksOfSectors(kMifare4kSectors) * kMifareBlockSize ? kMifare4kSectors
                                                                             : kMifare1kSectors;
    const unsigned cardSectors = sectorsOfSak(sak);
    const std::string mismatch = dumpMismatch(image, dumpSectors, cardSectors, uid);
    if (!mismatch.empty() && !args.has("force")) {
        ctx.out.result(record);
        return ctx.failText(mismatch + "; --force writes it anyway");
    }
    if (!mismatch.empty()) {
        ctx.out.note("Written anyway (--force): " + mismatch + ".");
    }
    const unsigned sectors = std::min(dumpSectors, cardSectors);
    Reader& reader = ctx.session.reader();
    std::vector<Record> rows;
    unsigned written = 0;
    unsigned failed = 0;
    int lastError = 0;
    for (unsigned sector = 0; sector < sectors; ++sector) {
        const unsigned first = static_cast<unsigned>(Reader::mifareBlockAbs(sector));
        const SectorAccess access = accessOf(setup, sector);
        int rc = reader.mifareAuth(access.keyType, sector, access.key);
        for (unsigned i = 0; i < blocksInSector(sector); ++i) {
            const unsigned block = first + i;
            const bool trailer = i + 1 == blocksInSector(sector);
            if (block == 0 || (trailer && !trailers)) {
                continue;
            }
            const Bytes data(image.begin() + block * kMifareBlockSize,
                             image.begin() + (block + 1) * kMifareBlockSize);
            if (rc >= 0) {
                rc = reader.mifareWrite(block, data);
            }
            if (rc < 0) {
                ++failed;
                lastError = rc;
                Record row;
                row.number("block", block)
                    .number("error", rc)
                    .text("error_text", describeCode(rc).gloss);
                rows.push_back(row);
            } else {
                ++written;
            }
        }
        if (rc < 0) {
            Record ignored;
            if (activate(ctx, setup, ignored, false) != kExitOk) {
                return kExitFailure;
            }
        }
    }
    record.number("sectors", sectors)
        .flag("trailers", trailers)
        .flag("forced", !mismatch.empty())
        .number("blocks_written", written)
        .number("blocks_failed", failed)
        .table("failures", rows);
    if (failed > 0) {
        ctx.out.result(record);
        return ctx.fail(
            "restoring the card: " + std::to_string(failed) + " blocks could not be written",
            lastError);
    }
    return kExitOk;
}

// Carries out the operation and then reads the block's value back, so the record shows what the
// card holds afterwards. The sector must already be authenticated; runMifare does that unless
// --no-auth is given.
int mifareValue(Context& ctx, unsigned block, const ParsedArgs& args, Record& record) {
    Reader& reader = ctx.session.reader();
    // The words are the command, the block, the operation and its amount. A block alone means get.
    const std::string op = args.positional.size() > 2 ? args.positional[2] : "get";
    long long amount = 0;
    const bool needsAmount = op == "init" || op == "inc" || op == "dec";
    if (needsAmount) {
        if (args.positional.size() != 4) {
            return ctx.usage("mifare value BLOCK " + op + " takes a value");
        }
        if (!numberArg(ctx, args.positional[3], "the value", 0, 0xFFFFFFFFLL, amount)) {
            return kExitUsage;
        }
    }
    // The range check above keeps the amount within 32 bits. For operations without an amount this
    // is 0 and is not used.
    const unsigned value = static_cast<unsigned>(amount);
    int rc = 0;
    if (op == "init") {
        rc = reader.mifareInitVal(block, value);
    } else if (op == "inc") {
        rc = reader.mifareIncrement(block, value);
    } else if (op == "dec") {
        rc = reader.mifareDecrement(block, value);
    } else if (op == "restore") {
        // Restore loads the register from the block; transfer stores it back.
        rc = reader.mifareRestore(block);
        if (rc >= 0) {
            rc = reader.mifareTransfer(block);
        }
    } else if (op == "transfer") {
        rc = reader.mifareTransfer(block);
    } else if (op != "get") {
        // Get matches no branch of this chain and goes on to the read below with rc still 0. Any
        // other name stops here before a value operation is sent.
        return ctx.usage("value operations are get, init, inc, dec, restore and transfer");
    }
    if (rc < 0) {
        return ctx.fail("value " + op + " on block " + std::to_string(block), rc);
    }
    unsigned current = 0;
    rc = reader.mifareReadVal(block, current);
    if (rc < 0) {
        return ctx.fail("reading the value of block " + std::to_string(block), rc);
    }
    record.number("block", block).number("value", current);
    return kExitOk;
}

int runMifare(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
    if (args.has("keys") && (sub == "auth" || sub == "read" || sub == "write" || sub == "value")) {
        return ctx.usage("--keys is for dump and restore; mifare " + sub + " takes --key");
    }
    if (args.has("force") && sub != "restore") {
        return ctx.usage("--force is for restore");
    }
    MifareSetup setup;
    if (!mifareSetup(ctx, args, setup)) {
        return kExitUsage;
    }
    const bool byBlock = sub == "read" || sub == "write" || sub == "value";
    long long number = 0;
    Bytes data;
    if (sub == "auth") {
        if (args.positional.size() != 2 ||
            !numberArg(ctx, args.positional[1], "the sector", 0, kLastSector, number)) {
            return args.positional.size() != 2 ? ctx.usage("mifare auth takes a sector")
                                               : kExitUsage;
        }
    } else if (byBlock) {
        if (args.positional.size() < 2) {
            return ctx.usage("mifare " + sub + " takes a block number");
        }
        if (!numberArg(ctx, args.positional[1], "the block", 0, kLastBlock, number)) {
            return kExitUsage;
        }
        if (sub == "write") {
            if (args.positional.size() < 3 ||
                !hexArg(ctx, joinWords(args.positional, 2), "the block data", data)) {
                return args.positional.size() < 3 ? ctx.usage("mifare write takes BLOCK HEX")
                                                  : kExitUsage;
            }
            if (data.size() != kMifareBlockSize) {
                return ctx.usage("a Mifare block holds 16 bytes, not " +
                                 std::to_string(data.size()));
            }
            if (isSectorTrailer(static_cast<unsigned>(number)) &&
                !trailerAccessBitsConsistent(data.data())) {
                return ctx.usage(kLockingTrailer);
            }
        } else if (sub == "read" && args.positional.size() != 2) {
            return ctx.usage("mifare read takes one block number");
        }
    } else if (sub == "restore") {
        if (args.positional.size() != 2) {
            return ctx.usage("mifare restore takes the dump FILE");
        }
    } else if (sub != "dump") {
        return ctx.usage(sub.empty() ? "mifare needs auth, read, write, dump, restore or value"
                                     : "no mifare command '" + sub + "'");
    }
    if (sub == "dump" && args.has("output") && args.value("output").empty()) {
        return ctx.usage("--output takes a FILE");
    }
    Bytes image;
    if (sub == "restore" && readDumpFile(ctx, args.positional[1], image) != kExitOk) {
        return kExitUsage;
    }
    if (sub == "restore" && args.has("trailers")) {
        for (unsigned block = 0; block < image.size() / kMifareBlockSize; ++block) {
            if (isSectorTrailer(block) &&
                !trailerAccessBitsConsistent(image.data() + block * kMifareBlockSize)) {
                return ctx.usage("block " + std::to_string(block) +
                                 " of the dump: " + kLockingTrailer);
            }
        }
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    Record record;
    unsigned char sak = 0;
    Bytes uid;
    if (activate(ctx, setup, record, true, &sak, &uid) != kExitOk) {
        return kExitFailure;
    }
    const unsigned sector = sub == "auth" ? static_cast<unsigned>(number)
                                          : sectorOfBlock(static_cast<unsigned>(number));
    if (sub == "dump" || sub == "restore") {
        const int status = sub == "dump" ? mifareDump(ctx, setup, args, sak, record)
                                         : mifareRestore(ctx, setup, image, sak, uid, args, record);
        if (status == kExitOk) {
            ctx.out.result(record);
        }
        return status;
    }
    if ((setup.auth || sub == "auth") &&
        authenticate(ctx, setup, sector, args.has("stored")) != kExitOk) {
        return kExitFailure;
    }
    Reader& reader = ctx.session.reader();
    const unsigned block = static_cast<unsigned>(number);
    if (sub == "auth") {
        record.number("sector", sector)
            .text("key", setup.keyType == kKeyA ? "A" : "B")
            .flag("authenticated", true);
    } else if (sub == "read") {
        const int rc = reader.mifareRead(block, data);
        if (rc < 0) {
            return ctx.fail("reading block " + std::to_string(block), rc);
        }
        record.number("block", block).bytes("data", data).text("text", printable(data));
    } else if (sub == "write") {
        const int rc = reader.mifareWrite(block, data);
        if (rc < 0) {
            return ctx.fail("writing block " + std::to_string(block), rc);
        }
        record.number("block", block).bytes("written", data);
    } else {
        const int status = mifareValue(ctx, block, args, record);
        if (status != kExitOk) {
            return status;
        }
    }
    ctx.out.result(record);
    return kExitOk;
}

}  // namespace

void addMifareCommands(std::vector<CommandInfo>& table) {
    const OptionSpec mode = {"mode", 'm', "M",
                             "request mode, passed to the reader (default 1: every card)"};
    table.push_back(
        {"mifare",
         "Mifare Classic: authenticate, read, write, dump, value blocks",
         "mifare auth SECTOR [--stored]\nmifare read BLOCK\nmifare write BLOCK HEX\n"
         "mifare dump [--keys FILE] [--sectors N] [--output FILE]\n"
         "mifare restore FILE [--keys FILE] [--trailers] [--force]\n"
         "mifare value BLOCK [get|init V|inc V|dec V|restore|transfer]",
         "Each command activates the card, then authenticates the block's sector with\n"
         "--key (default FFFFFFFFFFFF, key A; --key-b for key B). --stored loads the key\n"
         "into the reader first and authenticates with the stored copy (not for dump).\n"
         "dump reads every sector of the card, 16 for a 1K and 40 for a 4K as its SAK\n"
         "says (--sectors N reads the first N), says how many blocks it could not read\n"
         "and exits 1 when it read none. --output FILE also writes the raw dump that\n"
         "Mifare tools exchange (nfc-mfclassic's .mfd): every block in order, 1024\n"
         "bytes for a 1K card, 4096 for a 4K, mode 0600; unreadable blocks are zeros,\n"
         "and key A, which never reads back, is the key that opened the sector.\n"
         "--keys FILE gives dump and restore a key per sector, one line each:\n"
         "SECTOR A|B KEY (e.g. '4 B A0A1A2A3A4A5'); '#' starts a comment, and a\n"
         "sector the file does not name takes --key. Keys are never shown.\n"
         "restore FILE writes such a dump back: the data blocks only, never block 0\n"
         "(the manufacturer's); the sector trailers (keys and access bits, which can\n"
         "lock a sector for good) only with --trailers. It refuses a dump of another\n"
         "card: one of another size (1K, 4K) or whose block 0 holds another UID;\n"
         "--force writes it anyway, as many sectors as the dump and the card share.\n"
         "value shows the block's value after the operation; inc and dec write it back\n"
         "at once, restore is followed by a transfer to the same block.",
         {{"key", 'k', "HEX", "6-byte sector key (default FFFFFFFFFFFF)"},
          {"key-b", 'B', nullptr, "use key B instead of key A"},
          {"no-auth", 0, nullptr, "do not authenticate first"},
          {"stored", 0, nullptr, "authenticate through a key loaded into the reader"},
          {"sectors", 0, "N", "dump: sectors to read (default: the card's, by its SAK)"},
          {"output", 'o', "FILE", "dump: write the raw 1024/4096-byte dump to FILE"},
          {"trailers", 0, nullptr, "restore: write the sector trailers too"},
          {"keys", 0, "FILE", "dump, restore: per-sector keys, lines of SECTOR A|B KEY"},
          {"force", 0, nullptr, "restore: write a dump of another card's size or UID"},
          mode},
         runMifare});
}

}  // namespace qktool
