#ifndef QK_TRANSPORT_USBREADER_H
#define QK_TRANSPORT_USBREADER_H

#include <memory>
#include <string>
#include <vector>

#include "platform/Hid.h"
#include "platform/NamedLock.h"
#include "transport/ReaderUsb.h"
#include "transport/UsbEnumeration.h"

namespace qk {
namespace transport {

// The transport of a reader on USB: frames travel as the payloads of HID
// feature reports, or of output and input reports for one device model.
class UsbReader : public ReaderUsb {
  public:
    enum ReportMode : int { kFeatureReports = 0, kInterruptReports = 2 };

    UsbReader(std::string port, std::string paras);
    ~UsbReader() override;

    int lock() override;
    int unlock() override;
    int open() override;
    int close() override;
    int read(std::vector<unsigned char>& data, int timeoutMs) override;
    int write(const std::vector<unsigned char>& data) override;
    int flush() override;
    void discardRestOfReport() override;
    int setTimeout(int timeoutMs) override;
    int isOpen() override;
    protocol::TransportTraits traits() const override;
    // The generation and sequence check the open device's strings announce.
    protocol::AnnouncedIdentity announcedIdentity() const override;

    // The number after "USB" in the port text; -1 for plain "USB".
    int deviceIndex() const { return deviceIndex_; }
    int reportMode() const { return reportMode_; }
    // The name under which processes agree on who opens or closes this reader.
    static std::string mutexName(const std::string& port, const std::string& paras);

  private:
    int openByIndex();
    int openBySerialNumber();
    // Keeps `found` as the open device, and what its strings announce.
    void take(AcceptedDevice& found);
    int writeFeatureReports(const std::vector<unsigned char>& data);
    int writeOutputReports(const std::vector<unsigned char>& data);
    bool fetchFeatureReport(uint64_t deadline);
    bool fetchInputReport(uint64_t deadline);
    size_t payloadSize() const;

    int deviceIndex_;
    int reportMode_ = kFeatureReports;
    std::unique_ptr<platform::HidDevice> device_;
    protocol::AnnouncedIdentity announced_;
    platform::NamedLock mutex_;
};

}  // namespace transport
}  // namespace qk

#endif
