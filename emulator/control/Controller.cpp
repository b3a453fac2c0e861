// Applying control commands to the served readers.

#include <qkemu/Control.h>
#include <qkemu/Emulator.h>

#include <algorithm>
#include <cstdio>

#include "CardSlots.h"

namespace qkemu {

namespace {

// Carries out parsed commands on the served readers and gives each one a text answer that starts
// with ok or error. A line goes through the parser first; help and status are answered straight
// away, and the other verbs need one reader, which find picks by port name. Changes to a
// ReaderState are made while holding its mutex, whereas unplug and replug are handed to the port
// without taking that lock here. Status is built as JSON, one reader after another, each under its
// own lock.
constexpr int kMaxDpStatus = 0xFF;

// The slots status lists, as each generation has them: an RP reader has five
// SAM slots and a field; a DP reader's status byte knows the user slot and
// one other, and it has no field.
constexpr CardSlot kRpSlots[] = {CardSlot::kUser, CardSlot::kSam1,  CardSlot::kSam2,
                                 CardSlot::kSam3, CardSlot::kSam4,  CardSlot::kSam5,
                                 CardSlot::kRf,   CardSlot::kMemory};
// Used twice: status lists these slots, and insert refuses a DP reader any slot that is not among
// them.
constexpr CardSlot kDpSlots[] = {CardSlot::kUser, CardSlot::kSam1, CardSlot::kMemory};

// The pieces join into one string without a line break, since the control channel answers each
// line with exactly one line.
const char* kHelp =
    "ok commands: status | remove [PORT] [SLOT] | insert [PORT] [SLOT] [CARD] | unplug [PORT] | "
    "replug [PORT] | fault [PORT] KIND [ARG] [COUNT] | fault [PORT] clear | "
    "keys [PORT] KEYS [pause MS] ... [/ KEYS ...] | keys [PORT] none | "
    "swipe [PORT] TRACK1 [TRACK2 [TRACK3]] | swipe [PORT] bad | "
    "pin [PORT] [SLOT] DIGITS [tries N] [left N|blocked] [aid HEX] | help; KEYS: 0-9 C E B, enter "
    "cancel "
    "back; "
    "SLOT: user sam1..sam5 rf memory; CARD: demo cpu cput1 sam mifare1k mifare4k typea typeb 4442 "
    "4428 24c none; KIND: silent, delay MS, split BYTES [GAP_MS], badstart, badend, badcheck, "
    "badsequence, garbage HEX, status HEX, disconnect";

std::string hex(const Bytes& bytes) {
    std::string text;
    // Two hex digits and the terminating zero. The bytes 0A and FF come out as 0AFF.
    char digits[3];
    for (const uint8_t byte : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", byte);
        text += digits;
    }
    return text;
}

// Nothing is escaped, so the text must not hold a quote or a backslash.
std::string quoted(const std::string& text) {
    return "\"" + text + "\"";  // the texts here are fixed words and hex
}

// Taking the array by reference lets the compiler work out its length, so both slot lists fit. The
// result has no braces around it, and the caller must hold the state's mutex.
template <size_t kCount>
std::string slotsJson(const ReaderState& state, const CardSlot (&slots)[kCount]) {
    std::string json;
    for (const CardSlot slot : slots) {
        const auto content = slotContent(state, slot);
        // The comma goes before every slot but the first, told by value, so a slot must not appear
        // twice in a list.
        json += slot == slots[0] ? "" : ",";
        json += quoted(slotName(slot)) + ":" + (content ? quoted(*content) : "null");
    }
    return json;
}

// The status word (RP) in four hex digits, the status byte (DP) in two.
std::string faultJson(const Faults& faults, bool dp) {
    // A count of zero means no fault, whatever the other fields say. A fault without limit has -1
    // here, passes this test and is shown as -1.
    if (faults.remaining == 0) {
        return "null";
    }
    std::string json = "{\"remaining\":" + std::to_string(faults.remaining);
    const auto flag = [&json](bool set, const char* key) {
        if (set) {
            json += std::string(",\"") + key + "\":true";
        }
    };
    // Zeros are left out. A delay of 500 ms for 3 replies reads {"remaining":3,"delay_ms":500},
    // while a delay of 0 shows the remaining count alone.
    const auto value = [&json](int number, const char* key) {
        if (number != 0) {
            json += std::string(",\"") + key + "\":" + std::to_string(number);
        }
    };
    flag(faults.silent, "silent");
    value(faults.delayMs, "delay_ms");
    value(faults.splitEvery, "split_every");
    value(faults.splitGapMs, "split_gap_ms");
    flag(faults.badStart, "bad_start");
    flag(faults.badEnd, "bad_end");
    flag(faults.badCheck, "bad_check");
    flag(faults.badSequence, "bad_sequence");
    if (!faults.garbageBefore.empty()) {
        json += ",\"garbage\":" + quoted(hex(faults.garbageBefore));
    }
    // Tested for presence and not for zero, so a forced status of 0 is still shown, as 0000 for RP
    // or 00 for DP.
    if (faults.status) {
        char status[8];
        std::snprintf(status, sizeof status, dp ? "%02X" : "%04X",
                      static_cast<unsigned>(*faults.status));
        json += ",\"status\":" + quoted(status);
    }
    flag(faults.disconnect, "disconnect");
    return json + "}";
}

// The fault set a request asks for; it replaces any set before.
Faults faultsOf(const FaultRequest& request) {
    // Starting from a fresh Faults means just the requested kind is set and nothing carries over
    // from an earlier request.
    Faults faults;
    faults.remaining = request.count;
    switch (request.kind) {
        case FaultKind::kSilent:
            faults.silent = true;
            break;
        case FaultKind::kDelay:
            // request.value changes its meaning with the kind: milliseconds here, bytes for a
            // split, the status itself for kStatus.
            faults.delayMs = request.value;
            break;
        case FaultKind::kSplit:
            faults.splitEvery = request.value;
            faults.splitGapMs = request.gapMs;
            break;
        case FaultKind::kBadStart:
            faults.badStart = true;
            break;
        case FaultKind::kBadEnd:
            faults.badEnd = true;
            break;
        case FaultKind::kBadCheck:
            faults.badCheck = true;
            break;
        case FaultKind::kBadSequence:
            faults.badSequence = true;
            break;
        case FaultKind::kGarbage:
            faults.garbageBefore = request.garbage;
            break;
        case FaultKind::kStatus:
            faults.status = request.value;
            break;
        case FaultKind::kDisconnect:
            faults.disconnect = true;
            break;
    }
    return faults;
}

// The contact slot a card slot names: 0 the user card, 1 to 5 the SAMs.
size_t contactIndex(CardSlot slot) {
    // Works only while kUser and kSam1 to kSam5 follow one another in CardSlot: kSam3 gives 3.
    // Other slots give a number that means nothing, so the caller has to check it against the
    // number of contact slots.
    return static_cast<size_t>(slot) - static_cast<size_t>(CardSlot::kUser);
}

std::string failed(const std::string& message) {
    return "error " + message;
}

}  // namespace

ReaderPort* Controller::find(const std::string& port, std::string& error) {
    if (port.empty()) {
        // With a single reader the port may be left out. With more, the error lists their names,
        // as in name a port: COM1 COM2.
        if (ports_.size() == 1) {
            return ports_.front();
        }
        error = ports_.empty() ? "no reader is served" : "name a port:";
        for (ReaderPort* each : ports_) {
            error += " " + each->name();
        }
        return nullptr;
    }
    for (ReaderPort* each : ports_) {
        // An exact comparison that minds case; it works for typed ports because the parser has put
        // them in upper case.
        if (each->name() == port) {
            return each;
        }
    }
    error = "no reader on " + port;
    return nullptr;
}

std::string Controller::statusJson() {
    std::string json = "{\"readers\":[";
    for (size_t i = 0; i < ports_.size(); ++i) {
        ReaderPort& port = *ports_[i];
        Emulator& emulator = port.emulator();
        ReaderState& state = emulator.state();
        // Held for one turn of the loop, so each reader's part is consistent in itself, but two
        // readers may be shown at slightly different moments.
        std::lock_guard<std::recursive_mutex> hold(state.mutex);
        json += i == 0 ? "{" : ",{";
        json += "\"port\":" + quoted(port.name());
        json += ",\"generation\":";
        json += emulator.generation() == Generation::kRP ? "\"rp\"" : "\"dp\"";
        json += ",\"plugged\":";
        json += port.plugged() ? "true" : "false";
        const bool dp = emulator.generation() == Generation::kDP;
        // The inner braces are added here, and the closing one comes with the fault on the next
        // line.
        json += ",\"slots\":{" + (dp ? slotsJson(state, kDpSlots) : slotsJson(state, kRpSlots));
        json += "},\"fault\":" + faultJson(state.faults, dp) + "}";
    }
    return json + "]}";
}

std::string Controller::execute(const std::string& line) {
    const ParsedControl parsed = parseControlLine(line);
    // The error text has meaning only when there is no command.
    if (!parsed.command) {
        return failed(parsed.error);
    }
    return execute(*parsed.command);
}

std::string Controller::execute(const ControlCommand& command) {
    // Help and status come before find, so they also work with no reader served or with several
    // and no port named.
    if (command.verb == ControlVerb::kHelp) {
        return kHelp;
    }
    if (command.verb == ControlVerb::kStatus) {
        return "ok " + statusJson();
    }
    std::string error;
    ReaderPort* port = find(command.port, error);
    if (!port) {
        return failed(error);
    }
    ReaderState& state = port->emulator().state();
    const bool dp = port->emulator().generation() == Generation::kDP;
    switch (command.verb) {
        case ControlVerb::kRemove: {
            // The lock lasts to the end of the case, so code that shares this mutex never sees a
            // change half made.
            std::lock_guard<std::recursive_mutex> hold(state.mutex);
            removeCards(state, command.slot);
            return "ok";
        }
        case ControlVerb::kInsert: {
            // A card goes only where the reader has a slot for it.
            if (dp && std::find(std::begin(kDpSlots), std::end(kDpSlots), command.slot) ==
                          std::end(kDpSlots)) {
                return failed(std::string("a dp reader has no slot ") + slotName(command.slot) +
                              ": its slots are user, sam1 and memory");
            }
            std::lock_guard<std::recursive_mutex> hold(state.mutex);
            // An empty string from insertCards means success; anything else is the reason for the
            // refusal.
            error = insertCards(state, command.slot, command.card);
            return error.empty() ? "ok" : failed(error);
        }
        case ControlVerb::kUnplug:
            return port->unplug(error) ? "ok" : failed(error);
        case ControlVerb::kReplug:
            return port->replug(error) ? "ok" : failed(error);
        case ControlVerb::kFault: {
            const FaultRequest& fault = command.fault;
            if (dp && fault.kind == FaultKind::kBadSequence) {
                return failed("a dp reader has no sequence byte to spoil");
            }
            // The parser accepts up to FFFF because it does not know which reader is meant. Here
            // 1FF, which is 511, is refused for DP as it is above 255.
            if (dp && fault.kind == FaultKind::kStatus && fault.value > kMaxDpStatus) {
                return failed("a dp status is one byte, 0 to FF");
            }
            std::lock_guard<std::recursive_mutex> hold(state.mutex);
            // The whole set is replaced, so two fault commands in a row do not combine.
            state.faults = faultsOf(fault);
            return "ok";
        }
        case ControlVerb::kKeys: {
            std::lock_guard<std::recursive_mutex> hold(state.mutex);
            // A copy, because the command is const and the first entry is moved out of it below.
            std::vector<std::vector<KeyPress>> entries = command.keyEntries;
            // The first entry becomes the current keys and the others wait in laterKeys: of three
            // entries, one goes here and two go there. With none, both end up empty, which drops
            // whatever was waiting.
            state.keys = entries.empty() ? std::vector<KeyPress>() : std::move(entries.front());
            // begin() + 1 is valid only for a list that is not empty, hence the choice of end()
            // otherwise. It also steps over the entry just moved from.
            state.laterKeys.assign(entries.empty() ? entries.end() : entries.begin() + 1,
                                   entries.end());
            return "ok";
        }
        case ControlVerb::kSwipe: {
            if (dp) {
                return failed("a dp reader has no magnetic stripe head");
            }
            std::lock_guard<std::recursive_mutex> hold(state.mutex);
            state.swipe = command.swipe;
            return "ok";
        }
        case ControlVerb::kCardPin: {
            std::lock_guard<std::recursive_mutex> hold(state.mutex);
            const size_t index = contactIndex(command.slot);
            // Both tests are needed: the index may lie outside the contact slots when a command
            // was not made by the parser, and a slot within range may be empty.
            if (index >= state.contactSlots.size() || !state.contactSlots[index]) {
                return failed(std::string("no CPU card in ") + slotName(command.slot));
            }
            CpuCard::Pin pin;
            pin.digits = command.pin.digits;
            pin.tries = command.pin.tries;
            // Not compared with tries here; the parser is what refuses a line with more left than
            // tries.
            pin.left = command.pin.left;
            state.contactSlots[index]->setPin(pin);
            // No aid on the line leaves this empty, and then no application is added.
            if (!command.pin.application.empty()) {
                state.contactSlots[index]->addApplication(command.pin.application);
            }
            return "ok";
        }
        case ControlVerb::kFaultClear: {
            std::lock_guard<std::recursive_mutex> hold(state.mutex);
            state.faults = Faults();
            return "ok";
        }
        // Help and status have returned above, so this is reached only by a value without a case.
        default:
            return failed("not a command");
    }
}

}  // namespace qkemu
