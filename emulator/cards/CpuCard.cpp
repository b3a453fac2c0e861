#include <qkemu/Cards.h>

#include <openssl/rand.h>

#include <algorithm>
#include <random>

namespace qkemu {

namespace {

constexpr uint8_t kInsSelect = 0xA4;
constexpr uint8_t kInsReadBinary = 0xB0;
constexpr uint8_t kInsGetChallenge = 0x84;
constexpr uint8_t kInsGetResponse = 0xC0;
constexpr uint8_t kInsVerify = 0x20;
constexpr uint8_t kInsChangeReferenceData = 0x24;

constexpr uint8_t kSelectByFid = 0x00;
constexpr uint8_t kSelectChildEf = 0x02;
constexpr uint8_t kSelectByName = 0x04;
constexpr uint8_t kNoResponseData = 0x0C;  // P2 of a SELECT that wants no FCI

constexpr uint16_t kMasterFile = 0x3F00;

// Status words a T=0 card of this kind answers.
constexpr uint16_t kSwOk = 0x9000;
constexpr uint8_t kSw1MoreData = 0x61;  // 61xx: xx bytes wait for GET RESPONSE
constexpr uint8_t kSw1WrongLe = 0x6C;   // 6Cxx: resend with Le = xx
constexpr uint16_t kSwWrongLength = 0x6700;
constexpr uint16_t kSwEndBeforeLe = 0x6282;  // end of file reached before Le bytes
constexpr uint16_t kSwNoCurrentEf = 0x6986;
constexpr uint16_t kSwNothingPending = 0x6985;
constexpr uint16_t kSwFileNotFound = 0x6A82;
constexpr uint16_t kSwBadP1P2 = 0x6A86;
constexpr uint16_t kSwOffsetBeyondEnd = 0x6B00;
constexpr uint16_t kSwUnknownIns = 0x6D00;
constexpr uint16_t kSwUnknownCla = 0x6E00;

constexpr size_t kHeaderSize = 4;
constexpr size_t kChallengeSize = 8;
constexpr size_t kMaxShortLe = 256;

Bytes sw(uint16_t word) {
    return {static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

Bytes withSw(Bytes data, uint16_t word) {
    data.push_back(static_cast<uint8_t>(word >> 8));
    data.push_back(static_cast<uint8_t>(word));
    return data;
}

// P3 of a T=0 header: the Le of a case-2 command, where 0 stands for 256.
size_t expectedLength(const Bytes& apdu) {
    if (apdu.size() <= kHeaderSize) {
        return kMaxShortLe;  // the reader sends P3 = 00 for a bare header
    }
    return apdu[4] == 0 ? kMaxShortLe : apdu[4];
}

// A case-2 answer: exactly Le bytes when that many are there, else the
// T=0 correction 6Cxx naming how many are (xx = 00 for 256).
Bytes answerWithLe(const Bytes& data, size_t le) {
    if (le > data.size()) {
        return {kSw1WrongLe, static_cast<uint8_t>(data.size())};
    }
    return withSw(Bytes(data.begin(), data.begin() + static_cast<long>(le)), kSwOk);
}

// File control information of a selected file: its identifier and size.
Bytes fci(uint16_t fid, size_t size) {
    return {0x62,
            0x08,
            0x83,
            0x02,
            static_cast<uint8_t>(fid >> 8),
            static_cast<uint8_t>(fid),
            0x80,
            0x02,
            static_cast<uint8_t>(size >> 8),
            static_cast<uint8_t>(size)};
}

}  // namespace

CpuCard::CpuCard(Bytes atr, Protocol protocol) : atr_(std::move(atr)), protocol_(protocol) {}

const Bytes& CpuCard::powerOn() {
    powered_ = true;
    verified_ = false;
    selected_.reset();
    pending_.clear();
    return atr_;
}

void CpuCard::powerOff() {
    powered_ = false;
    verified_ = false;
    selected_.reset();
    pending_.clear();
}

void CpuCard::addFile(uint16_t fid, Bytes content) {
    files_[fid] = std::move(content);
}

Bytes CpuCard::transmit(const Bytes& apdu) {
    if (!powered_) {
        return {};
    }
    ++commandsRun_;
    if (apdu.size() < kHeaderSize) {
        pending_.clear();
        return sw(kSwWrongLength);
    }
    // Logical channels 0-3 of the interindustry class only.
    if ((apdu[0] & 0xFC) != 0x00) {
        pending_.clear();
        return sw(kSwUnknownCla);
    }
    const uint8_t ins = apdu[1];
    if (ins == kInsGetResponse) {
        return getResponse(apdu);
    }
    // Any other command ends what a previous one left for GET RESPONSE.
    pending_.clear();
    switch (ins) {
        case kInsSelect:
            return select(apdu);
        case kInsReadBinary:
            return readBinary(apdu);
        case kInsGetChallenge:
            return getChallenge(apdu);
        case kInsVerify:
            return verify(apdu);
        case kInsChangeReferenceData:
            return changeReferenceData(apdu);
        default:
            return sw(kSwUnknownIns);
    }
}

Bytes CpuCard::select(const Bytes& apdu) {
    const uint8_t p1 = apdu[2];
    const uint8_t p2 = apdu[3];
    if (p1 == kSelectByName && apdu.size() >= 6 && apdu[4] > 0 && apdu.size() >= 5u + apdu[4]) {
        const Bytes aid(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
        const bool held =
            std::find(applications_.begin(), applications_.end(), aid) != applications_.end();
        return sw(held ? kSwOk : kSwFileNotFound);
    }
    if (p1 != kSelectByFid && p1 != kSelectChildEf) {
        return sw(kSwBadP1P2);
    }
    // Case 3 (header, Lc = 2, FID) or case 4 (the same and Le).
    if (apdu.size() < 7 || apdu[4] != 2 || apdu.size() > 8) {
        return sw(kSwWrongLength);
    }
    const uint16_t fid = static_cast<uint16_t>(apdu[5] << 8 | apdu[6]);
    size_t size = 0;
    if (fid == kMasterFile) {
        selected_.reset();
    } else {
        const auto file = files_.find(fid);
        if (file == files_.end()) {
            return sw(kSwFileNotFound);
        }
        selected_ = fid;
        size = file->second.size();
    }
    if (p2 == kNoResponseData) {
        return sw(kSwOk);
    }
    if (protocol_ == Protocol::kT1) {
        return withSw(fci(fid, size), kSwOk);
    }
    // T=0 cannot return data to a command that sent data: announce it.
    pending_ = fci(fid, size);
    return {kSw1MoreData, static_cast<uint8_t>(pending_.size())};
}

Bytes CpuCard::readBinary(const Bytes& apdu) {
    if (apdu.size() > kHeaderSize + 1) {
        return sw(kSwWrongLength);
    }
    size_t offset = 0;
    const Bytes* content = nullptr;
    if (apdu[2] & 0x80) {
        // Short EF identifier in P1, offset in P2; the file becomes current.
        const uint16_t fid = apdu[2] & 0x1F;
        const auto file = files_.find(fid);
        if (file == files_.end()) {
            return sw(kSwFileNotFound);
        }
        selected_ = fid;
        content = &file->second;
        offset = apdu[3];
    } else {
        if (!selected_) {
            return sw(kSwNoCurrentEf);
        }
        content = &files_.at(*selected_);
        offset = static_cast<size_t>((apdu[2] & 0x7F) << 8 | apdu[3]);
    }
    if (offset >= content->size()) {
        return sw(kSwOffsetBeyondEnd);
    }
    const size_t available = std::min(content->size() - offset, kMaxShortLe);
    const Bytes data(content->begin() + static_cast<long>(offset),
                     content->begin() + static_cast<long>(offset + available));
    if (protocol_ == Protocol::kT1) {
        // Le 00 asks for what there is; a longer Le gets it with a warning.
        const size_t le = apdu.size() > kHeaderSize ? apdu[4] : 0;
        if (le == 0 || le >= data.size()) {
            return withSw(data, le == 0 || le == data.size() ? kSwOk : kSwEndBeforeLe);
        }
        return withSw(Bytes(data.begin(), data.begin() + static_cast<long>(le)), kSwOk);
    }
    return answerWithLe(data, expectedLength(apdu));
}

Bytes CpuCard::getChallenge(const Bytes& apdu) {
    if (apdu.size() > kHeaderSize + 1) {
        return sw(kSwWrongLength);
    }
    const size_t le = expectedLength(apdu);
    if (le != 4 && le != kChallengeSize) {
        return protocol_ == Protocol::kT1
                   ? sw(kSwWrongLength)
                   : Bytes{kSw1WrongLe, static_cast<uint8_t>(kChallengeSize)};
    }
    Bytes challenge(le);
    if (RAND_bytes(challenge.data(), static_cast<int>(challenge.size())) != 1) {
        std::random_device seed;
        for (auto& b : challenge) {
            b = static_cast<uint8_t>(seed());
        }
    }
    return withSw(std::move(challenge), kSwOk);
}

Bytes CpuCard::getResponse(const Bytes& apdu) {
    if (pending_.empty()) {
        return sw(kSwNothingPending);
    }
    if (apdu.size() > kHeaderSize + 1) {
        pending_.clear();
        return sw(kSwWrongLength);
    }
    const size_t le = expectedLength(apdu);
    if (le > pending_.size()) {
        // The data stays for a GET RESPONSE with the right Le.
        return {kSw1WrongLe, static_cast<uint8_t>(pending_.size())};
    }
    Bytes data(pending_.begin(), pending_.begin() + static_cast<long>(le));
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(le));
    if (pending_.empty()) {
        return withSw(std::move(data), kSwOk);
    }
    // 256 bytes or more left are announced as 6100.
    const uint8_t left = pending_.size() >= kMaxShortLe ? 0 : static_cast<uint8_t>(pending_.size());
    return withSw(std::move(data), static_cast<uint16_t>(kSw1MoreData << 8 | left));
}

}  // namespace qkemu
