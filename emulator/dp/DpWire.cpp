/*
 * Turns received bytes into checked requests, and reply data into frames cut to USB units. Input
 * may arrive in pieces of any size: feed collects it in pending_, takes whole serial frames or USB
 * packets from the front and keeps the rest for the next call. On USB a second buffer, frame_,
 * joins a frame that spans several packets. Both routes end in finish, which checks the XOR and
 * emits the request. Discarded input shows up only in the dropped_ count, apart from serial noise
 * between frames, which is skipped uncounted.
 */
#include "DpWire.h"

#include <algorithm>

namespace qkemu {
namespace {

constexpr uint8_t kPacketPad = 0x00;
constexpr uint8_t kUnitSkipByte = 0x00;
constexpr size_t kInterruptPayload = 63;

// Bytes one request packet takes in the stream: a whole feature payload, or
// the interrupt payloads a 254-byte write fills.
size_t packetStride(Link link) {
    if (link == Link::kUsbInterrupt) {
        // Rounds up to whole interrupt payloads: 254 bytes need 5 of 63, so the stride is 315. The
        // 61 bytes after the unit are filler that usbPacket does not read.
        return (kDpUnit + kInterruptPayload - 1) / kInterruptPayload * kInterruptPayload;
    }
    return kDpUnit;
}

uint8_t xorOf(const uint8_t* bytes, size_t n) {
    uint8_t check = 0;
    for (size_t i = 0; i < n; ++i) {
        check ^= bytes[i];
    }
    return check;
}

}  // namespace

DpFrameReader::DpFrameReader(Link link) : link_(link) {}

std::vector<DpRequest> DpFrameReader::feed(const Bytes& bytes, Clock::time_point now) {
    const bool freshRequest = link_ == Link::kSerial && !bytes.empty() &&
                              bytes[0] == kDpRequestStart && now - last_ > kRequestGap;
    // A partial request left from before a long pause must go before the new bytes are appended,
    // or they would be taken as its continuation. On the serial link a start byte after
    // kRequestGap has the same effect.
    if ((!pending_.empty() || !frame_.empty()) && (now - last_ > kInterByteGap || freshRequest)) {
        pending_.clear();
        frame_.clear();
        ++dropped_;
    }
    last_ = now;
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    std::vector<DpRequest> out;
    if (link_ == Link::kSerial) {
        feedSerial(out);
    } else {
        feedUsb(out);
    }
    return out;
}

void DpFrameReader::feedSerial(std::vector<DpRequest>& out) {
    size_t pos = 0;
    while (true) {
        while (pos < pending_.size() && pending_[pos] != kDpRequestStart) {
            ++pos;
        }
        if (pending_.size() - pos < kDpHeader) {
            break;
        }
        const size_t total =
            (static_cast<size_t>(pending_[pos + 2]) << 8 | pending_[pos + 3]) + kDpOverhead;
        if (pending_.size() - pos < total) {
            break;
        }
        finish(Bytes(pending_.begin() + static_cast<long>(pos),
                     pending_.begin() + static_cast<long>(pos + total)),
               out);
        // Moves past the whole frame even when finish rejected it, so a start byte inside a
        // spoiled frame is not taken for a new request.
        pos += total;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pos));
}

void DpFrameReader::feedUsb(std::vector<DpRequest>& out) {
    const size_t stride = packetStride(link_);
    size_t pos = 0;
    while (pending_.size() - pos >= stride) {
        usbPacket(pending_.data() + pos, out);
        pos += stride;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(pos));
}

// A non-empty frame_ means that a frame is still being joined, and frameSize_ is valid only then.
// A packet that is not a continuation ends that state and is examined as a possible first packet.
void DpFrameReader::usbPacket(const uint8_t* packet, std::vector<DpRequest>& out) {
    if (!frame_.empty()) {
        if (packet[0] == kDpContinuation) {
            const size_t take = std::min(kDpUnit - 1, frameSize_ - frame_.size());
            frame_.insert(frame_.end(), packet + 1, packet + 1 + take);
            if (frame_.size() == frameSize_) {
                finish(frame_, out);
                frame_.clear();
            }
            return;
        }
        // The rest of the frame never came; this packet may start a new one.
        frame_.clear();
        ++dropped_;
    }
    if (packet[0] != kDpRequestStart) {
        ++dropped_;
        return;
    }
    // With a data length of 300 the frame has 305 bytes: 254 come from this packet and the other
    // 51 from one continuation, whose remaining bytes are ignored.
    frameSize_ = (static_cast<size_t>(packet[2]) << 8 | packet[3]) + kDpOverhead;
    const size_t take = std::min(kDpUnit, frameSize_);
    frame_.assign(packet, packet + take);
    if (frame_.size() == frameSize_) {
        finish(frame_, out);
        frame_.clear();
    }
}

// The check byte is the XOR of all bytes before it, so the XOR over the complete frame is 0 when
// it is intact.
void DpFrameReader::finish(const Bytes& frame, std::vector<DpRequest>& out) {
    if (xorOf(frame.data(), frame.size()) != 0) {
        ++dropped_;
        return;
    }
    DpRequest request;
    request.code = frame[1];
    request.data.assign(frame.begin() + kDpHeader, frame.end() - 1);
    out.push_back(std::move(request));
}

Bytes buildDpReply(uint8_t start, uint8_t status, const Bytes& data) {
    Bytes frame;
    frame.reserve(data.size() + kDpOverhead);
    frame.push_back(start);
    frame.push_back(status);
    frame.push_back(static_cast<uint8_t>(data.size() >> 8));
    frame.push_back(static_cast<uint8_t>(data.size()));
    frame.insert(frame.end(), data.begin(), data.end());
    frame.push_back(xorOf(frame.data(), frame.size()));
    return frame;
}

// The first unit holds frame bytes only; later ones begin with a skip byte and hold one byte less.
// A 300-byte frame gives 254 bytes, then the skip byte and the remaining 46, padded to 508 in
// total.
Bytes cutDpUnits(const Bytes& frame) {
    Bytes units(frame.begin(), frame.begin() + static_cast<long>(std::min(frame.size(), kDpUnit)));
    for (size_t at = kDpUnit; at < frame.size(); at += kDpUnit - 1) {
        units.resize((units.size() + kDpUnit - 1) / kDpUnit * kDpUnit, kPacketPad);
        units.push_back(kUnitSkipByte);
        const size_t take = std::min(kDpUnit - 1, frame.size() - at);
        units.insert(units.end(), frame.begin() + static_cast<long>(at),
                     frame.begin() + static_cast<long>(at + take));
    }
    units.resize((units.size() + kDpUnit - 1) / kDpUnit * kDpUnit, kPacketPad);
    return units;
}

}  // namespace qkemu
