// Reading one control line. Tokens are told apart by their form: a port looks
// like COMn or USBn, slots and cards are fixed words, so the optional ones
// can be left out without ambiguity.

#include <qkemu/Control.h>

#include <algorithm>
#include <cctype>
#include <sstream>

namespace qkemu {

namespace {

// Turns one line of text into a ControlCommand or an error message, without touching any reader.
// The line is cut into words, the first word picks the verb, and a parse function for that verb
// walks the rest from left to right through one shared cursor, filling the command it was handed.
// Optional words are looked at first and taken only when they match, so a word that does not fit
// is still there for the next step or for the error text. Leftover or unknown words are refused,
// and a failed line carries no command, so half-filled values never leave here.
constexpr int kMaxPortNumber = 999;
constexpr int kMaxDelayMs = 60000;
constexpr int kMaxSplitBytes = 65535;
constexpr int kMaxCount = 1000000;
constexpr size_t kMaxGarbage = 256;
constexpr int kMaxStatus = 0xFFFF;

struct SlotWord {
    const char* word;
    CardSlot slot;
};
// Read in both directions: slotOf goes from word to slot, slotName back again. The words must be
// lower case, because a token is lowered before it is compared.
constexpr SlotWord kSlots[] = {
    {"user", CardSlot::kUser}, {"sam1", CardSlot::kSam1},     {"sam2", CardSlot::kSam2},
    {"sam3", CardSlot::kSam3}, {"sam4", CardSlot::kSam4},     {"sam5", CardSlot::kSam5},
    {"rf", CardSlot::kRf},     {"memory", CardSlot::kMemory},
};

struct CardWord {
    const char* word;
    CardKind card;
};
// These words are also the names cardName puts into messages, so a card can be typed the way a
// message names it. 4442 and 4428 are compared as text, never as numbers.
constexpr CardWord kCards[] = {
    {"demo", CardKind::kDemo},         {"cpu", CardKind::kCpu},
    {"sam", CardKind::kSam},           {"mifare1k", CardKind::kMifare1k},
    {"mifare4k", CardKind::kMifare4k}, {"typea", CardKind::kTypeA},
    {"typeb", CardKind::kTypeB},       {"4442", CardKind::kSle4442},
    {"4428", CardKind::kSle4428},      {"24c", CardKind::kEeprom24c},
    {"none", CardKind::kNone},         {"cput1", CardKind::kCpuT1},
};

struct FaultWord {
    const char* word;
    FaultKind kind;
};
// Only the kinds are listed here. The arguments that follow a kind are read by the switch in
// parseFault, so a new kind with a value needs a case there too. The word clear is absent because
// parseFault turns it into a verb of its own.
constexpr FaultWord kFaults[] = {
    {"silent", FaultKind::kSilent},
    {"delay", FaultKind::kDelay},
    {"split", FaultKind::kSplit},
    {"badstart", FaultKind::kBadStart},
    {"badend", FaultKind::kBadEnd},
    {"badcheck", FaultKind::kBadCheck},
    {"badsequence", FaultKind::kBadSequence},
    {"garbage", FaultKind::kGarbage},
    {"status", FaultKind::kStatus},
    {"disconnect", FaultKind::kDisconnect},
};

std::string lower(std::string text) {
    // tolower is undefined for a negative char, so each byte passes through unsigned char first.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool allDigits(const std::string& text) {
    // Nine digits at most keeps the value at or below 999999999, which fits a 32-bit int, so stoi
    // and stol in the callers cannot throw for range. A sign or a point makes the answer false.
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// COMn or USBn in any case, to its upper-case form.
std::optional<std::string> portOf(const std::string& token) {
    const std::string word = lower(token);
    // Four characters is the shortest port, a prefix and one digit.
    if (word.size() < 4 || (word.compare(0, 3, "com") != 0 && word.compare(0, 3, "usb") != 0)) {
        return std::nullopt;
    }
    const std::string digits = word.substr(3);
    // Refusing a leading zero gives each port a single spelling: COM1 passes, COM01 and COM0 do
    // not. Controller::find compares names exactly and depends on that. allDigits must come first,
    // since it makes digits[0] and stoi valid.
    if (!allDigits(digits) || digits[0] == '0' || std::stoi(digits) > kMaxPortNumber) {
        return std::nullopt;
    }
    return (word[0] == 'c' ? "COM" : "USB") + digits;
}

// On a miss the slot is left untouched. parseCard and parseCardPin rely on this: they pass
// command.slot itself and keep its starting value when the line names no slot.
bool slotOf(const std::string& token, CardSlot& slot) {
    const std::string word = lower(token);
    for (const SlotWord& entry : kSlots) {
        if (word == entry.word) {
            slot = entry.slot;
            return true;
        }
    }
    return false;
}

bool cardOf(const std::string& token, CardKind& card) {
    const std::string word = lower(token);
    for (const CardWord& entry : kCards) {
        if (word == entry.word) {
            card = entry.card;
            return true;
        }
    }
    return false;
}

bool faultOf(const std::string& token, FaultKind& kind) {
    const std::string word = lower(token);
    for (const FaultWord& entry : kFaults) {
        if (word == entry.word) {
            kind = entry.kind;
            return true;
        }
    }
    return false;
}

// Both limits are inclusive, and out is written only on success. A negative number fails in
// allDigits, before the range is looked at.
bool number(const std::string& token, int min, int max, int& out) {
    if (!allDigits(token)) {
        return false;
    }
    const long value = std::stol(token);
    if (value < min || value > max) {
        return false;
    }
    out = static_cast<int>(value);
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Maps a to 10 and f to 15; -1 tells the caller that the character is not a hex digit.
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Hex digits, an optional 0x in front; an even count for bytes.
bool hexBytes(std::string token, Bytes& out) {
    // The size test leaves a bare 0x whole, so it fails on its x instead of turning into an empty
    // string.
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        token = token.substr(2);
    }
    // The limit counts bytes, so 256 bytes means 512 digits after the prefix. The even count is
    // also what keeps token[i + 1] inside the string in the loop below.
    if (token.empty() || token.size() % 2 != 0 || token.size() / 2 > kMaxGarbage) {
        return false;
    }
    Bytes bytes;
    for (size_t i = 0; i < token.size(); i += 2) {
        const int high = hexDigit(token[i]);
        const int low = hexDigit(token[i + 1]);
        if (high < 0 || low < 0) {
            return false;
        }
        // For 3F, high is 3 and low is 15: 3 << 4 is 48, and 48 | 15 is 63, which is 0x3F.
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    // Handed over only once the whole token has been read, so a bad digit near the end leaves the
    // caller's bytes as they were.
    out = std::move(bytes);
    return true;
}

// A status word or byte, written in hex as the firmware documents them.
bool hexValue(std::string token, int& out) {
    if (token.size() > 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X')) {
        token = token.substr(2);
    }
    // Unlike hexBytes this accepts an odd count, so 0, 90 and 9000 all pass. Leading zeros count
    // towards the four digits, so 00090 is refused.
    if (token.empty() || token.size() > 4) {
        return false;
    }
    int value = 0;
    for (const char c : token) {
        const int digit = hexDigit(c);
        if (digit < 0) {
            return false;
        }
        // Each digit pushes the earlier ones up four bits: 9000 grows as 0x9, 0x90, 0x900, 0x9000.
        value = value << 4 | digit;
    }
    if (value > kMaxStatus) {
        return false;
    }
    out = value;
    return true;
}

// The words of a line with a cursor over them.
class Words {
  public:
    explicit Words(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        // Extraction skips runs of white space, so no word is ever empty and a blank line gives no
        // words. Quotes do not group anything.
        while (in >> word) {
            words_.push_back(word);
        }
    }
    bool done() const { return at_ >= words_.size(); }
    // Neither peek nor next checks the end, so done() must be false before either is called. The
    // reference stays valid while the Words object lives, because the list does not change after
    // construction.
    const std::string& peek() const { return words_[at_]; }
    std::string next() { return words_[at_++]; }
    bool empty() const { return words_.empty(); }

  private:
    std::vector<std::string> words_;
    size_t at_ = 0;
};

// An empty command is what marks a failure; Controller::execute tests that and not the error text.
ParsedControl fail(std::string error) {
    return ParsedControl{std::nullopt, std::move(error)};
}

ParsedControl ok(ControlCommand command) {
    return ParsedControl{std::move(command), std::string()};
}

// A word that is not a port stays under the cursor and command.port is left alone. A mistyped port
// such as COM0 is therefore reported by whichever step reads the next word.
void takePort(Words& words, ControlCommand& command) {
    if (!words.done()) {
        if (const auto port = portOf(words.peek())) {
            command.port = *port;
            words.next();
        }
    }
}

// Call it only while a word is left, since it quotes the one under the cursor.
ParsedControl extra(Words& words) {
    return fail("unexpected '" + words.peek() + "'");
}

// Which cards a slot can hold.
bool fits(CardSlot slot, CardKind card) {
    // The demo card and none fit every slot, so they are settled before the slot is looked at.
    if (card == CardKind::kDemo || card == CardKind::kNone) {
        return true;
    }
    switch (slot) {
        case CardSlot::kUser:
            return card == CardKind::kCpu || card == CardKind::kCpuT1 || card == CardKind::kSam ||
                   card == CardKind::kSle4442 || card == CardKind::kSle4428 ||
                   card == CardKind::kEeprom24c;
        case CardSlot::kMemory:
            return card == CardKind::kSle4442 || card == CardKind::kSle4428 ||
                   card == CardKind::kEeprom24c;
        case CardSlot::kRf:
            return card == CardKind::kMifare1k || card == CardKind::kMifare4k ||
                   card == CardKind::kTypeA || card == CardKind::kTypeB;
        // A slot added to CardSlot without a case of its own would land here and take only cpu,
        // cput1 and sam.
        default:  // the SAM slots
            return card == CardKind::kCpu || card == CardKind::kCpuT1 || card == CardKind::kSam;
    }
}

// Serves both remove and insert, so command.verb must be set before the call. For insert COM1 sam2
// cpu the three steps take COM1, then sam2, then cpu; any of the three may be missing.
ParsedControl parseCard(Words& words, ControlCommand command) {
    takePort(words, command);
    if (!words.done() && slotOf(words.peek(), command.slot)) {
        words.next();
    }
    if (command.verb == ControlVerb::kInsert && !words.done()) {
        // The slot step has already passed this word over, so it may be a misspelt slot just as
        // well as a misspelt card, and the message names both.
        if (!cardOf(words.peek(), command.card)) {
            return fail("unknown slot or card '" + words.peek() + "'");
        }
        words.next();
        // Checked against the slot the command now holds, named or not. An insert without a card
        // word never gets here and leaves command.card at its starting value.
        if (!fits(command.slot, command.card)) {
            return fail(std::string("a ") + cardName(command.card) + " card does not go in " +
                        slotName(command.slot));
        }
    }
    if (!words.done()) {
        // Needed only as a place for cardOf to write; what matters is whether the word is a card,
        // which earns remove a clearer message.
        CardKind ignored;
        if (command.verb == ControlVerb::kRemove && cardOf(words.peek(), ignored)) {
            return fail("remove takes a slot, not a card");
        }
        return command.verb == ControlVerb::kRemove ? fail("unknown slot '" + words.peek() + "'")
                                                    : extra(words);
    }
    return ok(std::move(command));
}

ParsedControl parsePortOnly(Words& words, ControlCommand command) {
    takePort(words, command);
    if (!words.done()) {
        return fail("unexpected '" + words.peek() + "'; expected a port such as COM1");
    }
    return ok(std::move(command));
}

// The optional count after a fault's arguments: a number of replies or "all".
bool takeCount(Words& words, FaultRequest& fault, std::string& error) {
    // No count given is fine and leaves fault.count at its starting value.
    if (words.done()) {
        return true;
    }
    const std::string token = words.next();
    if (lower(token) == "all") {
        // -1 stands for no limit. Zero cannot be asked for, as the range starts at 1, and
        // faultJson reads a remaining count of zero as no fault.
        fault.count = -1;
    } else if (!number(token, 1, kMaxCount, fault.count)) {
        error = "count '" + token + "' is not 1 to " + std::to_string(kMaxCount) + " or all";
        return false;
    }
    return true;
}

ParsedControl parseFault(Words& words, ControlCommand command) {
    takePort(words, command);
    if (words.done()) {
        return fail(
            "fault needs a kind: silent, delay, split, badstart, badend, badcheck, "
            "badsequence, garbage, status, disconnect or clear");
    }
    const std::string kindWord = words.next();
    // Clearing takes no kind and no count, so the verb changes here and the fault request stays
    // unfilled.
    if (lower(kindWord) == "clear") {
        command.verb = ControlVerb::kFaultClear;
        return words.done() ? ok(std::move(command)) : extra(words);
    }
    // A reference into command, so whatever is parsed from here on lands in the result that is
    // moved out at the end.
    FaultRequest& fault = command.fault;
    if (!faultOf(kindWord, fault.kind)) {
        return fail("unknown fault '" + kindWord + "'");
    }
    const auto needs = [&](const char* what) { return fail(kindWord + " needs " + what); };
    switch (fault.kind) {
        case FaultKind::kDelay:
            // The test for done() must stay on the left: it stops next() from reading past the
            // last word. The cases below follow the same pattern.
            if (words.done() || !number(words.next(), 0, kMaxDelayMs, fault.value)) {
                return needs("a delay of 0 to 60000 ms");
            }
            break;
        case FaultKind::kSplit:
            if (words.done() || !number(words.next(), 1, kMaxSplitBytes, fault.value)) {
                return needs("a piece size of 1 to 65535 bytes");
            }
            // The second word after split is always read as the gap, so a count needs the gap
            // written out: split 64 0 5 means pieces of 64 bytes, no gap, 5 replies, while split
            // 64 5 means a gap of 5 ms.
            if (!words.done() && !number(words.next(), 0, kMaxDelayMs, fault.gapMs)) {
                return needs("a gap of 0 to 60000 ms after the piece size");
            }
            break;
        case FaultKind::kGarbage:
            // The bytes must be one word. In garbage 12 34 the garbage is the single byte 0x12 and
            // 34 becomes the count.
            if (words.done() || !hexBytes(words.next(), fault.garbage)) {
                return needs("1 to 256 bytes in hex, such as 1234");
            }
            break;
        case FaultKind::kStatus:
            if (words.done() || !hexValue(words.next(), fault.value)) {
                return needs("a status in hex, 0 to FFFF");
            }
            break;
        default:
            break;
    }
    std::string error;
    if (!takeCount(words, fault, error)) {
        return fail(error);
    }
    return words.done() ? ok(std::move(command)) : extra(words);
}

constexpr int kMostTries = 15;  // what 63 Cx can tell
constexpr size_t kMostPinDigits = 12;
constexpr size_t kMostEntries = 8;

// One key word: a run of 0-9, C (cancel), E (enter), B (backspace), or
// enter, cancel, back spelt out. Each key follows the one before after
// `pauseMs` (the first after the pause before it, then at once).
bool keysOf(const std::string& token, int& pauseMs, std::vector<KeyPress>& keys) {
    const std::string word = lower(token);
    const struct {
        const char* word;
        char key;
    } kNamed[] = {{"enter", 'E'}, {"cancel", 'C'}, {"back", 'B'}};
    for (const auto& named : kNamed) {
        if (word == named.word) {
            // The pause is used up by the key that receives it, so it is set back to zero at once.
            keys.push_back(KeyPress{named.key, pauseMs});
            pauseMs = 0;
            return true;
        }
    }
    for (const char c : word) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit && c != 'c' && c != 'e' && c != 'b') {
            return false;
        }
        // With a pause of 500, the word 12e gives 1 after 500 ms, then 2 and E after 0 ms. Keys
        // pushed before a bad character stay in the list, which does no harm as parseKeys then
        // refuses the whole line.
        keys.push_back(
            KeyPress{static_cast<char>(std::toupper(static_cast<unsigned char>(c))), pauseMs});
        pauseMs = 0;
    }
    return true;
}

ParsedControl parseKeys(Words& words, ControlCommand command) {
    takePort(words, command);
    if (words.done()) {
        return fail("keys needs keys such as 1234E, pause MS, / between entries, or none");
    }
    // Succeeds with keyEntries left empty, which Controller::execute takes as an order to drop the
    // waiting keys.
    if (lower(words.peek()) == "none") {
        words.next();
        return words.done() ? ok(std::move(command)) : extra(words);
    }
    std::vector<KeyPress> entry;
    int pauseMs = 0;
    // Empty entries are skipped, so 1 / / 2 makes two entries and not three. The clear() gives the
    // moved-from vector a known empty state before it is filled again.
    const auto close = [&] {
        if (!entry.empty()) {
            command.keyEntries.push_back(std::move(entry));
            entry.clear();
        }
    };
    while (!words.done()) {
        const std::string token = words.next();
        if (token == "/") {
            close();
            pauseMs = 0;
        } else if (lower(token) == "pause") {
            int ms = 0;
            if (words.done() || !number(words.next(), 0, kMaxDelayMs, ms)) {
                return fail("pause needs 0 to 60000 ms");
            }
            // Pauses in a row add up: pause 300 pause 200 1 presses 1 after 500 ms. The limit
            // applies to each pause word, not to the sum.
            pauseMs += ms;
        } else if (!keysOf(token, pauseMs, entry)) {
            return fail("unknown key '" + token + "'; keys are 0-9, C, E, B");
        }
    }
    if (pauseMs > 0) {
        return fail("a pause must come before a key");
    }
    // The last entry has no slash after it, so it has to be closed here.
    close();
    // A line of slashes alone ends with no entries. Letting it through would make it mean the same
    // as none.
    if (command.keyEntries.empty() || command.keyEntries.size() > kMostEntries) {
        return fail("keys takes 1 to 8 entries");
    }
    return ok(std::move(command));
}

// A track as the stripe holds it: - for an empty one.
std::string trackOf(const std::string& token) {
    // The text keeps its case, unlike the command words, which are lowered for comparing.
    return token == "-" ? std::string() : token;
}

ParsedControl parseSwipe(Words& words, ControlCommand command) {
    takePort(words, command);
    if (words.done()) {
        return fail("swipe needs up to three tracks (- for an empty one) or bad");
    }
    if (lower(words.peek()) == "bad") {
        words.next();
        return words.done() ? ok(std::move(command)) : extra(words);
    }
    // Pointers in stripe order let one loop fill the tracks: the first word goes to track1, the
    // second to track2. Tracks without a word stay as they were, and a fourth word is refused.
    std::string* const tracks[] = {&command.swipe.track1, &command.swipe.track2,
                                   &command.swipe.track3};
    for (std::string* track : tracks) {
        if (words.done()) {
            break;
        }
        *track = trackOf(words.next());
    }
    if (!words.done()) {
        return extra(words);
    }
    // An all-empty swipe is how a bad read is passed on, so it has to be asked for by its own
    // word.
    if (command.swipe.track1.empty() && command.swipe.track2.empty() &&
        command.swipe.track3.empty()) {
        return fail("a swipe with three empty tracks is 'swipe bad'");
    }
    return ok(std::move(command));
}

ParsedControl parseCardPin(Words& words, ControlCommand command) {
    takePort(words, command);
    if (!words.done() && slotOf(words.peek(), command.slot)) {
        words.next();
    }
    // Tested after the slot word, so it judges the slot the command really holds, before any
    // digits are read.
    if (command.slot == CardSlot::kRf || command.slot == CardSlot::kMemory) {
        return fail(std::string("the card in ") + slotName(command.slot) + " has no PIN");
    }
    CardPinRequest& pin = command.pin;
    if (words.done()) {
        return fail("pin needs the PIN's digits");
    }
    pin.digits = words.next();
    // allDigits is no use here, because it stops at nine digits and a PIN may have twelve. The
    // digits stay text, which keeps leading zeros.
    if (pin.digits.empty() || pin.digits.size() > kMostPinDigits ||
        !std::all_of(pin.digits.begin(), pin.digits.end(),
                     [](unsigned char c) { return std::isdigit(c); })) {
        return fail("a PIN is 1 to 12 digits");
    }
    // Remembers whether the line set the tries left, so that the options may come in any order.
    bool leftGiven = false;
    while (!words.done()) {
        const std::string word = lower(words.next());
        if (word == "blocked") {
            pin.left = 0;
            leftGiven = true;
        } else if (word == "aid") {
            // hexBytes allows up to 256 bytes, so the tighter limit of 16 is applied here.
            if (words.done() || !hexBytes(words.next(), pin.application) ||
                pin.application.size() > 16) {
                return fail("aid needs 1 to 16 bytes in hex");
            }
        } else if (word == "tries" || word == "left") {
            int value = 0;
            // left may be 0, which is the same as blocked, but tries must be at least 1. When an
            // option is repeated the later one wins.
            if (words.done() || !number(words.next(), word == "left" ? 0 : 1, kMostTries, value)) {
                return fail(word + " needs a count of " + (word == "left" ? "0" : "1") + " to 15");
            }
            (word == "tries" ? pin.tries : pin.left) = value;
            leftGiven = leftGiven || word == "left";
        } else {
            return fail("unexpected '" + word + "'; expected tries N, left N, blocked or aid HEX");
        }
    }
    // Has to wait until the loop is over, since tries may be the last option: pin 1234 tries 5
    // ends with 5 left as well, and pin 1234 left 2 tries 5 keeps its 2.
    if (!leftGiven) {
        pin.left = pin.tries;
    }
    if (pin.left > pin.tries) {
        return fail("more tries left than the PIN has");
    }
    return ok(std::move(command));
}

}  // namespace

// The pointer is to a literal in the table, so it stays valid for the whole run. A value that is
// not in the table gives a question mark, never null.
const char* slotName(CardSlot slot) {
    for (const SlotWord& entry : kSlots) {
        if (entry.slot == slot) {
            return entry.word;
        }
    }
    return "?";
}

const char* cardName(CardKind card) {
    for (const CardWord& entry : kCards) {
        if (entry.card == card) {
            return entry.word;
        }
    }
    return "?";
}

ParsedControl parseControlLine(const std::string& line) {
    Words words(line);
    if (words.empty()) {
        return fail("empty command; try help");
    }
    // Lowered once here, so commands work in any case, and the message for an unknown one shows it
    // in lower case.
    const std::string verb = lower(words.next());
    ControlCommand command;
    if (verb == "status" || verb == "help") {
        command.verb = verb == "status" ? ControlVerb::kStatus : ControlVerb::kHelp;
        // Neither verb takes a port, so status COM1 is refused as an unexpected word.
        return words.done() ? ok(std::move(command)) : extra(words);
    }
    if (verb == "remove" || verb == "insert") {
        // Must be set before parseCard, which reads the verb to decide whether a card word is
        // allowed.
        command.verb = verb == "remove" ? ControlVerb::kRemove : ControlVerb::kInsert;
        return parseCard(words, std::move(command));
    }
    if (verb == "unplug" || verb == "replug") {
        command.verb = verb == "unplug" ? ControlVerb::kUnplug : ControlVerb::kReplug;
        return parsePortOnly(words, std::move(command));
    }
    if (verb == "keys") {
        command.verb = ControlVerb::kKeys;
        return parseKeys(words, std::move(command));
    }
    if (verb == "swipe") {
        command.verb = ControlVerb::kSwipe;
        return parseSwipe(words, std::move(command));
    }
    if (verb == "pin") {
        command.verb = ControlVerb::kCardPin;
        return parseCardPin(words, std::move(command));
    }
    if (verb == "fault") {
        // Only a starting value: parseFault changes it to kFaultClear when the next word is clear.
        command.verb = ControlVerb::kFault;
        return parseFault(words, std::move(command));
    }
    return fail("unknown command '" + verb + "'; try help");
}

}  // namespace qkemu
