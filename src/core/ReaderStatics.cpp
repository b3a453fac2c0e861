// The static operations of Reader: each hands over to the layer that does the
// work, so that code below the reader classes needs none of them. They are
// where host programs call in, so running out of memory becomes a code here.

#include <qkreader/Reader.h>

#include "core/UsbDiscovery.h"
#include "util/DesOperation.h"
#include "util/ErrorTable.h"
#include "util/Hex.h"
#include "util/MifareLayout.h"
#include "util/OutOfMemory.h"

namespace qk {
namespace reader {

std::vector<std::wstring> Reader::getUsbDevicesList() {
    return core::usbReaderSerialNumbers();
}

// Serial ports are not enumerated.
std::vector<std::wstring> Reader::getComDevicesList() {
    return {};
}

std::vector<std::wstring> Reader::getDevices() {
    return getUsbDevicesList();
}

int Reader::des(unsigned char type, const Bytes& key, const Bytes& data, Bytes& result) {
    return util::codeOnOutOfMemory([&] { return util::desOperation(type, key, data, result); });
}

int Reader::des(unsigned char type, const std::string& key, const std::string& data,
                std::string& result) {
    return util::codeOnOutOfMemory([&] { return util::desOperation(type, key, data, result); });
}

int Reader::binToHex(const Bytes& bin, std::string& hex) {
    return util::codeOnOutOfMemory([&] { return util::binToHex(bin, hex); });
}

int Reader::hexToBin(const std::string& hex, Bytes& bin) {
    return util::codeOnOutOfMemory([&] { return util::hexToBin(hex, bin); });
}

int Reader::getErrDescription(int code, unsigned int table, std::string& text) {
    return util::codeOnOutOfMemory([&] { return util::errorDescription(code, table, text); });
}

int Reader::mifareBlockAbs(unsigned int sector) {
    return util::firstBlockOfSector(sector);
}

}  // namespace reader
}  // namespace qk
