// Commands about the reader itself: list, info, beep, led, rf, baud, config
// and status.

#include <qkreader/Command.h>
#include <qkreader/Reader.h>

#include "TerminalText.h"
#include "Tool.h"
#include "platform/SerialRates.h"
#include "protocol/rp/RpCommands.h"
#include "util/Bytes.h"

namespace qktool {

namespace {

using qk::reader::Reader;

// Three two-byte values at offsets 0, 2 and 4. A block shorter than this is not decoded at all.
constexpr size_t kDeviceParamsUsed = 6;  // time-out, largest frame, configuration size
// Compared with what the reader returns, and also set by runInfo itself when the generation is
// known to have no remark.
constexpr int kNotSupported = -23;
// The upper bound for the address and, in config read, for the length as well.
constexpr long long kMaxConfigAddress = 0xFFFF;
// The fixed settings the library uses for a DP reader, which reports none.
constexpr long long kDpTimeoutMs = 5500;
constexpr long long kDpLargestFrame = 1024;

// The rates a reader's line can be switched to, from the library's table.
const char* baudDetail() {
    // Static because a pointer into the string is handed out and goes into the command table, so
    // the text must outlive this call. It is built once, on the first call.
    static const std::string text = "RATE is " + qk::platform::serialRateList(true) + ".";
    return text.c_str();
}

// Reads two bytes with the high one first: 04 00 gives 1024. The caller must make sure that at + 1
// still lies inside bytes; addDeviceParameters does so with its size check.
unsigned be16(const Bytes& bytes, size_t at) {
    return qk::util::readBe16(&bytes[at]);
}

// Unlike the other commands here, this one does not call ctx.reader(): the list comes from a
// static function, so no particular reader has to be chosen or opened first.
int runList(Context& ctx, const ParsedArgs& args) {
    if (!args.positional.empty()) {
        return ctx.usage("list takes no arguments");
    }
    const std::vector<std::wstring> serials = Reader::getUsbDevicesList();
    std::vector<Record> rows;
    for (size_t i = 0; i < serials.size(); ++i) {
        Record row;
        // Port names count from 1, so the entry at index 0 is shown as USB1. The order of the list
        // therefore decides the number.
        row.text("port", "USB" + std::to_string(i + 1)).text("serial", wideToUtf8(serials[i]));
        rows.push_back(row);
    }
    // With JSON the empty table is still printed, so a script gets the same readers key whether or
    // not something was found.
    if (rows.empty() && !ctx.out.json()) {
        // One clear line rather than an empty table.
        ctx.out.say("No USB readers found (serial readers are not listed: use --port COMn).");
        return kExitOk;
    }
    ctx.out.result(Record().table("readers", rows));
    return kExitOk;
}

// The parameter block the RP reader reports, decoded where the library uses it.
void addDeviceParameters(Context& ctx, Record& record) {
    Reader& reader = ctx.session.reader();
    // Returns before a command is sent. This path, the failure path and the decoded path all fill
    // the same four keys, so the info record has one shape for both generations.
    if (ctx.session.isDp()) {
        // A DP reader reports no block; the library uses fixed settings.
        record.null("parameter_block", "(none: fixed for the DP generation)")
            .number("timeout_ms", kDpTimeoutMs)
            .number("largest_frame", kDpLargestFrame)
            // The fixed block names 2048 bytes, but a DP reader has no commands
            // to reach a configuration area, so none is shown.
            .null("config_size", "(none: DP readers have no configuration commands)");
        return;
    }
    qk::reader::command::Command query(qk::protocol::rp::kCmdDeviceParameters);
    const int rc = reader.runCommand(&query);
    const Bytes& block = query.getResult();
    // Missing parameters do not fail the info command: the keys are filled with null and the
    // function returns normally. A block that arrives without an error but is shorter than 6 bytes
    // is shown as not available, and the size check also protects the fixed offsets read below.
    if (rc != 0 || block.size() < kDeviceParamsUsed) {
        record
            .null("parameter_block",
                  rc == kNotSupported ? "(not reported by this reader)" : "(not available)")
            .null("timeout_ms", "-")
            .null("largest_frame", "-")
            .null("config_size", "-");
        return;
    }
    // For example, the block 15 7C 04 00 08 00 gives a time-out of 5500 ms (0x157C), a largest
    // frame of 1024 (0x0400) and a configuration size of 2048 (0x0800). Bytes after the sixth
    // appear only in parameter_block.
    record.bytes("parameter_block", block)
        .number("timeout_ms", be16(block, 0))
        .number("largest_frame", be16(block, 2))
        .number("config_size", be16(block, 4));
}

// Gathers everything into one record that is printed at the end, so a failure halfway prints none
// of the fields read so far. The version and the serial number must be readable; the remark may be
// unsupported, and the parameters may be missing altogether.
int runInfo(Context& ctx, const ParsedArgs& args) {
    if (!args.positional.empty()) {
        return ctx.usage("info takes no arguments");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    Reader& reader = ctx.session.reader();
    Record record;
    record.text("port", ctx.session.port()).text("generation", ctx.session.generationName());
    std::string version;
    int rc = reader.getHardwareVer(version);
    if (rc != 0) {
        return ctx.fail("reading the version", rc);
    }
    record.gbk("version", version);
    std::string serial;
    rc = reader.getSerialNumber(serial);
    if (rc != 0) {
        return ctx.fail("reading the serial number", rc);
    }
    record.gbk("serial_number", serial);
    std::string remark;
    // When the generation is known to lack the remark, getRemark is not called. Setting the same
    // code that a refusing reader gives lets both cases share the null entry below, while other
    // codes end the command.
    rc = ctx.session.lacks(qk::protocol::kLacksRemark) ? kNotSupported : reader.getRemark(remark);
    if (rc == 0) {
        record.gbk("remark", remark);
    } else if (rc == kNotSupported) {
        record.null("remark", "(not offered by this generation)");
    } else {
        return ctx.fail("reading the remark", rc);
    }
    addDeviceParameters(ctx, record);
    ctx.out.result(record);
    return kExitOk;
}

// Numbers left out keep their 1: "beep 5" sends 5 1 1.
int runBeep(Context& ctx, const ParsedArgs& args) {
    long long values[3] = {1, 1, 1};
    // Must stay ahead of the loop, which uses the word's index for values: a fourth number would
    // be written past the end of the array.
    if (args.positional.size() > 3) {
        return ctx.usage("beep takes at most three numbers");
    }
    for (size_t i = 0; i < args.positional.size(); ++i) {
        if (!numberArg(ctx, args.positional[i], "a beep value", 0, 255, values[i])) {
            return kExitUsage;
        }
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    // Each value is either the default or has passed the bounds 0 to 255, so it fits the byte it
    // is cast to.
    const int rc = ctx.session.reader().beep(static_cast<unsigned char>(values[0]),
                                             static_cast<unsigned char>(values[1]),
                                             static_cast<unsigned char>(values[2]));
    if (rc != 0) {
        return ctx.fail("beeping", rc);
    }
    ctx.out.result(Record()
                       .number("first", values[0])
                       .number("second", values[1])
                       .number("duration", values[2]));
    return kExitOk;
}

// All four switches have to be given; there is no default that would leave an LED as it is.
int runLed(Context& ctx, const ParsedArgs& args) {
    if (args.positional.size() != 4) {
        return ctx.usage("led takes four switches, each 0 or 1");
    }
    // Needs no starting values: the count was checked above, and the loop fills the four entries
    // or leaves the function before they are read.
    long long s[4];
    for (size_t i = 0; i < 4; ++i) {
        if (!numberArg(ctx, args.positional[i], "an LED switch", 0, 1, s[i])) {
            return kExitUsage;
        }
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    const int rc = ctx.session.reader().led(
        static_cast<unsigned char>(s[0]), static_cast<unsigned char>(s[1]),
        static_cast<unsigned char>(s[2]), static_cast<unsigned char>(s[3]));
    if (rc != 0) {
        return ctx.fail("switching the LEDs", rc);
    }
    // Shows the words as they were typed, not the parsed numbers.
    ctx.out.result(Record().text("leds", joinWords(args.positional, 0)));
    return kExitOk;
}

// "on", "off" or a number, for the RF field and the backlight.
bool switchArg(Context& ctx, const ParsedArgs& args, const char* what, long long& mode) {
    // The exit code from ctx.usage is dropped because this function answers with a bool; the
    // caller returns kExitUsage in its place.
    if (args.positional.size() != 1) {
        ctx.usage(std::string(what) + " takes on, off or a number");
        return false;
    }
    const std::string& word = args.positional[0];
    // The match is exact, so "On" is not taken as on and goes to numberArg like other words.
    if (word == "on") {
        mode = 1;
        return true;
    }
    if (word == "off") {
        mode = 0;
        return true;
    }
    return numberArg(ctx, word, what, 0, 255, mode);
}

// "rf on" and "rf 1" send the same byte and give the same record, since the word is turned into
// its number before the reader is called.
int runRf(Context& ctx, const ParsedArgs& args) {
    long long mode = 0;
    if (!switchArg(ctx, args, "the RF mode", mode)) {
        return kExitUsage;
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    const int rc = ctx.session.reader().controlRfid(static_cast<unsigned char>(mode));
    if (rc != 0) {
        return ctx.fail("switching the RF field", rc);
    }
    ctx.out.result(Record().number("rf", mode));
    return kExitOk;
}

// Sends the new rate through the connection that ctx.reader() provides and leaves the host's own
// rate alone, as the note after a success tells the user.
int runBaud(Context& ctx, const ParsedArgs& args) {
    long long baud = 0;
    if (args.positional.size() != 1) {
        return ctx.usage("baud takes one rate");
    }
    // The bounds are wide and mainly keep the value inside an int for the cast below. The rate is
    // not compared here with the list shown in the help, so the code returned by setBaud decides
    // whether it was accepted.
    if (!numberArg(ctx, args.positional[0], "the baud rate", 1, 10000000, baud)) {
        return kExitUsage;
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    const int rc = ctx.session.reader().setBaud(static_cast<int>(baud));
    if (rc != 0) {
        return ctx.fail("setting the baud rate", rc);
    }
    ctx.out.note("The reader now speaks " + std::to_string(baud) +
                 " baud; the host side of a serial line stays at 115200.");
    ctx.out.result(Record().number("baud", baud));
    return kExitOk;
}

// Each of the two subcommands returns from inside its own block, so the last statement is reached
// only by an empty or unknown name. A new subcommand needs a block before it that also returns.
int runConfig(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
    long long address = 0;
    if (sub == "read") {
        long long length = 0;
        if (args.positional.size() != 3) {
            return ctx.usage("config read takes ADDRESS LENGTH");
        }
        // The length starts at 1, so a read of nothing is refused here. The address is parsed
        // first, and when it is refused the length is not looked at.
        if (!numberArg(ctx, args.positional[1], "the address", 0, kMaxConfigAddress, address) ||
            !numberArg(ctx, args.positional[2], "the length", 1, kMaxConfigAddress, length)) {
            return kExitUsage;
        }
        if (!ctx.reader()) {
            return kExitFailure;
        }
        Bytes data;
        const int rc = ctx.session.reader().readConfig(static_cast<unsigned>(address),
                                                       static_cast<unsigned>(length), data);
        // Only a negative rc ends the command here. A read that stopped early goes on, so that the
        // bytes it did get are still shown.
        if (rc < 0) {
            return ctx.fail("reading the configuration", rc);
        }
        // A short read is told in a note, its data is printed, and the exit code is still a
        // failure. With 256 bytes asked for and 200 returned, the note says 200 of 256 and the
        // record holds the 200, so a script has to look at the exit code as well as the data.
        if (static_cast<long long>(data.size()) < length) {
            ctx.out.note("Only " + std::to_string(data.size()) + " of " + std::to_string(length) +
                         " bytes could be read.");
        }
        ctx.out.result(Record().number("address", address).bytes("data", data));
        return static_cast<long long>(data.size()) < length ? kExitFailure : kExitOk;
    }
    if (sub == "write") {
        if (args.positional.size() < 3) {
            return ctx.usage("config write takes ADDRESS HEX");
        }
        Bytes data;
        // The words from index 2 on are joined, so the data may be typed as several groups of hex.
        if (!numberArg(ctx, args.positional[1], "the address", 0, kMaxConfigAddress, address) ||
            !hexArg(ctx, joinWords(args.positional, 2), "the data", data)) {
            return kExitUsage;
        }
        if (!ctx.reader()) {
            return kExitFailure;
        }
        // The result has three ranges: negative is an error code, 0 means the whole of data was
        // written, and a positive value is the number of bytes written before a failure.
        const int rc = ctx.session.reader().writeConfig(static_cast<unsigned>(address), data);
        if (rc < 0) {
            return ctx.fail("writing the configuration", rc);
        }
        // Reported with failText because rc is a count here and not an error code. Writing 300
        // bytes with an rc of 256 says that only 256 of 300 were written; those bytes stay changed
        // on the reader.
        if (rc > 0) {
            // A later chunk failed after `rc` bytes had been written.
            return ctx.failText("only " + std::to_string(rc) + " of " +
                                std::to_string(data.size()) + " bytes were written");
        }
        // Reached only with rc 0, so the full size of data is the number written.
        ctx.out.result(Record().number("address", address).number("written", data.size()));
        return kExitOk;
    }
    return ctx.usage(sub.empty() ? "config needs read or write"
                                 : "no config command '" + sub + "'");
}

// The card state of a slot. A DP reader's library derives it from the
// reader's status byte; an RP reader reports it as its status byte itself,
// with the same three values. Null for a value neither gives.
const char* cardStateName(int state) {
    // The caller must test for null before using the name; runStatus turns it into a null
    // card_state.
    switch (state) {
        case 0:
            return "no card";
        case 1:
            return "card present, not powered";
        case 2:
            return "card present and powered";
        default:
            return nullptr;
    }
}

// Without an argument the slot is 0, the user card. The range 0 to 255 is only a first check on
// the number; whether the slot exists is settled once a reader is there.
int runStatus(Context& ctx, const ParsedArgs& args) {
    long long slot = 0;
    if (args.positional.size() > 1) {
        return ctx.usage("status takes at most a slot number");
    }
    if (!args.positional.empty() && !numberArg(ctx, args.positional[0], "the slot", 0, 255, slot)) {
        return kExitUsage;
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    // Comes after ctx.reader() because the SAM slots differ between the two generations, so the
    // answer depends on the reader in use.
    if (!ctx.slotExists(slot)) {
        return kExitUsage;
    }
    int status = 0;
    // The slot is passed through statusSlot before it goes to the reader, while the record below
    // shows the number the user typed.
    const int rc =
        ctx.session.reader().getCardStatus(ctx.session.statusSlot(static_cast<int>(slot)), status);
    if (rc != 0) {
        return ctx.fail("reading the card status", rc);
    }
    Record record;
    record.number("slot", slot).hexNumber("status", status, 2);
    // A value without a name is not an error: a status of 3 is shown in hex with a null
    // card_state, and the command still succeeds.
    if (const char* const state = cardStateName(status)) {
        record.text("card_state", state);
    } else {
        record.null("card_state", "(not a card state the tool knows)");
    }
    ctx.out.result(record);
    return kExitOk;
}

// The status command's help: the slots of both generations, and what each
// one's status says.
const char* statusDetail() {
    using qk::protocol::kDp;
    using qk::protocol::kRp;
    // Static for the same reason as the text in baudDetail: the pointer returned stays in the
    // command table. The slot numbers and names are taken from kRp and kDp, but the sentences
    // about the status values are fixed text and have to follow cardStateName by hand.
    static const std::string text =
        "SLOT is 0 (the default) for the user card, " + samSlots(kRp) + " for the " + samNoun(kRp) +
        " of an " + kRp.name + "\nreader, " + samSlots(kDp) + " for the " + samNoun(kDp) +
        " of a " + kDp.name +
        " reader.\n"
        "Shown as the status byte and as the card state it means: 0 no card,\n"
        "1 card present but not powered, 2 card present and powered. An RP reader\n"
        "reports the state as its status byte; a DP reader's library derives it\n"
        "from the reader's status byte. Any other value has no card state (null).";
    return text.c_str();
}

}  // namespace

// Adds one row for each command in this file. The option lists are empty, as none of these
// functions reads an option of its own.
void addDeviceCommands(std::vector<CommandInfo>& table) {
    table.push_back({"list", "list the USB readers by serial number", "list", "", {}, runList});
    table.push_back({"info",
                     "show version, serial number, remark, parameters and generation",
                     "info",
                     "",
                     {},
                     runInfo});
    table.push_back({"beep",
                     "sound the buzzer",
                     "beep [FIRST SECOND DURATION]",
                     "The three values go to the reader unchanged (default 1 1 1).",
                     {},
                     runBeep});
    table.push_back({"led",
                     "switch the four LEDs",
                     "led A B C D",
                     "Each switch is 0 or 1; A is the highest bit of the LED byte.",
                     {},
                     runLed});
    table.push_back({"rf",
                     "switch the contactless RF field",
                     "rf on|off|MODE",
                     "on sends 1, off 0; any other MODE (0-255) goes to the reader unchanged.",
                     {},
                     runRf});
    // baudDetail runs now, while the table is built, not when the help is shown; the same goes for
    // statusDetail below.
    table.push_back(
        {"baud", "set the reader's serial speed", "baud RATE", baudDetail(), {}, runBaud});
    table.push_back({"config",
                     "read or write the reader's configuration area",
                     "config read ADDRESS LENGTH\nconfig write ADDRESS HEX",
                     "",
                     {},
                     runConfig});
    table.push_back({"status",
                     "show the card status byte of a slot",
                     "status [SLOT]",
                     statusDetail(),
                     {},
                     runStatus});
}

}  // namespace qktool
