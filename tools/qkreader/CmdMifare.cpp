// Mifare Classic: mifare auth, read, write, dump and value.

#include <qkreader/Reader.h>

#include "Tool.h"

namespace qktool {

namespace {

using qk::reader::Reader;

// Runs one Mifare Classic command for each call: the arguments are checked, the card is activated,
// the sector concerned is authenticated, and the block operation fills a Record that is printed at
// the end. Commands that name a block derive the sector from it, since authentication works by
// sector. A dump leaves this path after activation and authenticates sector by sector, turning
// failures into table rows. The helpers return exit codes and have already reported their error
// when they return something other than kExitOk, so callers just pass the failure on.
constexpr unsigned kMifareBlockSize = 16;
constexpr unsigned kLastSector = 39;
constexpr unsigned kLastBlock = 255;
constexpr unsigned kSmallSectors = 32;  // sectors 0-31 hold 4 blocks, 32-39 hold 16
constexpr unsigned kSmallSectorBlocks = 4;
constexpr unsigned kLargeSectorBlocks = 16;
constexpr unsigned kMifare1kSectors = 16;
constexpr unsigned char kKeyA = 0;
constexpr unsigned char kKeyB = 1;
// The key used when --key is absent; it passes through the same hex parsing and length check as a
// key that was given.
const char* const kTransportKey = "FFFFFFFFFFFF";

// Sectors 0 to 31 cover 32 * 4 = 128 blocks, so block 127 is in sector 31 and block 128 opens
// sector 32. Block 255 gives 32 + 127 / 16 = 39, the last sector.
unsigned sectorOfBlock(unsigned block) {
    const unsigned smallBlocks = kSmallSectors * kSmallSectorBlocks;
    return block < smallBlocks ? block / kSmallSectorBlocks
                               : kSmallSectors + (block - smallBlocks) / kLargeSectorBlocks;
}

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
    // False with --no-auth. The auth command authenticates all the same, as that is its whole
    // purpose.
    bool auth = true;
    unsigned char mode = 0;
};

bool mifareSetup(Context& ctx, const ParsedArgs& args, MifareSetup& setup) {
    setup.keyType = args.has("key-b") ? kKeyB : kKeyA;
    setup.auth = !args.has("no-auth");
    // The checks stop at the first failure, so one problem is reported at a time. In the last one
    // the comma operator drops the status returned by usage and makes the expression false.
    return requestModeArg(ctx, args, setup.mode) &&
           hexArg(ctx, args.value("key", kTransportKey), "the key", setup.key) &&
           (setup.key.size() == 6 || (ctx.usage("a Mifare key has 6 bytes"), false));
}

// Activates the card and, unless told not to, authenticates the sector.
int activate(Context& ctx, const MifareSetup& setup, Record& record, bool announce) {
    Reader& reader = ctx.session.reader();
    Bytes uid;
    unsigned short atqa = 0;
    unsigned char sak = 0;
    const int rc = reader.openCard(setup.mode, uid, atqa, sak);
    if (rc < 0) {
        return ctx.fail("activating the card", rc);
    }
    // The dump activates the card again after an error and passes false, so the card's identity is
    // recorded once.
    if (announce) {
        record.bytes("uid", uid).hexNumber("sak", sak, 2);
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

// Unreadable blocks do not fail the command: they become rows with an error code, and the status
// stays kExitOk. It ends in failure only when the card cannot be activated again, and then the
// rows collected so far are dropped.
int mifareDump(Context& ctx, const MifareSetup& setup, const ParsedArgs& args, Record& record) {
    long long sectors = kMifare1kSectors;
    if (args.has("sectors") &&
        !numberArg(ctx, args.value("sectors"), "the sector count", 1, kLastSector + 1, sectors)) {
        return kExitUsage;
    }
    Reader& reader = ctx.session.reader();
    std::vector<Record> rows;
    int unreadable = 0;
    for (unsigned sector = 0; sector < static_cast<unsigned>(sectors); ++sector) {
        const int first = Reader::mifareBlockAbs(sector);
        // This result carries on through the block loop. If authentication fails, no block of the
        // sector is read and each gets a row with the same error. If the third of four blocks
        // fails, the first two keep their data, the last two get the error, and unreadable grows
        // by 2.
        int rc = reader.mifareAuth(setup.keyType, sector, setup.key);
        for (unsigned i = 0; i < blocksInSector(sector); ++i) {
            Bytes data;
            if (rc >= 0) {
                rc = reader.mifareRead(static_cast<unsigned>(first) + i, data);
            }
            Record row;
            row.number("sector", sector).number("block", first + static_cast<int>(i));
            if (rc < 0) {
                ++unreadable;
                // Both branches add data, text and error, so every row of the table has the same
                // columns.
                row.null("data", "error " + std::to_string(rc))
                    .text("text", "")
                    .number("error", rc);
            } else {
                row.bytes("data", data).text("text", printable(data)).null("error", "");
            }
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
    record.table("blocks", rows);
    if (unreadable > 0) {
        ctx.out.note(std::to_string(unreadable) + " blocks could not be read with this key.");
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

// All arguments are checked before the reader is opened, except the sector count of dump and the
// operation of value, which their own functions check once the card is active.
int runMifare(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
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
            // A wrong number of words still needs a message, while a bad number was already
            // reported by numberArg. The write branch below makes the same distinction.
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
            // A block is written whole, so shorter data is refused, not padded.
            if (data.size() != kMifareBlockSize) {
                return ctx.usage("a Mifare block holds 16 bytes, not " +
                                 std::to_string(data.size()));
            }
        } else if (sub == "read" && args.positional.size() != 2) {
            return ctx.usage("mifare read takes one block number");
        }
    } else if (sub != "dump") {
        return ctx.usage(sub.empty() ? "mifare needs auth, read, write, dump or value"
                                     : "no mifare command '" + sub + "'");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    Record record;
    if (activate(ctx, setup, record, true) != kExitOk) {
        return kExitFailure;
    }
    // For auth the number is the sector itself; for the block commands it is converted, so block
    // 130 needs sector 32. For dump it is still 0 and the result is not used.
    const unsigned sector = sub == "auth" ? static_cast<unsigned>(number)
                                          : sectorOfBlock(static_cast<unsigned>(number));
    // Must come before the common authentication, because a dump needs a fresh one for each sector
    // it visits.
    if (sub == "dump") {
        const int status = mifareDump(ctx, setup, args, record);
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
        // Only value is left here, since other names were refused above. A new command needs its
        // own branch before this one.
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
         "mifare dump [--sectors N]\nmifare value BLOCK [get|init V|inc V|dec V|restore|transfer]",
         "Each command activates the card, then authenticates the block's sector with\n"
         "--key (default FFFFFFFFFFFF, key A; --key-b for key B). --stored loads the key\n"
         "into the reader first and authenticates with the stored copy (not for dump).\n"
         "value shows the block's value after the operation; inc and dec write it back\n"
         "at once, restore is followed by a transfer to the same block.",
         {{"key", 'k', "HEX", "6-byte sector key (default FFFFFFFFFFFF)"},
          {"key-b", 'B', nullptr, "use key B instead of key A"},
          {"no-auth", 0, nullptr, "do not authenticate first"},
          {"stored", 0, nullptr, "authenticate through a key loaded into the reader"},
          {"sectors", 0, "N", "dump: sectors to read (default 16, a 1K card)"},
          mode},
         runMifare});
}

}  // namespace qktool
