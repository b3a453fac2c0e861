#include "pcsc/ChannelTable.h"

#include <vector>

#include "pcsc/SlotChoice.h"

namespace qk {
namespace pcsc {

ChannelTable& ChannelTable::instance() {
    static ChannelTable table;
    return table;
}

RESPONSECODE ChannelTable::create(DWORD lun, const std::string& deviceName) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto known = readers_.find(readerOf(lun));
    if (known != readers_.end()) {
        // Another slot of a reader already open; one reader, one device.
        if (known->second.channel->deviceName() != deviceName) {
            return IFD_COMMUNICATION_ERROR;
        }
        ++known->second.slots;
        return IFD_SUCCESS;
    }
    if (readers_.size() >= static_cast<size_t>(kMaxReaders)) {
        return IFD_COMMUNICATION_ERROR;
    }
    std::string base;
    std::vector<int> chosen;
    PortTexts texts;
    if (!splitSlotChoice(deviceName, base, chosen) || !portTextsOf(base, texts)) {
        return IFD_COMMUNICATION_ERROR;
    }
    auto channel = std::make_shared<ReaderChannel>(deviceName, std::move(texts), std::move(chosen));
    // Opening talks to the device under the table's lock: pcscd adds its
    // readers one at a time anyway.
    const RESPONSECODE opened = channel->open();
    if (opened != IFD_SUCCESS) {
        return opened;
    }
    readers_[readerOf(lun)] = Entry{std::move(channel), 1};
    return IFD_SUCCESS;
}

RESPONSECODE ChannelTable::close(DWORD lun) {
    std::shared_ptr<ReaderChannel> channel;
    bool last = false;
    {
        const std::lock_guard<std::mutex> hold(mutex_);
        const auto known = readers_.find(readerOf(lun));
        if (known == readers_.end()) {
            return IFD_COMMUNICATION_ERROR;
        }
        channel = known->second.channel;
        last = --known->second.slots == 0;
        if (last) {
            readers_.erase(known);
        }
    }
    // Outside the table's lock: a call still inside this reader (a slow
    // reply) holds up only this close, not the other readers. The port is
    // free when the last close returns.
    channel->releaseSlot(slotOf(lun));
    if (last) {
        channel->close();
    }
    return IFD_SUCCESS;
}

std::shared_ptr<ReaderChannel> ChannelTable::find(DWORD lun) {
    const std::lock_guard<std::mutex> hold(mutex_);
    const auto known = readers_.find(readerOf(lun));
    return known == readers_.end() ? nullptr : known->second.channel;
}

}  // namespace pcsc
}  // namespace qk
