#ifndef QKEMU_CONTROL_CARDSLOTS_H
#define QKEMU_CONTROL_CARDSLOTS_H

// Cards going in and out of an emulated reader's slots, as a cardholder
// would move them. Call with the state's mutex held.

#include <optional>
#include <string>

#include <qkemu/Control.h>
#include <qkemu/ReaderState.h>

namespace qkemu {

// Empties the slot. The user slot loses its memory cards as well, so that
// the reader's card status reads "no card".
void removeCards(ReaderState& state, CardSlot slot);

// The slot then holds exactly `card` (the user slot: a CPU card or one memory
// card; the field: one card; "demo": what the demo set holds there). A card
// put in is unpowered. Empty on success, else why not.
std::string insertCards(ReaderState& state, CardSlot slot, CardKind card);

// What the slot holds, as the status names it ("cpu", "4442+24c"); none when
// it is empty. The user slot names its CPU card only, the memory slot the
// memory cards beside it.
std::optional<std::string> slotContent(const ReaderState& state, CardSlot slot);

}  // namespace qkemu

#endif
