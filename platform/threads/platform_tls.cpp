/*
 * Thin wrappers over POSIX thread-specific keys, storing the pthread key in a PlatformTlsKey and
 * reporting pthread failures as false; keys are created without a destructor, so values are not
 * released at thread exit.
 */
#include "platform/threads/platform_tls.h"

#include <pthread.h>

static_assert(sizeof(pthread_key_t) <= sizeof(PlatformTlsKey), "pthread keys fit 32 bits");

bool platform_tls_create_key(PlatformTlsKey *key)
{
    pthread_key_t native;
    if (pthread_key_create(&native, nullptr) != 0)
        return false;
    *key = static_cast<PlatformTlsKey>(native);
    return true;
}

bool platform_tls_delete_key(PlatformTlsKey key)
{
    return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0;
}

void *platform_tls_get_value(PlatformTlsKey key)
{
    return pthread_getspecific(static_cast<pthread_key_t>(key));
}

bool platform_tls_set_value(PlatformTlsKey key, void *value)
{
    return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}
