/*
 * Hands out the one process-wide hook table, zero-initialised on first use.
 */
#include "startup/start_hooks.h"

StartHooks *start_hooks()
{
    static StartHooks hooks{};
    return &hooks;
}
