/*
 * Holds one recorded block and one playout block, each at most 3840 bytes, and moves them between
 * a sound device and an AudioTransport. On the capture side, SetRecordedSamples copies a block in,
 * optionally keeping one channel of interleaved stereo, and DeliverRecordedSamples passes it to
 * the transport with the delays, drift, mic level and key state. On the render side,
 * RequestPlayoutSamples has the transport fill the playout block and GetPlayoutData copies it out.
 * The formats are shared under the buffer lock and the transport pointer under the callback lock.
 * Either block can also be appended raw to a dump file.
 */
#include "media/audio/device/audio_device_buffer.h"

#include <cstring>

#include "media/audio/device/audio_device_trace.h"

namespace webrtc {
namespace {

// The longest delay the two devices may report together before it is worth a
// warning, and how many reports pass between two warnings.
constexpr int32_t kHighDelayThresholdMs = 300;
constexpr int32_t kHighDelayLogInterval = 500;

// Flushes and closes the stream, then sets the pointer to null, so a second call, or a call on a
// file never opened, does nothing; the destructor, the Stop methods and start_file all rely on
// this.
void close_file(FILE *&file)
{
    if (!file)
        return;
    std::fflush(file);
    std::fclose(file);
    file = nullptr;
}

} // namespace

AudioDeviceBuffer::AudioDeviceBuffer()
{
    // m_id is still -1 here and stays so until SetId runs.
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s created", "webrtc::AudioDeviceBuffer::AudioDeviceBuffer");
}

AudioDeviceBuffer::~AudioDeviceBuffer()
{
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s destroyed", "webrtc::AudioDeviceBuffer::~AudioDeviceBuffer");
    // Closing under the buffer lock waits for any SetRecordedSamples or GetPlayoutData that is
    // writing a dump, since both write while holding that lock.
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    close_file(m_inputFile);
    close_file(m_outputFile);
}

void AudioDeviceBuffer::SetId(uint32_t id)
{
    Trace(kTraceMemory, kTraceAudioDevice, static_cast<int32_t>(id), "AudioDeviceBuffer::SetId(id=%d)",
          static_cast<int>(id));
    m_id = static_cast<int32_t>(id);
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport *transport)
{
    std::lock_guard<std::recursive_mutex> guard(m_callbackLock);
    m_transport = transport;
    return 0;
}

int32_t AudioDeviceBuffer::InitPlayout()
{
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s", "webrtc::AudioDeviceBuffer::InitPlayout");
    return 0;
}

int32_t AudioDeviceBuffer::InitRecording()
{
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s", "webrtc::AudioDeviceBuffer::InitRecording");
    return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t samples_per_sec)
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    m_recordingSampleRate = samples_per_sec;
    return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t samples_per_sec)
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    m_playoutSampleRate = samples_per_sec;
    return 0;
}

int32_t AudioDeviceBuffer::RecordingSampleRate() const
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    return static_cast<int32_t>(m_recordingSampleRate);
}

int32_t AudioDeviceBuffer::PlayoutSampleRate() const
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    return static_cast<int32_t>(m_playoutSampleRate);
}

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels)
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    m_recordingChannels = channels;
    // Two bytes per 16-bit sample per channel, so 2 channels give 4. This overwrites the value
    // SetRecordingChannelSelect derived, so a channel selection must be made after the channel
    // count is set.
    m_recordingBytesPerSample = static_cast<uint8_t>(2 * channels);
    return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels)
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    m_playoutChannels = channels;
    m_playoutBytesPerSample = static_cast<uint8_t>(2 * channels);
    return 0;
}

uint8_t AudioDeviceBuffer::RecordingChannels() const
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    return m_recordingChannels;
}

uint8_t AudioDeviceBuffer::PlayoutChannels() const
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    return m_playoutChannels;
}

int32_t AudioDeviceBuffer::SetRecordingChannelSelect(ChannelType channel)
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    // With a single recording channel there is nothing to select, and the previous selection
    // stays.
    if (m_recordingChannels == 1)
        return -1;
    m_recordingChannel = channel;
    // One selected channel is stored as mono at 2 bytes per frame, while both channels keep 4. The
    // channel count handed to the transport is still m_recordingChannels.
    m_recordingBytesPerSample = channel == kChannelBoth ? 4 : 2;
    return 0;
}

int32_t AudioDeviceBuffer::RecordingChannelSelect(ChannelType &channel) const
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    channel = m_recordingChannel;
    return 0;
}

int32_t AudioDeviceBuffer::SetRecordedSamples(const void *samples, uint32_t count)
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    // Zero means no channel count was ever set, so the block size cannot be computed.
    if (m_recordingBytesPerSample == 0) {
        ReportAssertion(m_id, "_recBytesPerSample != 0");
        return -1;
    }
    // The size is checked before anything is stored, so a refused block
    // leaves the previous one (and its count) for a later delivery.
    const uint64_t size = static_cast<uint64_t>(count) * m_recordingBytesPerSample;
    // The product is taken in 64 bits, so it cannot wrap. For example, 960 stereo frames × 4 =
    // 3840 passes, and 961 × 4 = 3844 is refused.
    if (size > kMaxBufferSizeBytes) {
        ReportAssertion(m_id, "_recSize <= kMaxBufferSizeBytes");
        return -1;
    }
    m_recordedSamples = count;
    m_recordedSize = static_cast<uint32_t>(size);
    if (m_recordingChannel == kChannelBoth) {
        std::memcpy(m_recordingBuffer, samples, m_recordedSize);
    } else {
        const int16_t *stereo = static_cast<const int16_t *>(samples);
        int16_t *mono = reinterpret_cast<int16_t *>(m_recordingBuffer);
        // With the right channel selected, the loop reads the odd positions. A count of 441 reads
        // stereo[1], stereo[3] … stereo[881] and stores 441 mono samples, 882 bytes.
        const uint32_t offset = m_recordingChannel == kChannelRight ? 1 : 0;
        for (uint32_t i = 0; i < count; ++i)
            mono[i] = stereo[2 * i + offset];
    }
    // The dump receives the stored block, so after a channel selection it holds mono data.
    if (m_inputFile)
        std::fwrite(m_recordingBuffer, 1, m_recordedSize, m_inputFile);
    return 0;
}

int32_t AudioDeviceBuffer::SetDelayInfo(int32_t playout_ms, int32_t recording_ms, int32_t clock_drift)
{
    // The counter starts at 500, so the first report above 300 ms warns at once; a warning resets
    // it to 0, and the next 500 reports only count. For example, with the counter at 500, playout
    // 200 plus recording 150 gives 350, which logs and resets. While the sum stays at or below
    // 300, the counter waits at 500.
    if (m_highDelayCounter < kHighDelayLogInterval) {
        m_highDelayCounter++;
    } else if (playout_ms + recording_ms > kHighDelayThresholdMs) {
        m_highDelayCounter = 0;
        Log(LS_WARNING, "High audio device delay reported (render=%d ms, capture=%d ms)", playout_ms, recording_ms);
    }
    // These atomics are written without the buffer lock and are read by the next
    // DeliverRecordedSamples.
    m_playoutDelayMs = playout_ms;
    m_recordingDelayMs = recording_ms;
    m_clockDrift = clock_drift;
    return 0;
}

int32_t AudioDeviceBuffer::DeliverRecordedSamples()
{
    // Held for the whole method, so RegisterAudioCallback cannot replace the transport while it is
    // being called.
    std::lock_guard<std::recursive_mutex> callbackGuard(m_callbackLock);
    // The format fields belong to the buffer lock; read them under it, then
    // call the transport with the callback lock alone.
    uint32_t rate, samples;
    uint8_t bytesPerSample, channels;
    {
        std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
        rate = m_recordingSampleRate;
        samples = m_recordedSamples;
        bytesPerSample = m_recordingBytesPerSample;
        channels = m_recordingChannels;
    }
    // A zero means a rate, channel count or block was never set; m_recordedSamples stays 0 until
    // the first accepted SetRecordedSamples.
    if (rate == 0 || samples == 0 || bytesPerSample == 0 || channels == 0) {
        ReportAssertion(m_id, "_recSampleRate != 0 && _recSamples != 0 && _recBytesPerSample != 0 && _recChannels != 0");
        return -1;
    }
    if (!m_transport) {
        Trace(kTraceWarning, kTraceAudioDevice, m_id, "failed to deliver recorded data (AudioTransport does not exist)");
        // A missing transport is not an error here: the block is dropped and 0 is returned.
        return 0;
    }
    uint32_t newMicLevel = 0;
    // The transport gets one total delay; for example, playout 40 ms plus recording 20 ms gives
    // 60.
    const uint32_t totalDelayMs = static_cast<uint32_t>(m_playoutDelayMs + m_recordingDelayMs);
    int32_t result = m_transport->RecordedDataIsAvailable(m_recordingBuffer, samples, bytesPerSample, channels, rate,
                                                          totalDelayMs, m_clockDrift, m_currentMicLevel, m_keyPressed,
                                                          newMicLevel);
    // A -1 from the transport marks its level as not valid, so the previous new level is kept. The
    // method returns 0 whatever the transport returned.
    if (result != -1)
        m_newMicLevel = newMicLevel;
    return 0;
}

int32_t AudioDeviceBuffer::RequestPlayoutSamples(uint32_t count)
{
    uint32_t rate;
    uint8_t bytesPerSample, channels;
    {
        std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
        rate = m_playoutSampleRate;
        bytesPerSample = m_playoutBytesPerSample;
        channels = m_playoutChannels;
        // The checks and the block size are handled under the buffer lock, which is released
        // before the callback lock is taken, so this method never holds both locks.
        if (channels == 0 || rate == 0 || bytesPerSample == 0) {
            ReportAssertion(m_id, "_playChannels != 0 && _playSampleRate != 0 && _playBytesPerSample != 0");
            return -1;
        }
        // The count and size are stored before the size check, so a refused request leaves the
        // oversized _playSize in place and the next GetPlayoutData refuses too. For example, 960
        // frames × 4 bytes = 3840 passes, and 1024 × 4 = 4096 fails.
        m_playoutSamples = count;
        _playSize = count * bytesPerSample;
        if (_playSize > kMaxBufferSizeBytes) {
            ReportAssertion(m_id, "_playSize <= kMaxBufferSizeBytes");
            return -1;
        }
    }
    std::lock_guard<std::recursive_mutex> callbackGuard(m_callbackLock);
    if (!m_transport) {
        Trace(kTraceWarning, kTraceAudioDevice, m_id, "failed to feed data to playout (AudioTransport does not exist)");
        return 0;
    }
    uint32_t produced = 0;
    int64_t elapsedMs = -1;
    int64_t ntpMs = -1;
    // The transport writes straight into m_playoutBuffer. A failure is only traced, and whatever
    // count it produced is still returned; the elapsed and NTP times it reports are discarded.
    if (m_transport->NeedMorePlayData(count, bytesPerSample, channels, rate, m_playoutBuffer, produced, &elapsedMs,
                                      &ntpMs) != 0)
        Trace(kTraceError, kTraceAudioDevice, m_id, "NeedMorePlayData() failed");
    return static_cast<int32_t>(produced);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void *destination)
{
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    if (_playSize > kMaxBufferSizeBytes) {
        Trace(kTraceError, kTraceAudioDevice, m_id, "_playSize %i exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData",
              static_cast<int>(_playSize));
        return -1;
    }
    // Copies _playSize bytes from the last RequestPlayoutSamples, whatever the transport produced,
    // and returns the requested count rather than the produced one.
    std::memcpy(destination, m_playoutBuffer, _playSize);
    if (m_outputFile)
        std::fwrite(m_playoutBuffer, 1, _playSize, m_outputFile);
    return static_cast<int32_t>(m_playoutSamples);
}

int32_t AudioDeviceBuffer::SetMicLevel(uint32_t level)
{
    // Stored without a lock and passed to the transport as the current level on the next delivery.
    m_currentMicLevel = level;
    return 0;
}

uint32_t AudioDeviceBuffer::GetNewMicLevel() const { return m_newMicLevel; }

int32_t AudioDeviceBuffer::SetKeyPressed(bool pressed)
{
    m_keyPressed = pressed;
    return 0;
}

namespace {
int32_t start_file(FILE *&file, const char *file_name)
{
    // Any open file is closed first, so restarting with a new name ends the old dump. A null name
    // then returns -1 with no file open, and "wb" truncates an existing file.
    close_file(file);
    if (!file_name)
        return -1;
    file = std::fopen(file_name, "wb");
    return file ? 0 : -1;
}
} // namespace

int32_t AudioDeviceBuffer::StartInputFileRecording(const char *file_name)
{
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s", "webrtc::AudioDeviceBuffer::StartInputFileRecording");
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    return start_file(m_inputFile, file_name);
}

int32_t AudioDeviceBuffer::StopInputFileRecording()
{
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s", "webrtc::AudioDeviceBuffer::StopInputFileRecording");
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    // Stopping with no file open is accepted and returns 0.
    close_file(m_inputFile);
    return 0;
}

int32_t AudioDeviceBuffer::StartOutputFileRecording(const char *file_name)
{
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s", "webrtc::AudioDeviceBuffer::StartOutputFileRecording");
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    return start_file(m_outputFile, file_name);
}

int32_t AudioDeviceBuffer::StopOutputFileRecording()
{
    Trace(kTraceMemory, kTraceAudioDevice, m_id, "%s", "webrtc::AudioDeviceBuffer::StopOutputFileRecording");
    std::lock_guard<std::recursive_mutex> guard(m_bufferLock);
    close_file(m_outputFile);
    return 0;
}

} // namespace webrtc
