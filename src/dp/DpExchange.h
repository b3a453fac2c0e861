#ifndef QK_DP_DPEXCHANGE_H
#define QK_DP_DPEXCHANGE_H

#include <vector>

#include <qkreader/Reader.h>

namespace qk {
namespace reader {
namespace dp {

using Bytes = std::vector<unsigned char>;

// Runs one DP command through the reader's runCommand and returns its
// result. `reply`, when given, receives the reply data whenever the exchange
// got a reply (a device status included), so callers decide from the result
// whether to use it.
int exchange(Reader& reader, unsigned char code, const Bytes& data, Bytes* reply = nullptr);

// The same, for commands the reader only answers once the cardholder is done:
// the transport's time-out is raised to `timeoutMs` for this one exchange and
// set back afterwards, whatever the exchange returned. -3 before anything is
// sent if the reader is not open.
int longExchange(Reader& reader, int timeoutMs, unsigned char code, const Bytes& data,
                 Bytes* reply = nullptr);

// Appends the low 16 bits of `value`, big-endian, as the reader's address and
// length fields are laid out.
void appendWord(Bytes& data, unsigned int value);

}  // namespace dp
}  // namespace reader
}  // namespace qk

#endif
