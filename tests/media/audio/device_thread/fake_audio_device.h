/*
 * Implements the generic device interface from a Script copied at construction, so each device
 * reports the endpoints, defaults, start results and microphone limits it was given. Selection,
 * init, start and stop calls only update flags and counters under one mutex, and the test reads
 * them back through the accessors. A start counter rises only on a successful start, and a stop
 * also clears the matching init flag, so a restart shows as a second start after a fresh init. Two
 * static counters outlive the devices and count destructions across all instances until
 * reset_counts. The attached buffer pointer is the only way back to the wrapper, and only
 * deliver_recorded uses it.
 */
#pragma once

// A scripted sound device for the audio I/O wrapper's tests: named playback
// and capture devices (index 65535 names the default one), starts that
// succeed or fail as told, microphone volume and mute, and call counts.
// It never calls the transport by itself; a test does that through
// deliver_recorded()/request_playout() to stand for a running device.
// Threads: any; one lock.

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_generic.h"

class FakeAudioDevice : public webrtc::AudioDeviceGeneric {
  public:
    // One device as enumeration reports it; both strings are copied into the caller's buffers.
    struct Endpoint {
        std::string name;
        std::string guid;
    };
    // A plain value copied into each device; afterwards only the defaults can change, through
    // set_default_*.
    struct Script {
        std::vector<Endpoint> playback;
        std::vector<Endpoint> capture;
        // Used when a name lookup asks for index 65535; an out-of-range value makes that lookup
        // fail.
        int default_playback = 0;
        int default_capture = 0;
        // Nonzero makes Init return this value and leave the device uninitialised.
        int32_t init_result = 0;
        // Nonzero makes the matching start return this value without counting a start or setting
        // the running flag.
        int32_t start_recording_result = 0;
        int32_t start_playout_result = 0;
        // Only reported by Max/MinMicrophoneVolume; SetMicrophoneVolume stores any value.
        uint32_t max_mic_volume = 255;
        uint32_t min_mic_volume = 0;
        bool mic_volume_available = true;
        bool mic_mute_available = true;
        // Reported by GetAudioLayer; MakeFake sets it for each kind.
        int32_t layer = webrtc::kCoreAudioLayer;
    };

    // Copies the script, so later changes to the factory's script leave live devices as they are.
    explicit FakeAudioDevice(const Script &script) : m_script(script) {}
    ~FakeAudioDevice() override
    {
        destroyed_counter()++;
        // Only the two running flags are checked, so a device never started at all also counts as
        // stopped.
        if (!m_playing && !m_recording)
            stopped_counter()++;
    }

    // Devices destroyed since the last reset (and of those, how many were
    // stopped in both directions first).
    static int destroyed() { return destroyed_counter().load(); }
    static int stopped_at_destruction() { return stopped_counter().load(); }
    // The fixture's SetUp calls this, so each test's counts start at zero.
    static void reset_counts()
    {
        destroyed_counter() = 0;
        stopped_counter() = 0;
    }

    // Test controls.
    void set_default_playback(int index)
    {
        // Takes effect on the next name lookup for index 65535.
        std::lock_guard<std::mutex> g(m_lock);
        m_script.default_playback = index;
    }
    void set_default_capture(int index)
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_script.default_capture = index;
    }
    int recording_starts() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_recordingStarts;
    }
    int playout_starts() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_playoutStarts;
    }
    // Stays -1 until the first SetRecordingDevice by index.
    int recording_index() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_recordingIndex;
    }
    int playout_index() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_playoutIndex;
    }
    uint32_t mic_volume() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_micVolume;
    }
    // Every SetMicrophoneMute argument in call order, repeats included.
    std::vector<bool> mute_calls() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_muteCalls;
    }
    bool agc() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_agc;
    }
    // One recorded 10 ms block of value through the buffer, as a running
    // capture thread would hand it on.
    void deliver_recorded(int16_t value)
    {
        // Reads the pointer under the lock, but delivery runs outside it, so a call back into this
        // device during delivery does not block on the non-recursive mutex.
        webrtc::AudioDeviceBuffer *buffer = nullptr;
        {
            std::lock_guard<std::mutex> g(m_lock);
            buffer = m_buffer;
        }
        // 480 mono samples at 48000 Hz is one 10 ms block: 48000 / 100 = 480.
        std::vector<int16_t> block(480, value);
        buffer->SetRecordingSampleRate(48000);
        buffer->SetRecordingChannels(1);
        buffer->SetRecordedSamples(block.data(), 480);
        buffer->DeliverRecordedSamples();
    }

    int32_t GetAudioLayer(int32_t &audio_layer) const override
    {
        // Read without the lock; layer never changes after construction.
        audio_layer = m_script.layer;
        return 0;
    }
    int32_t Init() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A failed Init leaves IsInitialized false until an Init succeeds.
        m_initialized = m_script.init_result == 0;
        return m_script.init_result;
    }
    int32_t Terminate() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_initialized = false;
        return 0;
    }
    bool IsInitialized() const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_initialized;
    }
    int16_t PlayoutDeviceCount() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int16_t>(m_script.playback.size());
    }
    int16_t RecordingDeviceCount() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return static_cast<int16_t>(m_script.capture.size());
    }
    int32_t PlayoutDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                              char guid[webrtc::kAdmMaxGuidSize]) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // 65535 asks for the current default; any other index is used as given.
        return Name(m_script.playback, index == 65535 ? m_script.default_playback : index, name, guid);
    }
    int32_t RecordingDeviceName(uint16_t index, char name[webrtc::kAdmMaxDeviceNameSize],
                                char guid[webrtc::kAdmMaxGuidSize]) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return Name(m_script.capture, index == 65535 ? m_script.default_capture : index, name, guid);
    }
    // The device-type overloads succeed without changing the chosen index.
    int32_t SetPlayoutDevice(webrtc::WindowsDeviceType) override { return 0; }
    // Stores the index with no range check, so tests read back exactly what the wrapper chose.
    int32_t SetPlayoutDevice(uint16_t index) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_playoutIndex = index;
        return 0;
    }
    int32_t SetRecordingDevice(webrtc::WindowsDeviceType) override { return 0; }
    int32_t SetRecordingDevice(uint16_t index) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_recordingIndex = index;
        return 0;
    }
    int32_t PlayoutIsAvailable(bool &available) override
    {
        available = true;
        return 0;
    }
    int32_t InitPlayout() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_playInit = true;
        return 0;
    }
    bool PlayoutIsInitialized() const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_playInit;
    }
    int32_t RecordingIsAvailable(bool &available) override
    {
        available = true;
        return 0;
    }
    int32_t InitRecording() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_recInit = true;
        return 0;
    }
    bool RecordingIsInitialized() const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_recInit;
    }
    int32_t StartPlayout() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // A scripted failure returns before touching state, so neither m_playing nor the start
        // count changes.
        if (m_script.start_playout_result != 0)
            return m_script.start_playout_result;
        m_playing = true;
        m_playoutStarts++;
        return 0;
    }
    int32_t StopPlayout() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Clearing the init flag as well means a restart must call InitPlayout again.
        m_playing = false;
        m_playInit = false;
        return 0;
    }
    bool IsPlaying() const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_playing;
    }
    int32_t StartRecording() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_script.start_recording_result != 0)
            return m_script.start_recording_result;
        m_recording = true;
        m_recordingStarts++;
        return 0;
    }
    int32_t StopRecording() override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_recording = false;
        m_recInit = false;
        return 0;
    }
    bool IsRecording() const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_recording;
    }
    int32_t SetAGC(bool enable) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_agc = enable;
        return 0;
    }
    bool GetAGC() const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_agc;
    }
    // Wave-out volume, and microphone boost below, fail with -1 on every call.
    int32_t SetWaveOutVolume(uint16_t, uint16_t) override { return -1; }
    int32_t GetWaveOutVolume(uint16_t &, uint16_t &) const override { return -1; }
    int32_t InitSpeaker() override { return 0; }
    bool SpeakerIsInitialized() const override { return true; }
    int32_t InitMicrophone() override { return 0; }
    bool MicrophoneIsInitialized() const override { return true; }
    int32_t SpeakerVolumeIsAvailable(bool &available) override
    {
        available = true;
        return 0;
    }
    int32_t SetSpeakerVolume(uint32_t) override { return 0; }
    int32_t GetSpeakerVolume(uint32_t &volume) const override
    {
        // A fixed volume of 5, inside the reported range of 0 to 100.
        volume = 5;
        return 0;
    }
    int32_t MaxSpeakerVolume(uint32_t &max_volume) const override
    {
        max_volume = 100;
        return 0;
    }
    int32_t MinSpeakerVolume(uint32_t &min_volume) const override
    {
        min_volume = 0;
        return 0;
    }
    int32_t SpeakerVolumeStepSize(uint16_t &step_size) const override
    {
        step_size = 1;
        return 0;
    }
    int32_t MicrophoneVolumeIsAvailable(bool &available) override
    {
        // Read without the lock; the availability flags never change after construction.
        available = m_script.mic_volume_available;
        return 0;
    }
    int32_t SetMicrophoneVolume(uint32_t volume) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_micVolume = volume;
        return 0;
    }
    int32_t GetMicrophoneVolume(uint32_t &volume) const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        volume = m_micVolume;
        return 0;
    }
    int32_t MaxMicrophoneVolume(uint32_t &max_volume) const override
    {
        max_volume = m_script.max_mic_volume;
        return 0;
    }
    int32_t MinMicrophoneVolume(uint32_t &min_volume) const override
    {
        min_volume = m_script.min_mic_volume;
        return 0;
    }
    int32_t MicrophoneVolumeStepSize(uint16_t &step_size) const override
    {
        step_size = 1;
        return 0;
    }
    int32_t SpeakerMuteIsAvailable(bool &available) override
    {
        available = true;
        return 0;
    }
    int32_t SetSpeakerMute(bool) override { return 0; }
    int32_t GetSpeakerMute(bool &enabled) const override
    {
        enabled = false;
        return 0;
    }
    int32_t MicrophoneMuteIsAvailable(bool &available) override
    {
        available = m_script.mic_mute_available;
        return 0;
    }
    int32_t SetMicrophoneMute(bool enable) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Logs each call, then keeps the latest state for GetMicrophoneMute.
        m_muteCalls.push_back(enable);
        m_micMuted = enable;
        return 0;
    }
    int32_t GetMicrophoneMute(bool &enabled) const override
    {
        std::lock_guard<std::mutex> g(m_lock);
        enabled = m_micMuted;
        return 0;
    }
    int32_t MicrophoneBoostIsAvailable(bool &available) override
    {
        available = false;
        return 0;
    }
    int32_t SetMicrophoneBoost(bool) override { return -1; }
    int32_t GetMicrophoneBoost(bool &) const override { return -1; }
    int32_t StereoPlayoutIsAvailable(bool &available) override
    {
        available = true;
        return 0;
    }
    int32_t SetStereoPlayout(bool) override { return 0; }
    // Stereo playout always reads back as on and stereo recording as off, whatever was set.
    int32_t GetStereoPlayout(bool &enabled) const override
    {
        enabled = true;
        return 0;
    }
    int32_t StereoRecordingIsAvailable(bool &available) override
    {
        available = true;
        return 0;
    }
    int32_t SetStereoRecording(bool) override { return 0; }
    int32_t GetStereoRecording(bool &enabled) const override
    {
        enabled = false;
        return 0;
    }
    int32_t SetPlayoutBuffer(webrtc::BufferType, uint16_t) override { return 0; }
    int32_t GetPlayoutBuffer(webrtc::BufferType &type, uint16_t &size_ms) const override
    {
        // Fixed values; the setter above ignores its arguments.
        type = webrtc::kAdaptiveBufferSize;
        size_ms = 0;
        return 0;
    }
    int32_t GetPlayoutDelay(uint16_t &delay_ms) const override
    {
        delay_ms = 0;
        return 0;
    }
    int32_t GetRecordingDelay(uint16_t &delay_ms) const override
    {
        delay_ms = 0;
        return 0;
    }
    int32_t GetCPULoad(uint16_t &load) const override
    {
        load = 0;
        return 0;
    }
    // No warning or error is ever raised, so the Clear calls have nothing to clear.
    bool HasPlayoutWarning() const override { return false; }
    bool HasPlayoutError() const override { return false; }
    bool HasRecordingWarning() const override { return false; }
    bool HasRecordingError() const override { return false; }
    void ClearPlayoutWarning() override {}
    void ClearPlayoutError() override {}
    void ClearRecordingWarning() override {}
    void ClearRecordingError() override {}
    // deliver_recorded uses the last pointer stored here.
    void AttachDeviceBuffer(webrtc::AudioDeviceBuffer *audio_buffer) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_buffer = audio_buffer;
    }

  private:
    // Function-local statics, so the counters exist before the first device and after the last one
    // is gone.
    static std::atomic<int> &destroyed_counter()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static std::atomic<int> &stopped_counter()
    {
        static std::atomic<int> count{0};
        return count;
    }
    static int32_t Name(const std::vector<Endpoint> &list, int index, char *name, char *guid)
    {
        // Returns -1 for a negative or too large index or a null name buffer; a null guid buffer
        // only skips the GUID.
        if (index < 0 || static_cast<size_t>(index) >= list.size() || !name)
            return -1;
        // snprintf cuts a longer name to fit the buffer and always ends it with a terminator.
        std::snprintf(name, webrtc::kAdmMaxDeviceNameSize, "%s", list[index].name.c_str());
        if (guid)
            std::snprintf(guid, webrtc::kAdmMaxGuidSize, "%s", list[index].guid.c_str());
        return 0;
    }

    // mutable so the const accessors can lock it.
    mutable std::mutex m_lock;
    Script m_script;
    webrtc::AudioDeviceBuffer *m_buffer = nullptr;
    bool m_initialized = false;
    bool m_playInit = false;
    bool m_recInit = false;
    bool m_playing = false;
    bool m_recording = false;
    bool m_agc = false;
    bool m_micMuted = false;
    // Reads back as 100 until a volume is set.
    uint32_t m_micVolume = 100;
    int m_recordingStarts = 0;
    int m_playoutStarts = 0;
    // -1 until a device is chosen by index.
    int m_recordingIndex = -1;
    int m_playoutIndex = -1;
    std::vector<bool> m_muteCalls;
};
