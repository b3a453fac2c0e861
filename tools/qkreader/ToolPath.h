#ifndef QKREADER_TOOL_TOOLPATH_H
#define QKREADER_TOOL_TOOLPATH_H

#include <string>

namespace qktool {

// How the user starts this very program again: "qkreader" when PATH finds
// it, else its full path (a build tree's tools/qkreader), so that a command
// the tool suggests works when typed.
std::string toolCommand();

}  // namespace qktool

#endif
