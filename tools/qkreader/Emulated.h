#ifndef QKREADER_TOOL_EMULATED_H
#define QKREADER_TOOL_EMULATED_H

// An emulated reader served in this process on a pseudo-terminal, published
// as a COM port in a port directory.

#include <memory>
#include <string>

#include <qkemu/Emulator.h>

#include "DotMatrix.h"

namespace qktool {

class EmulatedReader {
  public:
    // Serves COM<port> in `dir`; with an empty dir, in a fresh private
    // temporary directory that is removed again at the end.
    EmulatedReader(qkemu::Generation generation, bool demoCards, const std::string& dir, int port);
    ~EmulatedReader();
    EmulatedReader(const EmulatedReader&) = delete;
    EmulatedReader& operator=(const EmulatedReader&) = delete;

    // False when the port could not be served; `error` says why.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }
    const std::string& dir() const { return dir_; }
    int port() const { return port_; }
    qkemu::Emulator& emulator() { return *emulator_; }
    // The emulated LCD as it stands.
    DotMatrix lcd();

  private:
    std::unique_ptr<qkemu::Emulator> emulator_;
    std::string dir_;
    int port_;
    bool temporary_ = false;
    bool ok_ = false;
    std::string error_;
};

}  // namespace qktool

#endif
