#pragma once

#include <cstddef>
#include <sys/types.h>

// The one system send call of stream sockets, behind a replaceable hook so
// that tests can observe how a caller splits its data into system calls.

// Signature of the send call: as send(2) with flags MSG_NOSIGNAL.
typedef ssize_t (*PlatformSocketSendFunction)(int handle, const void *data, size_t length);

// Sends with send(2), or with the installed hook. Any thread.
ssize_t platform_socket_send(int handle, const void *data, size_t length);

// Installs a hook in place of send(2); null restores the system call. Not
// synchronised with concurrent sends: set it while no socket is sending.
void platform_socket_set_send_hook(PlatformSocketSendFunction hook);

// The system call itself, for hooks that pass data on.
ssize_t platform_socket_send_system(int handle, const void *data, size_t length);
