#include "device/FollowUps.h"

#include <cstddef>

#include "util/ErrorCodes.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace device {

namespace {

constexpr unsigned char kSw1MoreData = 0x61;
constexpr unsigned char kSw1WrongLength = 0x6C;
constexpr unsigned char kInsGetResponse = 0xC0;
constexpr std::size_t kStatusWordBytes = 2;
// CLA INS P1 P2 Le: the shortest command that has an Le byte to correct.
constexpr std::size_t kApduWithLeBytes = 5;

int runFollowUps(reader::Reader& reader, unsigned char slot, const std::vector<unsigned char>& apdu,
                 std::vector<unsigned char>& response) {
    std::vector<unsigned char> cmd = apdu;  // corrected in place by the follow-ups
    std::vector<unsigned char> resp;
    int result = reader.smartCardCommand(slot, cmd, resp);
    for (int followUps = 0; result >= 0; ++followUps) {
        if (resp.size() < kStatusWordBytes) {
            return util::kBadFrame;  // no status word to act on
        }
        const unsigned char sw1 = resp[resp.size() - 2];
        const unsigned char sw2 = resp[resp.size() - 1];
        const bool moreData = sw1 == kSw1MoreData;
        const bool wrongLength = sw1 == kSw1WrongLength && cmd.size() >= kApduWithLeBytes;
        if ((!moreData && !wrongLength) || followUps == kMaxFollowUps) {
            response.swap(resp);
            return result;
        }
        if (moreData) {
            cmd = {0x00, kInsGetResponse, 0x00, 0x00, sw2};  // GET RESPONSE, Le = SW2
        } else {
            cmd.back() = sw2;  // the same command with the Le the card wants
        }
        result = reader.smartCardCommand(slot, cmd, resp);
    }
    return result;
}

}  // namespace

// The copies of the command are made here, outside the exchange's own guard.
int exchangeWithFollowUps(reader::Reader& reader, unsigned char slot,
                          const std::vector<unsigned char>& apdu,
                          std::vector<unsigned char>& response) {
    return util::codeOnOutOfMemory([&] { return runFollowUps(reader, slot, apdu, response); });
}

}  // namespace device
}  // namespace qk
