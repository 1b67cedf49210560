#pragma once

#include <cstdint>

namespace ClientCore {
namespace Models {

// Who takes or drops one core reference of a model, and where: every
// addRef, release and queueEvent names one, so that the shell can log which
// object holds which model.
struct ModelHolder {
    const void *who;
    const char *file;
    uint32_t line;
};

} // namespace Models
} // namespace ClientCore
