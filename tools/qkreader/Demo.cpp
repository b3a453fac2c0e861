// demo: a short tour of the library on a reader emulated in this process.

#include <stdlib.h>

#include <qkreader/MagCard.h>
#include <qkreader/Reader.h>

#include "Emulated.h"
#include "EmulatorGeneration.h"
#include "TerminalText.h"
#include "Tool.h"
#include "ToolPath.h"

namespace qktool {

namespace {

using qk::reader::Reader;

constexpr int kDemoPort = 1;
constexpr unsigned char kUserSlot = 0;
constexpr unsigned char kKeyA = 0;
// Key A for both sectors the tour opens, 0 and 1.
const Bytes kTransportKey = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr unsigned kTextBlock = 1;
constexpr unsigned kFreeBlock = 2;
// Blocks come four to a sector here, so block 4 is the first of sector 1 and needs its own
// authentication.
constexpr unsigned kValueBlock = 4;  // sector 1
constexpr unsigned kValueStep = 25;
constexpr unsigned char kSelect4442 = 0x01;
constexpr unsigned kText4442 = 32;  // where the demo card's text lies
// 13 bytes from 32 are bytes 32 to 44, the range named in the printed line; change them together.
constexpr unsigned kText4442Length = 13;
constexpr unsigned kDemoWrite4442 = 48;
const Bytes kCode4442 = {0xFF, 0xFF, 0xFF};
constexpr unsigned char kSwipeSeconds = 5;
constexpr unsigned char kPinSeconds = 10;
constexpr unsigned char kPinLength = 6;
constexpr unsigned char kClearAll = 0;
// The result code for a function the reader lacks. The tour treats it as a reason to go on, not as
// a failure, for the remark and for the memory card's type selection.
constexpr int kNotSupported = -23;

// Gives one character per byte, so positions still match the hex beside it. Bytes outside 0x20 to
// 0x7E become dots: 3B 00 41 gives ";.A".
std::string printable(const Bytes& bytes) {
    std::string text;
    for (const unsigned char c : bytes) {
        text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '.';
    }
    return text;
}

std::string textOf(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

class Tour {
  public:
    Tour(Context& ctx, EmulatedReader& emulated, bool show)
        : ctx_(ctx), emulated_(emulated), show_(show) {}

    int run() {
        if (!open()) {
            return kExitFailure;
        }
        const bool ok =
            reader() && contactCard() && mifare() && memoryCard() && swipe() && pin() && lcd();
        step("Close");
        ctx_.session.close();
        say("closed the reader");
        if (ctx_.out.json()) {
            // A person has read the steps already; a script gets them as data.
            ctx_.out.result(
                Record().text("generation", ctx_.session.generationName()).table("steps", steps_));
        }
        return ok ? kExitOk : kExitFailure;
    }

  private:
    Reader& r() { return ctx_.session.reader(); }
    bool dp() const { return ctx_.session.isDp(); }

    void step(const std::string& title) {
        current_ = title;
        ctx_.out.say("");
        ctx_.out.say("== " + title);
    }
    void say(const std::string& line) {
        ctx_.out.say("   " + line);
        Record row;
        row.text("step", current_).text("detail", line);
        steps_.push_back(row);
    }
    bool failed(const std::string& what, int rc) {
        ctx_.fail(what, rc);
        return false;
    }
    void skip(const std::string& why) { say("skipped: " + why); }

    bool open() {
        step("Open");
        ctx_.options.port = "COM" + std::to_string(kDemoPort);
        ctx_.options.param = "115200";
        say(std::string("Emulated ") +
            generationOfFirmware(emulated_.emulator().generation()).name +
            " reader on COM1, a pseudo-terminal (" + emulated_.emulator().ptyDevice() + ")");
        if (!ctx_.reader()) {
            return false;
        }
        say(std::string("Opened COM1 at 115200 baud; the reader speaks the ") +
            ctx_.session.generationName() + " protocol");
        return true;
    }

    // The version and serial number must both be read, but the remark may be missing: only
    // kNotSupported is skipped, and any other nonzero code ends the tour.
    bool reader() {
        step("The reader");
        std::string version;
        std::string serial;
        int rc = r().getHardwareVer(version);
        if (rc != 0) {
            return failed("reading the version", rc);
        }
        rc = r().getSerialNumber(serial);
        if (rc != 0) {
            return failed("reading the serial number", rc);
        }
        say("version " + gbkForTerminal(version) + ", serial number " + gbkForTerminal(serial));
        std::string remark;
        rc = r().getRemark(remark);
        if (rc == 0) {
            say("remark \"" + gbkForTerminal(remark) + "\"");
        } else if (rc == kNotSupported) {
            skip("the remark (DP readers have none)");
        } else {
            return failed("reading the remark", rc);
        }
        return true;
    }

    void showExchange(const Bytes& apdu, const Bytes& response) {
        say(">> " + spacedHex(apdu));
        say("<< " + spacedHex(response));
    }

    bool contactCard() {
        step("Contact CPU card in slot 0");
        Bytes atr;
        int rc = r().smartCardReset(kUserSlot, atr);
        if (rc < 0) {
            return failed("resetting the card", rc);
        }
        say("ATR " + spacedHex(atr) + "  (\"" + printable(atr) + "\")");
        const Bytes select = {0x00, 0xA4, 0x00, 0x00, 0x02, 0x00, 0x15};
        Bytes response;
        rc = r().smartCardCommand(kUserSlot, select, response);
        if (rc < 0) {
            return failed("selecting file 0015", rc);
        }
        say("SELECT file 0015, plain exchange: the card answers 61xx, data waiting");
        showExchange(select, response);
        // What the library's extended exchange sends after that 61xx.
        Bytes getResponse = {0x00, 0xC0, 0x00, 0x00, 0x00};
        if (response.size() >= 2) {
            getResponse.back() = response.back();
        }
        say(std::string("the library's extended exchange sends GET RESPONSE by itself") +
            (dp() ? " (the DP firmware leaves it to the host):" : ":"));
        rc = r().smartCardCommandExt(kUserSlot, select, response);
        if (rc < 0) {
            return failed("selecting file 0015 with GET RESPONSE", rc);
        }
        say(">> " + spacedHex(select) + "  (SELECT, answered 61xx)");
        showExchange(getResponse, response);
        const Bytes readBinary = {0x00, 0xB0, 0x00, 0x00, 0x20};
        rc = r().smartCardCommand(kUserSlot, readBinary, response);
        if (rc < 0) {
            return failed("reading the file", rc);
        }
        say("READ BINARY:");
        showExchange(readBinary, response);
        if (response.size() > 2) {
            say("file text \"" + printable(Bytes(response.begin(), response.end() - 2)) + "\"");
        }
        return true;
    }

    // Activation comes first, then authentication, then access: a Mifare Classic card lets a block
    // be read or written only after its sector has been authenticated.
    bool mifare() {
        step("Mifare Classic 1K in the RF field");
        if (dp()) {
            skip("DP readers have no contactless interface");
            return true;
        }
        Bytes uid;
        unsigned short atqa = 0;
        unsigned char sak = 0;
        int rc = r().openCard(1, uid, atqa, sak);
        if (rc < 0) {
            return failed("activating the card", rc);
        }
        char line[96];
        // snprintf cuts the text to fit the buffer, so a long UID cannot overrun it.
        std::snprintf(line, sizeof line, "card UID %s, ATQA %04X, SAK %02X", spacedHex(uid).c_str(),
                      atqa, sak);
        say(line);
        rc = r().mifareAuth(kKeyA, 0, kTransportKey);
        if (rc < 0) {
            return failed("authenticating sector 0", rc);
        }
        say("sector 0 authenticated with key A FF FF FF FF FF FF");
        Bytes data;
        rc = r().mifareRead(kTextBlock, data);
        if (rc < 0) {
            return failed("reading block 1", rc);
        }
        say("block 1: " + spacedHex(data) + "  \"" + printable(data) + "\"");
        // Exactly 16 characters, the size of a Mifare Classic block. A new text must keep that
        // length.
        const std::string note = "written by demo!";
        const Bytes block(note.begin(), note.end());
        rc = r().mifareWrite(kFreeBlock, block);
        // Reading back only after a good write leaves rc with the first failure, so one check
        // covers both calls.
        if (rc >= 0) {
            rc = r().mifareRead(kFreeBlock, data);
        }
        if (rc < 0) {
            return failed("writing block 2", rc);
        }
        say("block 2 written and read back: \"" + printable(data) + "\"");
        // Authenticating sector 1 replaces the sector 0 authentication, so any further access to
        // blocks 0 to 3 would need a new one. The calls below each run only if the one before
        // succeeded, and rc keeps the first error for the single check at the end.
        rc = r().mifareAuth(kKeyA, 1, kTransportKey);
        unsigned before = 0;
        unsigned after = 0;
        if (rc >= 0) {
            rc = r().mifareReadVal(kValueBlock, before);
        }
        if (rc >= 0) {
            // With a step of 25, a block that held 100 reads back as 125.
            rc = r().mifareIncrement(kValueBlock, kValueStep);
        }
        if (rc >= 0) {
            rc = r().mifareReadVal(kValueBlock, after);
        }
        if (rc < 0) {
            return failed("the value block", rc);
        }
        say("value block 4: " + std::to_string(before) + ", incremented by " +
            std::to_string(kValueStep) + " to " + std::to_string(after));
        return true;
    }

    // Reads, presents the security code, then writes. An SLE4442 can be read freely but accepts
    // writes only after the right code, so the code has to come before write4442().
    bool memoryCard() {
        step("SLE4442 memory card");
        int rc = r().selectMemoryCard(kSelect4442);
        // A reader without type selection answers kNotSupported, and the step goes on to use the
        // card all the same.
        if (rc < 0 && rc != kNotSupported) {
            return failed("selecting the card type", rc);
        }
        Bytes data;
        rc = r().read4442(kText4442, kText4442Length, data);
        if (rc < 0) {
            return failed("reading the card", rc);
        }
        say("bytes 32-44: \"" + printable(data) + "\"");
        // A wrong code costs one of the card's few attempts, and a card with none left can no
        // longer be written. Change this value only together with the emulated card's code.
        rc = r().verifyPassword4442(kCode4442);
        int counter = 0;
        if (rc >= 0) {
            rc = r().getErrorCounter4442(counter);
        }
        if (rc < 0) {
            return failed("presenting the security code", rc);
        }
        say("security code presented; attempts left: " + std::to_string(counter));
        const std::string text = "DEMO";
        rc = r().write4442(kDemoWrite4442, Bytes(text.begin(), text.end()));
        if (rc >= 0) {
            // Reads as many bytes as were written, 4 from byte 48, so the printed text is what the
            // card now holds.
            rc = r().read4442(kDemoWrite4442, static_cast<unsigned>(text.size()), data);
        }
        if (rc < 0) {
            return failed("writing the card", rc);
        }
        say("wrote \"DEMO\" at byte 48 and read back \"" + printable(data) + "\"");
        return true;
    }

    // The call blocks until a card is swiped or the time is up, and the tour waits with it.
    bool swipe() {
        step("Magnetic stripe");
        if (dp()) {
            skip("DP readers have no magnetic stripe head");
            return true;
        }
        say("waiting up to " + std::to_string(kSwipeSeconds) +
            " s; the emulated cardholder swipes after 0.3 s");
        qk::reader::MagCard card;
        const int rc = r().readMagCard(kSwipeSeconds, card);
        if (rc < 0) {
            return failed("reading the swipe", rc);
        }
        say("track 2: " + textOf(card.track2));
        // Only the lengths are shown for these tracks; an empty track shows as 0.
        say("tracks 1 and 3: " + std::to_string(card.track1.size()) + " and " +
            std::to_string(card.track3.size()) + " characters");
        return true;
    }

    bool pin() {
        step("PIN entry on the keypad");
        say("the emulated cardholder types 4 digits and Enter");
        std::string pin;
        const int rc = r().getInputPass(kPinSeconds, 0, kPinLength, pin);
        if (rc < 0) {
            return failed("PIN entry", rc);
        }
        // Unless --show was given, the digits are replaced by as many asterisks, so "1234" shows
        // as "****". The choice is made before say(), so the JSON steps get the same masked text
        // as the terminal.
        say("PIN entered: " + std::to_string(pin.size()) + " digits, " +
            (show_ ? pin : std::string(pin.size(), '*') + " (--show prints it)"));
        return true;
    }

    bool lcd() {
        step("Chinese text on the LCD");
        const std::string welcome = utf8ForTerminal(
            "\xE6\xAC\xA2\xE8\xBF\x8E\xE4\xBD\xBF\xE7\x94"
            "\xA8 QK");  // "欢迎使用 QK": welcome
        const std::string second = "Reader demo";
        int rc = r().lcdClear(kClearAll);
        if (rc == 0) {
            rc = r().lcdDispInfo(1, 1, welcome);
        }
        if (rc == 0) {
            rc = r().lcdDispInfo(2, 1, second);
        }
        if (rc != 0) {
            return failed("writing to the LCD", rc);
        }
        say("lines 1 and 2: \"" + welcome + "\", \"" + second +
            "\", rendered by the library into 16-dot glyphs");
        const DotMatrix screen = emulated_.lcd();
        say("the emulator's LCD (" + std::to_string(screen.width()) + " x " +
            std::to_string(screen.height()) + " dots) now shows:");
        // Within 80 columns with its three-column indent.
        for (const std::string& line : screen.trimmedToLines().drawWithin(terminalIsUtf8(), 77)) {
            ctx_.out.say("   " + line);
        }
        return true;
    }

    Context& ctx_;
    EmulatedReader& emulated_;
    bool show_;
    std::string current_;
    std::vector<Record> steps_;
};

}  // namespace

int runDemo(Context& ctx, const ParsedArgs& args) {
    const Generation* const generation = generationArg(ctx, args);
    if (generation == nullptr) {
        return kExitUsage;
    }
    if (!args.positional.empty()) {
        return ctx.usage("demo takes no arguments");
    }
    EmulatedReader emulated(firmwareOf(*generation), true, std::string(), kDemoPort);
    if (!emulated.ok()) {
        return ctx.failText(emulated.error());
    }
    // The library finds COM ports through this variable; the demo's port
    // lives in its own private directory.
    ::setenv("QK_PORT_DIR", emulated.dir().c_str(), 1);
    ctx.out.say(std::string("qkreader demo: an emulated ") + generation->description +
                " reader, no hardware needed.");
    Tour tour(ctx, emulated, args.has("show"));
    const int status = tour.run();
    if (status == kExitOk) {
        ctx.out.say("");
        const std::string tool = toolCommand();
        ctx.out.say("Demo finished. Try: " + tool + " help, " + tool + " demo --generation dp, " +
                    tool + " emulate");
        const std::string inTree = "/tools/qkreader";
        if (tool.size() > inTree.size() &&
            tool.compare(tool.size() - inTree.size(), inTree.size(), inTree) == 0) {
            // Run from a build tree: say how to have the short name work.
            ctx.out.say("qkreader is not on PATH: cmake --install " +
                        tool.substr(0, tool.size() - inTree.size()) +
                        " --prefix ~/.local puts it in ~/.local/bin");
        }
    }
    return status;
}

}  // namespace qktool
