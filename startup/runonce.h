#pragma once

#include <cstddef>
#include <cstdint>

// Single-instance guard and argument hand-over, one instance per brand and
// user. A later instance sends its whole argument array to the first one and
// ends with exit code 0; the first instance serves hand-overs on a thread of
// its own for the life of the process.
//
// One hand-over is one connection; every item is one message:
//
//   message 1          argc: 4 bytes, little-endian signed 32-bit
//   message 2..argc+1  argument i (program path first), its bytes without
//                      terminator; an empty argument is an empty message
//
// The guard is named "WqSemaphore" + brand and the channel "WQnamedpipe" +
// brand, both private to the user (platform/single_instance).

// Entries of the receiver's argument table and bytes of its text area.
constexpr int RUNONCE_TABLE_ENTRIES = 10;
constexpr size_t RUNONCE_TEXT_BYTES = 1024;
// A received count above this is not a real argument array (main sends at
// most 32 arguments and the platform pair); messages beyond it are not read.
constexpr int RUNONCE_MESSAGES_MAX = 34;
// How long a connected sender may take for each message.
constexpr uint32_t RUNONCE_RECEIVE_TIMEOUT_MS = 2000;

// Receives each hand-over: count entries of arguments (at most
// RUNONCE_TABLE_ENTRIES). The table and texts are overwritten by the next
// hand-over, so the handler copies what it keeps. Server thread.
typedef void (*RunonceRelaunchHandler)(int count, char **arguments);

// Sets the hand-over handler (the shell's processRelaunched); null: the
// hand-over is only printed. Any thread, at any time.
void runonce_set_relaunch_handler(RunonceRelaunchHandler handler);

// Returns in the first instance (with or without a guard: when the guard
// cannot be made the instance runs on without one); in a later instance
// sends argv and ends the process with exit code 0. Main thread, once.
void runonce(int argc, char **argv, const char *brand);

// Reads one hand-over from a connected descriptor into table and text (the
// receiver's storage): the count is clamped to 0..RUNONCE_TABLE_ENTRIES,
// every entry starts as an empty string, an argument that does not fit in
// the text left (or fails to arrive) and all later ones stay empty, and the
// messages beyond the table are read and dropped. Returns the entries filled
// (0 when no count arrived). Server thread (and tests).
int runonce_receive(int descriptor, char **table, char *text);
