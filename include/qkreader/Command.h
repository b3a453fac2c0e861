#ifndef QKREADER_COMMAND_H
#define QKREADER_COMMAND_H

#include <vector>

#include <qkreader/Export.h>

namespace qk {
namespace reader {
namespace command {

/// One request to a reader and, once it has run, the reader's answer.
class QK_CLASS_API Command {
public:
    Command();
    explicit Command(unsigned int cmd);
    Command(unsigned int cmd, const std::vector<unsigned char>& data);
    Command(const Command& other);
    Command& operator=(const Command& other);
    virtual ~Command();

    unsigned int getCmd() const { return cmd_; }
    void setCmd(unsigned int cmd) { cmd_ = cmd; }
    int getStatus() const { return status_; }
    void setStatus(int status) { status_ = status; }
    const std::vector<unsigned char>& getData() const { return data_; }
    void setData(const std::vector<unsigned char>& data) { data_ = data; }
    const std::vector<unsigned char>& getResult() const { return result_; }
    void setResult(const std::vector<unsigned char>& result) { result_ = result; }

    /// The class byte of a contact-card slot: 0xC0 | slot for slots 0 to 5,
    /// 0xC0 (slot 0) for any larger number.
    static unsigned char getSlotType(unsigned char slot);

private:
    unsigned int cmd_;
    int status_;
    std::vector<unsigned char> data_;
    std::vector<unsigned char> result_;
};

}  // namespace command
}  // namespace reader
}  // namespace qk

#endif
