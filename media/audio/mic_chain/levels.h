#pragma once

// The wrapper's microphone level statistics (smoothed, peak and floor in
// the frame energy scale -44..0), under levels_lock.

struct webrtc_io_wrapper;

// One measurement of the processed microphone level E (-44..0) into the
// level statistics (run by every microphone callback).
void webrtc_io_wrapper_update_levels(webrtc_io_wrapper *wrapper, float energy);
