#ifndef QKEMU_ENDPOINTS_USBENDPOINT_H
#define QKEMU_ENDPOINTS_USBENDPOINT_H

#include <atomic>
#include <memory>
#include <mutex>

#include <qkemu/Emulator.h>

#include "FirmwareWorker.h"
#include "OutputQueue.h"

namespace qkemu {

// The reader as a HID device on the virtual bus. Feature reports of id 6
// always; output and input reports of 64 bytes when an interrupt firmware is
// given. What the host writes goes to the firmware on the endpoint's worker;
// the host's calls return at once, and a reply report can be fetched once
// the firmware has sent it and its delay has passed.
class UsbEndpoint : public VirtualHidDevice {
  public:
    UsbEndpoint(UsbIdentity identity, std::unique_ptr<Firmware> feature,
                std::unique_ptr<Firmware> interrupt);
    ~UsbEndpoint() override;
    UsbEndpoint(const UsbEndpoint&) = delete;
    UsbEndpoint& operator=(const UsbEndpoint&) = delete;

    // The device goes away for good: handles fail from now on, and the
    // firmware is stopped and released.
    void stop();

    UsbIdentity identity() const override { return identity_; }
    bool present() const override { return present_; }
    bool setFeature(const uint8_t* report, size_t length) override;
    bool getFeature(uint8_t* report, size_t length) override;
    bool flushInput() override;
    int writeOutput(const uint8_t* report, size_t length, int timeoutMs) override;
    int readInput(uint8_t* report, size_t length, int timeoutMs) override;

  private:
    // Where one link's firmware answers: cuts the reply into report payloads
    // filled with 0xFF.
    class Sink : public ReplySink {
      public:
        Sink(UsbEndpoint& owner, OutputQueue& queue, size_t payload)
            : owner_(owner), queue_(queue), payload_(payload) {}
        void send(const Bytes& bytes, int delayMs) override;
        void disconnect() override;

      private:
        UsbEndpoint& owner_;
        OutputQueue& queue_;
        size_t payload_;
    };

    void goAway();

    const UsbIdentity identity_;
    std::atomic<bool> present_{true};
    OutputQueue featureReplies_;
    OutputQueue inputReports_;
    Sink featureSink_;
    Sink interruptSink_;
    std::mutex firmwareMutex_;  // the host's threads post while the emulator may stop
    std::unique_ptr<Firmware> feature_;
    std::unique_ptr<Firmware> interrupt_;
    const bool servesInterrupt_;
    FirmwareWorker worker_;
};

}  // namespace qkemu

#endif
