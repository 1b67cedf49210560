/*
 * Updates the byte-order repair state for one decoded frame, and flips the swap flag when failures
 * reach the threshold, within the correction limit.
 */
#include "media/ipp/ipp_interface_audio/ipp_swap_repair.h"

bool ipp_swap_repair_step(ipp_swap_repair *repair, ipp_swap_repair_event event)
{
    if (event == IPP_SWAP_REPAIR_FAILED) {
        repair->recent_failures++;
    } else {
        if (event == IPP_SWAP_REPAIR_GOOD)
            repair->good_frames++;
        // A count of 1 stays at 1.
        if (repair->recent_failures > 1)
            repair->recent_failures -= 2;
    }
    if (repair->recent_failures >= IPP_SWAP_REPAIR_THRESHOLD &&
        repair->corrections < IPP_SWAP_REPAIR_MAX_CORRECTIONS) {
        repair->swap = !repair->swap;
        repair->recent_failures = 0;
        repair->good_frames = 0;
        repair->corrections++;
        return true;
    }
    return false;
}
