// The reader's LCD, backlight and voice: lcd and voice.

#include <qkreader.h>
#include <qkreader/Reader.h>

#include "DotMatrix.h"
#include "TerminalText.h"
#include "Tool.h"

namespace qktool {

namespace {

using qk::reader::Reader;

// Room for the longest text a reader frame carries.
constexpr int kMaxStrip = 65535;
constexpr long long kDefaultLine = 1;
constexpr long long kDefaultColumn = 1;
constexpr long long kLastRpLine = 4;
constexpr long long kLastDpLine = 7;

// The preview and its two-column indent fit a terminal of 80 columns.
constexpr int kPreviewColumns = 78;

// Sets the defaults first and replaces them only where an option was given. The bounds 0 to 255
// just make the values fit a byte; the last line depends on the generation and is checked in
// runLcd once the reader is known. When the line is refused, the column is not parsed.
bool position(Context& ctx, const ParsedArgs& args, long long& line, long long& column) {
    line = kDefaultLine;
    column = kDefaultColumn;
    return (!args.has("line") || numberArg(ctx, args.value("line"), "the line", 0, 255, line)) &&
           (!args.has("column") ||
            numberArg(ctx, args.value("column"), "the column", 0, 255, column));
}

// The text as the library will draw it, for the terminal: within 80
// columns, or one dot a column with --wide.
void preview(Context& ctx, const std::string& text, bool wide) {
    // Sized for the longest text up front, because the length is known only after rendering.
    Bytes strip(kMaxStrip);
    const int length = qkLcdRenderText(text.c_str(), strip.data(), kMaxStrip);
    // Text that renders to nothing, or fails to render, just has no preview. The reader has shown
    // it by then, so the command still succeeds.
    if (length <= 0) {
        return;
    }
    // Cut to the rendered length before the image is made; otherwise the unused zero bytes of the
    // buffer would become part of the picture.
    strip.resize(static_cast<size_t>(length));
    const DotMatrix image = DotMatrix::fromStrip(strip);
    const std::vector<std::string> lines =
        wide ? image.draw(terminalIsUtf8()) : image.drawWithin(terminalIsUtf8(), kPreviewColumns);
    for (const std::string& line : lines) {
        ctx.out.say("  " + line);
    }
}

// Checks the words of the subcommand, gets the reader, checks the line against its generation, and
// then makes one call. The variable value is shared: it holds the message number for fixed, the
// area for clear and the mode for backlight.
int runLcd(Context& ctx, const ParsedArgs& args) {
    const std::string sub = subcommand(args);
    ctx.command += " " + sub;
    long long line = 0;
    long long column = 0;
    // Runs for every subcommand, so a bad --line also refuses clear and backlight, which do not
    // use it.
    if (!position(ctx, args, line, column)) {
        return kExitUsage;
    }
    const auto& words = args.positional;
    long long value = 0;
    std::string text;
    if (sub == "text") {
        if (words.size() < 2) {
            return ctx.usage("lcd text takes the text to show");
        }
        text = joinWords(words, 1);
    } else if (sub == "fixed") {
        // The count is tested twice so that a wrong number of words gets the usage text, while a
        // refused number returns the plain usage exit.
        if (words.size() != 2 || !numberArg(ctx, words[1], "the message number", 0, 255, value)) {
            return words.size() != 2 ? ctx.usage("lcd fixed takes a message number 0-12")
                                     : kExitUsage;
        }
    } else if (sub == "clear") {
        // With no area typed, value keeps its 0, which stands for the whole screen.
        if (words.size() > 2 ||
            (words.size() == 2 && !numberArg(ctx, words[1], "the area", 0, 255, value))) {
            return words.size() > 2 ? ctx.usage("lcd clear takes at most an area") : kExitUsage;
        }
    } else if (sub == "backlight") {
        if (words.size() != 2) {
            return ctx.usage("lcd backlight takes on, off or a number");
        }
        // The -1 marks a word that is neither on nor off. It does not reach the reader: numberArg
        // must then replace it with 0 to 255, or the command ends here.
        value = words[1] == "on" ? 1 : words[1] == "off" ? 0 : -1;
        if (value < 0 && !numberArg(ctx, words[1], "the backlight mode", 0, 255, value)) {
            return kExitUsage;
        }
    } else {
        return ctx.usage(sub.empty() ? "lcd needs text, fixed, clear or backlight"
                                     : "no lcd command '" + sub + "'");
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    // A 64-dot screen: four 16-dot lines on RP readers; on DP readers the line
    // is the 8-dot page the text starts on, less one, so 7 is the last that
    // still shows a 16-dot text whole.
    const long long lastLine = ctx.session.isDp() ? kLastDpLine : kLastRpLine;
    if ((sub == "text" || sub == "fixed") && line > lastLine) {
        return ctx.usage("this " + std::string(ctx.session.generationName()) +
                         " reader's LCD has lines 1 to " + std::to_string(lastLine) + ", not " +
                         std::to_string(line));
    }
    Reader& reader = ctx.session.reader();
    // The three casts lose nothing, as line, column and value have passed the bounds 0 to 255 or
    // hold small defaults.
    const auto l = static_cast<unsigned char>(line);
    const auto c = static_cast<unsigned char>(column);
    const auto v = static_cast<unsigned char>(value);
    Record record;
    int rc = 0;
    // Says what was being tried, so that the one error return below can serve all four
    // subcommands.
    std::string doing;
    if (sub == "text") {
        rc = reader.lcdDispInfo(l, c, text);
        doing = "showing the text";
        record.number("line", line).number("column", column).text("text", text);
    } else if (sub == "fixed") {
        rc = reader.lcdDispFixedInfo(l, c, v);
        doing = "showing the fixed message";
        record.number("line", line).number("column", column).number("message", value);
    } else if (sub == "clear") {
        rc = reader.lcdClear(v);
        doing = "clearing the display";
        // A DP reader takes the area but clears the whole screen whatever it is.
        record.number("area", value)
            .text("cleared", value == 0 || ctx.session.isDp() ? "the whole screen"
                                                              : "line " + std::to_string(value));
    } else {
        rc = reader.controlBackLight(v);
        doing = "switching the backlight";
        record.number("backlight", value);
    }
    // Anything but 0 counts as a failure here, positive codes included. The record filled above is
    // then dropped.
    if (rc != 0) {
        return ctx.fail(doing, rc);
    }
    ctx.out.result(record);
    // Drawn only after the reader has accepted the text, so a failed command shows no picture of
    // something that is not on the LCD.
    if (sub == "text" && !args.has("no-preview")) {
        preview(ctx, text, args.has("wide"));
    }
    return kExitOk;
}

// Passes the number on unchanged, without looking at the generation. What differs between RP and
// DP readers is told in the help text alone.
int runVoice(Context& ctx, const ParsedArgs& args) {
    long long prompt = 0;
    if (args.positional.size() != 1) {
        return ctx.usage("voice takes a prompt number");
    }
    if (!numberArg(ctx, args.positional[0], "the prompt", 0, 255, prompt)) {
        return kExitUsage;
    }
    if (!ctx.reader()) {
        return kExitFailure;
    }
    const int rc = ctx.session.reader().controlVoice(static_cast<unsigned char>(prompt));
    if (rc != 0) {
        return ctx.fail("playing the prompt", rc);
    }
    ctx.out.result(Record().number("voice", prompt));
    return kExitOk;
}

}  // namespace

// All lcd subcommands share one row and so one option list. The long names must match the keys
// that position and runLcd look up. A 0 in the second place means the option has no short letter,
// and a nullptr in the third marks a switch without a value.
void addDisplayCommands(std::vector<CommandInfo>& table) {
    table.push_back(
        {"lcd",
         "show text or a fixed prompt on the LCD, clear it, switch the backlight",
         "lcd text [--line L] [--column C] TEXT\nlcd fixed [--line L] [--column C] NUMBER\n"
         "lcd clear [AREA]\nlcd backlight on|off|MODE",
         "Text may hold Chinese (GB2312) characters; it is shown here as the reader will\n"
         "draw it, within 80 columns (--wide: one dot a column). Lines and columns\n"
         "count from 1 (a column is 8 dots; RP: lines 1-4, 16 dots each; DP: lines\n"
         "1-7, line L starting on the L-th 8-dot row, so that a 16-dot text fits).\n"
         "Fixed messages: 0 banner, 1-2 insert the card, 3 swipe, 4 read error, 5 enter\n"
         "the PIN, 6 wrong PIN, 7 success, 8 failure, 9 timed out, 10-12 PIN again/old/new.\n"
         "clear: area 0 (default) is the whole screen, another area the line of that\n"
         "number. backlight: on sends 1, off 0, another MODE goes unchanged.\n"
         "DP readers clear the whole screen whatever the area and have no backlight.",
         {{"line", 'l', "L", "line (default 1)"},
          {"column", 'c', "C", "column (default 1)"},
          {"no-preview", 0, nullptr, "do not draw the text here"},
          {"wide", 0, nullptr, "draw the preview one dot a column, however wide"}},
         runLcd});
    table.push_back({"voice",
                     "play a voice prompt",
                     "voice NUMBER",
                     "RP readers play their stored prompt NUMBER (0-255). DP readers know two:\n"
                     "NUMBER 2 plays their second prompt, any other number the first.",
                     {},
                     runVoice});
}

}  // namespace qktool
