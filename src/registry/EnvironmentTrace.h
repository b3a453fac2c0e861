#ifndef QK_REGISTRY_ENVIRONMENTTRACE_H
#define QK_REGISTRY_ENVIRONMENTTRACE_H

// The frame trace of any host program, asked for from outside it: the
// variable QKREADER_TRACE names a file, or "stderr" (also 1, true, yes, on),
// and every frame goes there as the same masked line the tool's --trace
// shows; 0, false, no and off mean no trace, as an empty value does.

namespace qk {
namespace registry {

constexpr const char* kTraceVariable = "QKREADER_TRACE";

// Reads the variable and points the trace's environment slot at what it
// names: called as a reader opens, so a changed value takes effect at the
// next open. An empty or missing value ends the trace.
void applyEnvironmentTrace();

}  // namespace registry
}  // namespace qk

#endif
