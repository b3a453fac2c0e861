#include "core/ReaderImpl.h"

#include "protocol/rp/RpCommands.h"
#include "transport/TransportFactory.h"
#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

namespace {

constexpr const char* kDefaultPort = "USB1";
constexpr size_t kSerialNumberLength = 16;

}  // namespace

ReaderImpl::ReaderImpl() : ReaderImpl(kDefaultPort, std::string()) {}

ReaderImpl::ReaderImpl(std::string port, std::string paras)
    : port_(std::move(port)), paras_(std::move(paras)) {
    selectTransport();
}

// The member order destroys the transport, which may still hold the device, first.
ReaderImpl::~ReaderImpl() = default;

void ReaderImpl::setProtocol(std::unique_ptr<protocol::Protocol> protocol) {
    protocol_ = std::move(protocol);
}

// Which transport the port text names is the transport folder's to tell.
void ReaderImpl::selectTransport() {
    transport_ = transport::makeTransport(port_, paras_);
}

void ReaderImpl::applyDeviceParameters(const std::vector<unsigned char>& block) {
    int timeoutMs = 0;
    core::DeviceParameters parameters;
    if (!core::readParameterBlock(block, timeoutMs, parameters)) {
        return;
    }
    parameters_ = parameters;
    if (transport_) {
        transport_->replaceTimeout(timeoutMs);
    }
}

void ReaderImpl::adoptSettings(const ReaderImpl& fresh) {
    parameters_ = fresh.parameters_;
    if (transport_ && fresh.transport_) {
        transport_->replaceTimeout(fresh.transport_->timeout());
    }
}

int ReaderImpl::runCommand(command::Command* cmd) {
    if (cmd == nullptr) {
        return util::kBadParameter;
    }
    const std::lock_guard<std::mutex> hold(lock_);
    if (!transport_ || !transport_->isOpen()) {
        return util::kPortNotOpen;
    }
    // A Command already marked failed is not worth a round trip.
    if (cmd->getStatus() < 0) {
        return util::kOk;
    }
    if (!protocol_) {
        return util::kNotConnected;
    }
    // Running out of memory throws on to Reader::runCommand, which maps it.
    return protocol_->execute(*cmd, *transport_);
}

// Both run inside exported operations (the RP open, the serial-number C
// function), so a copy that cannot allocate is a code, not an exception.
int ReaderImpl::getDeviceParameters(std::vector<unsigned char>& block) {
    return util::codeOnOutOfMemory([&] {
        command::Command query(protocol::rp::kCmdDeviceParameters);
        const int result = runCommand(&query);
        if (result >= 0) {
            block = query.getResult();
        }
        return result;
    });
}

int ReaderImpl::setSerialNumber(const std::string& serial) {
    if (serial.size() != kSerialNumberLength) {
        return util::kBadLength;
    }
    return util::codeOnOutOfMemory([&] {
        command::Command write(protocol::rp::kCmdSetSerialNumber,
                               std::vector<unsigned char>(serial.begin(), serial.end()));
        return runCommand(&write);
    });
}

}  // namespace reader
}  // namespace qk
