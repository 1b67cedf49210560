#pragma once

// The per-user objects that tell the first instance of a brand from a later
// one and carry the argument hand-over between them:
//  - the guard: a lock file held with flock() by the first instance for its
//    whole life (the kernel drops it when the process ends, so a crashed
//    instance leaves no stale guard);
//  - the channel: an AF_UNIX SOCK_SEQPACKET socket, which keeps message
//    boundaries (one hand-over item per message, empty messages included).
// Both live in the user's runtime folder: $XDG_RUNTIME_DIR when it is a
// folder owned by the user and closed to everybody else, else
// "/tmp/halyard-<uid>" (created with mode 0700 and checked the same way).
// Every connection's peer is checked to run under the same user id.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

// Results of single_instance_acquire.
constexpr int SINGLE_INSTANCE_FIRST = 0;     // we hold the guard
constexpr int SINGLE_INSTANCE_LATER = 1;     // another process holds it
constexpr int SINGLE_INSTANCE_UNGUARDED = -1; // no guard could be made

// Writes the runtime folder (no trailing "/") into buffer; false when no
// private folder can be found or made, or it does not fit.
bool single_instance_runtime_folder(char *buffer, size_t size);

// Takes the guard named name in the runtime folder. On SINGLE_INSTANCE_FIRST
// the guard stays held by the process until it ends. Any thread.
int single_instance_acquire(const char *name);

// Listens on the channel named name in the runtime folder (a stale socket
// of an ended instance is replaced; only the guard holder may call this).
// Returns the listening descriptor, or -1.
int single_instance_listen(const char *name);

// Waits for the next connection on listener whose peer runs under our user
// id; connections of other users are closed and skipped. Reads on the
// returned descriptor give up after timeoutMs without data. -1 on failure.
int single_instance_accept(int listener, uint32_t timeoutMs);

// Connects to the channel named name; -1 when nobody listens there.
int single_instance_connect(const char *name);

// Receives one message into buffer (size bytes). Returns its length (0 for
// an empty message or end of stream), or -1 on failure, time-out, or a
// message longer than size (whose bytes are discarded).
long single_instance_receive(int descriptor, void *buffer, size_t size);

// Sends one message of length bytes; false unless all of it was sent. A
// closed peer gives false, not SIGPIPE.
bool single_instance_send(int descriptor, const void *data, size_t length);

// Closes a descriptor from the functions above; -1 is ignored.
void single_instance_close(int descriptor);
