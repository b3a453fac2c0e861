/*
 * Collects, per thread, the steps one open attempt tried and turns them into a text if it failed.
 * begin() resets the thread's collector, stage() and the note functions fill it while it is
 * active, and end() joins the lines into the text lastText() returns. Notes outside a
 * begin()/end() pair are ignored. Since the state is thread-local there is no locking, and a
 * report can be read only on the thread that made the open.
 */
#include "platform/OpenReport.h"

#include <cerrno>
#include <system_error>
#include <vector>

namespace qk {
namespace platform {
namespace {

// A port text that keeps naming paths (or a walk over many devices) must not
// grow the report without end.
constexpr size_t kMaxLines = 24;

struct Collector {
    bool active = false;
    bool opened = false;
    std::string stage;
    std::vector<std::string> lines;
    std::string last;
};

Collector& mine() {
    thread_local Collector collector;
    return collector;
}

const char* errorName(int error) {
    struct Named {
        int number;
        const char* name;
    };
    static const Named kNames[] = {
        {ENOENT, "ENOENT"}, {EACCES, "EACCES"}, {EPERM, "EPERM"},     {EBUSY, "EBUSY"},
        {ENOTTY, "ENOTTY"}, {ELOOP, "ELOOP"},   {ENOTDIR, "ENOTDIR"}, {EEXIST, "EEXIST"},
        {ENXIO, "ENXIO"},   {ENODEV, "ENODEV"}, {EIO, "EIO"},         {EAGAIN, "EAGAIN"},
        {EROFS, "EROFS"},   {ENOSPC, "ENOSPC"}, {EMFILE, "EMFILE"},   {EINVAL, "EINVAL"},
    };
    for (const Named& named : kNames) {
        if (named.number == error) {
            return named.name;
        }
    }
    return nullptr;
}

// Leaves one byte of kMaxTextSize for the terminating zero: at 2048, at most 2047 characters stay.
std::string clipped(std::string text) {
    const size_t room = static_cast<size_t>(kMaxTextSize - 1);
    if (text.size() > room) {
        text.resize(room);
    }
    return text;
}

}  // namespace

void begin(const std::string& port, const std::string& paras) {
    Collector& c = mine();
    c.active = true;
    c.opened = false;
    c.stage.clear();
    c.lines.clear();
    c.last.clear();
    // This line counts towards kMaxLines, so at 24 there is room for 23 distinct notes.
    c.lines.push_back("port '" + port + "'" + (paras.empty() ? "" : ", parameter '" + paras + "'"));
}

void end(int result) {
    Collector& c = mine();
    if (!c.active) {
        return;
    }
    // `opened` is not reset here, so transportOpened() still answers for this open until the next
    // begin().
    c.active = false;
    if (result == 0) {
        c.last.clear();
    } else {
        std::string text;
        for (const std::string& line : c.lines) {
            text += line + "\n";
        }
        text += "result " + std::to_string(result) + "\n";
        c.last = clipped(text);
    }
    c.lines.clear();
    c.stage.clear();
}

void stage(const std::string& name) {
    Collector& c = mine();
    if (c.active) {
        c.stage = name;
    }
}

void note(const std::string& line) {
    Collector& c = mine();
    if (!c.active) {
        return;
    }
    // The stage is part of the text compared below, so the same finding under two stages is kept
    // twice.
    const std::string filed = c.stage.empty() ? line : c.stage + ": " + line;
    // Both generations walk the same transport steps; once is enough.
    for (const std::string& seen : c.lines) {
        if (seen == filed) {
            return;
        }
    }
    if (c.lines.size() < kMaxLines) {
        c.lines.push_back(filed);
    }
}

void noteError(const std::string& what, int error) {
    // note() checks this too; checking first avoids building the error text for nothing.
    if (!mine().active) {
        return;
    }
    note(what + ": " + errorText(error));
}

void noteTransportOpened(const std::string& what) {
    Collector& c = mine();
    if (c.active) {
        // Set apart from the note, which may be dropped as a repeat or when the report is full.
        c.opened = true;
        note(what);
    }
}

bool transportOpened() {
    return mine().opened;
}

bool collecting() {
    return mine().active;
}

std::string lastText() {
    return mine().last;
}

std::string errorText(int error) {
    // Null for a number not in the table; the system's message then stands alone.
    const char* const name = errorName(error);
    const std::string message = std::error_code(error, std::generic_category()).message();
    return name != nullptr ? std::string(name) + ", " + message : message;
}

}  // namespace platform
}  // namespace qk
