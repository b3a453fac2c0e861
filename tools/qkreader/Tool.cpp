#include "Tool.h"

#include "BusyMark.h"

#include <cstdio>

#include <qkreader.h>

#include <qkreader/ReaderContainer.h>

#include "Errors.h"
#include "Interrupt.h"
#include "TerminalText.h"
#include "platform/SerialRates.h"
#include "util/ErrorTableEnglish.h"

namespace qktool {

namespace {

constexpr int kNotSupported = -23;
// The code usageRecord puts into the error object of a wrong command line.
constexpr int kBadParameter = -8;
constexpr const char* kDefaultSerialParam = "115200";

// A serial line: COMn, or a device named by its absolute path.
bool isSerialLine(const std::string& port) {
    // "COM" without a number does not count here. The prefix is accepted in all capitals or all
    // small letters, not mixed, as in portProblem.
    return (port.size() > 3 &&
            (port.compare(0, 3, "COM") == 0 || port.compare(0, 3, "com") == 0)) ||
           (!port.empty() && port[0] == '/');
}

// The command as messages show it: a group word given without its
// sub-command leaves "typea " behind.
std::string shown(const std::string& command) {
    const size_t end = command.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : command.substr(0, end + 1);
}

// A leading zero is refused, so neither "0" nor "01" names a port. The digit check comes before
// parseNumber, which therefore sees plain decimal digits and has just the upper limit left to
// enforce.
bool isPortNumber(const std::string& digits, long long highest) {
    long long number = 0;
    return !digits.empty() && digits[0] != '0' &&
           digits.find_first_not_of("0123456789") == std::string::npos &&
           parseNumber(digits, 1, highest, number);
}

bool isSerialRate(const std::string& text) {
    for (const qk::platform::SerialRate& rate : qk::platform::kSerialRates) {
        if (text == std::to_string(rate.baud)) {
            return true;
        }
    }
    return false;
}

// The code's two texts, the one of the user's language first.
std::string englishFirst(const CodeMeaning& meaning) {
    if ((meaning.code > kFirstCode || meaning.code < kLastCode) &&
        !qk::util::isDpDeviceStatus(meaning.code)) {
        // Outside the table (a DP status apart) the library's text is only its fallback.
        return meaning.gloss;
    }
    const std::string chinese = gbkForTerminal(meaning.gbkText);
    if (chineseMessages()) {
        return chinese + " (" + meaning.gloss + ")";
    }
    return meaning.gloss + " (" + chinese + ")";
}

}  // namespace

std::string portProblem(const std::string& port, const std::string& param) {
    const std::string prefix = port.substr(0, 3);
    const std::string number = port.size() > 3 ? port.substr(3) : std::string();
    if (prefix == "USB" || prefix == "usb") {
        if (number.empty() || isPortNumber(number, kHighestUsbReader)) {
            return std::string();
        }
    } else if (prefix == "COM" || prefix == "com" || (!port.empty() && port[0] == '/')) {
        if (port[0] != '/' && !isPortNumber(number, kHighestComPort)) {
            return "the port '" + port + "' is not COM1 to COM" + std::to_string(kHighestComPort);
        }
        if (!param.empty() && !isSerialRate(param)) {
            return "the baud rate '" + param + "' is not " + qk::platform::serialRateList();
        }
        return std::string();
    }
    return "the port '" + port + "' is not USB, USBn, COMn or a serial device's absolute path";
}

const std::vector<OptionSpec>& globalOptionSpecs() {
    // The long names must match the strings applyGlobalOptions asks for; the entries with a value
    // name are the ones it reads with value().
    static const std::vector<OptionSpec> specs = {
        {"port", 'p', "PORT", "reader port: USB, USBn, COMn or a device path (default USB)"},
        {"param", 'P', "TEXT", "port parameter: a COM port's baud rate, a USB reader's serial"},
        {"json", 'j', nullptr, "print the result as one JSON object"},
        {"trace", 't', nullptr, "show every frame on standard error (secrets masked)"},
        {"encrypt", 'e', nullptr, "use the RP reader's encrypted transfer mode"},
        {"help", 'h', nullptr, "show help"},
    };
    return specs;
}

// Lays parsed options over what is already set, so it can run more than once on the same options.
// A later port or parameter replaces the earlier one, while a switch once on stays on.
void applyGlobalOptions(const ParsedArgs& args, GlobalOptions& options) {
    if (args.has("port")) {
        options.port = args.value("port");
    }
    if (args.has("param")) {
        options.param = args.value("param");
    }
    options.json = options.json || args.has("json");
    options.trace = options.trace || args.has("trace");
    options.encrypt = options.encrypt || args.has("encrypt");
}

Session::~Session() {
    close();
}

int Session::open(const GlobalOptions& options) {
    std::string param = options.param;
    if (param.empty() && isSerialLine(options.port)) {
        param = kDefaultSerialParam;
    }
    failedStep_ = "opening " + options.port;
    void* handle = nullptr;
    const int rc =
        qk::reader::ReaderContainer::getInstance()->openDevice(options.port, param, &handle);
    if (rc != 0) {
        return rc;
    }
    qk::reader::Reader* reader = qk::reader::ReaderContainer::getInstance()->find(handle);
    if (reader == nullptr) {
        return -4;  // gone between open and lookup: not connected
    }
    handle_ = handle;
    reader_ = reader;
    port_ = options.port;
    // How this reader numbers its slots, asked once: the handle is the one
    // the C interface takes.
    const int generation = qkDevGetGeneration(handle_, &plan_);
    if (generation < 0) {
        failedStep_ = "reading the reader's generation";
        close();
        return generation;
    }
    generation_ = generation;
    if (options.encrypt) {
        const int mode = reader_->setTransMode(1);
        if (mode < 0) {
            failedStep_ = "switching to encrypted transfer (--encrypt)";
            close();
            return mode;
        }
    }
    return 0;
}

// Clearing both pointers makes a second call harmless, as when the destructor runs after an
// explicit close, and leaves no pointer to a closed reader.
void Session::close() {
    if (handle_ != nullptr) {
        qk::reader::ReaderContainer::getInstance()->closeDevice(handle_);
        handle_ = nullptr;
        reader_ = nullptr;
    }
}

bool Context::reader() {
    if (session.isOpen()) {
        return true;
    }
    const std::string wrong = portProblem(options.port, options.param);
    if (!wrong.empty()) {
        usage(wrong);
        return false;
    }
    const int rc = session.open(options);
    if (rc != 0) {
        const long long busy = busySecondsLeft(options.port);
        if (busy > 0) {
            fail(session.failedStep(), rc,
                 "the reader is still busy with the wait for the cardholder that Ctrl-C left "
                 "running: try again in " +
                     std::to_string(busy) + " s");
        } else {
            fail(session.failedStep(), rc);
        }
        reportOpenDetail();
        return false;
    }
    clearBusyMark(options.port);
    return true;
}

void Context::reportOpenDetail() {
    std::vector<char> text(QK_OPEN_ERROR_SIZE);
    const int length = qkGetLastOpenError(text.data(), static_cast<int>(text.size()));
    // Without a text from the library nothing is printed and the error record gets no "detail".
    if (length <= 0) {
        return;
    }
    const std::string detail(text.data(), static_cast<size_t>(length));
    std::fprintf(stderr, "qkreader: what the open tried:\n");
    size_t start = 0;
    // Prints the text line by line, indented. For "a\nb" start goes 0, 2, 4 and the loop ends; a
    // newline at the very end adds no empty line.
    while (start < detail.size()) {
        const size_t end = detail.find('\n', start);
        const size_t stop = end == std::string::npos ? detail.size() : end;
        std::fprintf(stderr, "  %s\n", detail.substr(start, stop - start).c_str());
        start = stop + 1;
    }
    error.text("detail", detail);
}

int Context::fail(const std::string& what, int code) {
    return fail(what, code, describeCode(code).advice);
}

int Context::fail(const std::string& what, int code, const std::string& advice) {
    const CodeMeaning meaning = describeCode(code);
    const std::string name = shown(command);
    if (!errorReported) {
        errorReported = true;
        error = errorRecord(code, name, what);
    }
    // The older generation answers -23 for whole families of operations;
    // saying so spares the reader of the message a search.
    const std::string hint = code == kNotSupported && session.isDp()
                                 ? "the older DP generation does not offer this"
                                 : advice;
    std::fprintf(stderr, "qkreader: %s: %s: error %d %s%s%s%s\n", name.c_str(), what.c_str(), code,
                 englishFirst(meaning).c_str(), hint.empty() ? "" : " (", hint.c_str(),
                 hint.empty() ? "" : ")");
    return kExitFailure;
}

int Context::failContactless(const std::string& what, int code) {
    if (describeCode(code).reason == "no_card") {
        return fail(what, code,
                    "put the card on the reader; if the field is off, qkreader rf on switches "
                    "it on");
    }
    return fail(what, code);
}

int Context::failApdu(const std::string& what, int code, size_t apduLength) {
    const int limit = session.maxApdu();
    if (limit > 0 && apduLength > static_cast<size_t>(limit)) {
        return fail(what, code,
                    std::string("this ") + session.generationName() +
                        " reader carries APDUs of at most " + std::to_string(limit) +
                        " bytes, this one has " + std::to_string(apduLength) +
                        "; send the data in several commands");
    }
    return fail(what, code);
}

int Context::usage(const std::string& message) {
    // Set even when an earlier error already fills the record, so the flag does not depend on
    // which failure came first.
    usageFailed = true;
    const std::string name = shown(command);
    printUsage(name, message);
    if (!errorReported) {
        errorReported = true;
        error = usageRecord(name, message);
    }
    return kExitUsage;
}

bool Context::slotExists(long long slot) {
    const int highest = session.highestSlot();
    if (slot >= 0 && slot <= highest) {
        return true;
    }
    usage("this " + std::string(session.generationName()) + " reader has slots 0 (the user card) " +
          "to " + std::to_string(highest) + " (the SAM" + (highest > 1 ? "s" : "") + "), not " +
          std::to_string(slot));
    return false;
}

// For failures that have no library code. "code" and "text" are null rather than absent, so a
// script finds the same keys as in errorRecord.
int Context::failText(const std::string& message) {
    const std::string name = shown(command);
    std::fprintf(stderr, "qkreader: %s: %s\n", name.c_str(), message.c_str());
    if (!errorReported) {
        errorReported = true;
        error.null("code", "")
            .null("text", "")
            .text("english", message)
            .text("command", name)
            .text("message", message);
    }
    return kExitFailure;
}

namespace {

Record interruptRecord(const std::string& command, const std::string& message) {
    Record record;
    record.null("code", "")
        .null("text", "")
        .text("english", "interrupted (Ctrl-C)")
        .text("command", command)
        .text("message", message);
    return record;
}

}  // namespace

// For a wait that noticed the interrupt and returned. It gives the same message and error record
// as interruptMessage and interruptJson, which prepare them for a process that ends inside the
// signal handler.
int Context::interrupted(const std::string& message) {
    std::fprintf(stderr, "%s", interruptMessage(message).c_str());
    if (!errorReported) {
        errorReported = true;
        error = interruptRecord(shown(command), message);
    }
    return kExitInterrupted;
}

// Complete with its newline, because InterruptWatch writes the farewell exactly as it stands and
// its handler cannot format text.
std::string Context::interruptMessage(const std::string& message) const {
    return "qkreader: " + shown(command) + ": interrupted: " + message + "\n";
}

std::string Context::interruptJson(const std::string& message) const {
    // The empty string makes the handler write nothing to standard output in a run for a person.
    if (!out.json()) {
        return std::string();
    }
    // Has the shape Output::finish gives a failed run, "ok" and then "error", but without the
    // fields collected so far.
    Record run;
    run.flag("ok", false).object("error", interruptRecord(shown(command), message));
    return toJson(run) + "\n";
}

Record errorRecord(int code, const std::string& command, const std::string& message) {
    const CodeMeaning meaning = describeCode(code);
    Record record;
    record.number("code", code)
        .gbk("text", meaning.gbkText)
        .text("english", meaning.gloss)
        .text("reason", meaning.reason)
        .text("command", command)
        .text("message", message);
    return record;
}

Record usageRecord(const std::string& command, const std::string& message) {
    // A wrong command line is the library's parameter error, so that a
    // script reads one kind of error object whatever went wrong.
    Record record = errorRecord(kBadParameter, command, message);
    // Tells a wrong command line from a parameter error the library itself returned, as both carry
    // the same code.
    record.flag("usage", true);
    return record;
}

void printUsage(const std::string& command, const std::string& message) {
    std::fprintf(stderr, "qkreader: %s: %s\n", command.empty() ? "usage" : command.c_str(),
                 message.c_str());
    // Points to the help of the first word only: for "typea read" it suggests 'qkreader typea
    // --help', and for an empty command 'qkreader --help'.
    std::fprintf(stderr, "Try 'qkreader %s--help'.\n",
                 command.empty() ? "" : (command.substr(0, command.find(' ')) + " ").c_str());
}

const std::vector<CommandInfo>& commandTable() {
    // Built once, on the first call, and constant from then on, so the pointers findCommand
    // returns stay valid until the program ends.
    static const std::vector<CommandInfo> table = [] {
        std::vector<CommandInfo> t;
        addDeviceCommands(t);
        addContactCommands(t);
        addScriptCommands(t);
        addCardWaitCommands(t);
        addContactlessCommands(t);
        addMifareCommands(t);
        addMemoryCommands(t);
        addCardholderCommands(t);
        addDisplayCommands(t);
        addUtilityCommands(t);
        addEmulatorCommands(t);
        return t;
    }();
    return table;
}

// Needs the exact name and returns null for an unknown one. If two entries shared a name, the one
// added first would win.
const CommandInfo* findCommand(const std::string& name) {
    for (const CommandInfo& info : commandTable()) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

std::string commandHelp(const CommandInfo& info) {
    std::string text = std::string(info.summary) + "\n\nUsage:\n";
    std::string usage = info.usage;
    size_t start = 0;
    while (start < usage.size()) {
        const size_t end = usage.find('\n', start);
        // Each line of `usage` is one form of the command without the program's name. On the last
        // line `end` is npos, and substr then simply runs to the end of the text.
        text += "  qkreader " + usage.substr(start, end - start) + "\n";
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    // The detail text is optional and may be null or empty; either way the section is left out.
    if (info.detail != nullptr && info.detail[0] != '\0') {
        text += std::string("\n") + info.detail + "\n";
    }
    if (!info.options.empty()) {
        text += "\nOptions:\n" + describeOptions(info.options);
    }
    text += "\nCommon options:\n" + describeOptions(globalOptionSpecs());
    return text;
}

std::string subcommand(const ParsedArgs& args) {
    return args.positional.empty() ? std::string() : args.positional[0];
}

bool numberArg(Context& ctx, const std::string& text, const char* what, long long min,
               long long max, long long& out) {
    if (parseNumber(text, min, max, out)) {
        return true;
    }
    ctx.usage(std::string(what) + " must be a number from " + std::to_string(min) + " to " +
              std::to_string(max) + ", not '" + echoText(text) + "'");
    return false;
}

// Any slot number is read; the open reader says which it has.
constexpr long long kHighestSlotNumber = 255;

std::string samSlots(const qk::protocol::Generation& generation) {
    const int highest = generation.slots.highestSlot;
    return highest > 1 ? "1 to " + std::to_string(highest) : std::to_string(highest);
}

const char* samNoun(const qk::protocol::Generation& generation) {
    return generation.slots.highestSlot > 1 ? "SAMs" : "SAM";
}

const char* slotHelp() {
    using qk::protocol::kDp;
    using qk::protocol::kRp;
    static const std::string text = "card slot: 0 the user card, " + samSlots(kRp) + " the " +
                                    samNoun(kRp) + " on " + kRp.name + " readers, " +
                                    samSlots(kDp) + " the " + samNoun(kDp) + " on " + kDp.name +
                                    " (default 0)";
    return text.c_str();
}

bool slotOption(Context& ctx, const ParsedArgs& args, long long& slot) {
    slot = 0;
    return !args.has("slot") ||
           numberArg(ctx, args.value("slot"), "the slot", 0, kHighestSlotNumber, slot);
}

bool hexArg(Context& ctx, const std::string& text, const char* what, Bytes& out) {
    if (parseHex(text, out)) {
        return true;
    }
    ctx.usage(std::string(what) + " must be hex bytes (pairs of digits, spaces or colons " +
              "allowed), not '" + echoText(text) + "'");
    return false;
}

bool secretHexArg(Context& ctx, const std::string& text, const char* what, Bytes& out) {
    if (parseHex(text, out)) {
        return true;
    }
    ctx.usage(std::string(what) +
              " must be hex bytes (pairs of digits, spaces or colons allowed); what was given "
              "is not repeated here");
    return false;
}

}  // namespace qktool
