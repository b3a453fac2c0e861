// The reader operations the DP firmware does not offer. Each answers -23 at
// once, open or closed, without looking at its arguments or the device, so a
// host program learns the reader's generation rather than a port state.

#include <qkreader/ReaderDP.h>

#include "util/ErrorCodes.h"

namespace qk {
namespace reader {

int ReaderDP::controlRfid(unsigned char) {
    return util::kNotSupported;
}
int ReaderDP::controlBackLight(unsigned char) {
    return util::kNotSupported;
}
int ReaderDP::getRemark(std::string&) {
    return util::kNotSupported;
}
int ReaderDP::setBaud(int) {
    return util::kNotSupported;
}
int ReaderDP::downLoadMasterKey(unsigned char, const Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::downLoadMasterKey(unsigned char, const std::string&) {
    return util::kNotSupported;
}
int ReaderDP::downLoadWorkkey(unsigned char, unsigned char, const Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::downLoadWorkkey(unsigned char, unsigned char, const std::string&) {
    return util::kNotSupported;
}
int ReaderDP::activeKey(unsigned char, unsigned char) {
    return util::kNotSupported;
}
int ReaderDP::enterPassGet(unsigned char, unsigned char, unsigned char) {
    return util::kNotSupported;
}
int ReaderDP::passGet(std::string&) {
    return util::kNotSupported;
}
int ReaderDP::quitPassGet() {
    return util::kNotSupported;
}
int ReaderDP::led(unsigned char, unsigned char, unsigned char, unsigned char) {
    return util::kNotSupported;
}
int ReaderDP::readConfig(unsigned int, unsigned int, Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::writeConfig(unsigned int, const Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::setTransMode(unsigned char) {
    return util::kNotSupported;
}
int ReaderDP::readMagCard(unsigned char, MagCard&) {
    return util::kNotSupported;
}
int ReaderDP::smartCardResetExt(unsigned char, std::string&) {
    return util::kNotSupported;
}
int ReaderDP::smartCardResetExt(unsigned char, Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::requestTypeB(unsigned char, unsigned char, unsigned char, Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::getTypeBAttrib(const Bytes&, Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::haltTypeB() {
    return util::kNotSupported;
}
int ReaderDP::openCard(unsigned char, Bytes&, unsigned short&, unsigned char&) {
    return util::kNotSupported;
}
int ReaderDP::openCard(unsigned char, Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::halt() {
    return util::kNotSupported;
}
int ReaderDP::request(unsigned char, unsigned short&) {
    return util::kNotSupported;
}
int ReaderDP::anticoll(Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::select(const Bytes&, unsigned char&) {
    return util::kNotSupported;
}
int ReaderDP::rats(Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::mifareAuth(unsigned char, unsigned int, const std::string&) {
    return util::kNotSupported;
}
int ReaderDP::mifareAuth(unsigned char, unsigned int, const Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::mifareRead(unsigned int, Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::mifareWrite(unsigned int, const Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::mifareInitVal(unsigned int, unsigned int) {
    return util::kNotSupported;
}
int ReaderDP::mifareReadVal(unsigned int, unsigned int&) {
    return util::kNotSupported;
}
int ReaderDP::mifareIncrement(unsigned int, unsigned int) {
    return util::kNotSupported;
}
int ReaderDP::mifareDecrement(unsigned int, unsigned int) {
    return util::kNotSupported;
}
int ReaderDP::mifareRestore(unsigned int) {
    return util::kNotSupported;
}
int ReaderDP::mifareTransfer(unsigned int) {
    return util::kNotSupported;
}
int ReaderDP::mifareLoadKey(unsigned char, unsigned int, const std::string&) {
    return util::kNotSupported;
}
int ReaderDP::mifareLoadKey(unsigned char, unsigned int, const Bytes&) {
    return util::kNotSupported;
}
int ReaderDP::mifareAuthLoad(unsigned char, unsigned int) {
    return util::kNotSupported;
}
int ReaderDP::selectMemoryCard(unsigned char) {
    return util::kNotSupported;
}

}  // namespace reader
}  // namespace qk
