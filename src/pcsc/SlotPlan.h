#ifndef QK_PCSC_SLOTPLAN_H
#define QK_PCSC_SLOTPLAN_H

// How the PC/SC slots of a reader map onto each generation's calls: the
// generation table's slot plan. The contact slots come first (0 the user
// card, the others the SAMs), then the RF field where the generation has one.

#include "protocol/Generation.h"

namespace qk {
namespace pcsc {

using protocol::Generation;
using protocol::SlotPlan;

using protocol::kMostContactSlots;
// The reader's own number for its field, after the contact slots.
using protocol::kFieldSlot;

}  // namespace pcsc
}  // namespace qk

#endif
