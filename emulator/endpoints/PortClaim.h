#ifndef QKEMU_ENDPOINTS_PORTCLAIM_H
#define QKEMU_ENDPOINTS_PORTCLAIM_H

#include <string>

#include "UniqueFd.h"

namespace qkemu {

// A served port's claim, held while an emulator serves <dir>/com<n>: a Unix
// socket bound in the abstract namespace under a name made from the port's
// canonical path. The kernel frees the name when its holder closes it or dies,
// so a link left by an emulator that is gone is free to take, while a second
// emulator on a live port finds the name taken. Nothing is written to disk.
class PortClaim {
  public:
    // Claims the port; false with errno EBUSY when another process holds it.
    bool take(const std::string& dir, int portNumber);
    void release() { socket_.reset(); }

  private:
    UniqueFd socket_;
};

}  // namespace qkemu

#endif
