#include "pcsc/SlotChoice.h"

#include <algorithm>
#include <string>

#include "pcsc/SlotPlan.h"

namespace qk {
namespace pcsc {

namespace {

constexpr char kSuffixMark = '@';
constexpr char kSeparator = '.';

constexpr int kUserSlot = 0;

// user, sam1 up to the last SAM any generation has, field.
int slotNamed(const std::string& name) {
    if (name == "user") {
        return kUserSlot;
    }
    if (name == "field") {
        return kFieldSlot;
    }
    for (int slot = kUserSlot + 1; slot < kMostContactSlots; ++slot) {
        // Comparing whole names rejects "sam0" and "sam01".
        if (name == "sam" + std::to_string(slot)) {
            return slot;
        }
    }
    return -1;
}

}  // namespace

// Check the result before using slots: the list is empty both without a suffix and on failure, and
// base is already set by then.
bool splitSlotChoice(const std::string& deviceName, std::string& base, std::vector<int>& slots) {
    slots.clear();
    const size_t mark = deviceName.rfind(kSuffixMark);
    if (mark == std::string::npos) {
        base = deviceName;
        return true;
    }
    base = deviceName.substr(0, mark);
    const std::string list = deviceName.substr(mark + 1);
    size_t start = 0;
    while (true) {
        const size_t end = list.find(kSeparator, start);
        // For the last name end is npos, and substr() stops at the end of the list. An empty name,
        // as in "user.", is refused.
        const int slot = slotNamed(list.substr(start, end - start));
        if (slot < 0) {
            slots.clear();
            return false;
        }
        if (std::find(slots.begin(), slots.end(), slot) == slots.end()) {
            slots.push_back(slot);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    std::sort(slots.begin(), slots.end());
    return true;
}

}  // namespace pcsc
}  // namespace qk
