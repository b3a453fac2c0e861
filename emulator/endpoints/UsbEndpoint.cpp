/*
 * Models the reader's USB side for the front ends: written reports are checked, stripped of their
 * report id and posted to a worker that runs the firmware, and replies come back through a sink
 * into one of two queues, from which getFeature() and readInput() fetch them. Writes and the
 * release of the firmware share a mutex, while reads rely on the atomic present flag and the
 * queues. Once present_ is false it never turns true again.
 */
#include "UsbEndpoint.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace qkemu {

namespace {

constexpr size_t kFeatureReportSize = 1 + kFeaturePayload;
constexpr size_t kInterruptReportSize = 1 + kInterruptPayload;
constexpr uint8_t kFill = 0xFF;
// A feature request is a control transfer of about this long; a host that
// asks again and again while the device has nothing does not spin freely.
constexpr auto kControlTransferTime = std::chrono::microseconds(200);

}  // namespace

UsbEndpoint::UsbEndpoint(UsbIdentity identity, std::unique_ptr<Firmware> feature,
                         std::unique_ptr<Firmware> interrupt)
    : identity_(std::move(identity)),
      featureSink_(*this, featureReplies_, kFeaturePayload),
      interruptSink_(*this, inputReports_, kInterruptPayload),
      feature_(std::move(feature)),
      interrupt_(std::move(interrupt)),
      servesInterrupt_(interrupt_ != nullptr) {}

UsbEndpoint::~UsbEndpoint() {
    stop();
}

void UsbEndpoint::stop() {
    goAway();
    worker_.stop();
    // The worker is stopped first because its jobs refer to the firmware; the lock keeps a host
    // thread in setFeature() or writeOutput() from using one while it is released.
    std::lock_guard<std::mutex> hold(firmwareMutex_);
    feature_.reset();
    interrupt_.reset();
}

void UsbEndpoint::goAway() {
    // Also reached from a firmware's disconnect, so it leaves the worker and the firmware to
    // stop().
    present_ = false;
    featureReplies_.close();
    inputReports_.close();
}

void UsbEndpoint::Sink::send(const Bytes& bytes, int delayMs) {
    // One reply becomes whole report payloads; the last is filled up.
    std::deque<Bytes> payloads;
    // With a payload of 254, a reply of 300 bytes becomes two payloads, the second with 46 bytes
    // and 208 of fill; an empty reply yields none.
    for (size_t at = 0; at < bytes.size(); at += payload_) {
        const size_t take = std::min(payload_, bytes.size() - at);
        Bytes piece(bytes.begin() + static_cast<long>(at),
                    bytes.begin() + static_cast<long>(at + take));
        piece.resize(payload_, kFill);
        payloads.push_back(std::move(piece));
    }
    queue_.pushAll(std::move(payloads), delayMs);
}

void UsbEndpoint::Sink::disconnect() {
    owner_.goAway();
}

bool UsbEndpoint::setFeature(const uint8_t* report, size_t length) {
    std::lock_guard<std::mutex> hold(firmwareMutex_);
    if (!present_ || report == nullptr || length != kFeatureReportSize ||
        report[0] != kFeatureReportId || !feature_) {
        return false;
    }
    worker_.post(*feature_, featureSink_, Bytes(report + 1, report + length));
    return true;
}

bool UsbEndpoint::getFeature(uint8_t* report, size_t length) {
    if (!present_ || report == nullptr || length != kFeatureReportSize ||
        report[0] != kFeatureReportId) {
        return false;
    }
    Bytes payload;
    if (!featureReplies_.popDue(payload)) {
        std::this_thread::sleep_for(kControlTransferTime);
        return false;
    }
    std::copy(payload.begin(), payload.end(), report + 1);
    return true;
}

bool UsbEndpoint::flushInput() {
    if (!present_) {
        return false;
    }
    inputReports_.clear();
    return true;
}

int UsbEndpoint::writeOutput(const uint8_t* report, size_t length, int /*timeoutMs*/) {
    std::lock_guard<std::mutex> hold(firmwareMutex_);
    if (!present_ || !interrupt_ || report == nullptr || length != kInterruptReportSize ||
        report[0] != kOutputReportId) {
        return -1;
    }
    worker_.post(*interrupt_, interruptSink_, Bytes(report + 1, report + length));
    return static_cast<int>(length);
}

int UsbEndpoint::readInput(uint8_t* report, size_t length, int timeoutMs) {
    // servesInterrupt_ is tested instead of interrupt_, which stop() may release under a mutex
    // this call does not take.
    if (!present_ || !servesInterrupt_ || report == nullptr || length < kInterruptReportSize) {
        return -1;
    }
    Bytes payload;
    if (!inputReports_.waitDue(payload, timeoutMs)) {
        // 0 says the wait ran out; -1 that the device went away during it.
        return present_ ? 0 : -1;
    }
    report[0] = kInputReportId;
    std::copy(payload.begin(), payload.end(), report + 1);
    return static_cast<int>(kInterruptReportSize);
}

}  // namespace qkemu
