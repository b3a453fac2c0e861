#ifndef QK_UTIL_ERRORCODES_H
#define QK_UTIL_ERRORCODES_H

namespace qk {
namespace util {

// Every result code of the library, named once. 0 is success; the negative
// codes are the failures whose texts the error table holds.
enum ErrorCode : int {
    kOk = 0,
    kPortInitFailed = -1,           // opening the communication port failed
    kPortCloseFailed = -2,          // closing the communication port failed
    kPortNotOpen = -3,              // the given port is not open
    kNotConnected = -4,             // device not connected
    kPortError = -5,                // error while communicating over the port
    kModuleNoResponse = -6,         // the device module does not respond
    kPortSettingsFailed = -7,       // setting the port's attributes failed
    kBadParameter = -8,             // parameter error
    kBadCommMode = -9,              // only COM and USB ports are supported
    kBadBaudRate = -10,             // serial baud rate not supported
    kInvalidHandle = -11,           // invalid handle
    kBadLength = -12,               // wrong data length
    kCipherFailed = -13,            // encryption or decryption failed
    kBadKeyType = -14,              // invalid key type
    kBadSlot = -15,                 // card slot number not supported
    kBadCardType = -16,             // card type not supported
    kBadRequestMode = -17,          // invalid card request mode
    kBadBlock = -18,                // invalid block number
    kBadSector = -19,               // invalid sector number
    kNotValueBlock = -20,           // not a value block
    kAddressOutOfRange = -21,       // address out of range
    kBufferOverflow = -22,          // buffer overflow
    kNotSupported = -23,            // command not supported
    kCpuResetFailed = -24,          // CPU card reset failed
    kCpuApduFailed = -25,           // CPU card APDU exchange failed
    kNoCardDetected = -26,          // no card detected
    kCardNotPowered = -27,          // card in the slot but not powered
    kNoCard = -28,                  // no card
    kAuthFailed = -29,              // authentication failed
    kNotAuthenticated = -30,        // the card has not been authenticated yet
    kValueOverflow = -31,           // value overflow
    kRestoreFailed = -32,           // restore failed
    kTransferFailed = -33,          // transfer failed
    kReadFailed = -34,              // read failed
    kWriteFailed = -35,             // write failed
    kIncrementFailed = -36,         // increment failed
    kDecrementFailed = -37,         // decrement failed
    kLoadKeyFailed = -38,           // load-key failed
    kAnticollFailed = -39,          // anticollision failed
    kSelectFailed = -40,            // card select failed
    kMemCardLocked = -41,           // memory card error counter is 0
    kMemCardBadPassword = -42,      // wrong memory card password
    kMemCardReadFailed = -43,       // memory card read failed
    kMemCardWriteFailed = -44,      // memory card write failed
    kMemCardAddressOverflow = -45,  // memory card address overflow
    kNotGb2312 = -46,               // not a GB2312 character
    kNoGb2312Encoding = -47,        // the host does not support GB2312
    kTextTooLong = -48,             // the text to display is too long
    kPinCancelled = -49,            // the user cancelled PIN entry
    kPinTimeout = -50,              // PIN entry timed out
    kNotInPinEntry = -51,           // the reader is not in PIN entry state
    kPinIncomplete = -52,           // PIN entry not finished yet
    kConfigWriteFailed = -53,       // writing the configuration failed
    kReaderUnknownError = -54,      // unknown reader error
    kBadFrame = -55,                // malformed communication data
    kTimeout = -56,                 // operation timed out
    kValueOpFailed = -57,           // value operation failed
    kKeyMissing = -58,              // key missing
    kMagStripeError = -59,          // magnetic stripe data error
    kProtocolNotSupported = -60,    // communication protocol not supported
};

// The lowest code of the table; codes below it, and every positive code,
// have only the fallback text.
constexpr int kLowestErrorCode = kProtocolNotSupported;

// The table has no out-of-memory code; an exported call that cannot allocate
// its result answers "buffer overflow" and leaves its outputs unchanged.
constexpr int kOutOfMemory = kBufferOverflow;

// A DP reader reports its own statuses below kLowestErrorCode as their
// negated value; this one, status 0x86, is the one that layers above the
// reader classes tell apart: no card in the slot.
constexpr int kDpNoCard = -134;

}  // namespace util
}  // namespace qk

#endif
