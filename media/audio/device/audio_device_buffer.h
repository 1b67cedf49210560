#pragma once

// The 10 ms block buffer between a sound device and the audio transport.
// The device's capture thread stores a recorded block with
// SetRecordedSamples and hands it on with DeliverRecordedSamples; its render
// side asks for a block with RequestPlayoutSamples and copies it out with
// GetPlayoutData. The audio I/O wrapper owns the buffer, registers its
// transport and sets the formats.
//
// Locks: the buffer lock guards the formats and both sample buffers; the
// callback lock guards the transport and is held across every transport
// call, never with the buffer lock inside it, so a transport may call back
// into the device. The delay values, the key flag and the microphone levels
// are single words read and written without a lock.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "media/audio/device/audio_device_defines.h"

namespace webrtc {

class AudioDeviceBuffer {
  public:
    // 10 ms of 48 kHz stereo 16-bit audio.
    static constexpr uint32_t kMaxBufferSizeBytes = 3840;

    // Recording channel selection.
    enum ChannelType : int32_t {
        kChannelLeft = 0,
        kChannelRight = 1,
        kChannelBoth = 2,
    };

    AudioDeviceBuffer();
    virtual ~AudioDeviceBuffer();

    void SetId(uint32_t id);
    // Sets the transport (null removes it); 0.
    int32_t RegisterAudioCallback(AudioTransport *transport);
    int32_t InitPlayout();
    int32_t InitRecording();

    virtual int32_t SetRecordingSampleRate(uint32_t samples_per_sec);
    virtual int32_t SetPlayoutSampleRate(uint32_t samples_per_sec);
    int32_t RecordingSampleRate() const;
    int32_t PlayoutSampleRate() const;

    virtual int32_t SetRecordingChannels(uint8_t channels);
    virtual int32_t SetPlayoutChannels(uint8_t channels);
    uint8_t RecordingChannels() const;
    uint8_t PlayoutChannels() const;
    // Refused (-1) with one recording channel.
    int32_t SetRecordingChannelSelect(ChannelType channel);
    int32_t RecordingChannelSelect(ChannelType &channel) const;

    // Copies one recorded block of count samples per channel in: -1 when
    // the format was never set or the block exceeds kMaxBufferSizeBytes
    // (the stored block is then the previous one). With one channel of a
    // stereo input selected, samples hold interleaved stereo.
    virtual int32_t SetRecordedSamples(const void *samples, uint32_t count);
    virtual int32_t SetDelayInfo(int32_t playout_ms, int32_t recording_ms, int32_t clock_drift);
    // Hands the stored block to the transport: -1 when the format or block
    // is missing, 0 otherwise (also without a transport).
    virtual int32_t DeliverRecordedSamples();
    // Asks the transport for count samples per channel: the count it
    // produced, 0 without a transport, -1 for a missing format or a block
    // beyond kMaxBufferSizeBytes.
    virtual int32_t RequestPlayoutSamples(uint32_t count);
    // Copies the fetched block out: its samples per channel, or -1.
    virtual int32_t GetPlayoutData(void *destination);

    int32_t SetMicLevel(uint32_t level);
    uint32_t GetNewMicLevel() const;
    int32_t SetKeyPressed(bool pressed);

    int32_t StartInputFileRecording(const char *file_name);
    int32_t StopInputFileRecording();
    int32_t StartOutputFileRecording(const char *file_name);
    int32_t StopOutputFileRecording();

  private:
    std::atomic<int32_t> m_id{-1};
    mutable std::recursive_mutex m_bufferLock;
    mutable std::recursive_mutex m_callbackLock;
    AudioTransport *m_transport = nullptr;

    uint32_t m_recordingSampleRate = 0;
    uint32_t m_playoutSampleRate = 0;
    uint8_t m_recordingChannels = 0;
    uint8_t m_playoutChannels = 0;
    ChannelType m_recordingChannel = kChannelBoth;
    uint8_t m_recordingBytesPerSample = 0;
    uint8_t m_playoutBytesPerSample = 0;

    uint8_t m_recordingBuffer[kMaxBufferSizeBytes] = {};
    uint32_t m_recordedSamples = 0;
    uint32_t m_recordedSize = 0;
    uint8_t m_playoutBuffer[kMaxBufferSizeBytes] = {};
    uint32_t m_playoutSamples = 0;
    uint32_t _playSize = 0;

    FILE *m_inputFile = nullptr;
    FILE *m_outputFile = nullptr;

    std::atomic<uint32_t> m_currentMicLevel{0};
    std::atomic<uint32_t> m_newMicLevel{0};
    std::atomic<bool> m_keyPressed{false};
    std::atomic<int32_t> m_playoutDelayMs{0};
    std::atomic<int32_t> m_recordingDelayMs{0};
    std::atomic<int32_t> m_clockDrift{0};
    std::atomic<int32_t> m_highDelayCounter{500};
};

} // namespace webrtc
