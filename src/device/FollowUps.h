#ifndef QK_DEVICE_FOLLOWUPS_H
#define QK_DEVICE_FOLLOWUPS_H

#include <vector>

#include <qkreader/Reader.h>

namespace qk {
namespace device {

// An APDU exchange with the T=0 follow-ups done by the host, the same for
// both generations: a 61xx answer is followed by GET RESPONSE with Le = xx, a
// 6Cxx answer by the same command again with Le = xx (a command without an
// Le byte keeps its 6Cxx as the final word). Each exchange goes through the
// reader's own plain `smartCardCommand`, so the slot means what it means
// there. A card that keeps asking is cut off after `kMaxFollowUps`, its last
// answer then being the response. -55 when an answer has no status word to
// act on; on any failure `response` is left alone.
int exchangeWithFollowUps(reader::Reader& reader, unsigned char slot,
                          const std::vector<unsigned char>& apdu,
                          std::vector<unsigned char>& response);

// Real cards need a handful even for long responses.
constexpr int kMaxFollowUps = 32;

}  // namespace device
}  // namespace qk

#endif
