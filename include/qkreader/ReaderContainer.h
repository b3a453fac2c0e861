#ifndef QKREADER_READERCONTAINER_H
#define QKREADER_READERCONTAINER_H

#include <string>

#include <qkreader/Export.h>
#include <qkreader/Reader.h>

namespace qk {
namespace reader {

class ReaderList;

/// The process-wide registry of readers. A handle is the address of a
/// registered reader; readers stay registered (and allocated) until the
/// library is unloaded, so a handle never names freed memory. Opening a port
/// again reopens its closed reader of the same generation and parameter text
/// in place: the handle it had then names it again, as a file descriptor
/// number comes back; between the close and that open the handle is found by
/// no lookup.
class QK_CLASS_API ReaderContainer {
public:
    static ReaderContainer* getInstance();

    /// Opens a reader of the right generation; on success stores its address
    /// in *handle and returns 0.
    int openDevice(std::string port, std::string paras, void** handle);
    /// The registered reader at `handle`, provided it is open; otherwise null.
    Reader* find(void* handle);
    /// Closes the reader at `handle` (which stays registered); -4 if not found.
    int closeDevice(void* handle);

    ReaderContainer(const ReaderContainer&) = delete;
    ReaderContainer& operator=(const ReaderContainer&) = delete;

    static ReaderContainer* m_instance;

    class QK_CLASS_API CGarbo {
    public:
        ~CGarbo();
    };
    static CGarbo Garbo;

private:
    ReaderContainer();
    ~ReaderContainer();
    void add(Reader* reader);

    ReaderList* readers_;  // owned: the lock, every registered reader, and the index of open ones
};

}  // namespace reader
}  // namespace qk

#endif
