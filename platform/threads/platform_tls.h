#pragma once

#include <cstdint>

// Thread-local storage slots: one pointer per thread and key, null in every
// thread until that thread sets it.

typedef uint32_t PlatformTlsKey;

// Allocates a key into *key; false when no key is left. Any thread.
bool platform_tls_create_key(PlatformTlsKey *key);

// Frees a key; false for a key that is not allocated. Any thread.
bool platform_tls_delete_key(PlatformTlsKey key);

// The calling thread's value for key (null when never set).
void *platform_tls_get_value(PlatformTlsKey key);

// Sets the calling thread's value for key; false on failure.
bool platform_tls_set_value(PlatformTlsKey key, void *value);
