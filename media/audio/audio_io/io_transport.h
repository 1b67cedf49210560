#pragma once

// The wrapper's transport: the device buffer hands it each recorded 10 ms
// block and asks it for each playout block, and it hands them to the
// microphone chain (media/audio/mic_chain) and the playout path
// (media/audio/playout). Runs on the device's capture and render threads
// and never takes state_lock.

#include "media/audio/device/audio_device_defines.h"

struct webrtc_io_wrapper;

webrtc::AudioTransport *webrtc_io_transport_create(webrtc_io_wrapper *wrapper);
