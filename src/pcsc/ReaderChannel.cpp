/*
 * Carries pcscd's power, exchange and ATR requests to one reader handle shared by all its slots.
 * The public requests take mutex_ and leave the work to private helpers, which rely on that lock
 * and must not take it again, as std::mutex is not recursive. A PC/SC slot number is an index into
 * exposed_, which openHandle() fills, so nothing maps to a slot before the first successful open.
 * When the library reports the reader gone, drop() gives up the handle, and a later request
 * reopens it through reachable().
 */
#include "pcsc/ReaderChannel.h"

#include <qkreader.h>

#include <algorithm>
#include <cstring>

#include "pcsc/LibraryResult.h"

namespace qk {
namespace pcsc {

namespace {

// The library writes whole results into buffers without a size.
constexpr size_t kReplyRoom = QK_REPLY_MAX + 1;
constexpr size_t kAtrRoom = QK_ATR_MAX + 1;

// Only a lost reader is told apart here; a time-out and a missing card both read as a failed power
// action.
RESPONSECODE powerFailure(Outcome outcome) {
    return outcome == Outcome::kGone ? IFD_NO_SUCH_DEVICE : IFD_ERROR_POWER_ACTION;
}

// Call it only once kOk is ruled out, since the default case turns anything unlisted into a
// communication error.
RESPONSECODE exchangeFailure(Outcome outcome) {
    switch (outcome) {
        case Outcome::kGone:
            return IFD_NO_SUCH_DEVICE;
        case Outcome::kTimeout:
            return IFD_RESPONSE_TIMEOUT;
        case Outcome::kNoCard:
            return IFD_ICC_NOT_PRESENT;
        default:
            return IFD_COMMUNICATION_ERROR;
    }
}

}  // namespace

// The port is not touched until open(). reply_ gets its full size once, so a reply always fits
// there first, however small the caller's buffer is.
ReaderChannel::ReaderChannel(std::string deviceName, PortTexts texts, std::vector<int> chosen)
    : deviceName_(std::move(deviceName)),
      texts_(std::move(texts)),
      chosen_(std::move(chosen)),
      reply_(kReplyRoom) {}

ReaderChannel::~ReaderChannel() {
    close();
}

RESPONSECODE ReaderChannel::open() {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!openHandle()) {
        return IFD_COMMUNICATION_ERROR;
    }
    // The choice may name only slots this generation lacks, say slot 5 on a reader with three
    // contact slots. The handle is given up again so that the failed open does not hold the port.
    if (exposed_.empty()) {
        drop();
        return IFD_COMMUNICATION_ERROR;
    }
    return IFD_SUCCESS;
}

// drop() skips a null handle, so the destructor may run this again after an explicit close.
void ReaderChannel::close() {
    const std::lock_guard<std::mutex> hold(mutex_);
    drop();
}

// Tests handle_ itself instead of calling reachable(), so that closing a slot never reopens a port
// that went away.
void ReaderChannel::releaseSlot(int pcscSlot) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const int slot = physicalOf(pcscSlot);
    if (slot == kFieldSlot) {
        if (handle_ != nullptr) {
            bool gone = false;
            Bytes atr;
            field_.power(handle_, IFD_POWER_DOWN, atr, gone);
        }
        return;
    }
    if (handle_ != nullptr && slotKnown(slot) && slots_[slot].powered) {
        qkSmartCardPowerDown(handle_, cardSlot(slot));
    }
    // With the card unknown, the next presence poll probes the slot afresh. The ATR left in known
    // does no harm, as it is compared only while the card is kAnswers.
    if (slotKnown(slot)) {
        forget(slots_[slot]);
        slots_[slot].card = Card::kUnknown;
    }
}

int ReaderChannel::slotCount() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(exposed_.size());
}

RESPONSECODE ReaderChannel::connected() {
    const std::lock_guard<std::mutex> hold(mutex_);
    return reachable() ? IFD_SUCCESS : IFD_NO_SUCH_DEVICE;
}

bool ReaderChannel::openHandle() {
    // Noted before the open is tried, so that a failed attempt also starts the reconnect interval.
    attempted_ = true;
    lastAttempt_ = std::chrono::steady_clock::now();
    void* handle = nullptr;
    if (qkDevOpen(texts_.port.c_str(), texts_.paras.c_str(), &handle) != 0 || handle == nullptr) {
        return false;
    }
    handle_ = handle;
    // A reopened reader may hold other cards, or the same ones unpowered.
    if (everOpen_) {
        for (Slot& slot : slots_) {
            lose(slot);
        }
        field_.lose();
    }
    everOpen_ = true;
    // The generation decides the slot numbering.
    const Generation* const generation =
        protocol::generationByTag(qkDevGetGeneration(handle, nullptr));
    // An unrecognised tag falls back to the first generation, which keeps generation_ non-null for
    // plan().
    generation_ = generation != nullptr ? generation : protocol::kGenerations[0];
    // The slots shown: the chosen ones this generation has, or all of them.
    exposed_.clear();
    const auto wanted = [this](int slot) {
        return chosen_.empty() || std::find(chosen_.begin(), chosen_.end(), slot) != chosen_.end();
    };
    // The position in exposed_ becomes the PC/SC slot number: with 0 and 2 chosen, exposed_ is {0,
    // 2} and PC/SC slot 1 is the reader's slot 2. The field, when shown, comes last.
    for (int slot = 0; slot < plan().contactSlots(); ++slot) {
        if (wanted(slot)) {
            exposed_.push_back(slot);
        }
    }
    if (plan().field && wanted(kFieldSlot)) {
        exposed_.push_back(kFieldSlot);
    }
    return true;
}

// An open handle is taken at its word; a lost reader shows only when a library call fails. After a
// failed attempt, a request 200 ms later returns false without touching the port, and one at 500
// ms tries again.
bool ReaderChannel::reachable() {
    if (handle_ != nullptr) {
        return true;
    }
    if (attempted_ && std::chrono::steady_clock::now() - lastAttempt_ < kReconnectInterval) {
        return false;
    }
    return openHandle();
}

// exposed_ and generation_ stay as they were, so slots still map while the reader is away. The
// cards are not marked gone here; openHandle() does that when the reader returns.
void ReaderChannel::drop() {
    if (handle_ != nullptr) {
        qkDevClose(handle_);
        handle_ = nullptr;
    }
    for (Slot& slot : slots_) {
        forget(slot);
    }
    field_.lose();
}

// Leaves card, known and gone alone: a later reset needs the known ATR to tell a swapped card from
// the same one.
void ReaderChannel::forget(Slot& slot) {
    slot.powered = false;
    slot.poweredOnDemand = false;
    slot.atr.clear();
}

// Unlike forget(), this also drops the known ATR and raises gone, which presence() clears once it
// has reported the slot empty.
void ReaderChannel::lose(Slot& slot) {
    forget(slot);
    slot.known.clear();
    slot.card = Card::kUnknown;
    slot.gone = true;
}

int ReaderChannel::physicalOf(int pcscSlot) const {
    return pcscSlot >= 0 && static_cast<size_t>(pcscSlot) < exposed_.size() ? exposed_[pcscSlot]
                                                                            : -1;
}

// Must hold before slots_ is indexed, because physicalOf() gives -1 for a number out of range.
bool ReaderChannel::slotKnown(int slot) const {
    return slot >= 0 && slot < plan().contactSlots();
}

RESPONSECODE ReaderChannel::power(int pcscSlot, DWORD action, UCHAR* atr, DWORD* atrLength) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const int slot = physicalOf(pcscSlot);
    if (atrLength != nullptr) {
        *atrLength = 0;
    }
    if (action != IFD_POWER_UP && action != IFD_POWER_DOWN && action != IFD_RESET) {
        return IFD_NOT_SUPPORTED;
    }
    if (!reachable()) {
        return IFD_NO_SUCH_DEVICE;
    }
    if (slot == kFieldSlot) {
        return powerField(action, atr, atrLength);
    }
    if (!slotKnown(slot)) {
        return IFD_ERROR_POWER_ACTION;
    }
    Slot& state = slots_[slot];
    if (action == IFD_POWER_DOWN) {
        const Outcome outcome = outcomeOf(qkSmartCardPowerDown(handle_, cardSlot(slot)));
        // Done whatever the outcome: after a failed power-down the card is no longer counted as
        // powered, and the next APDU goes through powerOnDemand().
        forget(state);
        if (outcome == Outcome::kGone) {
            drop();
        }
        return outcome == Outcome::kOk ? IFD_SUCCESS : powerFailure(outcome);
    }
    // pcscd powers up a card it counts unpowered which the driver already
    // powered for a program's APDU: a second reset would undo that
    // program's work unseen, so the card is left as it is.
    if (action == IFD_POWER_UP && state.poweredOnDemand && atr != nullptr && atrLength != nullptr) {
        // Only one power-up is answered from memory. With the flag cleared, the next one resets
        // the card, as IFD_RESET does in either case.
        state.poweredOnDemand = false;
        std::copy(state.atr.begin(), state.atr.end(), atr);
        *atrLength = static_cast<DWORD>(state.atr.size());
        return IFD_SUCCESS;
    }
    // The reader has one reset, which powers the card up whatever its state.
    unsigned char answer[kAtrRoom];
    const int length = qkSmartCardReset(handle_, cardSlot(slot), answer);
    const Outcome outcome = outcomeOf(length);
    if (outcome != Outcome::kOk) {
        if (outcome == Outcome::kGone) {
            drop();
        } else if (outcome == Outcome::kNoCard && state.card == Card::kAnswers) {
            lose(state);  // the card pcscd knew is no longer there to answer
        } else {
            // The known ATR survives, so a card that merely timed out can still be recognised at
            // its next reset.
            forget(state);
        }
        return powerFailure(outcome);
    }
    // pcscd keeps MAX_ATR_SIZE bytes; a longer ATR cut short would describe
    // another card, so the card is powered down again and the reset fails.
    if (length > MAX_ATR_SIZE || atr == nullptr || atrLength == nullptr) {
        qkSmartCardPowerDown(handle_, cardSlot(slot));
        forget(state);
        return IFD_ERROR_POWER_ACTION;
    }
    // A card that answers a reset with another ATR than it gave before,
    // powered or not, is another card: pcscd learns it left at the next poll.
    const bool changed =
        state.card == Card::kAnswers && !state.known.empty() &&
        !std::equal(state.known.begin(), state.known.end(), answer, answer + length);
    state.atr.assign(answer, answer + length);
    // Overwritten only after changed was worked out, which needed the earlier ATR.
    state.known = state.atr;
    state.powered = true;
    state.poweredOnDemand = false;
    state.card = Card::kAnswers;
    // An absence still waiting to be reported must not be lost when this reset matches. The
    // power-up itself succeeds even for a changed card.
    state.gone = state.gone || changed;
    std::copy(state.atr.begin(), state.atr.end(), atr);
    *atrLength = static_cast<DWORD>(length);
    return IFD_SUCCESS;
}

RESPONSECODE ReaderChannel::transmit(int pcscSlot, DWORD protocol, const UCHAR* command,
                                     DWORD commandLength, UCHAR* response, DWORD* responseLength) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (responseLength == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    const int slot = physicalOf(pcscSlot);
    // The length is both input and output: the caller's room has to be read before it is zeroed
    // for the failure paths.
    const DWORD room = *responseLength;
    *responseLength = 0;
    // Transmit counts protocols as T=0 -> 0, T=1 -> 1; the reader does both.
    if (protocol != 0 && protocol != 1) {
        return IFD_PROTOCOL_NOT_SUPPORTED;
    }
    if (!reachable()) {
        return IFD_NO_SUCH_DEVICE;
    }
    if (command == nullptr || response == nullptr) {
        return IFD_COMMUNICATION_ERROR;
    }
    if (slot == kFieldSlot) {
        return transmitField(command, commandLength, response, room, responseLength);
    }
    if (!slotKnown(slot)) {
        return IFD_COMMUNICATION_ERROR;
    }
    if (!slots_[slot].powered) {
        const RESPONSECODE rc = powerOnDemand(slot);
        if (rc != IFD_SUCCESS) {
            return rc;
        }
    }
    if (commandLength > plan().maxApdu) {
        return IFD_NOT_SUPPORTED;
    }
    // The plain exchange: 61xx and 6Cxx go back to the application, which
    // sends its own GET RESPONSE or corrected Le.
    const int length = qkSmartCardCommand(handle_, cardSlot(slot), command,
                                          static_cast<int>(commandLength), reply_.data());
    const Outcome outcome = outcomeOf(length);
    if (outcome != Outcome::kOk) {
        if (outcome == Outcome::kGone) {
            drop();
        } else if (outcome == Outcome::kNoCard) {
            // card and known stay, so the next presence poll can still find that the card was
            // pulled or swapped.
            forget(slots_[slot]);
        }
        return exchangeFailure(outcome);
    }
    // The card has already carried out the command by now. A 4-byte reply for a 2-byte buffer is
    // not cut short: the caller gets the error and a length of 0.
    if (static_cast<DWORD>(length) > room) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::memcpy(response, reply_.data(), static_cast<size_t>(length));
    *responseLength = static_cast<DWORD>(length);
    return IFD_SUCCESS;
}

// Answers from memory without asking the reader, so an unpowered card gives success with length 0.
// The room is checked even when value is null: for a 20-byte ATR, a length of 10 fails and stays
// 10, while 33 becomes 20.
RESPONSECODE ReaderChannel::atr(int pcscSlot, DWORD* length, UCHAR* value) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const int slot = physicalOf(pcscSlot);
    if (length == nullptr || (!slotKnown(slot) && slot != kFieldSlot)) {
        return IFD_COMMUNICATION_ERROR;
    }
    const std::vector<UCHAR>& atr = slot == kFieldSlot ? field_.atr() : slots_[slot].atr;
    if (*length < atr.size()) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    if (value != nullptr) {
        std::copy(atr.begin(), atr.end(), value);
    }
    *length = static_cast<DWORD>(atr.size());
    return IFD_SUCCESS;
}

// power() has already zeroed the ATR length, so the early returns report no ATR. FieldSlot only
// signals a lost reader through gone; the handle is dropped here, where the contact slots are
// forgotten with it.
RESPONSECODE ReaderChannel::powerField(DWORD action, UCHAR* atr, DWORD* atrLength) {
    bool gone = false;
    Bytes answer;
    const RESPONSECODE rc = field_.power(handle_, action, answer, gone);
    if (gone) {
        drop();
    }
    if (rc != IFD_SUCCESS || action == IFD_POWER_DOWN) {
        return rc;
    }
    if (atr == nullptr || atrLength == nullptr || answer.size() > MAX_ATR_SIZE) {
        return IFD_ERROR_POWER_ACTION;
    }
    std::copy(answer.begin(), answer.end(), atr);
    *atrLength = static_cast<DWORD>(answer.size());
    return IFD_SUCCESS;
}

// Relies on transmit() having refused null pointers and zeroed the response length.
RESPONSECODE ReaderChannel::transmitField(const UCHAR* command, DWORD commandLength,
                                          UCHAR* response, DWORD room, DWORD* responseLength) {
    bool gone = false;
    Bytes answer;
    const RESPONSECODE rc =
        field_.transmit(handle_, Bytes(command, command + commandLength), answer, gone);
    if (gone) {
        drop();
    }
    if (rc != IFD_SUCCESS) {
        return rc;
    }
    if (answer.size() > room) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy(answer.begin(), answer.end(), response);
    *responseLength = static_cast<DWORD>(answer.size());
    return IFD_SUCCESS;
}

}  // namespace pcsc
}  // namespace qk
