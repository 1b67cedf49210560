#pragma once

// Shared definitions of the sound-device classes: device kinds, buffer
// types, name sizes, and the transport a device buffer feeds.

#include <cstdint>

namespace webrtc {

// Name and ID buffers of the device-name queries: UTF-8, NUL-terminated.
constexpr uint32_t kAdmMaxDeviceNameSize = 128;
constexpr uint32_t kAdmMaxGuidSize = 128;

// Device selection by kind.
enum WindowsDeviceType : int32_t {
    kDefaultCommunicationDevice = -1,
    kDefaultDevice = -2,
};

// The index of the name queries that asks for the default communication
// device (-1 as a signed 16-bit number).
constexpr uint16_t kDefaultCommunicationDeviceIndex = 0xFFFF;

enum BufferType : int32_t {
    kFixedBufferSize = 0,
    kAdaptiveBufferSize = 1,
};

// Audio layer numbers of GetAudioLayer.
enum AudioLayerNumber : int32_t {
    kWaveAudioLayer = 1,
    kCoreAudioLayer = 2,
};

// The playout/record parameter record; no device of this program fills it.
struct AudioParameters {
    int32_t sample_rate = 0;
    int32_t channels = 0;
    int32_t frames_per_buffer = 0;
};

// The consumer of recorded blocks and producer of playout blocks (the audio
// I/O wrapper). Called with the device buffer's callback lock held, on the
// device's capture or render thread; it may call back into the device.
class AudioTransport {
  public:
    virtual ~AudioTransport() = default;
    // One recorded 10 ms block. Returns -1 when new_mic_level is not valid;
    // otherwise new_mic_level is the capture level the transport wants.
    virtual int32_t RecordedDataIsAvailable(const void *samples, uint32_t samples_per_channel,
                                            uint8_t bytes_per_sample, uint8_t channels, uint32_t sample_rate,
                                            uint32_t total_delay_ms, int32_t clock_drift,
                                            uint32_t current_mic_level, bool key_pressed,
                                            uint32_t &new_mic_level) = 0;
    // Fills destination with samples_per_channel interleaved samples; 0 on
    // success.
    virtual int32_t NeedMorePlayData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels,
                                     uint32_t sample_rate, void *destination, uint32_t &samples_produced,
                                     int64_t *elapsed_time_ms, int64_t *ntp_time_ms) = 0;
};

} // namespace webrtc
