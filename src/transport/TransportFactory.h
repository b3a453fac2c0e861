#ifndef QK_TRANSPORT_TRANSPORTFACTORY_H
#define QK_TRANSPORT_TRANSPORTFACTORY_H

#include <memory>
#include <string>

#include "protocol/Transport.h"

namespace qk {
namespace transport {

// The transport a port and parameter text name, made for them; null, with a
// note for the open report, when they name none. The kinds are tried in the
// order of one table in TransportFactory.cpp, so a new transport is one row
// there and nothing outside this folder.
std::unique_ptr<protocol::Transport> makeTransport(const std::string& port,
                                                   const std::string& paras);

// The device path of the serial line a port and parameter text name, as
// the serial transport would open it; empty when they name no serial line.
std::string serialLinePath(const std::string& port, const std::string& paras);

}  // namespace transport
}  // namespace qk

#endif
