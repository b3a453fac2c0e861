#ifndef QK_UTIL_ERRORTABLEENGLISH_H
#define QK_UTIL_ERRORTABLEENGLISH_H

#include <array>
#include <vector>

#include "util/ErrorCodes.h"

namespace qk {
namespace util {

// English meanings of the codes, indexed by -code. These are separate from
// the English table of getErrDescription, which host programs know to be
// empty and may test for; this one is for people reading logs and tools.
// Plain ASCII, so the texts are UTF-8 as they stand.
inline constexpr std::array<const char*, 61> kEnglishErrorTexts = {{
    "operation succeeded",                               // 0
    "opening the communication port failed",             // -1
    "closing the communication port failed",             // -2
    "the port is not open",                              // -3
    "device not connected",                              // -4
    "communication error on the port",                   // -5
    "the device module does not respond",                // -6
    "setting the port's attributes failed",              // -7
    "parameter error",                                   // -8
    "wrong communication mode: only COM and USB ports",  // -9
    "serial baud rate not supported",                    // -10
    "invalid handle",                                    // -11
    "wrong data length",                                 // -12
    "encryption or decryption failed",                   // -13
    "invalid key type",                                  // -14
    "card slot number not supported",                    // -15
    "card type not supported",                           // -16
    "invalid card request mode",                         // -17
    "invalid block number",                              // -18
    "invalid sector number",                             // -19
    "not a value block",                                 // -20
    "address out of range",                              // -21
    "buffer overflow",                                   // -22
    "command not supported",                             // -23
    "CPU card reset failed",                             // -24
    "CPU card APDU exchange failed",                     // -25
    "no card detected",                                  // -26
    "card in the slot but not powered",                  // -27
    "no card",                                           // -28
    "authentication failed",                             // -29
    "card not authenticated yet",                        // -30
    "value overflow",                                    // -31
    "restore failed",                                    // -32
    "transfer failed",                                   // -33
    "read failed",                                       // -34
    "write failed",                                      // -35
    "increment failed",                                  // -36
    "decrement failed",                                  // -37
    "load-key failed",                                   // -38
    "anticollision failed",                              // -39
    "card select failed",                                // -40
    "memory card error counter is 0 (card locked)",      // -41
    "wrong memory card password",                        // -42
    "memory card read failed",                           // -43
    "memory card write failed",                          // -44
    "memory card address overflow",                      // -45
    "not a GB2312 character",                            // -46
    "the host does not support GB2312 encoding",         // -47
    "the text to display is too long",                   // -48
    "the user cancelled PIN entry",                      // -49
    "PIN entry timed out",                               // -50
    "the reader is not in PIN entry state",              // -51
    "PIN entry not finished yet",                        // -52
    "writing the configuration failed",                  // -53
    "unknown reader error",                              // -54
    "malformed communication data",                      // -55
    "operation timed out",                               // -56
    "value operation failed",                            // -57
    "key missing",                                       // -58
    "magnetic stripe data error",                        // -59
    "communication protocol not supported",              // -60
}};
// With a lowest code of -60 the right side is 60 + 1 = 61, the declared length of the array. The
// code is negated while still an int, so the cast to std::size_t sees a positive number. Adding a
// code below -60 moves the right side and stops the build until the array grows with it. Only the
// declared length is compared, not the order or the number of strings written: std::array fills
// rows without an initializer with null pointers. So a new code needs its text appended in the
// same step, and texts must not be swapped or inserted midway.
static_assert(kEnglishErrorTexts.size() == static_cast<std::size_t>(-kLowestErrorCode) + 1,
              "one English text for every code from 0 to the lowest");

// Codes that are neither in the table nor a device status of the older
// generation.
inline constexpr const char* kEnglishUnknownText = "unknown error";
inline constexpr const char* kUnknownReason = "unknown";

// What a code means to a person and to a script.
struct ErrorMeaning {
    // English text; for a DP device status it names the status byte too.
    const char* text;
    // A short key that does not depend on the reader's generation: the same
    // failure has the same reason on RP and DP ("no_card").
    const char* reason;
    // What to do about it, or empty where nothing useful is known.
    const char* advice;
};

// The meaning of any code: the table's, a DP device status's, or unknown.
// Never null pointers.
ErrorMeaning errorMeaning(int code);

// The English meaning of a code; never null.
const char* englishErrorText(int code);

// True for the results the DP protocol makes of its device statuses.
bool isDpDeviceStatus(int code);

// Those results, from -80 down.
std::vector<int> dpDeviceStatusCodes();

}  // namespace util
}  // namespace qk

#endif
