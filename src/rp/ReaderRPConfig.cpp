// The reader's configuration area, moved in chunks that fit one frame.

#include <algorithm>
#include <mutex>

#include <qkreader/ReaderRP.h>

#include "core/ReaderImpl.h"
#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/Bytes.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

constexpr unsigned int kMaxConfigChunk = 1024;

struct ConfigLimits {
    unsigned int chunk;
    unsigned int size;
};

// The chunk is what a frame holds besides its own framing, as the reader
// reported its largest frame. A reported frame too small to hold any data
// makes no sense; taken as an unsigned number it, like every oversized
// value, is capped at the largest chunk instead of stalling the transfer.
int configLimits(Reader& reader, ConfigLimits& limits) {
    ReaderImpl* impl = reader.getImpl();
    std::lock_guard<std::mutex> lock(impl->readerLock());
    protocol::Transport* transport = impl->transport();
    if (transport == nullptr || transport->isOpen() == 0 || impl->protocol() == nullptr) {
        return util::kPortNotOpen;
    }
    const core::DeviceParameters& parameters = impl->deviceParameters();
    const unsigned int chunk =
        static_cast<unsigned int>(parameters.maxFrame - impl->protocol()->frameOverhead());
    limits.chunk = (chunk == 0 || chunk > kMaxConfigChunk) ? kMaxConfigChunk : chunk;
    limits.size = static_cast<unsigned int>(std::max(parameters.configSize, 0));
    return util::kOk;
}

// Address arithmetic in 64 bits, so that a huge length cannot wrap past the
// bound.
bool outsideConfig(unsigned int address, unsigned long long length, unsigned int size) {
    return address >= size || address + length > size;
}

}  // namespace

int ReaderRP::readConfig(unsigned int address, unsigned int length, Bytes& data) {
    ConfigLimits limits;
    const int checked = configLimits(*this, limits);
    if (checked != util::kOk) {
        return checked;
    }
    if (outsideConfig(address, length, limits.size)) {
        return util::kAddressOutOfRange;
    }
    unsigned int offset = 0;
    while (length > 0) {
        const unsigned int n = std::min(length, limits.chunk);
        const unsigned int at = address + offset;
        rp::Bytes payload;
        util::appendBe16(payload, at);
        util::appendBe16(payload, n);
        rp::Bytes reply;
        const int result = rp::exchange(*this, protocol::rp::kCmdReadConfig, payload, &reply);
        if (result < 0) {
            // What was read before the failure is kept and counted.
            return data.empty() ? result : static_cast<int>(data.size());
        }
        data.insert(data.end(), reply.begin(), reply.end());
        offset += n;
        length -= n;
    }
    return static_cast<int>(data.size());
}

int ReaderRP::writeConfig(unsigned int address, const Bytes& data) {
    ConfigLimits limits;
    const int checked = configLimits(*this, limits);
    if (checked != util::kOk) {
        return checked;
    }
    if (outsideConfig(address, data.size(), limits.size)) {
        return util::kAddressOutOfRange;
    }
    int result = util::kOk;
    std::size_t offset = 0;
    while (offset < data.size()) {
        const unsigned int n =
            static_cast<unsigned int>(std::min<std::size_t>(data.size() - offset, limits.chunk));
        const unsigned int at = address + static_cast<unsigned int>(offset);
        rp::Bytes payload;
        util::appendBe16(payload, at);
        util::appendBe16(payload, n);
        payload.insert(payload.end(), data.begin() + offset, data.begin() + offset + n);
        result = rp::exchange(*this, protocol::rp::kCmdWriteConfig, payload);
        if (result < 0) {
            // Later chunks failing still tell the caller how much arrived.
            return offset != 0 ? static_cast<int>(offset) : result;
        }
        offset += n;
    }
    return result;
}

}  // namespace reader
}  // namespace qk
