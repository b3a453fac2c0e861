#ifndef QKREADER_READERDP_H
#define QKREADER_READERDP_H

#include <string>

#include <qkreader/Export.h>
#include <qkreader/Reader.h>

namespace qk {
namespace reader {

/// The reader front end of the older firmware generation (DP readers). It
/// overrides the operations that generation offers, answers -23 (command not
/// supported) for the rest, and adds the DP-only device, card, keypad, display
/// and voice operations that the legacy C functions use. It adds no data
/// members and no virtual operations, so its table of slots is Reader's.
class QK_CLASS_API ReaderDP : public Reader {
  public:
    ReaderDP();
    ReaderDP(std::string port, std::string paras);
    ~ReaderDP() override;

    /// Lifecycle, status and device functions.
    int open() override;
    int close() override;
    int controlRfid(unsigned char mode) override;
    int controlVoice(unsigned char prompt) override;
    int lcdDispInfo(unsigned char line, unsigned char column, const std::string& text) override;
    int lcdDispFixedInfo(unsigned char line, unsigned char column, unsigned char message) override;
    int lcdClear(unsigned char area) override;
    int controlBackLight(unsigned char mode) override;
    int getHardwareVer(std::string& version) override;
    int getRemark(std::string& remark) override;
    int getSerialNumber(std::string& serial) override;
    int setBaud(int baud) override;
    int downLoadMasterKey(unsigned char number, const Bytes& key) override;
    int downLoadMasterKey(unsigned char number, const std::string& key) override;
    int downLoadWorkkey(unsigned char first, unsigned char second, const Bytes& key) override;
    int downLoadWorkkey(unsigned char first, unsigned char second, const std::string& key) override;
    int activeKey(unsigned char first, unsigned char second) override;
    int getInputPassExt(unsigned char timeout, unsigned char prompt, unsigned char length,
                        std::string& pin) override;
    int getInputPass(unsigned char timeout, unsigned char mode, unsigned char length,
                     std::string& pin) override;
    int enterPassGet(unsigned char first, unsigned char second, unsigned char third) override;
    int passGet(std::string& pin) override;
    int quitPassGet() override;
    int getCardStatus(unsigned char slot, int& status) override;
    int beep(unsigned char first, unsigned char second, unsigned char third) override;
    int led(unsigned char a, unsigned char b, unsigned char c, unsigned char d) override;
    int readConfig(unsigned int address, unsigned int length, Bytes& data) override;
    int writeConfig(unsigned int address, const Bytes& data) override;
    int setTransMode(unsigned char mode) override;
    int readMagCard(unsigned char seconds, MagCard& card) override;

    /// Card access through the reader interface.
    using Reader::smartCardReset;  // the hex-text form stays Reader's
    int smartCardReset(unsigned char slot, Bytes& atr) override;
    int smartCardResetExt(unsigned char slot, std::string& atr) override;
    int smartCardResetExt(unsigned char slot, Bytes& atr) override;
    int smartCardCommand(unsigned char slot, const std::string& apdu,
                         std::string& response) override;
    int smartCardCommand(unsigned char slot, const Bytes& apdu, Bytes& response) override;
    int smartCardCommandExt(unsigned char slot, const std::string& apdu,
                            std::string& response) override;
    int smartCardCommandExt(unsigned char slot, const Bytes& apdu, Bytes& response) override;
    int smartCardPowerDown(unsigned char slot) override;
    int requestTypeB(unsigned char first, unsigned char second, unsigned char third,
                     Bytes& atqb) override;
    int getTypeBAttrib(const Bytes& attrib, Bytes& answer) override;
    int haltTypeB() override;
    int openCard(unsigned char mode, Bytes& uid, unsigned short& atqa, unsigned char& sak) override;
    int openCard(unsigned char mode, Bytes& uid) override;
    int halt() override;
    int request(unsigned char mode, unsigned short& atqa) override;
    int anticoll(Bytes& uid) override;
    int select(const Bytes& uid, unsigned char& sak) override;
    int rats(Bytes& ats) override;
    int mifareAuth(unsigned char keyType, unsigned int sector, const std::string& key) override;
    int mifareAuth(unsigned char keyType, unsigned int sector, const Bytes& key) override;
    int mifareRead(unsigned int block, Bytes& data) override;
    int mifareWrite(unsigned int block, const Bytes& data) override;
    int mifareInitVal(unsigned int block, unsigned int value) override;
    int mifareReadVal(unsigned int block, unsigned int& value) override;
    int mifareIncrement(unsigned int block, unsigned int value) override;
    int mifareDecrement(unsigned int block, unsigned int value) override;
    int mifareRestore(unsigned int block) override;
    int mifareTransfer(unsigned int block) override;
    int mifareLoadKey(unsigned char keyType, unsigned int sector, const std::string& key) override;
    int mifareLoadKey(unsigned char keyType, unsigned int sector, const Bytes& key) override;
    int mifareAuthLoad(unsigned char keyType, unsigned int sector) override;
    int selectMemoryCard(unsigned char type) override;
    int read4442(unsigned int address, unsigned int length, Bytes& data) override;
    int write4442(unsigned int address, const Bytes& data) override;
    int pRead4442(unsigned int address, unsigned int length, Bytes& data) override;
    int pWrite4442(unsigned int address, const Bytes& data) override;
    int verifyPassword4442(const Bytes& password) override;
    int readPassword4442(Bytes& password) override;
    int changePassword4442(const Bytes& password) override;
    int getErrorCounter4442(int& counter) override;
    int read4428(unsigned int address, unsigned int length, Bytes& data) override;
    int write4428(unsigned int address, const Bytes& data) override;
    int pReadData4428(unsigned int address, unsigned int length, Bytes& data) override;
    int pWrite4428(unsigned int address, const Bytes& data) override;
    int pWriteData4428(unsigned int address, const Bytes& data) override;
    int verifyPassword4428(const Bytes& password) override;
    int readPassword4428(Bytes& password) override;
    int changePassword4428(const Bytes& password) override;
    int getErrorCounter4428(int& counter) override;
    int read24CXX(unsigned int address, unsigned int length, Bytes& data,
                  unsigned char type) override;
    int write24CXX(unsigned int address, const Bytes& data, unsigned char type) override;

    /// DP-only device functions.
    /// Writes the 16-byte serial number; -12 for any other length.
    int swrSnr(const std::string& serial);
    int turnOn();
    int turnOff();
    /// Beeps with the low byte of `code`, as the third argument of beep does.
    int dvBeep(short code);
    /// The card status byte of command 0xB9 into *status.
    int getStatus(short* status);

    /// DP-only contact slot functions; `slot` is the reader's own slot number.
    int samSltPowerOn(unsigned char slot);
    int samSltPowerDown(unsigned char slot);
    /// Resets the card in the slot; `atr` receives its ATR (at most 255 bytes).
    int samSltReset(unsigned char slot, Bytes& atr);
    /// Passes one T=1 block to the slot and returns the card's block. An
    /// unchained I-block the card did not take goes once more after
    /// S(RESYNCH); `reply` is then the card's answer to that second sending,
    /// and when the resynchronisation fails the result is -135 (or the
    /// line's error) with `reply` kept.
    int samSltProtocol(unsigned char slot, const Bytes& block, Bytes& reply);
    /// Wraps an APDU in one T=1 information block; the response is the
    /// information field of the reply block.
    int samProtocolExt(unsigned char slot, const Bytes& apdu, Bytes& response);

    /// DP-only keypad functions. Time-outs are in seconds.
    /// PIN entry run by the reader itself; `unused` is not touched.
    short getKeyDP(unsigned char timeout, unsigned char prompt, std::string& pin,
                   std::string& unused);
    /// A 6-digit PIN entry in the given mode; the PIN into `pin` (at most 255 characters).
    short getSpecified6ByteKeyDP(unsigned char mode, std::string& pin);
    /// One keypad read; with `encrypt` the reader DES-encrypts the input under
    /// the 8 bytes at `key`, which are then used to decrypt it.
    short getKeyboardInput(short maxLength, unsigned char timeout, bool encrypt,
                           const unsigned char* key, std::string& input);

    /// DP-only display and voice functions; row and column count from 0.
    short lcdDisplayString(unsigned char row, unsigned char column, const std::string& text);
    short lcdClearAll();
    short voiceDisplay(short voice);

  private:
    short setDeviceOption(short code, short length, const unsigned char* options);
    unsigned char getSlotType(unsigned char slot);
};

}  // namespace reader
}  // namespace qk

#endif
