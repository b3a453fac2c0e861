#ifndef QK_TESTS_EMULATOR_FIRMWARE_SUPPORT_H
#define QK_TESTS_EMULATOR_FIRMWARE_SUPPORT_H

// The host's side of the firmware tests: frames typed from the wire layouts
// (deliberately not sharing code with the firmware), and a sink that keeps
// what the firmware answers.

#include <optional>
#include <ostream>
#include <vector>

#include <qkemu/Firmware.h>

namespace qkemu {
namespace test {

struct Sent {
    Bytes bytes;
    int delayMs;
};

class RecordingSink : public ReplySink {
  public:
    void send(const Bytes& bytes, int delayMs) override { sent.push_back({bytes, delayMs}); }
    void disconnect() override { ++disconnects; }

    // Everything sent, in order, as one stream.
    Bytes stream() const {
        Bytes all;
        for (const Sent& s : sent) {
            all.insert(all.end(), s.bytes.begin(), s.bytes.end());
        }
        return all;
    }
    void clear() {
        sent.clear();
        disconnects = 0;
    }

    std::vector<Sent> sent;
    int disconnects = 0;
};

inline uint8_t xorOf(const Bytes& bytes, size_t from, size_t to) {
    uint8_t x = 0;
    for (size_t i = from; i < to; ++i) {
        x ^= bytes[i];
    }
    return x;
}

// RP request: 02, L (2), code (2), sequence, data, XOR of the body, 03.
inline Bytes rpFrame(uint16_t code, uint8_t sequence, const Bytes& data = {}) {
    const size_t body = 3 + data.size();
    Bytes f{0x02,
            static_cast<uint8_t>(body >> 8),
            static_cast<uint8_t>(body),
            static_cast<uint8_t>(code >> 8),
            static_cast<uint8_t>(code),
            sequence};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(xorOf(f, 3, f.size()));
    f.push_back(0x03);
    return f;
}

struct RpAnswer {
    uint16_t status = 0;
    uint8_t sequence = 0;
    Bytes data;
};

// Reads one reply frame as the host does; empty when it is malformed.
inline std::optional<RpAnswer> rpParse(const Bytes& bytes) {
    if (bytes.size() < 8 || bytes[0] != 0x02) {
        return std::nullopt;
    }
    const size_t body = static_cast<size_t>(bytes[1]) << 8 | bytes[2];
    if (body < 3 || bytes.size() < body + 5 || bytes[body + 4] != 0x03 ||
        bytes[body + 3] != xorOf(bytes, 3, 3 + body)) {
        return std::nullopt;
    }
    RpAnswer a;
    a.status = static_cast<uint16_t>(bytes[3] << 8 | bytes[4]);
    a.sequence = bytes[5];
    a.data.assign(bytes.begin() + 6, bytes.begin() + 3 + static_cast<long>(body));
    return a;
}

// Bytes as the USB host writes them: payloads of `payload` bytes, the last
// filled with 0xFF.
inline std::vector<Bytes> reports(const Bytes& bytes, size_t payload) {
    std::vector<Bytes> out;
    for (size_t at = 0; at < bytes.size(); at += payload) {
        Bytes p(bytes.begin() + static_cast<long>(at),
                bytes.begin() + static_cast<long>(std::min(bytes.size(), at + payload)));
        p.resize(payload, 0xFF);
        out.push_back(p);
    }
    return out;
}

// DP request: AA, code, L (2), data, XOR of all before.
inline Bytes dpFrame(uint8_t code, const Bytes& data = {}) {
    Bytes f{0xAA, code, static_cast<uint8_t>(data.size() >> 8), static_cast<uint8_t>(data.size())};
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(xorOf(f, 0, f.size()));
    return f;
}

// The 254-byte USB packets of a DP request: bytes 0-253, then BB and 253
// more per packet, the last padded with 0x00.
inline std::vector<Bytes> dpPackets(const Bytes& frame) {
    std::vector<Bytes> out;
    Bytes first(frame.begin(),
                frame.begin() + static_cast<long>(std::min<size_t>(254, frame.size())));
    first.resize(254, 0x00);
    out.push_back(first);
    for (size_t at = 254; at < frame.size(); at += 253) {
        Bytes p{0xBB};
        p.insert(p.end(), frame.begin() + static_cast<long>(at),
                 frame.begin() + static_cast<long>(std::min(frame.size(), at + 253)));
        p.resize(254, 0x00);
        out.push_back(p);
    }
    return out;
}

struct DpAnswer {
    uint8_t start = 0;
    uint8_t status = 0;
    Bytes data;
};

// A serial DP reply, or the frame collected from USB units (first unit whole,
// then each further unit without its first byte).
inline std::optional<DpAnswer> dpParse(const Bytes& stream, bool usb) {
    if (stream.size() < 5) {
        return std::nullopt;
    }
    const size_t total = (static_cast<size_t>(stream[2]) << 8 | stream[3]) + 5;
    Bytes frame;
    if (!usb) {
        if (stream.size() < total) {
            return std::nullopt;
        }
        frame.assign(stream.begin(), stream.begin() + static_cast<long>(total));
    } else {
        if (stream.size() % 254 != 0) {
            return std::nullopt;
        }
        frame.assign(stream.begin(), stream.begin() + 254);
        for (size_t unit = 254; frame.size() < total && unit < stream.size(); unit += 254) {
            frame.insert(frame.end(), stream.begin() + static_cast<long>(unit + 1),
                         stream.begin() + static_cast<long>(unit + 254));
        }
        if (frame.size() < total) {
            return std::nullopt;
        }
        frame.resize(total);
    }
    if (xorOf(frame, 0, frame.size()) != 0) {
        return std::nullopt;
    }
    DpAnswer a;
    a.start = frame[0];
    a.status = frame[1];
    a.data.assign(frame.begin() + 4, frame.end() - 1);
    return a;
}

inline Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

inline const char* linkText(Link link) {
    switch (link) {
        case Link::kSerial:
            return "Serial";
        case Link::kUsbFeature:
            return "UsbFeature";
        case Link::kUsbInterrupt:
            return "UsbInterrupt";
    }
    return "Unknown";
}

}  // namespace test

// Tests over each link print it by name; gtest finds this beside Link.
inline void PrintTo(Link link, std::ostream* os) {
    *os << test::linkText(link);
}

}  // namespace qkemu

#endif
