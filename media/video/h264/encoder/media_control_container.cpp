/*
 * Keeps a reference-counted queue of media-control messages as one byte vector, with whole
 * messages stored back to back in the order they were appended. append_raw checks a whole buffer
 * message by message and then appends it, so the queue always parses from its front. serialise
 * walks that queue, writes the identifier bytes and then the front messages that fit a bit budget
 * to a bit writer, and erases what it wrote. write_header fills the first four bytes of a message
 * for callers that build one.
 */
#include "media/video/h264/encoder/media_control_container.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// serialise writes these 16 bytes before any message, which is why it takes 128 bits off max_bits
// before it counts message room.
const uint8_t h264_media_control_uuid[16] = {0xBD, 0x8D, 0x08, 0x0C, 0x64, 0x75, 0x45, 0x5A,
                                             0x94, 0x8A, 0xC3, 0x4C, 0x1B, 0xBE, 0x9C, 0xCC};

// references is a plain counter that add_ref and release change; name is the label printed when
// the queue fails to parse; bytes holds whole messages back to back with no gaps.
struct h264_mc_container {
    int references;
    char name[64];
    std::vector<uint8_t> bytes;
};

namespace {

// Length of the whole message at p, or 0 when it is not a valid message
// within the available bytes.
size_t message_length(const uint8_t *p, size_t available)
{
    // Rejects a short buffer and a wrong version byte first, so the length bytes at indexes 2 and
    // 3 are only read once at least a full header is there.
    if (available < WQ_MEDIA_CONTROL_HEADER_LENGTH || p[0] != WQ_MEDIA_CONTROL_VERSION)
        return 0;
    // The payload length is big-endian, e.g. p[2]=0x01 and p[3]=0x2C give 300, so the total is
    // 308, which must fit in available.
    size_t payload = ((size_t)p[2] << 8) | p[3];
    if (payload >= WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH)
        return 0;
    size_t total = WQ_MEDIA_CONTROL_HEADER_LENGTH + payload;
    return total <= available ? total : 0;
}

} // namespace

h264_mc_container *h264_mc_container_create(const char *name, size_t initial_capacity)
{
    // Uses nothrow new so a failed allocation gives null and not an exception.
    h264_mc_container *c = new (std::nothrow) h264_mc_container;
    if (!c)
        return nullptr;
    c->references = 1;
    // A null name becomes an empty label, and a longer name is cut to 63 characters plus the
    // terminator.
    snprintf(c->name, sizeof(c->name), "%s", name ? name : "");
    c->bytes.reserve(initial_capacity);
    return c;
}

void h264_mc_container_add_ref(h264_mc_container *c)
{
    if (c)
        c->references++;
}

void h264_mc_container_release(h264_mc_container *c)
{
    // The reference count is decremented only when c is non-null, and the container is deleted
    // only when that decrement reaches zero.
    if (c && --c->references == 0)
        delete c;
}

bool h264_mc_container_is_empty(const h264_mc_container *c)
{
    return !c || c->bytes.empty();
}

size_t h264_mc_container_size(const h264_mc_container *c)
{
    return c ? c->bytes.size() : 0;
}

bool h264_mc_container_append_raw(h264_mc_container *c, const uint8_t *bytes, size_t length)
{
    if (!c || !bytes || length == 0)
        return false;
    // Every message is checked before any byte is inserted, so a bad message anywhere in the
    // buffer leaves the queue unchanged, including the valid messages before it.
    for (size_t at = 0; at < length;) {
        size_t n = message_length(bytes + at, length - at);
        if (n == 0)
            return false;
        at += n;
    }
    c->bytes.insert(c->bytes.end(), bytes, bytes + length);
    return true;
}

bool h264_mc_container_serialise(h264_mc_container *c, h264_bit_writer *w, size_t max_bits)
{
    if (h264_mc_container_is_empty(c) || max_bits <= 135)
        return false;
    // Example: max_bits 200 gives room (200-128)/8 = 9 bytes, so only an 8-byte header with a
    // payload of 0 or 1 byte fits. The check against 135 makes room at least 1.
    size_t room = (max_bits - 128) / 8;
    size_t taken = 0;
    while (taken < c->bytes.size()) {
        size_t n = message_length(c->bytes.data() + taken, c->bytes.size() - taken);
        if (n == 0) {
            fprintf(stderr, "media control container %s damaged\n", c->name);
            abort();
        }
        // Stops at the first message that does not fit, even if a smaller one follows it, which
        // keeps messages in order.
        if (taken + n > room)
            break;
        taken += n;
    }
    if (taken == 0)
        return false;
    for (uint8_t b : h264_media_control_uuid)
        h264_bit_writer_put(w, b, 8);
    for (size_t i = 0; i < taken; i++)
        h264_bit_writer_put(w, c->bytes[i], 8);
    // Only the written messages are erased, so the rest stay queued for the next call.
    c->bytes.erase(c->bytes.begin(), c->bytes.begin() + (long)taken);
    return true;
}

// Writes bytes 0 to 3 only. The caller fills the identifier bytes 4 to 7 and must supply at least
// four writable bytes. Example: length 300 stores 0x01 then 0x2C.
void wq_media_control_write_header(uint8_t *buffer, uint8_t type, size_t length)
{
    if (!(length < WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH)) {
        fprintf(stderr, "assertion failed: length<WQ_MEDIA_CONTROL_MAX_MESSAGE_PAYLOAD_LENGTH\n");
        abort();
    }
    buffer[0] = WQ_MEDIA_CONTROL_VERSION;
    buffer[1] = type;
    buffer[2] = (uint8_t)(length >> 8);
    buffer[3] = (uint8_t)length;
}
