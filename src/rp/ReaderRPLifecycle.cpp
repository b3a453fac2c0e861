// Construction, opening with the handshake that tells an RP reader from an
// older one, closing, and the switch to the encrypted transfer mode.

#include <memory>
#include <mutex>
#include <utility>

#include <qkreader/ReaderRP.h>

#include "core/ReaderImpl.h"
#include "protocol/ProtocolQKRP.h"
#include "rp/RpExchange.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

// A line on which the device announced nothing (a serial line) has no
// enumeration that could tell the host how long the reader takes, so once
// the reader has answered, its replies are awaited as long as on USB.
constexpr int kSerialReplyTimeoutMs = 5500;

void installProtocol(Reader& reader) {
    reader.getImpl()->setProtocol(std::make_unique<protocol::ProtocolQKRP>());
}

}  // namespace

ReaderRP::ReaderRP() {
    installProtocol(*this);
}

ReaderRP::ReaderRP(std::string port, std::string paras)
    : Reader(std::move(port), std::move(paras)) {
    installProtocol(*this);
}

ReaderRP::~ReaderRP() = default;

int ReaderRP::open() {
    ReaderImpl* impl = getImpl();
    protocol::Transport* transport = impl->transport();
    protocol::ProtocolQKRP* protocol = rp::rpProtocol(*this);
    if (transport == nullptr || protocol == nullptr) {
        return util::kBadParameter;
    }

    // An open reader that still answers stays as it is; one that does not is
    // reopened from scratch.
    bool alreadyOpen;
    {
        std::lock_guard<std::mutex> lock(impl->readerLock());
        alreadyOpen = transport->isOpen() != 0;
    }
    if (alreadyOpen) {
        rp::Bytes ignored;
        if (impl->getDeviceParameters(ignored) == util::kOk) {
            return util::kOk;
        }
        std::lock_guard<std::mutex> lock(impl->readerLock());
        transport->close();
    }

    protocol::AnnouncedIdentity device;
    {
        std::lock_guard<std::mutex> lock(impl->readerLock());
        const int opened = transport->open();
        if (opened != util::kOk) {
            return opened;
        }
        protocol->lineOpened();
        device = transport->announcedIdentity();
        // Whether replies echo the sequence byte is what the device announced;
        // where it announced nothing the check starts off, and the handshake
        // tells.
        protocol->setSequenceCheck(device.announced && device.echoesSequence ? 1 : 0);
        // A device that announced the older generation would not understand
        // the handshake: let the registry try the DP reader without sending it.
        if (device.announced && device.generation != protocol->generation().tag) {
            transport->close();
            return util::kProtocolNotSupported;
        }
    }

    rp::Bytes parameters;
    const int answered = impl->getDeviceParameters(parameters);

    std::lock_guard<std::mutex> lock(impl->readerLock());
    switch (answered) {
        case util::kOk:
            protocol->setSequenceCheck(1);
            impl->applyDeviceParameters(parameters);
            if (!device.announced) {
                transport->setTimeout(kSerialReplyTimeoutMs);
            }
            return util::kOk;
        case util::kTimeout:
            // Nobody answered: the registry then tries an older reader.
            transport->close();
            return util::kNotConnected;
        case util::kNotSupported:
            // A reader without the parameter block keeps the defaults.
            if (!device.announced) {
                transport->setTimeout(kSerialReplyTimeoutMs);
            }
            return util::kOk;
        default:
            transport->close();
            return answered;
    }
}

int ReaderRP::close() {
    ReaderImpl* impl = getImpl();
    std::lock_guard<std::mutex> lock(impl->readerLock());
    protocol::Transport* transport = impl->transport();
    if (transport == nullptr) {
        return util::kPortNotOpen;
    }
    return transport->close();
}

int ReaderRP::setTransMode(unsigned char mode) {
    ReaderImpl* impl = getImpl();
    protocol::ProtocolQKRP* protocol = rp::rpProtocol(*this);
    std::lock_guard<std::mutex> lock(impl->readerLock());
    protocol::Transport* transport = impl->transport();
    if (transport == nullptr || transport->isOpen() == 0 || protocol == nullptr) {
        return util::kPortNotOpen;
    }
    const unsigned char previous = protocol->transferMode();
    protocol->setTransferMode(mode);
    return previous;
}

}  // namespace reader
}  // namespace qk
