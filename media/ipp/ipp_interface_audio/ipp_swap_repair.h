#pragma once

// Byte-order repair of big-endian word payloads (G.722.1): senders disagree
// on the order of the 16-bit words, and the only sign of the wrong one is a
// run of failed frames. A failure counter rises by 1 per failed frame and
// falls by 2 (while above 1) per good frame or concealment; at 30, and for
// at most 4 corrections, the swap flag flips and the counters restart.
// Until more than 30 good frames followed creation or the last correction,
// decoded frames are muted so a wrong guess is never heard.

#include <cstdint>

struct ipp_swap_repair {
    bool swap;             // swap the input's 16-bit words
    int32_t recent_failures;
    int32_t good_frames;   // since creation or the last correction
    int32_t corrections;
};

constexpr int32_t IPP_SWAP_REPAIR_THRESHOLD = 30;
constexpr int32_t IPP_SWAP_REPAIR_MAX_CORRECTIONS = 4;
constexpr int32_t IPP_SWAP_REPAIR_MUTED_GOOD_FRAMES = 30;

enum ipp_swap_repair_event {
    IPP_SWAP_REPAIR_GOOD = 0,
    IPP_SWAP_REPAIR_FAILED = 1,
    IPP_SWAP_REPAIR_CONCEALED = 2,
};

// Counts one frame; true when the swap flag flipped now.
bool ipp_swap_repair_step(ipp_swap_repair *repair, ipp_swap_repair_event event);

// True while decoded output is to be muted.
inline bool ipp_swap_repair_muted(const ipp_swap_repair *repair)
{
    return repair->good_frames <= IPP_SWAP_REPAIR_MUTED_GOOD_FRAMES;
}
