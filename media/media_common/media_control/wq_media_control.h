#pragma once
// Media-control messages: small typed records that media endpoints exchange
// inside the media (for example in the H.264 stream), and the
// reference-counted container that holds them in wire form.
//
// Wire form of one message; messages follow each other without gaps:
//   offset  size    field
//   0       1       version: 0x12 when written; readers accept below 0x21
//   1       1       type
//   2       2       payload length n, big-endian
//   4       4       identifier (UID), little-endian
//   8       n       payload
//
// Serialised into a bit stream: the 16 bytes BD 8D 08 0C 64 75 45 5A 94 8A
// C3 4C 1B BE 9C CC (a marker GUID) followed by whole messages, 8 bits at a
// time.
//
// Malformed bytes from the network never enter a container: raw appends and
// deserialising check the whole format first and refuse it. Threads: each
// container has its own lock; iterate walks without it (use it on a
// container nobody changes meanwhile).
#include <cstddef>
#include <cstdint>

struct bitstream_reader;
struct bitstream_writer;
struct media_environment;
struct wq_media_control_container;

constexpr uint8_t WQ_MEDIA_CONTROL_VERSION = 0x12;
constexpr uint8_t WQ_MEDIA_CONTROL_VERSION_LIMIT = 0x21; // first version a reader refuses
constexpr size_t WQ_MEDIA_CONTROL_HEADER_BYTES = 8;
constexpr size_t WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH = 1000;
constexpr size_t WQ_MEDIA_CONTROL_CONTAINER_GROWTH = 2048;
constexpr size_t WQ_MEDIA_CONTROL_CONTAINER_MAX = 8192;
constexpr uint8_t WQ_MEDIA_CONTROL_PANE_SERVER_NAME = 0x23;

// Field readers of a message at `message` (at least 8 valid bytes).
inline uint8_t wq_media_control_version(const uint8_t *message) { return message[0]; }
inline uint8_t wq_media_control_type(const uint8_t *message) { return message[1]; }
inline uint16_t wq_media_control_payload_length(const uint8_t *message)
{
    return static_cast<uint16_t>((message[2] << 8) | message[3]);
}
inline uint32_t wq_media_control_uid(const uint8_t *message)
{
    return static_cast<uint32_t>(message[4]) | static_cast<uint32_t>(message[5]) << 8 |
           static_cast<uint32_t>(message[6]) << 16 | static_cast<uint32_t>(message[7]) << 24;
}
inline const uint8_t *wq_media_control_payload(const uint8_t *message) { return message + 8; }

// Called for each message (its header; the payload follows it).
typedef void (*wq_media_control_fn)(void *user, const uint8_t *message);
typedef bool (*wq_media_control_predicate)(void *user, const uint8_t *message);

// Walks the messages of bytes; true when every message is whole and of an
// accepted version (a single trailing byte is ignored). Errors are printed
// with name.
bool wq_media_control_iterate_bytes(const char *name, const uint8_t *bytes, size_t length, void *user,
                                    wq_media_control_fn function);

// A container with one reference (owned by the caller) and an empty buffer
// of capacity bytes (at most 8192), from the environment's default block
// allocator (null: the global environment). name is copied.
wq_media_control_container *wq_media_control_container_create(media_environment *environment, const char *name,
                                                              size_t capacity);
// Both accept null.
wq_media_control_container *wq_media_control_container_add_ref(wq_media_control_container *c);
void wq_media_control_container_release(wq_media_control_container *c);

// Appends one message; false (container unchanged) when it would need more
// than 8192 bytes. A payload of 1000 bytes or more is fatal (producers keep
// below it).
bool wq_media_control_container_append(wq_media_control_container *c, uint8_t type, size_t payload_length,
                                       uint32_t uid, const void *payload);
// Appends the whole messages of bytes after checking their format; false
// (nothing appended) on a format error or when they would need more than
// 8192 bytes.
bool wq_media_control_container_append_raw(wq_media_control_container *c, const uint8_t *bytes, size_t length);
// Appends every message of other (true when either is null or other is empty).
bool wq_media_control_container_append_container(wq_media_control_container *c, wq_media_control_container *other);

bool wq_media_control_container_is_empty(wq_media_control_container *c);
size_t wq_media_control_container_length(wq_media_control_container *c);
// A copy of the bytes (for tests and dumps); returns the length copied.
size_t wq_media_control_container_copy(wq_media_control_container *c, uint8_t *out, size_t size);
void wq_media_control_container_clear(wq_media_control_container *c);
bool wq_media_control_container_iterate(wq_media_control_container *c, void *user, wq_media_control_fn function);

// New containers (capacity 2048, one reference for the caller): the
// messages of uid; every message except those matching type (0: any) and
// uid (0: any); the messages the predicate accepts.
wq_media_control_container *wq_media_control_container_select_uid(wq_media_control_container *c, uint32_t uid);
wq_media_control_container *wq_media_control_container_without(wq_media_control_container *c, uint8_t type,
                                                               uint32_t uid);
wq_media_control_container *wq_media_control_container_select(wq_media_control_container *c,
                                                              wq_media_control_predicate predicate, void *user);

// Moves the leading whole messages that fit into buffer out of the
// container; returns the bytes taken.
size_t wq_media_control_container_take_head(wq_media_control_container *c, size_t size, uint8_t *buffer);

// Writes the marker GUID and as many leading whole messages as fit in
// bits_available - 128 bits (removing them from the container). False when
// 135 bits or fewer are available or no message fits.
bool wq_media_control_container_serialise(wq_media_control_container *c, bitstream_writer *writer,
                                          uint64_t bits_available);
// Reads min(bytes_available x 8, bits left) bits: the marker GUID, then
// messages appended raw. False (container unchanged) for 135 bits or fewer,
// a missing GUID or malformed messages.
bool wq_media_control_container_deserialise(wq_media_control_container *c, bitstream_reader *reader,
                                            size_t bytes_available);

// "at: <name>\n" / "from: <name>\n" / "?: <name>\n" for the pane server name
// messages of uid (names cut to 31 characters).
bool wq_media_control_container_describe_names(wq_media_control_container *c, uint32_t uid, char *buffer,
                                               size_t size);
// True for null or empty; a malformed container is fatal (after printing it).
bool wq_media_control_container_verify(wq_media_control_container *c, const char *label);
void wq_media_control_container_print(wq_media_control_container *c);
