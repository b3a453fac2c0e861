/*
 * Turns a result code into an English meaning made of a text, a short reason word and a piece of
 * advice. Library codes 0 to -60 take the text from one table and the reason and advice from a
 * parallel one, both indexed by -code. Device statuses of DP readers lie below that range with
 * gaps, so they sit in a list of complete meanings that is searched. errorMeaning tries the two
 * ranges in that order and ends in a fallback; englishErrorText builds on it, while the two DP
 * queries read the list alone. The data is constant, so calls may come in any order.
 */
#include "util/ErrorTableEnglish.h"

#include <cstddef>

namespace qk {
namespace util {

namespace {

// The half of a meaning that kEnglishErrorTexts does not hold. It has no code field: a row belongs
// to the code whose negation is its index, so rows must not be moved, dropped or inserted on their
// own.
struct ReasonAdvice {
    // Not unique per code: -26 and -28 both give no_card, and -34 and -43 both give read_failed.
    // Code that must tell such cases apart needs the number, not this word.
    const char* reason;
    // Rows without a hint use kNoAdvice instead of a null pointer, which keeps the field a valid C
    // string for whoever prints it.
    const char* advice;
};

constexpr const char* kNoAdvice = "";
// This and the next constants exist because several codes need the same hint, mostly one in each
// table: this one serves -26 and -28 as well as DP status -134. Hints written out in the rows can
// also occur twice, as for -24 and -136 or -44 and -142, so a change of wording there has to be
// made in both places.
constexpr const char* kInsertCard = "insert a card, chip first, and try again";
constexpr const char* kResetCard = "reset the card first (qkreader atr, or apdu --reset)";
constexpr const char* kCheckCode = "check the code: each wrong try lowers the card's error counter";
constexpr const char* kLocked = "the card's error counter is 0: the card cannot be unlocked";
constexpr const char* kNotOffered = "this reader does not offer the operation";
constexpr const char* kCheckReader =
    "check the cable and the port name; qkreader list shows the attached readers";

// Reasons and advice for the table's codes, indexed by -code.
constexpr std::array<ReasonAdvice, 61> kTableReasons = {{
    {"ok", kNoAdvice},                                                                   // 0
    {"port_open_failed", "check the port name and that no other program holds it"},      // -1
    {"port_close_failed", kNoAdvice},                                                    // -2
    {"port_not_open", "open the reader first"},                                          // -3
    {"not_connected", kCheckReader},                                                     // -4
    {"port_error", kCheckReader},                                                        // -5
    {"no_response", "check that a card of the right kind is in the field or slot"},      // -6
    {"port_settings_failed", kNoAdvice},                                                 // -7
    {"bad_parameter", kNoAdvice},                                                        // -8
    {"bad_port", "name a port USB, USBn or COMn"},                                       // -9
    {"bad_baud_rate", "use 1200 to 115200 baud"},                                        // -10
    {"bad_handle", "open the reader again"},                                             // -11
    {"bad_length", kNoAdvice},                                                           // -12
    {"crypto_failed", kNoAdvice},                                                        // -13
    {"bad_key_type", "use key type A or B"},                                             // -14
    {"bad_slot", kNoAdvice},                                                             // -15
    {"bad_card_type", kNoAdvice},                                                        // -16
    {"bad_request_mode", kNoAdvice},                                                     // -17
    {"bad_block", kNoAdvice},                                                            // -18
    {"bad_sector", kNoAdvice},                                                           // -19
    {"not_value_block", "initialise the block as a value block first"},                  // -20
    {"out_of_range", kNoAdvice},                                                         // -21
    {"buffer_overflow", kNoAdvice},                                                      // -22
    {"not_supported", kNotOffered},                                                      // -23
    {"card_reset_failed", "check that the card is inserted the right way round"},        // -24
    {"apdu_failed", kResetCard},                                                         // -25
    {"no_card", kInsertCard},                                                            // -26
    {"card_not_powered", kResetCard},                                                    // -27
    {"no_card", kInsertCard},                                                            // -28
    {"auth_failed", "check the key and its type (A or B) for this sector"},              // -29
    {"not_authenticated", "authenticate the sector first"},                              // -30
    {"value_overflow", kNoAdvice},                                                       // -31
    {"restore_failed", kNoAdvice},                                                       // -32
    {"transfer_failed", kNoAdvice},                                                      // -33
    {"read_failed", kNoAdvice},                                                          // -34
    {"write_failed", kNoAdvice},                                                         // -35
    {"increment_failed", kNoAdvice},                                                     // -36
    {"decrement_failed", kNoAdvice},                                                     // -37
    {"load_key_failed", kNoAdvice},                                                      // -38
    {"anticollision_failed", "present one card only"},                                   // -39
    {"select_failed", kNoAdvice},                                                        // -40
    {"card_locked", kLocked},                                                            // -41
    {"wrong_code", kCheckCode},                                                          // -42
    {"read_failed", kNoAdvice},                                                          // -43
    {"write_failed", "verify the card's code first; protected bytes stay as they are"},  // -44
    {"out_of_range", kNoAdvice},                                                         // -45
    {"not_gb2312", kNoAdvice},                                                           // -46
    {"no_gb2312", kNoAdvice},                                                            // -47
    {"text_too_long", kNoAdvice},                                                        // -48
    {"pin_cancelled", kNoAdvice},                                                        // -49
    {"pin_timeout", kNoAdvice},                                                          // -50
    {"not_in_pin_entry", "start PIN entry first"},                                       // -51
    {"pin_in_progress", kNoAdvice},                                                      // -52
    {"config_write_failed", kNoAdvice},                                                  // -53
    {"reader_error", kNoAdvice},                                                         // -54
    {"bad_reply", kNoAdvice},                                                            // -55
    {"timeout", kNoAdvice},                                                              // -56
    {"value_failed", kNoAdvice},                                                         // -57
    {"key_missing", "load the key first"},                                               // -58
    {"magstripe_error", "swipe the card again"},                                         // -59
    {"protocol_not_supported", kNoAdvice},                                               // -60
}};
// errorMeaning uses one index for both tables, so their sizes have to agree. Only the sizes are
// compared here; that row n describes code -n rests on the order of the rows, for which the
// numbers at the line ends are the guide.
static_assert(kTableReasons.size() == kEnglishErrorTexts.size(), "one reason per code");

// Unlike ReasonAdvice, a row carries its own code and its text, because the device statuses have
// gaps, such as -144 followed by -149, and cannot be indexed.
struct DpStatus {
    // The negated status byte: 0x86 is 134, so its row holds -134, the value of kDpNoCard. Each
    // code here lies below kLowestErrorCode and so cannot collide with a library code.
    int code;
    ErrorMeaning meaning;
};

// The same word as the reason of library code -54, so the reason alone does not separate the two;
// the byte named in the text does.
constexpr const char* kDpOther = "reader_error";

// Every device status the DP protocol hands on negated; the ones whose
// meaning the firmware's behaviour shows are named, the others named by
// their byte, so that a log always says where the code came from.
constexpr DpStatus kDpStatuses[] = {
    {-80, {"DP reader status 0x50", kDpOther, kNoAdvice}},
    {-128, {"DP reader status 0x80", kDpOther, kNoAdvice}},
    {-129, {"wrong target or parameter (DP status 0x81)", "bad_parameter", kNoAdvice}},
    {-130, {"command not supported (DP status 0x82)", "not_supported", kNotOffered}},
    {-131, {"wrong data length (DP status 0x83)", "bad_length", kNoAdvice}},
    {-132, {"DP reader status 0x84", kDpOther, kNoAdvice}},
    {-133, {"DP reader status 0x85", kDpOther, kNoAdvice}},
    {-134, {"no card (DP status 0x86)", "no_card", kInsertCard}},
    {-135,
     {"T=1 block error: the card and the host disagree (DP status 0x87)", "apdu_failed",
      kResetCard}},
    {-136,
     {"the card does not answer (DP status 0x88)", "card_mute",
      "check that the card is inserted the right way round"}},
    {-137, {"card in the slot but not powered (DP status 0x89)", "card_not_powered", kResetCard}},
    {-138, {"wrong memory card code (DP status 0x8A)", "wrong_code", kCheckCode}},
    {-139, {"memory card locked: error counter is 0 (DP status 0x8B)", "card_locked", kLocked}},
    {-140, {"memory card address out of range (DP status 0x8C)", "out_of_range", kNoAdvice}},
    {-141,
     {"invalid PIN prompt type (DP status 0x8D)", "bad_parameter", "use a prompt type 1 to 4"}},
    {-142,
     {"memory card write refused (DP status 0x8E)", "write_failed",
      "verify the card's code first; protected bytes stay as they are"}},
    {-143, {"memory card read refused (DP status 0x8F)", "read_failed", kNoAdvice}},
    {-144, {"DP reader status 0x90", kDpOther, kNoAdvice}},
    {-149, {"DP reader status 0x95", kDpOther, kNoAdvice}},
    {-160, {"DP reader status 0xA0", kDpOther, kNoAdvice}},
    {-161, {"PIN entry timed out (DP status 0xA1)", "pin_timeout", kNoAdvice}},
    {-162, {"the user cancelled PIN entry (DP status 0xA2)", "pin_cancelled", kNoAdvice}},
    {-163, {"DP reader status 0xA3", kDpOther, kNoAdvice}},
    {-164, {"DP reader status 0xA4", kDpOther, kNoAdvice}},
    {-165, {"DP reader status 0xA5", kDpOther, kNoAdvice}},
    {-166, {"DP reader status 0xA6", kDpOther, kNoAdvice}},
    {-167, {"DP reader status 0xA7", kDpOther, kNoAdvice}},
    {-168, {"DP reader status 0xA8", kDpOther, kNoAdvice}},
    {-202, {"DP reader status 0xCA", kDpOther, kNoAdvice}},
    {-203,
     {"PIN entry ended without a digit (DP status 0xCB)", "pin_empty",
      "type the digits before Enter"}},
    {-205, {"DP reader status 0xCD", kDpOther, kNoAdvice}},
    {-206, {"DP reader status 0xCE", kDpOther, kNoAdvice}},
    {-207, {"DP reader status 0xCF", kDpOther, kNoAdvice}},
    {-224, {"DP reader status 0xE0", kDpOther, kNoAdvice}},
    {-225, {"DP reader status 0xE1", kDpOther, kNoAdvice}},
};

// Linear search by exact code, giving null when no row matches. The pointer refers to the constant
// table, so it stays valid for the whole run and the caller must not free it.
const DpStatus* findDpStatus(int code) {
    for (const DpStatus& status : kDpStatuses) {
        if (status.code == code) {
            return &status;
        }
    }
    return nullptr;
}

}  // namespace

// Gives a complete meaning for any int. Code -23 becomes index 23 and yields not_supported with
// kNotOffered; -130 misses the first range and is found in the DP list with the same reason and
// advice. Positive codes and gaps such as -61 or -145 reach the fallback.
ErrorMeaning errorMeaning(int code) {
    // Compared as int before negating, so INT_MIN never overflows.
    if (code <= kOk && code >= kLowestErrorCode) {
        // The range check above limits the index to 0 to 60, and the size assertion makes that
        // valid for both tables.
        const auto index = static_cast<std::size_t>(-code);
        return {kEnglishErrorTexts[index], kTableReasons[index].reason,
                kTableReasons[index].advice};
    }
    if (const DpStatus* status = findDpStatus(code)) {
        return status->meaning;
    }
    return {kEnglishUnknownText, kUnknownReason, kNoAdvice};
}

// Going through errorMeaning keeps the text identical to the one shown with reason and advice, DP
// statuses and fallback included.
const char* englishErrorText(int code) {
    return errorMeaning(code).text;
}

// True only for codes listed in kDpStatuses, not for everything below -60: -144 qualifies, -145
// does not. The code must be in negated form, so 134 is not recognised while -134 is.
bool isDpDeviceStatus(int code) {
    return findDpStatus(code) != nullptr;
}

// Builds a new vector on each call, in table order from -80 down to -225, which the caller owns
// and may change. A row added to kDpStatuses appears here without further edits. Running out of
// memory throws from push_back.
std::vector<int> dpDeviceStatusCodes() {
    std::vector<int> codes;
    for (const DpStatus& status : kDpStatuses) {
        codes.push_back(status.code);
    }
    return codes;
}

}  // namespace util
}  // namespace qk
