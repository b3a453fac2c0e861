#ifndef QKEMU_DP_DPWIRE_H
#define QKEMU_DP_DPWIRE_H

// The DP frame as the reader sees it: requests out of the serial byte stream
// or out of 254-byte USB packets, replies built for either.

#include <chrono>
#include <cstdint>
#include <vector>

#include <qkemu/Firmware.h>

namespace qkemu {

constexpr uint8_t kDpRequestStart = 0xAA;
constexpr uint8_t kDpSerialReplyStart = 0xAA;
constexpr uint8_t kDpUsbReplyStart = 0x55;
constexpr uint8_t kDpContinuation = 0xBB;  // first byte of every further USB request packet
constexpr size_t kDpHeader = 4;            // start, code, length (2)
constexpr size_t kDpOverhead = 5;          // header and check byte
constexpr size_t kDpUnit = 254;            // USB packet and reply unit
constexpr size_t kDpMaxData = 0xFFFF;

struct DpRequest {
    uint8_t code = 0;
    Bytes data;
};

// Collects requests from what the host writes. On a serial line bytes before
// a start byte are skipped. Over USB the host writes whole 254-byte packets
// (each written on its own, so over interrupt reports every packet ends with
// its own 0xFF fill): the first starts with the frame, every further one with
// 0xBB, the last padded with 0x00. A frame whose check byte is wrong is
// dropped unanswered; so is a stray continuation packet. A frame left
// incomplete for longer than the inter-byte gap is abandoned when the next
// bytes arrive; on a serial line so is one left for the request gap when the
// next bytes begin with a start byte: a host that heard nothing writes its
// next request after its reply time-out (35 ms when it probes for the other
// generation, whose request may hold a start byte and a huge length).
class DpFrameReader {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterByteGap{500};
    static constexpr std::chrono::milliseconds kRequestGap{20};

    explicit DpFrameReader(Link link);
    std::vector<DpRequest> feed(const Bytes& bytes, Clock::time_point now = Clock::now());
    int droppedFrames() const { return dropped_; }

  private:
    void feedSerial(std::vector<DpRequest>& out);
    void feedUsb(std::vector<DpRequest>& out);
    void usbPacket(const uint8_t* packet, std::vector<DpRequest>& out);
    void finish(const Bytes& frame, std::vector<DpRequest>& out);

    const Link link_;
    Bytes pending_;  // bytes not yet taken apart
    Bytes frame_;    // USB: a frame whose further packets are still to come
    size_t frameSize_ = 0;
    Clock::time_point last_{};
    int dropped_ = 0;
};

// start, status, length (2), data, check byte (XOR of everything before it).
Bytes buildDpReply(uint8_t start, uint8_t status, const Bytes& data);

// A reply frame as the USB host reads it: 254-byte units, the first holding
// frame bytes 0-253, every further one a byte the host skips and the next 253;
// the last unit padded with 0x00.
Bytes cutDpUnits(const Bytes& frame);

}  // namespace qkemu

#endif
