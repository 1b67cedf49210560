// The receiving side of the whiteboard codec.
#include <string>

#include "media/media_common/rtp/rtp_packet.h"
#include "media/video/decoder_node/video_decoder_fns.h"
#include "media/video/videosurface/videosurface.h"
#include "media/video/whiteboard/whiteboard_codec.h"
#include "media/video/whiteboard/whiteboard_json.h"

namespace {

// Per-instance reassembly state. decoder_create value-initialises it, so gathering starts
// expecting part 0 with status WHITEBOARD_OK.
struct whiteboard_decoder {
    video_decoder_output_fn output;
    void *output_argument;
    std::string text; // the parts gathered so far
    // The next part number accepted; 0 means waiting for a part 0 to start a message.
    uint32_t expected_part;
    uint32_t expected_last;
    int status;
};

// Reads a big-endian 16-bit field of the part header.
uint32_t get16(const uint8_t *p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }

void *decoder_create(const video_decoder_create_params *p)
{
    whiteboard_decoder *d = new whiteboard_decoder();
    d->output = p->output;
    d->output_argument = p->output_argument;
    return d;
}

void decoder_destroy(void *instance) { delete static_cast<whiteboard_decoder *>(instance); }

// Any bad part drops what was gathered, so the next message starts clean
// at its part 0 instead of being joined to stale parts.
void fail(whiteboard_decoder *d, int outcome)
{
    d->status = outcome;
    d->text.clear();
    d->expected_part = 0;
    d->expected_last = 0;
}

// Parses the joined text and hands the messages on in a fresh zero-sized WHITEBOARD surface,
// destroyed as soon as the output callback returns; a parse error or a failed surface delivers
// nothing.
void deliver(whiteboard_decoder *d, const std::string &text)
{
    std::vector<whiteboard::Message> messages;
    if (!whiteboard::messagesFromJsonText(messages, text.c_str())) {
        d->status = WHITEBOARD_PARSE_ERROR;
        return;
    }
    videosurface *s = videosurface_create(VIDEOSURFACE_PIXEL_FORMAT_WHITEBOARD, 0, 0, false);
    if (s == nullptr)
        return;
    *static_cast<videosurface_whiteboard_list *>(s->raw) = messages;
    video_decoder_output out{};
    out.surface = s;
    if (d->output != nullptr)
        d->output(d->output_argument, &out);
    videosurface_destroy(s);
}

void decoder_decode(void *instance, const video_decoder_decode_args *args)
{
    whiteboard_decoder *d = static_cast<whiteboard_decoder *>(instance);
    // The outcome is reset per packet, so whiteboard_decoder_last_outcome reports only this
    // packet.
    d->status = WHITEBOARD_OK;
    const rtp_packet *p = args->packet;
    if (p == nullptr || p->length < p->header_length)
        return fail(d, WHITEBOARD_BAD_HEADER);
    const uint8_t *payload = p->data + p->header_length;
    const size_t length = static_cast<size_t>(p->length - p->header_length);
    // Fewer than six payload bytes cannot hold the part header.
    if (length <= 5)
        return fail(d, WHITEBOARD_BAD_HEADER);
    const uint32_t msg_len = get16(payload), part = get16(payload + 2), last = get16(payload + 4);
    // The payload must be exactly the header plus msg_len: longer is a bad header, shorter a short
    // part.
    if (msg_len == 0 || length > msg_len + WHITEBOARD_PART_HEADER)
        return fail(d, WHITEBOARD_BAD_HEADER);
    if (length < msg_len + WHITEBOARD_PART_HEADER)
        return fail(d, WHITEBOARD_SHORT_PART);
    // Example with parts 0, 1, 2 and last 2: part 0 starts afresh and then expects 1 with last 2;
    // part 1 expects 2; part 2 equals last and delivers. A nonzero part with nothing under way
    // falls to the out-of-order check.
    if (part == 0) {
        d->text.clear();
        d->expected_part = 0;
    } else if (d->expected_part != 0 && last != d->expected_last) {
        // Another message's numbering in the middle of this one.
        return fail(d, WHITEBOARD_WRONG_LAST);
    }
    if (part != d->expected_part)
        return fail(d, WHITEBOARD_OUT_OF_ORDER);
    if (part > WHITEBOARD_MAX_PART || last > WHITEBOARD_MAX_PART)
        return fail(d, WHITEBOARD_TOO_MANY);
    d->text.append(reinterpret_cast<const char *>(payload + WHITEBOARD_PART_HEADER), msg_len);
    // The state is reset before delivery, so a parse error in deliver still leaves the decoder
    // ready for the next part 0.
    if (part == last) {
        const std::string text = d->text;
        d->text.clear();
        d->expected_part = 0;
        d->expected_last = 0;
        deliver(d, text);
        return;
    }
    d->expected_last = last;
    d->expected_part = part + 1;
}

const video_decoder_fns kDecoder = {decoder_create, decoder_destroy, decoder_decode, nullptr};

} // namespace

const video_decoder_fns *whiteboard_decoder_fns() { return &kDecoder; }

int whiteboard_decoder_last_outcome(void *instance) { return static_cast<whiteboard_decoder *>(instance)->status; }
