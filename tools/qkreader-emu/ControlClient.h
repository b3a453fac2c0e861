#ifndef QKREADER_EMU_CONTROLCLIENT_H
#define QKREADER_EMU_CONTROLCLIENT_H

// `qkreader-emu ctl PATH [COMMAND...]`: a client of a running emulator's
// control channel, so that no other program is needed to reach it.

#include <string>
#include <vector>

namespace qkemu_tool {

// The words after "ctl": the socket's path, then one command (its words
// joined by spaces). Without a command, every line of standard input is sent
// and its answer printed. Returns the exit status: 0 when every answer is
// "ok", 1 when one is an error or the channel cannot be reached, 2 for a
// wrong command line.
int runControlClient(const std::vector<std::string>& words);

}  // namespace qkemu_tool

#endif
