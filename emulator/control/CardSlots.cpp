#include "CardSlots.h"

#include <qkemu/Emulator.h>

namespace qkemu {

namespace {

// A type A card that is not Mifare: a 7-byte UID and an ATS (type 4).
TypeAIdentity plainTypeA() {
    TypeAIdentity identity;
    identity.atqa = 0x0044;
    identity.uid = {0x04, 0x51, 0x4B, 0x45, 0x4D, 0x55, 0x01};
    identity.sak = 0x20;
    identity.ats = {0x05, 0x78, 0x80, 0x70, 0x02};
    return identity;
}

std::unique_ptr<MifareClassic> mifare4k() {
    TypeAIdentity identity;
    identity.atqa = 0x0002;
    identity.uid = kDemoMifareUid;
    identity.sak = 0x18;
    return std::make_unique<MifareClassic>(MifareClassic::Size::k4K, identity);
}

size_t contactIndex(CardSlot slot) {
    return static_cast<size_t>(slot) - static_cast<size_t>(CardSlot::kUser);
}

void removeMemoryCards(ReaderState& state) {
    state.sle4442.reset();
    state.sle4428.reset();
    state.eeprom24c.reset();
}

void removeFieldCards(ReaderState& state) {
    state.mifare.reset();
    state.typeA.reset();
    state.typeB.reset();
}

// The memory card of `card` taken from the demo set, into `state`.
void insertMemoryCard(ReaderState& state, ReaderState& demo, CardKind card) {
    if (card == CardKind::kSle4442 || card == CardKind::kDemo) {
        state.sle4442 = std::move(demo.sle4442);
    }
    if (card == CardKind::kSle4428 || card == CardKind::kDemo) {
        state.sle4428 = std::move(demo.sle4428);
    }
    if (card == CardKind::kEeprom24c || card == CardKind::kDemo) {
        state.eeprom24c = std::move(demo.eeprom24c);
    }
}

bool isMemoryCard(CardKind card) {
    return card == CardKind::kSle4442 || card == CardKind::kSle4428 || card == CardKind::kEeprom24c;
}

}  // namespace

void removeCards(ReaderState& state, CardSlot slot) {
    switch (slot) {
        case CardSlot::kUser:
            state.contactSlots[0].reset();
            removeMemoryCards(state);
            break;
        case CardSlot::kMemory:
            removeMemoryCards(state);
            break;
        case CardSlot::kRf:
            removeFieldCards(state);
            break;
        default:
            state.contactSlots[contactIndex(slot)].reset();
            break;
    }
}

std::string insertCards(ReaderState& state, CardSlot slot, CardKind card) {
    // Fresh cards come from a demo set of their own, so a card put back holds
    // the demo content again, whatever was written to the one pulled.
    ReaderState demo;
    loadDemoCards(demo);
    const bool samSlot = slot >= CardSlot::kSam1 && slot <= CardSlot::kSam5;
    if (samSlot && card == CardKind::kDemo && slot != CardSlot::kSam1) {
        return std::string("the demo set has no card in ") + slotName(slot) +
               "; name one: cpu or sam";
    }
    removeCards(state, slot);
    if (card == CardKind::kNone) {
        return std::string();
    }
    switch (slot) {
        case CardSlot::kMemory:
            insertMemoryCard(state, demo, card);
            break;
        case CardSlot::kRf:
            if (card == CardKind::kDemo || card == CardKind::kMifare1k) {
                state.mifare = std::move(demo.mifare);
            }
            if (card == CardKind::kDemo || card == CardKind::kTypeB) {
                state.typeB = demo.typeB;
            }
            if (card == CardKind::kMifare4k) {
                state.mifare = mifare4k();
            }
            if (card == CardKind::kTypeA) {
                state.typeA = plainTypeA();
            }
            break;
        default: {
            // The user slot and the SAM slots: a CPU card or a SAM, or in the
            // user slot a memory card.
            if (isMemoryCard(card) || (slot == CardSlot::kUser && card == CardKind::kDemo)) {
                insertMemoryCard(state, demo, card);
            }
            const bool wantSam =
                card == CardKind::kSam || (card == CardKind::kDemo && slot != CardSlot::kUser);
            if (wantSam) {
                state.contactSlots[contactIndex(slot)] = std::move(demo.contactSlots[1]);
            } else if (card == CardKind::kCpuT1) {
                state.contactSlots[contactIndex(slot)] = makeDemoT1Card();
            } else if (card == CardKind::kCpu || card == CardKind::kDemo) {
                state.contactSlots[contactIndex(slot)] = std::move(demo.contactSlots[0]);
            }
            break;
        }
    }
    return std::string();
}

std::optional<std::string> slotContent(const ReaderState& state, CardSlot slot) {
    std::string names;
    const auto add = [&names](bool present, const char* name) {
        if (present) {
            names += (names.empty() ? "" : "+") + std::string(name);
        }
    };
    switch (slot) {
        case CardSlot::kMemory:
            add(state.sle4442 != nullptr, "4442");
            add(state.sle4428 != nullptr, "4428");
            add(state.eeprom24c != nullptr, "24c");
            break;
        case CardSlot::kRf:
            if (state.mifare) {
                add(true, state.mifare->blockCount() > 64 ? "mifare4k" : "mifare1k");
            }
            add(state.typeA.has_value(), "typea");
            add(state.typeB.has_value(), "typeb");
            break;
        default:
            if (const auto& card = state.contactSlots[contactIndex(slot)]) {
                // The demo SAM is known by its answer to reset; any other
                // card counts as a CPU card.
                add(true, card->atr() == kDemoSamAtr                   ? "sam"
                          : card->protocol() == CpuCard::Protocol::kT1 ? "cput1"
                                                                       : "cpu");
            }
            break;
    }
    if (names.empty()) {
        return std::nullopt;
    }
    return names;
}

}  // namespace qkemu
