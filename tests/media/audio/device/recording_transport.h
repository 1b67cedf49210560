/*
 * Implements an AudioTransport for tests. It stores a copy of every recorded block with its
 * format, delay and mic level, and answers with a scripted result and new mic level. Playout
 * requests are filled with a counting sequence. Every member takes m_lock, and each callback
 * signals m_changed so wait_deliveries can block until enough blocks arrive.
 */
#pragma once

// An audio transport that records what the device buffer hands it and plays
// a ramp (or a scripted short count) when asked for playout data.

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/audio/device/audio_device_defines.h"

class RecordingTransport : public webrtc::AudioTransport {
  public:
    // One recorded block as handed over, with samples held as 16-bit values.
    struct Delivery {
        std::vector<int16_t> samples;
        uint32_t samples_per_channel;
        uint8_t bytes_per_sample;
        uint8_t channels;
        uint32_t sample_rate;
        uint32_t total_delay_ms;
        uint32_t current_mic_level;
    };

    int32_t RecordedDataIsAvailable(const void *samples, uint32_t samples_per_channel, uint8_t bytes_per_sample,
                                    uint8_t channels, uint32_t sample_rate, uint32_t total_delay_ms,
                                    int32_t clock_drift, uint32_t current_mic_level, bool key_pressed,
                                    uint32_t &new_mic_level) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Delivery delivery;
        // bytes_per_sample covers all channels, so the int16 count is samples_per_channel ×
        // bytes_per_sample / 2; for example, 960 stereo frames at 4 bytes give 1920 values.
        // channels is stored but not used in the count.
        size_t count = static_cast<size_t>(samples_per_channel) * bytes_per_sample / 2;
        delivery.samples.resize(count);
        std::memcpy(delivery.samples.data(), samples, count * 2);
        delivery.samples_per_channel = samples_per_channel;
        delivery.bytes_per_sample = bytes_per_sample;
        delivery.channels = channels;
        delivery.sample_rate = sample_rate;
        delivery.total_delay_ms = total_delay_ms;
        delivery.current_mic_level = current_mic_level;
        m_deliveries.push_back(std::move(delivery));
        // The level set by set_answers is written on every call. The buffer tests expect it to be
        // ignored when the result is -1.
        new_mic_level = m_micLevelAnswer;
        m_changed.notify_all();
        return m_recordResult;
    }

    int32_t NeedMorePlayData(uint32_t samples_per_channel, uint8_t bytes_per_sample, uint8_t channels,
                             uint32_t sample_rate, void *destination, uint32_t &samples_produced,
                             int64_t *elapsed_time_ms, int64_t *ntp_time_ms) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        int16_t *out = static_cast<int16_t *>(destination);
        // Fills samples_per_channel × channels values counting up from m_playValue, for example 7,
        // 8, 9 after set_play(7, 0).
        for (uint32_t i = 0; i < samples_per_channel * channels; ++i)
            out[i] = static_cast<int16_t>(m_playValue + static_cast<int>(i));
        m_playRequests++;
        // A nonzero short count is reported instead of the requested count, though the buffer is
        // still filled in full.
        samples_produced = m_shortCount ? m_shortCount : samples_per_channel;
        m_changed.notify_all();
        return 0;
    }

    void set_answers(int32_t record_result, uint32_t mic_level)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_recordResult = record_result;
        m_micLevelAnswer = mic_level;
    }
    void set_play(int16_t first_value, uint32_t short_count)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_playValue = first_value;
        m_shortCount = short_count;
    }
    // Returns a copy so the caller reads it without holding the lock.
    std::vector<Delivery> deliveries()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_deliveries;
    }
    int play_requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_playRequests;
    }
    // Waits (real time) until at least count deliveries arrived.
    bool wait_deliveries(size_t count, int timeout_ms = 5000)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate form rechecks the count after every wake, including spurious ones, and the
        // call returns false on timeout.
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms),
                                  [&] { return m_deliveries.size() >= count; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
    // Value that RecordedDataIsAvailable returns.
    int32_t m_recordResult = 0;
    uint32_t m_micLevelAnswer = 0;
    // First playout value, 100 until set_play changes it.
    int16_t m_playValue = 100;
    // 0 means the full requested count is reported.
    uint32_t m_shortCount = 0;
    int m_playRequests = 0;
};
