#ifndef QK_PROTOCOL_TRANSPORT_H
#define QK_PROTOCOL_TRANSPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Generation.h"
#include "util/ErrorCodes.h"

namespace qk {
namespace protocol {

// How bytes travel on a transport: what the framing protocols need to know
// of it, and all they ask. Nothing here names a kind of transport; a new one
// says which of these its line is like.
struct TransportTraits {
    // True where data travels in reports (USB HID): every reply starts a
    // report of its own, the rest of its last report is fill, and the DP
    // readers cut their frames into units with a start byte of their own.
    // False for a byte stream (a serial line): frames come as they are.
    bool reports = false;
    // What read() returns when its wait runs out before the count is there:
    // kTimeout on a stream, whose rest may still come; kPortError where a
    // report that never came means the port failed. A reply stream whose own
    // wait runs out says the same, so a caller sees one code for a silent
    // reader whoever noticed.
    int expiredCode = util::kTimeout;
};

// What a device told about itself when the transport found it, before
// anything was sent to it: a USB reader's strings name its generation and
// whether its replies echo the sequence byte. A line without such an
// announcement (a serial line) leaves `announced` false, and the reader
// learns what it needs from the device's answers instead.
struct AnnouncedIdentity {
    bool announced = false;
    int generation = kGenerationRp;
    // Whether replies echo the request's sequence byte.
    bool echoesSequence = false;
};

// A transport: moves raw bytes between the host and one reader. It keeps
// nothing of the protocol; the settings a device reports about itself live
// with the protocol and the reader. Every call happens under the owning
// reader's lock.
class Transport {
  public:
    Transport(std::string port, std::string paras);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    virtual int lock() = 0;
    virtual int unlock() = 0;
    virtual int open() = 0;
    virtual int close() = 0;
    // Fills the whole of `data` (its size is the count wanted) within
    // `timeoutMs`; 0 or a negative code.
    virtual int read(std::vector<unsigned char>& data, int timeoutMs) = 0;
    virtual int write(const std::vector<unsigned char>& data) = 0;
    virtual int flush() = 0;
    // Drops what is left of the report the last read took its bytes from,
    // and nothing queued behind it. Where reports carry the data every reply
    // starts a report of its own and the rest of its last report is fill;
    // where bytes travel unframed there is nothing to drop.
    virtual void discardRestOfReport() {}
    virtual int setTimeout(int timeoutMs) = 0;
    virtual int isOpen() = 0;
    virtual TransportTraits traits() const = 0;
    // What the device opened last announced of itself; nothing while closed.
    virtual AnnouncedIdentity announcedIdentity() const { return {}; }
    // Milliseconds of a steady clock: the clock every wait of an exchange is
    // measured by, so that a test's transport can bring its own time.
    virtual uint64_t nowMs();
    // Drops all input until none has come for `quietMs`, or `limitMs` have
    // passed in all (a line that never goes quiet).
    virtual void dropUntilQuiet(int quietMs, int limitMs);
    // How long a reply is waited for. It is the transport's: every read of
    // an exchange is measured by it, and each kind starts with its own.
    virtual int timeout() { return timeout_; }
    // Makes the time-out `timeoutMs`, also where setTimeout would keep a
    // longer one: for the reply time a reader reports of itself, and for a
    // reader opened again that starts as a new one would. The line's own
    // read time-outs follow at the next setTimeout or open.
    virtual void replaceTimeout(int timeoutMs) { timeout_ = timeoutMs; }

    const std::string& port() const { return port_; }
    const std::string& paras() const { return paras_; }

  protected:
    std::string port_;
    std::string paras_;
    int timeout_ = 35;
};

}  // namespace protocol
}  // namespace qk

#endif
