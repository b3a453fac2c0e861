// Per-sector Mifare keys read from a key file, one line per sector:
//
//     # comment
//     SECTOR A|B KEYHEX
//
// SECTOR 0 to 39, the key type A or B (either case), the key as 12 hex
// digits. Blank lines and text after '#' are passed over; a sector may be
// named once. The keys are secrets: no error text ever quotes a line.

#ifndef QKTOOL_MIFARE_KEYS_H
#define QKTOOL_MIFARE_KEYS_H

#include <optional>
#include <string>
#include <vector>

#include "Args.h"

namespace qktool {

struct SectorKey {
    bool keyB = false;
    Bytes key;  // 6 bytes
};

// Index: the sector. A sector the file does not name is empty.
using SectorKeys = std::vector<std::optional<SectorKey>>;

// Parses the file's text. Empty on success, else why not, naming the line.
std::string parseMifareKeys(const std::string& text, SectorKeys& keys);

}  // namespace qktool

#endif
