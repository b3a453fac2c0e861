/*
 * Models a memory card whose writes are guarded by a two-byte code. Ordinary addresses map to
 * memory_, but byteAt and store divert the code area to code_, and the attempt counter is computed
 * when read, so reads and comparisons go through byteAt. A successful verify must come before a
 * write, a protect or a code change, and a wrong code withdraws that right. Writes pass checkWrite
 * before store, so a refused one changes nothing.
 */
#include <qkemu/Cards.h>

#include <algorithm>

namespace qkemu {

namespace {

constexpr size_t kCodeSize = 2;
constexpr int kAttempts = 8;

// The address may equal kSize, but then only a length of zero fits. Comparing the length with the
// room left avoids an overflowing sum: with two bytes left, 2 passes and 3 fails.
bool inRange(int address, size_t length) {
    return address >= 0 && address <= Sle4428::kSize &&
           length <= static_cast<size_t>(Sle4428::kSize - address);
}

}  // namespace

Sle4428::Sle4428() : memory_(kSize, 0xFF), protected_(kSize, false), code_(kCodeSize, 0xFF) {}

uint8_t Sle4428::byteAt(int address) const {
    // Eight attempts left read as 0xFF, three as 0x07 and none as 0x00.
    if (address == kCounterAddress) {
        // One bit per attempt left, the way the card keeps its counter.
        return static_cast<uint8_t>((1u << std::clamp(counter_, 0, kAttempts)) - 1u);
    }
    if (address >= kCodeAddress) {
        // The code reads as zeros until it has been presented.
        return verified_ ? code_.at(address - kCodeAddress) : 0x00;
    }
    return memory_[address];
}

Sle4428::Status Sle4428::read(int address, int length, Bytes& out) const {
    Bytes flags;
    return readWithProtection(address, length, out, flags);
}

// Each data byte gets one flag byte, 1 meaning protected. A bad address leaves both outputs as
// they were; a zero length empties them.
Sle4428::Status Sle4428::readWithProtection(int address, int length, Bytes& data,
                                            Bytes& protectedFlags) const {
    if (length < 0 || !inRange(address, static_cast<size_t>(length))) {
        return Status::kBadAddress;
    }
    data.clear();
    protectedFlags.clear();
    for (int at = address; at < address + length; ++at) {
        data.push_back(byteAt(at));
        protectedFlags.push_back(protected_[at] ? 1 : 0);
    }
    return Status::kOk;
}

Sle4428::Status Sle4428::checkWrite(int address, const Bytes& data) const {
    // The range must be checked first, because the loop below indexes protected_ unchecked.
    if (!inRange(address, data.size())) {
        return Status::kBadAddress;
    }
    if (!verified_) {
        return Status::kNotVerified;
    }
    // Nothing changes unless every byte may: the error counter is the card's
    // own, and a protected byte only takes the value it already has.
    for (size_t i = 0; i < data.size(); ++i) {
        const int at = address + static_cast<int>(i);
        if (at == kCounterAddress || (protected_[at] && byteAt(at) != data[i])) {
            return Status::kProtected;
        }
    }
    return Status::kOk;
}

void Sle4428::store(int address, const Bytes& data) {
    for (size_t i = 0; i < data.size(); ++i) {
        const int at = address + static_cast<int>(i);
        // Code bytes land in code_, so the next verify compares against the new value, while
        // verified_ stays set.
        if (at >= kCodeAddress) {
            code_.at(at - kCodeAddress) = data[i];
        } else {
            memory_[at] = data[i];
        }
    }
}

Sle4428::Status Sle4428::write(int address, const Bytes& data) {
    const Status status = checkWrite(address, data);
    if (status == Status::kOk) {
        store(address, data);
    }
    return status;
}

Sle4428::Status Sle4428::writeAndProtect(int address, const Bytes& data) {
    const Status status = checkWrite(address, data);
    if (status != Status::kOk) {
        return status;
    }
    store(address, data);
    std::fill(protected_.begin() + address, protected_.begin() + address + data.size(), true);
    return Status::kOk;
}

Sle4428::Status Sle4428::protect(int address, const Bytes& data) {
    if (!inRange(address, data.size())) {
        return Status::kBadAddress;
    }
    // Before verification byteAt masks the code with zeros, so a comparison would not see its real
    // bytes.
    if (!verified_) {
        return Status::kNotVerified;
    }
    // Protection with data comparison: a byte is frozen only at the value
    // the host says it has.
    for (size_t i = 0; i < data.size(); ++i) {
        if (byteAt(address + static_cast<int>(i)) != data[i]) {
            return Status::kMismatch;
        }
    }
    std::fill(protected_.begin() + address, protected_.begin() + address + data.size(), true);
    return Status::kOk;
}

Sle4428::Status Sle4428::verify(const Bytes& code2) {
    if (counter_ <= 0) {
        return Status::kLocked;
    }
    --counter_;
    // A code of the wrong length compares unequal too and costs an attempt. After eight failures
    // in a row even the right code gets kLocked.
    if (code2 != code_) {
        verified_ = false;
        return Status::kBadPassword;
    }
    counter_ = kAttempts;
    verified_ = true;
    return Status::kOk;
}

Sle4428::Status Sle4428::changeCode(const Bytes& code2) {
    if (code2.size() != kCodeSize) {
        return Status::kBadAddress;
    }
    // Using write applies the verification and protection checks, so a protected code byte accepts
    // only its present value.
    return write(kCodeAddress, code2);
}

Sle4428::Status Sle4428::readCode(Bytes& out2) const {
    if (!verified_) {
        return Status::kNotVerified;
    }
    out2 = code_;
    return Status::kOk;
}

}  // namespace qkemu
