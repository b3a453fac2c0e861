// The reader operations the DP firmware does not offer. Each answers -23 at
// once, open or closed, without looking at its arguments or the device, so a
// host program learns the reader's generation rather than a port state.

#include <qkreader/ReaderDP.h>

#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

int ReaderDP::controlRfid(unsigned char) {
    return kNotSupported;
}
int ReaderDP::controlBackLight(unsigned char) {
    return kNotSupported;
}
int ReaderDP::getRemark(std::string&) {
    return kNotSupported;
}
int ReaderDP::setBaud(int) {
    return kNotSupported;
}
int ReaderDP::downLoadMasterKey(unsigned char, const Bytes&) {
    return kNotSupported;
}
int ReaderDP::downLoadMasterKey(unsigned char, const std::string&) {
    return kNotSupported;
}
int ReaderDP::downLoadWorkkey(unsigned char, unsigned char, const Bytes&) {
    return kNotSupported;
}
int ReaderDP::downLoadWorkkey(unsigned char, unsigned char, const std::string&) {
    return kNotSupported;
}
int ReaderDP::activeKey(unsigned char, unsigned char) {
    return kNotSupported;
}
int ReaderDP::enterPassGet(unsigned char, unsigned char, unsigned char) {
    return kNotSupported;
}
int ReaderDP::passGet(std::string&) {
    return kNotSupported;
}
int ReaderDP::quitPassGet() {
    return kNotSupported;
}
int ReaderDP::led(unsigned char, unsigned char, unsigned char, unsigned char) {
    return kNotSupported;
}
int ReaderDP::readConfig(unsigned int, unsigned int, Bytes&) {
    return kNotSupported;
}
int ReaderDP::writeConfig(unsigned int, const Bytes&) {
    return kNotSupported;
}
int ReaderDP::setTransMode(unsigned char) {
    return kNotSupported;
}
int ReaderDP::readMagCard(unsigned char, MagCard&) {
    return kNotSupported;
}
int ReaderDP::smartCardResetExt(unsigned char, std::string&) {
    return kNotSupported;
}
int ReaderDP::smartCardResetExt(unsigned char, Bytes&) {
    return kNotSupported;
}
int ReaderDP::requestTypeB(unsigned char, unsigned char, unsigned char, Bytes&) {
    return kNotSupported;
}
int ReaderDP::getTypeBAttrib(const Bytes&, Bytes&) {
    return kNotSupported;
}
int ReaderDP::haltTypeB() {
    return kNotSupported;
}
int ReaderDP::openCard(unsigned char, Bytes&, unsigned short&, unsigned char&) {
    return kNotSupported;
}
int ReaderDP::openCard(unsigned char, Bytes&) {
    return kNotSupported;
}
int ReaderDP::halt() {
    return kNotSupported;
}
int ReaderDP::request(unsigned char, unsigned short&) {
    return kNotSupported;
}
int ReaderDP::anticoll(Bytes&) {
    return kNotSupported;
}
int ReaderDP::select(const Bytes&, unsigned char&) {
    return kNotSupported;
}
int ReaderDP::rats(Bytes&) {
    return kNotSupported;
}
int ReaderDP::mifareAuth(unsigned char, unsigned int, const std::string&) {
    return kNotSupported;
}
int ReaderDP::mifareAuth(unsigned char, unsigned int, const Bytes&) {
    return kNotSupported;
}
int ReaderDP::mifareRead(unsigned int, Bytes&) {
    return kNotSupported;
}
int ReaderDP::mifareWrite(unsigned int, const Bytes&) {
    return kNotSupported;
}
int ReaderDP::mifareInitVal(unsigned int, unsigned int) {
    return kNotSupported;
}
int ReaderDP::mifareReadVal(unsigned int, unsigned int&) {
    return kNotSupported;
}
int ReaderDP::mifareIncrement(unsigned int, unsigned int) {
    return kNotSupported;
}
int ReaderDP::mifareDecrement(unsigned int, unsigned int) {
    return kNotSupported;
}
int ReaderDP::mifareRestore(unsigned int) {
    return kNotSupported;
}
int ReaderDP::mifareTransfer(unsigned int) {
    return kNotSupported;
}
int ReaderDP::mifareLoadKey(unsigned char, unsigned int, const std::string&) {
    return kNotSupported;
}
int ReaderDP::mifareLoadKey(unsigned char, unsigned int, const Bytes&) {
    return kNotSupported;
}
int ReaderDP::mifareAuthLoad(unsigned char, unsigned int) {
    return kNotSupported;
}
int ReaderDP::selectMemoryCard(unsigned char) {
    return kNotSupported;
}

}  // namespace reader
}  // namespace qk
