#pragma once
// The whiteboard video codec ("z-wb"): a WHITEBOARD surface's batch of
// messages is sent as JSON text cut into parts, one per RTP packet, each
// behind a 6-byte header of three big-endian 16-bit fields (the part's text
// length, the part number, the last part's number); the receiver puts the
// parts back together in order and hands the parsed batch on in a new
// WHITEBOARD surface. A part that does not follow its predecessor drops the
// message being gathered; a part 0 always starts a new one.
//
// Threads: one node thread per codec instance.
#include <cstdint>

struct video_decoder_fns;
struct video_encoder_fns;

constexpr int WHITEBOARD_PART_HEADER = 6;
constexpr uint32_t WHITEBOARD_MAX_PART = 1023;

// Decoder outcomes of the last packet.
enum whiteboard_outcome {
    WHITEBOARD_OK = 0,
    WHITEBOARD_SHORT_PART = 1,  // fewer bytes than its header says
    WHITEBOARD_BAD_HEADER = 2,  // no header, an empty part, or more bytes than it says
    WHITEBOARD_WRONG_LAST = 3,  // another last part than the message so far
    WHITEBOARD_OUT_OF_ORDER = 4,
    WHITEBOARD_TOO_MANY = 5,    // part numbers above 1023
    WHITEBOARD_PARSE_ERROR = 6,
};

const video_encoder_fns *whiteboard_encoder_fns();
const video_decoder_fns *whiteboard_decoder_fns();
// The outcome of the instance's last packet.
int whiteboard_decoder_last_outcome(void *instance);
// Registers both tables under "z-wb".
void whiteboard_codec_register();
