/*
 * Keeps a reference-counted, mutex-guarded byte buffer of control messages, each a header
 * (version, type, big-endian payload length, little-endian uid) followed by its payload. Producers
 * append single messages. Raw bytes, other containers and deserialised streams are first walked by
 * wq_media_control_iterate_bytes and are copied only when every message is whole. select and
 * without build new containers from the messages a predicate accepts. take_head and serialise
 * remove the leading whole messages that fit a limit, and serialise puts a 16-byte marker before
 * them that deserialise checks. The buffer grows in steps from the environment's default block
 * allocator, up to a fixed maximum.
 */
#include "media/media_common/media_control/wq_media_control.h"

#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "common/wq_environment/wq_environment.h"
#include "media/media_common/assert/wq_media_assert.h"
#include "media/media_common/bitstream/bitstream.h"
#include "media/media_common/block_allocator/media_block_allocator.h"
#include "media/media_common/media_environment/media_environment.h"

namespace {

// Serialise writes these bytes before the messages; deserialise gives up at the first byte that
// differs.
constexpr uint8_t kMarkerGuid[16] = {0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                                     0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};
constexpr uint64_t kGuidBits = 128;
// Both serialise and deserialise need strictly more than this many bits, that is at least 136: the
// marker and one byte.
constexpr uint64_t kMinimumSerialisedBits = 135; // the GUID and at least one byte
constexpr size_t kNameBytes = 64;
// Server names taken from PANE_SERVER_NAME payloads are cut to this many characters, plus a
// terminator.
constexpr size_t kServerNameMax = 31;

} // namespace

// Holds reference_count, which starts at 1, and data, which is null while capacity is zero; length
// stays at or below capacity.
struct wq_media_control_container {
    media_environment *environment;
    media_block_allocator *allocator;
    // Guards reference_count, data, capacity and length.
    WqNativeMutex lock;
    uint8_t *data;
    // Used only in log and error text.
    char name[kNameBytes];
    int reference_count;
    size_t capacity;
    size_t length;
};

// Walks the messages in bytes and calls function for each whole one. It returns false on a short
// header, a version at or above the limit, or a payload that runs past the end, and true on empty
// input.
bool wq_media_control_iterate_bytes(const char *name, const uint8_t *bytes, size_t length, void *user,
                                    wq_media_control_fn function)
{
    size_t offset = 0;
    while (offset < length) {
        const size_t left = length - offset;
        // For example, one byte left after the last message ends the walk with true, and that byte
        // is passed to no callback.
        if (left < 2)
            return true; // a trailing byte is ignored
        if (left < WQ_MEDIA_CONTROL_HEADER_BYTES) {
            wq_printf("wq_media_control_container %s: iterate error1 %d/%d/%d/%d\n", name, static_cast<int>(offset),
                      static_cast<int>(length), static_cast<int>(left), 8);
            return false;
        }
        const uint8_t *message = bytes + offset;
        if (wq_media_control_version(message) >= WQ_MEDIA_CONTROL_VERSION_LIMIT) {
            wq_printf("wq_media_control_container %s: iterate error offs=%d len=%d left=%d, bad version 0x%x\n", name,
                      static_cast<int>(offset), static_cast<int>(length), static_cast<int>(left),
                      static_cast<unsigned>(wq_media_control_version(message)));
            return false;
        }
        const size_t n = wq_media_control_payload_length(message);
        // For example, a header claiming 100 payload bytes with only 50 left fails here. Callbacks
        // for the earlier messages have already run by this point.
        if (left < n + WQ_MEDIA_CONTROL_HEADER_BYTES) {
            wq_printf("wq_media_control_container %s: iterate error2 %d/%d/%d/%d/%d\n", name, static_cast<int>(offset),
                      static_cast<int>(length), static_cast<int>(left), 8, static_cast<int>(n));
            return false;
        }
        if (function != nullptr)
            function(user, message);
        offset += n + WQ_MEDIA_CONTROL_HEADER_BYTES;
    }
    return true;
}

wq_media_control_container *wq_media_control_container_create(media_environment *environment, const char *name,
                                                              size_t capacity)
{
    media_environment_get(&environment);
    // The clamp keeps the first buffer within the same maximum that reserve_locked enforces.
    if (capacity > WQ_MEDIA_CONTROL_CONTAINER_MAX)
        capacity = WQ_MEDIA_CONTROL_CONTAINER_MAX;
    media_block_allocator *allocator = environment->default_block_allocator;
    void *memory = media_block_alloc(allocator, sizeof(wq_media_control_container));
    // Placement new value-initialises the record, so length starts at 0.
    wq_media_control_container *c = new (memory) wq_media_control_container();
    c->environment = environment;
    c->allocator = allocator;
    c->lock = wq_native_mutex_create();
    wq_media_assert(c->lock != nullptr, "wq_media_control_container: no lock");
    // With capacity 0 no buffer is taken yet; the first append allocates through reserve_locked.
    c->data = capacity > 0 ? static_cast<uint8_t *>(media_block_alloc(allocator, capacity)) : nullptr;
    wq_string_copy(c->name, sizeof c->name, name != nullptr ? name : "");
    c->reference_count = 1;
    c->capacity = capacity;
    return c;
}

wq_media_control_container *wq_media_control_container_add_ref(wq_media_control_container *c)
{
    if (c == nullptr)
        return nullptr;
    wq_native_mutex_lock(c->lock);
    c->reference_count++;
    wq_native_mutex_unlock(c->lock);
    return c;
}

void wq_media_control_container_release(wq_media_control_container *c)
{
    if (c == nullptr)
        return;
    wq_native_mutex_lock(c->lock);
    wq_media_assert(c->reference_count >= 1, "c->reference_count>=1");
    // The count is decremented under the lock, so exactly one caller sees zero and frees the
    // record.
    const bool last = --c->reference_count == 0;
    wq_native_mutex_unlock(c->lock);
    if (!last)
        return;
    media_block_free(c->allocator, c->data);
    wq_native_mutex_destroy(c->lock);
    // The allocator is read out before the destructor runs, because the record itself is freed
    // through it afterwards.
    media_block_allocator *allocator = c->allocator;
    c->~wq_media_control_container();
    media_block_free(allocator, c);
}

// Under the lock. Grows in 2048-byte steps until needed bytes fit; false
// beyond 8192.
static bool reserve_locked(wq_media_control_container *c, size_t needed)
{
    if (needed <= c->capacity)
        return true;
    // For example, capacity 2048 and needed 5000 step to 4096 and then 6144; capacity 0 and needed
    // 1 give 2048.
    size_t capacity = c->capacity;
    while (capacity < needed)
        capacity += WQ_MEDIA_CONTROL_CONTAINER_GROWTH;
    if (capacity > WQ_MEDIA_CONTROL_CONTAINER_MAX)
        return false;
    wq_media_assert(capacity >= c->length, "new_len>=c->len");
    // A new buffer is taken and the existing bytes copied in, so the messages keep their offsets.
    uint8_t *grown = static_cast<uint8_t *>(media_block_alloc(c->allocator, capacity));
    if (c->length > 0)
        memcpy(grown, c->data, c->length);
    media_block_free(c->allocator, c->data);
    c->data = grown;
    c->capacity = capacity;
    return true;
}

// Copies one whole, already checked message as it stands. Messages from the
// network may carry payloads above the producers' 1000-byte limit, so this
// path must not apply the producer check.
static bool append_message(wq_media_control_container *c, const uint8_t *message)
{
    // The size comes from the message's own header; the message lies outside this container, so it
    // is read before the lock is taken.
    const size_t size = WQ_MEDIA_CONTROL_HEADER_BYTES + wq_media_control_payload_length(message);
    wq_native_mutex_lock(c->lock);
    const bool fits = reserve_locked(c, c->length + size);
    if (fits) {
        memcpy(c->data + c->length, message, size);
        c->length += size;
    }
    wq_native_mutex_unlock(c->lock);
    return fits;
}

bool wq_media_control_container_append(wq_media_control_container *c, uint8_t type, size_t payload_length,
                                       uint32_t uid, const void *payload)
{
    // The producer's payload must be below the per-message limit, unlike messages that pass
    // through append_message.
    wq_media_assert(payload_length < WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH,
                    "length<WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH");
    wq_native_mutex_lock(c->lock);
    const size_t needed = c->length + payload_length + WQ_MEDIA_CONTROL_HEADER_BYTES;
    if (!reserve_locked(c, needed)) {
        wq_native_mutex_unlock(c->lock);
        return false;
    }
    uint8_t *m = c->data + c->length;
    m[0] = WQ_MEDIA_CONTROL_VERSION;
    m[1] = type;
    // The payload length is stored high byte first; the uid is stored low byte first in the next
    // four bytes.
    m[2] = static_cast<uint8_t>(payload_length >> 8);
    m[3] = static_cast<uint8_t>(payload_length);
    for (int i = 0; i < 4; i++)
        m[4 + i] = static_cast<uint8_t>(uid >> (8 * i));
    if (payload_length > 0)
        memcpy(m + WQ_MEDIA_CONTROL_HEADER_BYTES, payload, payload_length);
    // length moves only after the whole message is written, still under the lock, so readers never
    // see half a message.
    c->length = needed;
    wq_native_mutex_unlock(c->lock);
    return true;
}

namespace {
struct Total {
    size_t bytes;
};
void add_total(void *user, const uint8_t *message)
{
    static_cast<Total *>(user)->bytes += WQ_MEDIA_CONTROL_HEADER_BYTES + wq_media_control_payload_length(message);
}
} // namespace

bool wq_media_control_container_append_raw(wq_media_control_container *c, const uint8_t *bytes, size_t length)
{
    Total total{0};
    // The first pass only adds up the sizes of whole messages; a single trailing byte is not
    // counted, so it is not copied.
    if (!wq_media_control_iterate_bytes(c->name, bytes, length, &total, add_total)) {
        wq_printf("wq_media_control_container %s append iterate raw error\n", c->name);
        return false;
    }
    // Empty input, or input holding only a trailing byte, succeeds with nothing appended.
    if (total.bytes == 0)
        return true;
    wq_native_mutex_lock(c->lock);
    if (!reserve_locked(c, c->length + total.bytes)) {
        wq_native_mutex_unlock(c->lock);
        return false;
    }
    memcpy(c->data + c->length, bytes, total.bytes);
    c->length += total.bytes;
    wq_native_mutex_unlock(c->lock);
    return wq_media_control_container_verify(c, "append raw");
}

bool wq_media_control_container_append_container(wq_media_control_container *c, wq_media_control_container *other)
{
    if (c == nullptr || other == nullptr)
        return true;
    // Other's length never exceeds the maximum, so its whole content fits. Copying first means the
    // two locks are never held together, which also lets a container be appended to itself.
    uint8_t copy[WQ_MEDIA_CONTROL_CONTAINER_MAX];
    const size_t length = wq_media_control_container_copy(other, copy, sizeof copy);
    if (length == 0)
        return true;
    return wq_media_control_container_append_raw(c, copy, length);
}

bool wq_media_control_container_is_empty(wq_media_control_container *c)
{
    return c == nullptr || wq_media_control_container_length(c) == 0;
}

size_t wq_media_control_container_length(wq_media_control_container *c)
{
    if (c == nullptr)
        return 0;
    wq_native_mutex_lock(c->lock);
    const size_t length = c->length;
    wq_native_mutex_unlock(c->lock);
    return length;
}

size_t wq_media_control_container_copy(wq_media_control_container *c, uint8_t *out, size_t size)
{
    if (c == nullptr)
        return 0;
    wq_native_mutex_lock(c->lock);
    // A buffer smaller than the content gets nothing (0), not a cut-down prefix.
    const size_t length = c->length <= size ? c->length : 0;
    if (length > 0)
        memcpy(out, c->data, length);
    wq_native_mutex_unlock(c->lock);
    return length;
}

void wq_media_control_container_clear(wq_media_control_container *c)
{
    if (c == nullptr)
        return;
    wq_native_mutex_lock(c->lock);
    // The buffer and capacity are kept for reuse.
    c->length = 0;
    wq_native_mutex_unlock(c->lock);
}

bool wq_media_control_container_iterate(wq_media_control_container *c, void *user, wq_media_control_fn function)
{
    if (c == nullptr)
        return true;
    return wq_media_control_iterate_bytes(c->name, c->data, c->length, user, function);
}

namespace {
struct Filter {
    wq_media_control_container *out;
    wq_media_control_predicate predicate;
    void *user;
};
void filter_one(void *user, const uint8_t *message)
{
    Filter *f = static_cast<Filter *>(user);
    // Accepted messages are copied unchanged into the output through append_message.
    if (f->predicate(f->user, message))
        append_message(f->out, message);
}
struct TypeUid {
    uint8_t type;
    uint32_t uid;
};
bool uid_matches(void *user, const uint8_t *message)
{
    return wq_media_control_uid(message) == static_cast<TypeUid *>(user)->uid;
}
bool not_type_uid(void *user, const uint8_t *message)
{
    const TypeUid *t = static_cast<TypeUid *>(user);
    // Zero works as a wildcard: type 0 with uid 7 removes every message of uid 7, and type 0 with
    // uid 0 removes all messages.
    const bool uid = t->uid == 0 || wq_media_control_uid(message) == t->uid;
    const bool type = t->type == 0 || wq_media_control_type(message) == t->type;
    return !(uid && type);
}
} // namespace

wq_media_control_container *wq_media_control_container_select(wq_media_control_container *c,
                                                              wq_media_control_predicate predicate, void *user)
{
    // The result starts with one growth step of capacity and holds one reference, which the caller
    // must release.
    wq_media_control_container *out =
        wq_media_control_container_create(c->environment, c->name, WQ_MEDIA_CONTROL_CONTAINER_GROWTH);
    Filter f{out, predicate, user};
    // The source stays locked for the whole walk; the output's own lock is taken for each append.
    wq_native_mutex_lock(c->lock);
    wq_media_control_iterate_bytes(c->name, c->data, c->length, &f, filter_one);
    wq_native_mutex_unlock(c->lock);
    return out;
}

wq_media_control_container *wq_media_control_container_select_uid(wq_media_control_container *c, uint32_t uid)
{
    TypeUid t{0, uid};
    return wq_media_control_container_select(c, uid_matches, &t);
}

wq_media_control_container *wq_media_control_container_without(wq_media_control_container *c, uint8_t type,
                                                               uint32_t uid)
{
    TypeUid t{type, uid};
    return wq_media_control_container_select(c, not_type_uid, &t);
}

// Under the lock: the length of the leading whole messages within limit.
static size_t head_length_locked(wq_media_control_container *c, size_t limit)
{
    size_t offset = 0;
    // The walk stops at the first message that would pass limit or run past length. For example,
    // messages of 20 and 30 bytes with a limit of 40 give 20.
    while (offset + WQ_MEDIA_CONTROL_HEADER_BYTES <= c->length) {
        const size_t next = offset + WQ_MEDIA_CONTROL_HEADER_BYTES + wq_media_control_payload_length(c->data + offset);
        if (next > c->length || next > limit)
            break;
        offset = next;
    }
    return offset;
}

static void drop_head_locked(wq_media_control_container *c, size_t n)
{
    // The remaining bytes move down so the next message starts at offset 0.
    memmove(c->data, c->data + n, c->length - n);
    c->length -= n;
}

size_t wq_media_control_container_take_head(wq_media_control_container *c, size_t size, uint8_t *buffer)
{
    wq_native_mutex_lock(c->lock);
    // Only whole messages are taken, so buffer must hold at least size bytes and may receive
    // fewer.
    const size_t n = head_length_locked(c, size);
    if (n > 0) {
        memcpy(buffer, c->data, n);
        drop_head_locked(c, n);
    }
    wq_native_mutex_unlock(c->lock);
    return n;
}

bool wq_media_control_container_serialise(wq_media_control_container *c, bitstream_writer *writer,
                                          uint64_t bits_available)
{
    // For example, 135 bits or fewer returns false without touching the container.
    if (bits_available <= kMinimumSerialisedBits)
        return false;
    wq_native_mutex_lock(c->lock);
    // The whole buffer is checked first, so a corrupt buffer sends nothing and keeps its bytes.
    if (!wq_media_control_iterate_bytes(c->name, c->data, c->length, nullptr, nullptr)) {
        wq_native_mutex_unlock(c->lock);
        wq_printf("wq_media_control_container %s verify %s failed\n", c->name, "serialise_head");
        return false;
    }
    // The messages must fit in the bits left after the marker; for example, 1000 bits leave (1000
    // - 128) / 8 = 109 bytes.
    const size_t n = head_length_locked(c, static_cast<size_t>((bits_available - kGuidBits) / 8));
    if (n == 0) {
        wq_native_mutex_unlock(c->lock);
        return false;
    }
    // The marker is written only when at least one message goes out, and the bytes written are
    // then removed from the container.
    for (uint8_t byte : kMarkerGuid)
        bitstream_write_bits(writer, byte, 8);
    for (size_t i = 0; i < n; i++)
        bitstream_write_bits(writer, c->data[i], 8);
    drop_head_locked(c, n);
    wq_native_mutex_unlock(c->lock);
    return true;
}

bool wq_media_control_container_deserialise(wq_media_control_container *c, bitstream_reader *reader,
                                            size_t bytes_available)
{
    const int64_t left = bitstream_reader_bits_left(reader);
    // The byte count is the smaller of the stated bytes and the bits the reader still holds.
    uint64_t bits = static_cast<uint64_t>(bytes_available) * 8;
    if (left < 0)
        return false;
    if (static_cast<uint64_t>(left) < bits)
        bits = static_cast<uint64_t>(left);
    if (bits <= kMinimumSerialisedBits)
        return false;
    for (uint8_t expected : kMarkerGuid) {
        if (bitstream_read_bits(reader, 8) != expected)
            return false;
    }
    // Every byte after the marker is read; for example, 20 available bytes give (160 - 128) / 8 =
    // 4. append_raw then rejects the lot if those bytes do not walk cleanly.
    const size_t length = static_cast<size_t>((bits - kGuidBits) / 8);
    if (length > WQ_MEDIA_CONTROL_CONTAINER_MAX)
        return false;
    uint8_t bytes[WQ_MEDIA_CONTROL_CONTAINER_MAX];
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<uint8_t>(bitstream_read_bits(reader, 8));
    if (!wq_media_control_container_append_raw(c, bytes, length))
        return false;
    return wq_media_control_container_verify(c, "deserialise append");
}

namespace {
struct Names {
    uint32_t uid;
    char *buffer;
    size_t size;
    size_t used;
};
void describe_one(void *user, const uint8_t *message)
{
    Names *n = static_cast<Names *>(user);
    const size_t length = wq_media_control_payload_length(message);
    // Messages of other uids or types and empty payloads are skipped, and nothing more is added
    // once the output is full.
    if (wq_media_control_uid(message) != n->uid || wq_media_control_type(message) != WQ_MEDIA_CONTROL_PANE_SERVER_NAME ||
        length < 1 || n->used + 1 >= n->size)
        return;
    const uint8_t *payload = wq_media_control_payload(message);
    // The first payload byte picks the prefix; the bytes after it are the name.
    const char *kind = payload[0] == 1 ? "at: " : payload[0] == 2 ? "from: " : "?: ";
    char name[kServerNameMax + 1];
    const size_t name_length = length - 1 < kServerNameMax ? length - 1 : kServerNameMax;
    wq_string_copy_n(name, sizeof name, reinterpret_cast<const char *>(payload + 1), static_cast<uint32_t>(name_length));
    // The name ends at its first zero byte within name_length, or at name_length.
    name[strnlen(name, name_length)] = '\0';
    const uint32_t written = wq_snprintf(n->buffer + n->used, n->size - n->used, "%s%s\n", kind, name);
    // used grows by the bytes written but never past size - 1, so the terminator stays inside
    // buffer.
    n->used += written < n->size - n->used ? written : n->size - n->used - 1;
}
} // namespace

bool wq_media_control_container_describe_names(wq_media_control_container *c, uint32_t uid, char *buffer,
                                               size_t size)
{
    if (buffer == nullptr || size == 0)
        return false;
    // The result is an empty string when no message matches.
    buffer[0] = '\0';
    Names n{uid, buffer, size, 0};
    wq_native_mutex_lock(c->lock);
    const bool ok = wq_media_control_iterate_bytes(c->name, c->data, c->length, &n, describe_one);
    wq_native_mutex_unlock(c->lock);
    return ok;
}

bool wq_media_control_container_verify(wq_media_control_container *c, const char *label)
{
    if (c == nullptr)
        return true;
    wq_native_mutex_lock(c->lock);
    // An empty buffer passes without a walk.
    const bool ok = c->length == 0 || wq_media_control_iterate_bytes(c->name, c->data, c->length, nullptr, nullptr);
    wq_native_mutex_unlock(c->lock);
    if (!ok) {
        wq_printf("wq_media_control_container %s verify %s failed\n", c->name, label);
        // On failure the messages are printed before the assertion.
        wq_media_control_container_print(c);
        wq_media_assert(0, "0");
    }
    return true;
}

namespace {
struct PrintState {
    const uint8_t *base;
    char text[2048];
    size_t used;
};
void print_one(void *user, const uint8_t *message)
{
    PrintState *p = static_cast<PrintState *>(user);
    const int offset = static_cast<int>(message - p->base);
    const uint32_t written = wq_snprintf(p->text + p->used, sizeof p->text - p->used,
                                         "offs %d msg v %d type %d UID %x pl_len %d\n", offset,
                                         wq_media_control_version(message), wq_media_control_type(message),
                                         wq_media_control_uid(message), wq_media_control_payload_length(message));
    // The same clamp keeps used below the text size, so the terminator always fits.
    p->used += written < sizeof p->text - p->used ? written : sizeof p->text - p->used - 1;
    if (wq_media_control_type(message) == WQ_MEDIA_CONTROL_PANE_SERVER_NAME) {
        char name[kServerNameMax + 1];
        const size_t length = wq_media_control_payload_length(message);
        const size_t name_length = length > 1 ? (length - 1 < kServerNameMax ? length - 1 : kServerNameMax) : 0;
        // The name is read from the bytes after the kind byte, cut to kServerNameMax characters.
        wq_string_copy_n(name, sizeof name, reinterpret_cast<const char *>(message + 9), static_cast<uint32_t>(name_length));
        wq_printf("offs %d UID %x WQ_MEDIA_CONTROL_PANE_SERVER_NAME: %s\n", offset, wq_media_control_uid(message), name);
    }
}
} // namespace

void wq_media_control_container_print(wq_media_control_container *c)
{
    if (c == nullptr)
        return;
    PrintState p;
    p.base = c->data;
    p.text[0] = '\0';
    p.used = 0;
    wq_native_mutex_lock(c->lock);
    wq_media_control_iterate_bytes(c->name, c->data, c->length, &p, print_one);
    // The summary is printed while the lock is still held, so length and capacity match the
    // messages listed.
    wq_printf("len %d max_len %d : %s\n", static_cast<int>(c->length), static_cast<int>(c->capacity), p.text);
    wq_native_mutex_unlock(c->lock);
}
