// The reader as the reader features see it: one call under the reader's lock.

#include "pcsc/ReaderChannel.h"

namespace qk {
namespace pcsc {

RESPONSECODE ReaderChannel::withReader(
    int pcscSlot, const std::function<RESPONSECODE(const ReaderAccess&)>& call) {
    const std::lock_guard<std::mutex> hold(mutex_);
    if (!reachable()) {
        return IFD_NO_SUCH_DEVICE;
    }
    ReaderAccess access;
    access.handle = handle_;
    access.generation = generation_;
    access.deviceName = &deviceName_;
    access.slot = physicalOf(pcscSlot);
    if (slotKnown(access.slot)) {
        access.cardSlot = cardSlot(access.slot);
        access.powered = slots_[access.slot].powered;
    }
    return call(access);
}

}  // namespace pcsc
}  // namespace qk
