// The PIN pad: key download and activation, blocking PIN entry (optionally
// with a prompt on the display and a voice prompt) and the non-blocking entry
// that the host starts, polls and may cancel.

#include <qkreader/ReaderRP.h>

#include "protocol/rp/RpCommands.h"
#include "rp/RpExchange.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

namespace {

// One, two or three DES key lengths.
bool isKeyLength(std::size_t bytes) {
    return bytes == 8 || bytes == 16 || bytes == 24;
}

// A key in hexadecimal must convert completely: every character a digit, an
// even count, nothing dropped. The count is checked on its own because the
// conversion drops a last unpaired digit (or a stray character in a text of
// odd length) and still completes half the length rounded down: a 17-digit
// text would otherwise load an 8-byte key without its final digit.
int keyFromHex(const std::string& text, rp::Bytes& key) {
    if (text.size() % 2 != 0) {
        return util::kBadParameter;
    }
    const int expected = static_cast<int>(text.size() / 2);
    rp::Bytes bytes;
    if (Reader::hexToBin(text, bytes) != expected) {
        return util::kBadParameter;
    }
    key = bytes;
    return util::kOk;
}

// PIN reply: bit 7 of the first byte says the PIN is raw bytes (shown as hex),
// otherwise its bits 0-6 count the plain characters that follow.
constexpr unsigned char kPinRawFlag = 0x80;
constexpr unsigned char kPinCountMask = 0x7F;

int decodePin(const rp::Bytes& reply, std::string& pin) {
    const rp::Bytes digits(reply.begin() + 1, reply.end());
    if (reply[0] & kPinRawFlag) {
        // Every byte after the head is the PIN, however many there are: a
        // byte-wide count would wrap at 256 and drop some of them. No bytes
        // at all is an empty PIN, not a stale one left from an earlier call.
        if (digits.empty()) {
            pin.clear();
            return util::kOk;
        }
        std::string hex;
        const int converted = Reader::binToHex(digits, hex);
        if (converted < 0) {
            return converted;
        }
        pin = hex;
        return util::kOk;
    }
    const std::size_t count = reply[0] & kPinCountMask;
    if (digits.size() < count) {
        return util::kBadFrame;  // fewer characters than the reader announced
    }
    pin.assign(digits.begin(), digits.begin() + count);
    return util::kOk;
}

// The display prompt that goes with a voice prompt of the extended entry.
constexpr unsigned char kPinPromptArea = 2;
constexpr unsigned char kPinPromptLine = 2;
constexpr unsigned char kPinPromptColumn = 1;
// Voice prompts 1 to 4 and the fixed messages shown with them: enter the PIN,
// enter it again, enter the old one, enter the new one.
constexpr unsigned char kPromptMessages[] = {5, 10, 11, 12};
constexpr unsigned char kFirstPrompt = 1;
constexpr unsigned char kLastPrompt = 4;
// What the extended entry always passes as the reader's entry mode.
constexpr unsigned char kExtendedEntryMode = 3;

}  // namespace

int ReaderRP::downLoadMasterKey(unsigned char number, const Bytes& key) {
    if (!isKeyLength(key.size())) {
        return util::kBadParameter;
    }
    rp::Bytes payload{number, rp::lowByte(static_cast<unsigned int>(key.size()))};
    payload.insert(payload.end(), key.begin(), key.end());
    return rp::exchange(*this, protocol::rp::kCmdMasterKey, payload);
}

int ReaderRP::downLoadMasterKey(unsigned char number, const std::string& key) {
    rp::Bytes bytes;
    const int converted = keyFromHex(key, bytes);
    if (converted != util::kOk) {
        return converted;
    }
    return downLoadMasterKey(number, bytes);
}

int ReaderRP::downLoadWorkkey(unsigned char first, unsigned char second, const Bytes& key) {
    if (!isKeyLength(key.size())) {
        return util::kBadParameter;
    }
    rp::Bytes payload{first, second, rp::lowByte(static_cast<unsigned int>(key.size()))};
    payload.insert(payload.end(), key.begin(), key.end());
    return rp::exchange(*this, protocol::rp::kCmdWorkKey, payload);
}

int ReaderRP::downLoadWorkkey(unsigned char first, unsigned char second, const std::string& key) {
    rp::Bytes bytes;
    const int converted = keyFromHex(key, bytes);
    if (converted != util::kOk) {
        return converted;
    }
    return downLoadWorkkey(first, second, bytes);
}

int ReaderRP::activeKey(unsigned char first, unsigned char second) {
    const rp::Bytes payload{first, second};
    return rp::exchange(*this, protocol::rp::kCmdActiveKey, payload);
}

int ReaderRP::getInputPass(unsigned char timeout, unsigned char mode, unsigned char length,
                           std::string& pin) {
    // The whole entry happens inside this one exchange.
    const rp::Bytes payload{length, timeout, mode};
    rp::Bytes reply;
    const int result = rp::longExchange(*this, rp::cardholderWaitMs(timeout),
                                        protocol::rp::kCmdPinEntry, payload, &reply);
    if (result < 0) {
        return result;
    }
    if (reply.empty()) {
        return util::kBadFrame;
    }
    return decodePin(reply, pin);
}

int ReaderRP::getInputPassExt(unsigned char timeout, unsigned char prompt, unsigned char length,
                              std::string& pin) {
    // Showing and speaking the prompt is a courtesy: the entry goes ahead
    // whether or not the display and the voice unit obliged.
    if (prompt >= kFirstPrompt && prompt <= kLastPrompt) {
        lcdClear(kPinPromptArea);
        lcdDispFixedInfo(kPinPromptLine, kPinPromptColumn, kPromptMessages[prompt - kFirstPrompt]);
    }
    controlVoice(prompt);
    return getInputPass(timeout, kExtendedEntryMode, length, pin);
}

int ReaderRP::enterPassGet(unsigned char first, unsigned char second, unsigned char third) {
    const rp::Bytes payload{third, first, second};
    return rp::exchange(*this, protocol::rp::kCmdPinStart, payload);
}

int ReaderRP::passGet(std::string& pin) {
    rp::Bytes reply;
    const int result = rp::exchange(*this, protocol::rp::kCmdPinPoll, {}, &reply);
    if (result == util::kPinIncomplete) {
        // One asterisk per key pressed so far; a reply without the count
        // shows none rather than stale ones.
        const std::size_t pressed = reply.empty() ? 0 : (reply[0] & kPinCountMask);
        pin.assign(pressed, '*');
        return result;
    }
    if (result < 0) {
        return result;
    }
    // The entry has finished; a reply without PIN data leaves pin as it was.
    if (reply.size() > 1) {
        const int decoded = decodePin(reply, pin);
        if (decoded < 0) {
            return decoded;
        }
    }
    return result;
}

int ReaderRP::quitPassGet() {
    return rp::exchange(*this, protocol::rp::kCmdPinCancel, {});
}

}  // namespace reader
}  // namespace qk
