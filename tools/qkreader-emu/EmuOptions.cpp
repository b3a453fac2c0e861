/*
 * Turns the emulator's command line into an EmuOptions and builds the help text. parseEmuOptions
 * has the words split against the option table, then hands the options in their given order to
 * applyOption, which changes either the newest reader or the defaults that later readers are
 * copied from; the order on the command line therefore carries meaning. Errors travel as strings,
 * an empty one meaning success, and the first one ends the parse. Rules that span several options
 * are checked only after the last of them. The same table feeds the parser and the help, so the
 * two agree on the options.
 */
#include "EmuOptions.h"

#include <cstdio>

namespace qkemu_tool {

namespace {

// Both spellings must be exactly three characters long. Mixed case matches neither, so "Com5" is
// no port.
bool hasPrefix(const std::string& text, const char* upper, const char* lower) {
    return text.compare(0, 3, upper) == 0 || text.compare(0, 3, lower) == 0;
}

// "COM5", "com5" or (kernel devices) "USB5" to 5; 0 when the text names no port.
int parsePort(const std::string& text) {
    // The length test comes first so that text[3] below is a real character: "COM" alone is
    // refused here.
    if (text.size() < 4 || (!hasPrefix(text, "COM", "com") && !hasPrefix(text, "USB", "usb"))) {
        return 0;
    }
    long long number = 0;
    // The first digit is checked apart from the number, so that "COM0" and "COM05" are refused and
    // no sign or space reaches parseNumber, which then holds the value to 1 to kMaxPort.
    if (text[3] < '1' || text[3] > '9' ||
        !qktool::parseNumber(text.substr(3), 1, kMaxPort, number)) {
        return 0;
    }
    return static_cast<int>(number);
}

// One option in its place: `target` is the reader of the last --port, or the
// defaults of the readers still to come.
std::string applyOption(const std::string& name, const std::string& value, EmuOptions& options,
                        ReaderPlan& defaults) {
    ReaderPlan& target = options.readers.empty() ? defaults : options.readers.back();
    if (name == "port") {
        // A new reader starts from the defaults, not from the reader before it. With "--generation
        // dp --port COM1 --generation rp --port COM2", COM1 is first dp and then changed to rp,
        // while COM2 is dp again.
        ReaderPlan reader = defaults;
        reader.port = parsePort(value);
        if (reader.port == 0) {
            return value + " is not a port COM1 to COM" + std::to_string(kMaxPort) +
                   " (USBn with --uhid or --usbip)";
        }
        reader.usbName = hasPrefix(value, "USB", "usb");
        // Only the number is compared, so COM5 and USB5 count as the same port; the message uses
        // the spelling of the second one.
        for (const ReaderPlan& other : options.readers) {
            if (other.port == reader.port) {
                return (reader.usbName ? "USB" : "COM") + std::to_string(reader.port) +
                       " given twice";
            }
        }
        options.readers.push_back(reader);
    } else if (name == "uhid" || name == "usbip") {
        // Either option switches kernel mode on for all readers; when both are given, the later
        // one decides kernelHid.
        options.kernel = true;
        options.kernelHid = name == "uhid" ? qkemu::KernelHid::kUhid : qkemu::KernelHid::kUsbip;
    } else if (name == "usb-id") {
        unsigned vendor = 0, product = 0;
        char end = 0;
        // The trailing %c catches leftovers: "10C4:6E21" converts two items and passes,
        // "10C4:6E21x" converts three and is refused. The limits of 0xFFFF keep the casts below
        // from cutting off digits.
        if (std::sscanf(value.c_str(), "%x:%x%c", &vendor, &product, &end) != 2 ||
            vendor > 0xFFFF || product > 0xFFFF) {
            return "--usb-id takes VVVV:PPPP in hex, not " + value;
        }
        target.vendorId = static_cast<uint16_t>(vendor);
        target.productId = static_cast<uint16_t>(product);
    } else if (name == "generation") {
        // An unknown name gives a null pointer, and the message then lists the choices from the
        // same source as the help.
        const qktool::Generation* const generation = qk::protocol::generationByName(value.c_str());
        if (generation == nullptr) {
            return "generation is " + qktool::generationChoices(", ", " or ") + ", not " + value;
        }
        target.generation = qktool::firmwareOf(*generation);
    } else if (name == "card" || name == "cards") {
        if (value == "demo") {
            target.cards = CardSet::kDemo;
        } else if (value == "none") {
            target.cards = CardSet::kNone;
        } else {
            return "card set is demo or none, not " + value;
        }
    } else if (name == "dir") {
        options.dir = value;
    } else if (name == "control") {
        if (value.empty()) {
            return "--control needs a path";
        }
        options.control = value;
    } else if (name == "help") {
        options.help = true;
    } else if (name == "version") {
        options.version = true;
    }
    // An option name without a branch above also ends here and counts as success, so a new entry
    // in emuOptionSpecs needs its own branch to have an effect.
    return std::string();
}

// The generations' names as --generation takes them: "rp|dp".
const std::string& generationNames() {
    // Static because the option table takes a c_str() pointer into this string, which must stay
    // valid as long as the table does.
    static const std::string names = qktool::generationChoices("|", "|");
    return names;
}

}  // namespace

const std::vector<qktool::OptionSpec>& emuOptionSpecs() {
    // Static for the same reason as generationNames, and placed before specs because the table's
    // initializer reads it. Entries with a null third field are the options used without a value.
    static const std::string generationHelp = "firmware of the reader before it (default " +
                                              qktool::lowerName(qktool::defaultGeneration()) + ")";
    static const std::vector<qktool::OptionSpec> specs = {
        {"port", 'p', "COMn", "serve a reader as COMn (repeat for more readers)"},
        {"generation", 'g', generationNames().c_str(), generationHelp.c_str()},
        {"cards", 'c', "demo|none", "cards of the reader before it (default demo)"},
        {"card", 0, "demo|none", "the same as --cards"},
        {"dir", 'd', "DIR", "publish the ports as DIR/comN"},
        {"control", 0, "PATH", "serve the control channel on a Unix socket at PATH"},
        {"usbip", 0, nullptr, "serve the readers as USB devices on the kernel's USB/IP host"},
        {"uhid", 0, nullptr, "serve the readers as HID devices through /dev/uhid"},
        {"usb-id", 0, "VVVV:PPPP", "USB identifiers of the reader before it (default 10C4:6E21)"},
        {"help", 'h', nullptr, "show this help"},
        {"version", 'V', nullptr, "show the version"},
    };
    return specs;
}

// On an error, options may already hold the changes of the options before the wrong one, so a
// caller should not use it then.
std::string parseEmuOptions(const std::vector<std::string>& args, EmuOptions& options) {
    qktool::ParsedArgs parsed;
    const std::string error = qktool::parseArgs(args, emuOptionSpecs(), parsed);
    if (!error.empty()) {
        return error;
    }
    if (!parsed.positional.empty()) {
        return "unexpected argument " + parsed.positional.front();
    }
    // Collects the settings given before any --port. Once a reader exists, applyOption leaves it
    // alone.
    ReaderPlan defaults;
    for (const auto& option : parsed.given) {
        const std::string wrong = applyOption(option.first, option.second, options, defaults);
        if (!wrong.empty()) {
            return wrong;
        }
    }
    if (options.readers.empty()) {
        // Without --port a single reader is made from the defaults. Its name kind follows the
        // kernel mode, so it passes the check below.
        defaults.usbName = options.kernel;
        options.readers.push_back(defaults);
    }
    // Checked only now because --uhid or --usbip may come after the port: in "--port USB1 --uhid"
    // the kernel mode is not yet known when USB1 is read. One mismatching reader refuses the whole
    // command line.
    for (const ReaderPlan& reader : options.readers) {
        if (reader.usbName != options.kernel) {
            return options.kernel ? "--uhid and --usbip readers are named USBn, not COMn"
                                  : "USBn names a reader of --uhid or --usbip";
        }
    }
    return std::string();
}

std::string emuHelp() {
    using qk::protocol::kDp;
    using qk::protocol::kRp;
    // The generation names, the default directory and the option list are filled in at run time
    // and follow the code. The control commands, the card names and the examples are plain text,
    // to be kept in step by hand.
    return "usage: qkreader-emu [--dir DIR] [--port COMn [--generation " + generationNames() +
           "] [--cards demo|none]]...\n"
           "                    [--control PATH]\n"
           "\n"
           "Serves emulated readers (" +
           kRp.name + " or " + kDp.name +
           " firmware with virtual cards) on\n"
           "pseudo-terminals published as DIR/comN, for host programs and tests without\n"
           "hardware. --generation and --cards apply to the --port before them; given\n"
           "before any --port, to every reader. Without --port one " +
           qktool::defaultGeneration().name +
           " reader is COM1.\n"
           "DIR defaults to " +
           kDefaultDir +
           " when writable, else a fresh temporary directory; a directory this run\n"
           "made is removed when it stops.\n"
           "A host reaches COMn with QK_PORT_DIR=DIR. Ctrl-C, SIGTERM or SIGHUP stop it.\n"
           "\n"
           "Options:\n" +
           qktool::describeOptions(emuOptionSpecs()) +
           "\n"
           "Control channel (--control PATH; a Unix socket, mode 0600): one command per\n"
           "line, answered by one line, \"ok [detail]\" or \"error message\". PORT (COMn, USBn)\n"
           "may be left out when one reader is served. By hand: socat - UNIX-CONNECT:PATH\n"
           "  status                         ok {\"readers\":[...]} as JSON\n"
           "  remove [PORT] [SLOT]           pull the card; SLOT user (default), sam1..sam5,\n"
           "                                 rf, memory\n"
           "  insert [PORT] [SLOT] [CARD]    CARD demo (default), cpu, sam, mifare1k,\n"
           "                                 mifare4k, typea, typeb, 4442, 4428, 24c, none\n"
           "  unplug [PORT] / replug [PORT]  the line hangs up and the link goes / comes back\n"
           "                                 (USBn: the kernel device goes / a fresh one comes)\n"
           "  fault [PORT] KIND [ARG] [COUNT]  spoil the next COUNT replies (default 1, or all):\n"
           "                                 silent, delay MS, split BYTES [GAP_MS], badstart,\n"
           "                                 badend, badcheck, badsequence, garbage HEX,\n"
           "                                 status HEX, disconnect\n"
           "  fault [PORT] clear             no more faults\n"
           "  help                           the commands on one line\n"
           "e.g. fault silent 1, fault garbage 1234 1, fault delay 300, remove COM2 sam1\n"
           "\n"
           "Kernel devices (Linux, as root): with --usbip each reader is a full-speed USB\n"
           "device on the USB/IP virtual host controller (module vhci-hcd); usbhid and\n"
           "hidraw drive it as a plugged-in reader, so a host program finds it as USB1,\n"
           "USB2, ... With --uhid it is a HID device made through /dev/uhid (module uhid):\n"
           "hidraw serves it, but without a USB device under it hidapi reads no\n"
           "manufacturer string, so the qkreader library passes it over. Readers are\n"
           "--port USBn (serial number QKEMU and n in 11 digits); --usb-id 0483:514B\n"
           "gives the model with interrupt reports. unplug/replug take the device away\n"
           "and bring a fresh one.\n";
}

}  // namespace qkemu_tool
