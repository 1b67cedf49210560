#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

// How the models' root announces its own events to the application shell
// (implemented by the shell on the GUI thread's side).
class ModelEventHandler {
public:
    virtual ~ModelEventHandler() = default;
    // Once for every event the root appends to its own queue, with the
    // events mutex held: post one notification, never block or lock.
    virtual void eventsPending() = 0;
    // A fault the models detected (file and line of the report, text).
    // Writes "Error %s:%u: %s\n" to standard output. The models reach this
    // from input that arrives over the network, so it must not end the
    // process: a shell that wants a crash report overrides it.
    virtual void error(const char *file, uint32_t line, const char *text);
};

} // namespace Models
} // namespace ClientCore
