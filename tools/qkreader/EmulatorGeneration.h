#ifndef QKREADER_TOOL_EMULATORGENERATION_H
#define QKREADER_TOOL_EMULATORGENERATION_H

// The emulator's firmware for each entry of the library's generation table,
// and the names the tool and qkreader-emu take for a generation. The
// emulator is the device side and keeps its own firmware type; this is the
// one place that pairs the two.

#include <iterator>
#include <string>

#include <qkemu/ReaderState.h>

#include "protocol/Generation.h"

namespace qktool {

using Generation = qk::protocol::Generation;

struct EmulatedFirmware {
    const Generation* generation;
    qkemu::Generation firmware;
};

constexpr EmulatedFirmware kEmulatedFirmwares[] = {
    {&qk::protocol::kRp, qkemu::Generation::kRP},
    {&qk::protocol::kDp, qkemu::Generation::kDP},
};

inline qkemu::Generation firmwareOf(const Generation& generation) {
    for (const EmulatedFirmware& pair : kEmulatedFirmwares) {
        if (pair.generation->tag == generation.tag) {
            return pair.firmware;
        }
    }
    return kEmulatedFirmwares[0].firmware;
}

inline const Generation& generationOfFirmware(qkemu::Generation firmware) {
    for (const EmulatedFirmware& pair : kEmulatedFirmwares) {
        if (pair.firmware == firmware) {
            return *pair.generation;
        }
    }
    return *kEmulatedFirmwares[0].generation;
}

// The generation a reader has when none is asked for: the first one a port is
// asked for, the newer.
inline const Generation& defaultGeneration() {
    return *qk::protocol::kGenerations[0];
}

// A generation's name as the command line takes it: "rp".
inline std::string lowerName(const Generation& generation) {
    std::string name = generation.name;
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return name;
}

// Every generation's name as the command line takes it, the last two joined
// by `last` and the others by `separator`: "rp|dp", "rp or dp".
inline std::string generationChoices(const char* separator, const char* last) {
    std::string text;
    const std::size_t count = std::size(qk::protocol::kGenerations);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += i + 1 == count ? last : separator;
        }
        text += lowerName(*qk::protocol::kGenerations[i]);
    }
    return text;
}

}  // namespace qktool

#endif
