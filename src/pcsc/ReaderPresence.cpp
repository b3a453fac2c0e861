// A contact slot's card as pcscd's presence polls see it: present, present
// and mute, or gone; and which card it is, whatever the swap.

#include "pcsc/ReaderChannel.h"

#include <qkreader.h>

#include <algorithm>

#include "pcsc/LibraryResult.h"

namespace qk {
namespace pcsc {

namespace {

// RP answers its status code, DP a state; both say 0 for an empty slot, 1
// for a card present but unpowered and 2 for a powered card.
constexpr int32_t kSlotEmpty = 0;
constexpr int32_t kSlotPowered = 2;

constexpr size_t kAtrRoom = QK_ATR_MAX + 1;

// A reset that reached the reader but no card answering it: the slot holds
// a card the reader cannot power (a memory card), or none it can reach.
bool noAnswer(int result) {
    return outcomeOf(result) == Outcome::kNoCard || result == util::kCpuResetFailed;
}

}  // namespace

RESPONSECODE ReaderChannel::presence(int pcscSlot) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!reachable()) {
        return IFD_NO_SUCH_DEVICE;
    }
    const int slot = physicalOf(pcscSlot);
    if (slot == kFieldSlot) {
        bool gone = false;
        const RESPONSECODE rc = field_.presence(handle_, gone);
        if (gone) {
            drop();
        }
        return rc;
    }
    if (!slotKnown(slot)) {
        return IFD_ICC_NOT_PRESENT;
    }
    int32_t status = 0;
    const Outcome outcome = outcomeOf(qkGetCardStatus(handle_, statusSlot(slot), &status));
    if (outcome == Outcome::kGone) {
        drop();
        return IFD_NO_SUCH_DEVICE;
    }
    if (outcome != Outcome::kOk) {
        return IFD_COMMUNICATION_ERROR;
    }
    Slot& state = slots_[slot];
    if (status == kSlotEmpty) {
        lose(state);
        state.gone = false;
        return IFD_ICC_NOT_PRESENT;
    }
    if (state.card != Card::kUnknown && !state.gone) {
        switch (recheck(slot, status)) {
            case Recheck::kReaderGone:
                drop();
                return IFD_NO_SUCH_DEVICE;
            case Recheck::kChanged:
                lose(state);
                break;
            case Recheck::kSame:
            case Recheck::kUnsure:  // asked again at the next poll
                break;
        }
    }
    if (state.gone) {
        state.gone = false;
        return IFD_ICC_NOT_PRESENT;
    }
    if (state.card == Card::kUnknown) {
        return probe(slot);
    }
    return IFD_ICC_PRESENT;
}

ReaderChannel::Recheck ReaderChannel::recheck(int slot, int32_t status) {
    Slot& state = slots_[slot];
    // The powered card the driver knew reads unpowered: it was pulled and a
    // card put in between two polls. A powered card reads powered while it
    // stays.
    if (state.powered) {
        return status == kSlotPowered ? Recheck::kSame : Recheck::kChanged;
    }
    if (status == kSlotPowered) {
        return Recheck::kChanged;  // nobody here powered what is in the slot now
    }
    unsigned char answer[kAtrRoom];
    const int length = qkSmartCardReset(handle_, cardSlot(slot), answer);
    const Outcome outcome = outcomeOf(length);
    if (outcome == Outcome::kGone) {
        return Recheck::kReaderGone;
    }
    // The card goes back to the power pcscd left it with.
    qkSmartCardPowerDown(handle_, cardSlot(slot));
    if (outcome == Outcome::kOk) {
        const bool same =
            state.card == Card::kAnswers &&
            std::equal(state.known.begin(), state.known.end(), answer, answer + length);
        return same ? Recheck::kSame : Recheck::kChanged;
    }
    if (noAnswer(length)) {
        return state.card == Card::kMute ? Recheck::kSame : Recheck::kChanged;
    }
    return Recheck::kUnsure;
}

RESPONSECODE ReaderChannel::probe(int slot) {
    Slot& state = slots_[slot];
    unsigned char answer[kAtrRoom];
    const int length = qkSmartCardReset(handle_, cardSlot(slot), answer);
    const Outcome outcome = outcomeOf(length);
    if (outcome == Outcome::kGone) {
        drop();
        return IFD_NO_SUCH_DEVICE;
    }
    if (outcome == Outcome::kTimeout) {
        return IFD_COMMUNICATION_ERROR;  // asked again at the next poll
    }
    // A card no reset reaches (a memory card, an ATR longer than pcscd
    // keeps) is present and mute: pcscd's power-up fails, so its clients see
    // SCARD_STATE_MUTE and a connect gives SCARD_W_UNRESPONSIVE_CARD.
    if (outcome != Outcome::kOk || length > MAX_ATR_SIZE) {
        qkSmartCardPowerDown(handle_, cardSlot(slot));
        state.card = Card::kMute;
        return IFD_ICC_PRESENT;
    }
    state.atr.assign(answer, answer + length);
    state.known = state.atr;
    state.powered = true;
    state.card = Card::kAnswers;
    return IFD_ICC_PRESENT;
}

RESPONSECODE ReaderChannel::powerOnDemand(int slot) {
    Slot& state = slots_[slot];
    if (state.card != Card::kAnswers || state.known.empty()) {
        return IFD_COMMUNICATION_ERROR;  // nothing pcscd powered is there
    }
    unsigned char answer[kAtrRoom];
    const int length = qkSmartCardReset(handle_, cardSlot(slot), answer);
    const Outcome outcome = outcomeOf(length);
    if (outcome == Outcome::kGone) {
        drop();
        return IFD_NO_SUCH_DEVICE;
    }
    if (outcome == Outcome::kTimeout) {
        return IFD_RESPONSE_TIMEOUT;
    }
    if (outcome != Outcome::kOk ||
        !std::equal(state.known.begin(), state.known.end(), answer, answer + length)) {
        // Another card, or none that answers: the handle's card is gone,
        // and pcscd learns it at the next poll.
        if (outcome == Outcome::kOk) {
            qkSmartCardPowerDown(handle_, cardSlot(slot));
        }
        lose(state);
        return IFD_ICC_NOT_PRESENT;
    }
    state.atr = state.known;
    state.powered = true;
    state.poweredOnDemand = true;
    return IFD_SUCCESS;
}

}  // namespace pcsc
}  // namespace qk
