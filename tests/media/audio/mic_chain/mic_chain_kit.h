#pragma once

// Shared helpers of the microphone and playout tests: tones, levels and a
// consumer that keeps the frames it is given.

#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/audio/connection/audio_connection.h"
#include "media/audio/frame/audioframe.h"
#include "media/audio/kernels/audio_sample_type.h"

namespace mic_kit {

// 10 ms of a sine (amplitude amp) at rate, interleaved over channels, phase
// continuing from *position.
inline std::vector<int16_t> Tone(double hz, uint32_t rate, int channels, double amp, uint64_t *position)
{
    const int n = static_cast<int>(rate / 100);
    std::vector<int16_t> out(static_cast<size_t>(n * channels));
    for (int i = 0; i < n; ++i) {
        const double v = amp * std::sin(2.0 * M_PI * hz * static_cast<double>(*position + i) / rate);
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(i * channels + c)] = static_cast<int16_t>(std::lrint(v));
    }
    *position += static_cast<uint64_t>(n);
    return out;
}

inline double Rms(const int16_t *x, size_t n)
{
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return n ? std::sqrt(sum / static_cast<double>(n)) : 0.0;
}

inline double Db(double ratio) { return 20.0 * std::log10(ratio > 1e-9 ? ratio : 1e-9); }

// Frequency from sign changes (of one channel of interleaved samples).
inline double ZeroCrossingHz(const std::vector<int16_t> &x, int channels, uint32_t rate)
{
    int crossings = 0;
    size_t frames = x.size() / static_cast<size_t>(channels);
    for (size_t i = 1; i < frames; ++i)
        if ((x[(i - 1) * channels] < 0) != (x[i * channels] < 0))
            crossings++;
    return frames ? crossings * 0.5 * rate / static_cast<double>(frames) : 0.0;
}

// Takes every frame pushed to it (refusing all while refuse is set) and
// records the format notices.
struct Consumer {
    audio_input input;
    std::mutex lock;
    std::vector<audioframe *> frames;
    std::vector<std::pair<uint32_t, uint32_t>> formats;
    bool refuse = false;

    Consumer()
    {
        audio_input_init(&input);
        input.owner = this;
        input.add_frame = [](void *self, audioframe *frame) {
            Consumer *c = static_cast<Consumer *>(self);
            std::lock_guard<std::mutex> guard(c->lock);
            if (c->refuse)
                return false;
            c->frames.push_back(audioframe_reference(frame));
            return true;
        };
        input.notify = [](void *self, uint32_t code, uint32_t, uint32_t v1, uint32_t v2, uint32_t, uint32_t, uint32_t,
                          uint32_t) {
            Consumer *c = static_cast<Consumer *>(self);
            std::lock_guard<std::mutex> guard(c->lock);
            if (code == AUDIO_NOTIFY_FORMAT)
                c->formats.emplace_back(v1, v2);
        };
    }
    ~Consumer()
    {
        Clear();
        audio_input_destroy(&input);
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(lock);
        for (audioframe *f : frames)
            audioframe_destroy(f);
        frames.clear();
        formats.clear();
    }
    // The 16-bit samples of frames [first, end) joined.
    std::vector<int16_t> Samples(size_t first)
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int16_t> out;
        for (size_t i = first; i < frames.size(); ++i) {
            const audioframe *f = frames[i];
            const int16_t *s = static_cast<const int16_t *>(f->samples);
            out.insert(out.end(), s, s + f->num_samples * audio_sample_num_channels(f->sample_type));
        }
        return out;
    }
};

// A block format the device callbacks must refuse, with the line they log.
struct BadBlock {
    uint32_t rate;
    uint8_t bytes;
    uint8_t channels;
    const char *line;
};

} // namespace mic_kit
