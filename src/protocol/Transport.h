#ifndef QK_PROTOCOL_TRANSPORT_H
#define QK_PROTOCOL_TRANSPORT_H

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Generation.h"

namespace qk {
namespace reader {
namespace protocol {

// A transport: moves raw bytes between the host and one reader, and carries
// the per-connection settings that the reader generations read and write.
// Every call happens under the owning reader's lock.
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
    // and nothing queued behind it. On USB every reply starts a report of
    // its own and the rest of its last report is fill; where bytes travel
    // unframed there is nothing to drop.
    virtual void discardRestOfReport() {}
    virtual int setTimeout(int timeoutMs) = 0;
    virtual int isOpen() = 0;
    // Milliseconds of a steady clock: the clock every wait of an exchange is
    // measured by, so that a test's transport can bring its own time.
    virtual uint64_t nowMs();
    // Drops all input until none has come for `quietMs`, or `limitMs` have
    // passed in all (a line that never goes quiet).
    virtual void dropUntilQuiet(int quietMs, int limitMs);
    virtual int timeout() { return timeout_; }
    // Applies a device-parameter block of at least 16 bytes; shorter blocks change nothing.
    virtual void setDeviceParameters(const std::vector<unsigned char>& block);
    virtual int isUsb() { return usb_; }
    // Takes every setting of `fresh`, a transport just made for the same
    // port, so that one opened again after a close starts as a new one would.
    void adoptSettings(const Transport& fresh);

    const std::string& port() const { return port_; }
    const std::string& paras() const { return paras_; }
    int maxFrame() const { return maxFrame_; }
    void setMaxFrame(int bytes) { maxFrame_ = bytes; }
    int configSize() const { return configSize_; }
    void setConfigSize(int bytes) { configSize_ = bytes; }
    int deviceGeneration() const { return generation_; }
    void setDeviceGeneration(int generation) { generation_ = generation; }
    unsigned char sequenceCheck() const { return sequenceCheck_; }
    void setSequenceCheck(unsigned char on) { sequenceCheck_ = on; }
    // The three block fields that only the transport keeps.
    int reservedWord() const { return reservedWord_; }
    int reservedByte8() const { return reservedByte8_; }
    int reservedByte9() const { return reservedByte9_; }

  protected:
    std::string port_;
    std::string paras_;
    int maxFrame_ = 512;
    int configSize_ = 1024;
    int timeout_ = 35;
    int usb_ = 1;
    int generation_ = 0;
    unsigned char sequenceCheck_ = 1;
    int reservedWord_ = 0;
    int reservedByte8_ = 0;
    int reservedByte9_ = 0;
};

}  // namespace protocol
}  // namespace reader
}  // namespace qk

#endif
