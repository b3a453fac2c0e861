#include "pcsc/PinEntry.h"

#include <qkreader.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "pcsc/LibraryResult.h"
#include "pcsc/PinStructures.h"
#include "pcsc/ReaderFacts.h"

namespace qk {
namespace pcsc {

namespace {

// The library writes at most 256 bytes and a NUL for a PIN.
constexpr size_t kPinRoom = 257;
constexpr size_t kReplyRoom = QK_REPLY_MAX + 1;

// The library's blocking entry: mode 3 takes the PIN as plain characters.
constexpr uint32_t kPlainEntry = 3;
// The library's prompt types for the reader's messages by index: enter the
// PIN, enter the new PIN, enter it again, enter the current PIN. Each shows
// the reader's own fixed message on its LCD (and plays its voice prompt).
constexpr uint32_t kPromptOfMessage[] = {1, 4, 2, 3};

// Library results that end an entry without a PIN: RP's, then DP's.
constexpr int kCancelled[] = {-49, -162};
constexpr int kTimedOut[] = {-50, -161};
constexpr int kEnterWithoutDigits = -203;

// A PIN while the driver holds it: wiped however the exchange ends.
class PinBuffer {
  public:
    PinBuffer() = default;
    ~PinBuffer() { wipeSecret(text_, sizeof text_); }
    PinBuffer(const PinBuffer&) = delete;
    PinBuffer& operator=(const PinBuffer&) = delete;
    char* data() { return text_; }
    size_t size() const { return strnlen(text_, sizeof text_ - 1); }
    bool digitsOnly() const {
        return std::all_of(text_, text_ + size(), [](char c) { return c >= '0' && c <= '9'; });
    }
    bool operator==(const PinBuffer& other) const {
        return size() == other.size() && std::memcmp(text_, other.text_, size()) == 0;
    }

  private:
    char text_[kPinRoom] = {};
};

// A string that held a PIN: cleared before it goes.
class PinString {
  public:
    explicit PinString(PinBuffer& pin) : text_(pin.data(), pin.size()) {}
    ~PinString() { wipeSecret(&text_[0], text_.size()); }
    PinString(const PinString&) = delete;
    PinString& operator=(const PinString&) = delete;
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

enum class Entry { kTaken, kTimedOut, kCancelled, kOutOfRange, kFailed };

template <size_t N>
bool among(const int (&codes)[N], int code) {
    return std::find(std::begin(codes), std::end(codes), code) != std::end(codes);
}

// One PIN from the pad, with the prompt's message on the LCD.
Entry takePin(const ReaderAccess& reader, const PinRequest& request, const PinPrompt& prompt,
              PinBuffer& pin, RESPONSECODE& failure) {
    const uint32_t seconds = static_cast<uint32_t>(prompt.timeoutSeconds > 0 ? prompt.timeoutSeconds
                                                                             : kDefaultPinSeconds);
    // The pad ends the entry by itself at the maximum only when the request
    // lets it; otherwise the cardholder ends it with Enter.
    const uint32_t length =
        (request.validation & 0x01) != 0 ? static_cast<uint32_t>(request.maxDigits) : 0;
    const int result =
        prompt.message >= 0
            ? qkPassGetInputExt(reader.handle, seconds, kPromptOfMessage[prompt.message], length,
                                pin.data())
            : qkPassGetInput(reader.handle, seconds, kPlainEntry, length, pin.data());
    if (among(kCancelled, result)) {
        return Entry::kCancelled;
    }
    if (among(kTimedOut, result)) {
        return Entry::kTimedOut;
    }
    if (result == kEnterWithoutDigits) {
        return Entry::kOutOfRange;
    }
    if (result < 0) {
        failure =
            outcomeOf(result) == Outcome::kGone ? IFD_NO_SUCH_DEVICE : IFD_COMMUNICATION_ERROR;
        return Entry::kFailed;
    }
    const int digits = static_cast<int>(pin.size());
    if (!pin.digitsOnly() || digits < request.minDigits || digits > request.maxDigits) {
        return Entry::kOutOfRange;
    }
    return Entry::kTaken;
}

RESPONSECODE statusWord(unsigned word, UCHAR* out, DWORD room, DWORD* returned) {
    if (room < 2 || out == nullptr) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    out[0] = static_cast<UCHAR>(word >> 8);
    out[1] = static_cast<UCHAR>(word);
    *returned = 2;
    return IFD_SUCCESS;
}

}  // namespace

RESPONSECODE securePinEntry(const ReaderAccess& reader, bool modify, const UCHAR* in,
                            DWORD inLength, UCHAR* out, DWORD room, DWORD* returned) {
    *returned = 0;
    if (!reader.contact() || !reader.powered) {
        return IFD_COMMUNICATION_ERROR;
    }
    const std::optional<PinRequest> request =
        modify ? readModifyStructure(in, inLength, kPadMaxDigits)
               : readVerifyStructure(in, inLength, kPadMaxDigits);
    if (!request || request->apdu.size() > reader.generation->slots.maxApdu) {
        return statusWord(kSwBadStructure, out, room, returned);
    }
    // The PINs in the order the prompts take them; the current one first
    // when a change asks for it.
    PinBuffer pins[3];
    for (size_t i = 0; i < request->prompts.size(); ++i) {
        RESPONSECODE failure = IFD_COMMUNICATION_ERROR;
        switch (takePin(reader, *request, request->prompts[i], pins[i], failure)) {
            case Entry::kTaken:
                break;
            case Entry::kTimedOut:
                return statusWord(kSwTimedOut, out, room, returned);
            case Entry::kCancelled:
                return statusWord(kSwCancelled, out, room, returned);
            case Entry::kOutOfRange:
                return statusWord(kSwPinLengthOutOfRange, out, room, returned);
            case Entry::kFailed:
                return failure;
        }
    }
    const size_t freshAt = request->modify && request->withCurrent ? 1 : 0;
    if (request->modify && request->confirm && !(pins[freshAt] == pins[freshAt + 1])) {
        return statusWord(kSwNewPinsDiffer, out, room, returned);
    }
    std::optional<Apdu> apdu;
    {
        const PinString current(pins[0]);
        const PinString fresh(pins[freshAt]);
        apdu = buildPinApdu(*request, current.text(), fresh.text());
    }
    if (!apdu) {
        return statusWord(kSwBadStructure, out, room, returned);
    }
    std::vector<unsigned char> reply(kReplyRoom);
    const int length = qkSmartCardCommandSecret(reader.handle, reader.cardSlot, apdu->data(),
                                                static_cast<int>(apdu->size()), reply.data());
    wipeSecret(apdu->data(), apdu->size());
    const Outcome outcome = outcomeOf(length);
    if (outcome != Outcome::kOk) {
        return outcome == Outcome::kGone     ? IFD_NO_SUCH_DEVICE
               : outcome == Outcome::kNoCard ? IFD_ICC_NOT_PRESENT
                                             : IFD_COMMUNICATION_ERROR;
    }
    if (static_cast<DWORD>(length) > room || out == nullptr) {
        return IFD_ERROR_INSUFFICIENT_BUFFER;
    }
    std::copy(reply.begin(), reply.begin() + length, out);
    *returned = static_cast<DWORD>(length);
    return IFD_SUCCESS;
}

}  // namespace pcsc
}  // namespace qk
