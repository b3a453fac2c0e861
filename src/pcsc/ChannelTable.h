#ifndef QK_PCSC_CHANNELTABLE_H
#define QK_PCSC_CHANNELTABLE_H

// The readers the driver serves, by the reader part of pcscd's Lun. pcscd
// creates a channel once per slot: the first opens the reader, the others
// count, and the last close releases the port.

#include "pcsc/Ifd.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "pcsc/ReaderChannel.h"

namespace qk {
namespace pcsc {

// Readers one driver instance serves at a time.
constexpr int kMaxReaders = 16;

inline DWORD readerOf(DWORD lun) {
    return lun >> 16;
}
inline int slotOf(DWORD lun) {
    return static_cast<int>(lun & 0xFFFF);
}

class ChannelTable {
  public:
    static ChannelTable& instance();

    RESPONSECODE create(DWORD lun, const std::string& deviceName);
    RESPONSECODE close(DWORD lun);
    // The reader of a Lun, or null.
    std::shared_ptr<ReaderChannel> find(DWORD lun);

  private:
    struct Entry {
        std::shared_ptr<ReaderChannel> channel;
        int slots = 0;  // open slot channels
    };
    std::mutex mutex_;
    std::map<DWORD, Entry> readers_;
};

}  // namespace pcsc
}  // namespace qk

#endif
