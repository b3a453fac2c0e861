#ifndef QKREADER_READER_H
#define QKREADER_READER_H

#include <string>
#include <vector>

#include <qkreader/Command.h>
#include <qkreader/Export.h>
#include <qkreader/MagCard.h>

namespace qk {
namespace reader {

class ReaderImpl;

// The abstract front of one card reader. Host programs compiled against this
// class call the operations through their virtual-table slots, so the order
// of the declarations below is part of the binary interface: never reorder,
// insert or remove a virtual operation.
class QK_CLASS_API Reader {
public:
    typedef std::vector<unsigned char> Bytes;

    Reader();
    Reader(std::string port, std::string paras);
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    virtual ~Reader() = 0;                                                            // 0
    virtual int open();                                                               // 1
    virtual int close();                                                              // 2
    virtual int isOpen();                                                             // 3
    virtual int controlRfid(unsigned char mode);                                      // 4
    virtual int controlVoice(unsigned char prompt);                                   // 5
    virtual int lcdDispInfo(unsigned char line, unsigned char column,
                            const std::string& text);                                 // 6
    virtual int lcdDispFixedInfo(unsigned char line, unsigned char column,
                                 unsigned char message);                              // 7
    virtual int lcdClear(unsigned char area);                                         // 8
    virtual int controlBackLight(unsigned char mode);                                 // 9
    virtual int getHardwareVer(std::string& version);                                 // 10
    virtual int getRemark(std::string& remark);                                       // 11
    virtual int getSerialNumber(std::string& serial);                                 // 12
    virtual int setBaud(int baud);                                                    // 13
    virtual int downLoadMasterKey(unsigned char number, const Bytes& key);             // 14
    virtual int downLoadMasterKey(unsigned char number, const std::string& key);       // 15
    virtual int downLoadWorkkey(unsigned char first, unsigned char second,
                                const Bytes& key);                                    // 16
    virtual int downLoadWorkkey(unsigned char first, unsigned char second,
                                const std::string& key);                              // 17
    virtual int activeKey(unsigned char first, unsigned char second);                  // 18
    virtual int getInputPassExt(unsigned char timeout, unsigned char prompt, unsigned char length,
                                std::string& pin);                                    // 19
    virtual int getInputPass(unsigned char timeout, unsigned char mode, unsigned char length,
                             std::string& pin);                                       // 20
    virtual int enterPassGet(unsigned char first, unsigned char second, unsigned char third);      // 21
    virtual int passGet(std::string& pin);                                            // 22
    virtual int quitPassGet();                                                        // 23
    virtual int getCardStatus(unsigned char slot, int& status);                       // 24
    virtual int beep(unsigned char first, unsigned char second, unsigned char third); // 25
    virtual int led(unsigned char a, unsigned char b, unsigned char c,
                    unsigned char d);                                                 // 26
    virtual int readConfig(unsigned int address, unsigned int length, Bytes& data);   // 27
    virtual int writeConfig(unsigned int address, const Bytes& data);                 // 28
    virtual int setTransMode(unsigned char mode);                                     // 29
    virtual int readMagCard(unsigned char seconds, MagCard& card);                    // 30
    virtual int smartCardReset(unsigned char slot, std::string& atr);                 // 31
    virtual int smartCardReset(unsigned char slot, Bytes& atr);                       // 32
    virtual int smartCardResetExt(unsigned char slot, std::string& atr);              // 33
    virtual int smartCardResetExt(unsigned char slot, Bytes& atr);                    // 34
    virtual int smartCardCommand(unsigned char slot, const std::string& apdu,
                                 std::string& response);                              // 35
    virtual int smartCardCommand(unsigned char slot, const Bytes& apdu,
                                 Bytes& response);                                    // 36
    virtual int smartCardCommandExt(unsigned char slot, const std::string& apdu,
                                    std::string& response);                           // 37
    virtual int smartCardCommandExt(unsigned char slot, const Bytes& apdu,
                                    Bytes& response);                                 // 38
    virtual int smartCardPowerDown(unsigned char slot);                               // 39
    virtual int requestTypeB(unsigned char first, unsigned char second, unsigned char third,
                             Bytes& atqb);                                            // 40
    virtual int getTypeBAttrib(const Bytes& attrib, Bytes& answer);                     // 41
    virtual int haltTypeB();                                                          // 42
    virtual int openCard(unsigned char mode, Bytes& uid, unsigned short& atqa,
                         unsigned char& sak);                                         // 43
    virtual int openCard(unsigned char mode, Bytes& uid);                             // 44
    virtual int halt();                                                               // 45
    virtual int request(unsigned char mode, unsigned short& atqa);                    // 46
    virtual int anticoll(Bytes& uid);                                                 // 47
    virtual int select(const Bytes& uid, unsigned char& sak);                         // 48
    virtual int rats(Bytes& ats);                                                     // 49
    virtual int mifareAuth(unsigned char keyType, unsigned int sector,
                           const std::string& key);                                   // 50
    virtual int mifareAuth(unsigned char keyType, unsigned int sector,
                           const Bytes& key);                                         // 51
    virtual int mifareRead(unsigned int block, Bytes& data);                          // 52
    virtual int mifareWrite(unsigned int block, const Bytes& data);                   // 53
    virtual int mifareInitVal(unsigned int block, unsigned int value);                // 54
    virtual int mifareReadVal(unsigned int block, unsigned int& value);               // 55
    virtual int mifareIncrement(unsigned int block, unsigned int value);              // 56
    virtual int mifareDecrement(unsigned int block, unsigned int value);              // 57
    virtual int mifareRestore(unsigned int block);                                    // 58
    virtual int mifareTransfer(unsigned int block);                                   // 59
    virtual int mifareLoadKey(unsigned char keyType, unsigned int sector,
                              const std::string& key);                                // 60
    virtual int mifareLoadKey(unsigned char keyType, unsigned int sector,
                              const Bytes& key);                                      // 61
    virtual int mifareAuthLoad(unsigned char keyType, unsigned int sector);            // 62
    virtual int selectMemoryCard(unsigned char type);                                 // 63
    virtual int read4442(unsigned int address, unsigned int length, Bytes& data);     // 64
    virtual int write4442(unsigned int address, const Bytes& data);                   // 65
    virtual int pRead4442(unsigned int address, unsigned int length, Bytes& data);    // 66
    virtual int pWrite4442(unsigned int address, const Bytes& data);                  // 67
    virtual int verifyPassword4442(const Bytes& password);                            // 68
    virtual int readPassword4442(Bytes& password);                                    // 69
    virtual int changePassword4442(const Bytes& password);                            // 70
    virtual int getErrorCounter4442(int& counter);                                    // 71
    virtual int read4428(unsigned int address, unsigned int length, Bytes& data);     // 72
    virtual int write4428(unsigned int address, const Bytes& data);                   // 73
    virtual int pReadData4428(unsigned int address, unsigned int length,
                              Bytes& data);                                           // 74
    virtual int pWrite4428(unsigned int address, const Bytes& data);                  // 75
    virtual int pWriteData4428(unsigned int address, const Bytes& data);              // 76
    virtual int verifyPassword4428(const Bytes& password);                            // 77
    virtual int readPassword4428(Bytes& password);                                    // 78
    virtual int changePassword4428(const Bytes& password);                            // 79
    virtual int getErrorCounter4428(int& counter);                                    // 80
    virtual int read24CXX(unsigned int address, unsigned int length, Bytes& data,
                          unsigned char type);                                        // 81
    virtual int write24CXX(unsigned int address, const Bytes& data,
                           unsigned char type);                                       // 82
    virtual int runCommand(command::Command* cmd);                                    // 83

    std::string getPort() const;
    std::string getParas() const;
    ReaderImpl* getImpl() const;

    // Serial numbers of the attached USB readers, in enumeration order.
    static std::vector<std::wstring> getUsbDevicesList();
    // Serial ports are not enumerated: always empty.
    static std::vector<std::wstring> getComDevicesList();
    static std::vector<std::wstring> getDevices();

    static int des(unsigned char type, const Bytes& key, const Bytes& data, Bytes& result);
    static int des(unsigned char type, const std::string& key, const std::string& data,
                   std::string& result);
    static int binToHex(const Bytes& bin, std::string& hex);
    static int hexToBin(const std::string& hex, Bytes& bin);
    static int getErrDescription(int code, unsigned int table, std::string& text);
    static int mifareBlockAbs(unsigned int block);

private:
    ReaderImpl* impl_;  // owned; destroyed by the destructor
};

}  // namespace reader
}  // namespace qk

#endif
