#ifndef QK_TESTS_FAULTS_FAULTRIG_H
#define QK_TESTS_FAULTS_FAULTRIG_H

// A reader of either generation on the emulator, over the real serial code on
// a pseudo-terminal or the real USB code on the virtual bus, with its reply
// waits cut short so that a silent reader costs a fraction of a second.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <qkemu/Emulator.h>
#include <qkreader/ReaderDP.h>
#include <qkreader/ReaderRP.h>

#include "core/ReaderImpl.h"
#include "faults/LineProxy.h"
#include "protocol/Transport.h"
#include "support/TestEnv.h"
#include "transport/ComReader.h"
#include "transport/UsbReader.h"

namespace qk {
namespace test {

using Bytes = std::vector<unsigned char>;
using Transport = qk::protocol::Transport;

// Passes everything to the real transport, but no reply wait is longer than
// `capMs`.
class ShortWait : public Transport {
  public:
    ShortWait(std::unique_ptr<Transport> inner, int capMs)
        : Transport(inner->port(), inner->paras()), inner_(std::move(inner)), capMs_(capMs) {}
    int lock() override { return inner_->lock(); }
    int unlock() override { return inner_->unlock(); }
    int open() override { return inner_->open(); }
    int close() override { return inner_->close(); }
    int read(std::vector<unsigned char>& data, int timeoutMs) override {
        return inner_->read(data, std::min(timeoutMs, capMs_));
    }
    int write(const std::vector<unsigned char>& data) override { return inner_->write(data); }
    int flush() override { return inner_->flush(); }
    void discardRestOfReport() override { inner_->discardRestOfReport(); }
    int setTimeout(int timeoutMs) override { return inner_->setTimeout(timeoutMs); }
    int isOpen() override { return inner_->isOpen(); }
    int timeout() override { return std::min(inner_->timeout(), capMs_); }
    void replaceTimeout(int timeoutMs) override { inner_->replaceTimeout(timeoutMs); }
    qk::protocol::TransportTraits traits() const override { return inner_->traits(); }
    qk::protocol::AnnouncedIdentity announcedIdentity() const override {
        return inner_->announcedIdentity();
    }

  private:
    std::unique_ptr<Transport> inner_;
    int capMs_;
};

// The emulator on its own pseudo-terminal, on the virtual USB bus, or behind
// the line proxy.
enum class Line { kPty, kUsb, kProxy };

constexpr int kPortNumber = 7;
constexpr int kDevicePortNumber = 8;  // the emulator's own, behind the proxy
constexpr int kReplyCapMs = 400;

// One emulated reader with the demo cards, and a library reader on it.
class Rig {
  public:
    Rig(qkemu::Generation generation, Line line) : generation_(generation), line_(line) {
        qkemu::loadDemoCards(emulator_.state());
        if (line == Line::kUsb) {
            bus_ = std::make_unique<qkemu::VirtualHidBus>();
        }
        serve();
    }
    ~Rig() {
        if (reader_) {
            reader_->close();
        }
        reader_.reset();
        proxy_.reset();
        emulator_.detach();
    }

    // Publishes the emulator on its line again (after a disconnection).
    void serve() {
        if (line_ == Line::kUsb) {
            emulator_.attachUsb(*bus_);
        } else if (line_ == Line::kPty) {
            emulator_.servePty(ports_.path(), kPortNumber);
        } else {
            proxy_.reset();
            emulator_.servePty(ports_.path(), kDevicePortNumber);
            proxy_ = std::make_unique<LineProxy>(emulator_.ptyDevice(), ports_.path(), kPortNumber,
                                                 generation_ == qkemu::Generation::kDP);
        }
    }
    // Null unless the line is the proxy.
    LineProxy* proxy() { return proxy_.get(); }

    // A fresh library reader, opened; its open result.
    int open() {
        if (reader_) {
            reader_->close();
        }
        const std::string port = line_ == Line::kUsb ? "USB1" : "COM" + std::to_string(kPortNumber);
        const std::string paras = line_ == Line::kUsb ? "" : "115200";
        if (generation_ == qkemu::Generation::kRP) {
            reader_ = std::make_unique<qk::reader::ReaderRP>(port, paras);
        } else {
            reader_ = std::make_unique<qk::reader::ReaderDP>(port, paras);
        }
        std::unique_ptr<Transport> real;
        if (line_ == Line::kUsb) {
            real = std::make_unique<qk::transport::UsbReader>(port, paras);
        } else {
            real = std::make_unique<qk::transport::ComReader>(port, paras);
        }
        reader_->getImpl()->replaceTransportForTesting(
            std::make_unique<ShortWait>(std::move(real), kReplyCapMs));
        return reader_->open();
    }

    qk::reader::Reader& reader() { return *reader_; }
    qkemu::Emulator& emulator() { return emulator_; }

  private:
    qkemu::Generation generation_;
    Line line_;
    test::PortDir ports_;
    test::PrivateLockDir locks_;
    std::unique_ptr<qkemu::VirtualHidBus> bus_;
    qkemu::Emulator emulator_{generation_};
    std::unique_ptr<LineProxy> proxy_;
    std::unique_ptr<qk::reader::Reader> reader_;
};

}  // namespace test
}  // namespace qk

#endif
