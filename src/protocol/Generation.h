#ifndef QK_PROTOCOL_GENERATION_H
#define QK_PROTOCOL_GENERATION_H

namespace qk {
namespace reader {
namespace protocol {

// The protocol generations a reader can announce; each protocol serves one,
// and traced frames carry the tag of theirs.
constexpr int kGenerationRp = 0;
constexpr int kGenerationDp = 0x100;

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
