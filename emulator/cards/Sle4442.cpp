#include <qkemu/Cards.h>

#include <algorithm>

namespace qkemu {

namespace {

constexpr int kMemorySize = 256;
constexpr int kProtectedArea = 32;  // bytes 0-31 carry a protection bit each
constexpr size_t kCodeSize = 3;
constexpr int kAttempts = 3;
// The answer to reset the card keeps in its first bytes.
constexpr uint8_t kAtrHeader[4] = {0xA2, 0x13, 0x10, 0x91};

bool inRange(int address, size_t length, int size) {
    return address >= 0 && address <= size && length <= static_cast<size_t>(size - address);
}

}  // namespace

Sle4442::Sle4442() : memory_(kMemorySize, 0xFF), code_(kCodeSize, 0xFF) {
    std::copy(std::begin(kAtrHeader), std::end(kAtrHeader), memory_.begin());
    writable_.fill(true);
}

Sle4442::Status Sle4442::read(int address, int length, Bytes& out) const {
    if (length < 0 || !inRange(address, static_cast<size_t>(length), kMemorySize)) {
        return Status::kBadAddress;
    }
    out.assign(memory_.begin() + address, memory_.begin() + address + length);
    return Status::kOk;
}

Sle4442::Status Sle4442::write(int address, const Bytes& data) {
    if (!inRange(address, data.size(), kMemorySize)) {
        return Status::kBadAddress;
    }
    if (!verified_) {
        return Status::kNotVerified;
    }
    // A protected byte keeps its value; writing it the value it has is
    // harmless, any other value fails the whole write before a byte changes.
    for (size_t i = 0; i < data.size(); ++i) {
        const size_t at = static_cast<size_t>(address) + i;
        if (at < kProtectedArea && !writable_[at] && memory_[at] != data[i]) {
            return Status::kProtected;
        }
    }
    std::copy(data.begin(), data.end(), memory_.begin() + address);
    return Status::kOk;
}

Bytes Sle4442::readProtection() const {
    Bytes bits(4, 0x00);
    // Packed most significant bit first, the order in which the host
    // expands the bits again: bit 7 of byte 0 stands for main memory byte 0.
    for (int at = 0; at < kProtectedArea; ++at) {
        if (writable_[at]) {
            bits[at / 8] |= static_cast<uint8_t>(0x80u >> (at % 8));
        }
    }
    return bits;
}

Sle4442::Status Sle4442::writeProtection(int address, const Bytes& data) {
    if (!inRange(address, data.size(), kProtectedArea)) {
        return Status::kBadAddress;
    }
    if (!verified_) {
        return Status::kNotVerified;
    }
    // The card protects a byte only when the data given matches it, so a
    // wrong guess cannot freeze a byte at a value nobody meant.
    for (size_t i = 0; i < data.size(); ++i) {
        if (memory_[address + i] != data[i]) {
            return Status::kMismatch;
        }
    }
    for (size_t i = 0; i < data.size(); ++i) {
        writable_[address + i] = false;
    }
    return Status::kOk;
}

Sle4442::Status Sle4442::verify(const Bytes& code3) {
    if (counter_ <= 0) {
        return Status::kLocked;
    }
    // The card spends an attempt first and gives it back on success, so
    // pulling the card mid-way cannot buy extra attempts.
    --counter_;
    if (code3 != code_) {
        verified_ = false;
        return Status::kBadPassword;
    }
    counter_ = kAttempts;
    verified_ = true;
    return Status::kOk;
}

Sle4442::Status Sle4442::changeCode(const Bytes& code3) {
    if (code3.size() != kCodeSize) {
        return Status::kBadAddress;
    }
    if (!verified_) {
        return Status::kNotVerified;
    }
    code_ = code3;
    return Status::kOk;
}

Sle4442::Status Sle4442::readCode(Bytes& out3) const {
    if (!verified_) {
        return Status::kNotVerified;
    }
    out3 = code_;
    return Status::kOk;
}

}  // namespace qkemu
