/*
 * Implements the wave output and input interfaces over ALSA PCM devices. AlsaWaveSystem lists
 * devices from ALSA name hints or from given name lists, maps device ids and WAVE_MAPPER to PCM
 * names, and opens a PCM in a 16-bit PCM format for each handle. Each handle owns a HandleCore:
 * callers queue WaveHeaders under its mutex, and a dedicated I/O thread takes them, writes or
 * reads them through the PCM, updates the frame position and marks headers done. Reset and stop
 * are requests that the thread answers through the same condition variable. A Pacer keeps the
 * thread from running ahead of real time.
 */
#include "platform/wave_out_in/alsa/wave_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>

#include "platform/threads/platform_clock.h"
#include "platform/threads/platform_thread.h"
#include "platform/wave_out_in/wave_common.h"

namespace {

constexpr snd_pcm_uframes_t kPeriodFrames = 480; // 10 ms at 48 kHz
// The longest the I/O thread sleeps with nothing to do before it rechecks requests, the queue and
// the position.
constexpr uint32_t kIdleWaitMs = 5;

// Keeps only the text before the first newline, because hint descriptions can span lines; a null
// pointer gives an empty string.
std::string FirstLine(const char *text)
{
    std::string line = text ? text : "";
    const size_t end = line.find('\n');
    if (end != std::string::npos)
        line.resize(end);
    return line;
}

// Caps are fixed apart from the name: 48 kHz 16-bit mono and stereo, two channels, with volume
// support claimed only for output. The name is the description or, when that is empty, the PCM
// name, cut to 31 characters.
WaveCaps CapsOf(const AlsaWaveSystem::Device &device, bool output)
{
    WaveCaps caps;
    caps.manufacturer_id = 1;
    caps.product_id = output ? 1 : 2;
    // ALSA library major version in the high byte and minor version in the low byte.
    caps.driver_version = (SND_LIB_MAJOR << 8) | SND_LIB_MINOR;
    std::string name = device.description.empty() ? device.pcm : device.description;
    if (name.size() > 31)
        name.resize(31);
    caps.product_name = name;
    caps.formats = WAVE_FORMAT_48K_MONO_16 | WAVE_FORMAT_48K_STEREO_16;
    caps.channels = 2;
    caps.support = output ? (WAVE_SUPPORT_VOLUME | WAVE_SUPPORT_LRVOLUME | WAVE_SUPPORT_SAMPLEACCURATE) : 0;
    return caps;
}

WaveResult OpenPcm(snd_pcm_t **pcm, const std::string &name, snd_pcm_stream_t stream, const WaveFormat &format)
{
    // The format is checked before the device is touched: 16-bit PCM with one or two channels and
    // a nonzero rate. The rate itself is checked only after the PCM is open.
    if (format.format_tag != WAVE_FORMAT_TAG_PCM || format.bits_per_sample != 16 || format.channels < 1 ||
        format.channels > 2 || format.samples_per_sec == 0)
        return WAVE_BAD_FORMAT;
    if (snd_pcm_open(pcm, name.c_str(), stream, 0) < 0)
        return WAVE_BAD_DEVICE_ID;
    snd_pcm_hw_params_t *params = nullptr;
    snd_pcm_hw_params_alloca(&params);
    unsigned int rate = format.samples_per_sec;
    snd_pcm_uframes_t period = kPeriodFrames;
    snd_pcm_uframes_t buffer = 4 * kPeriodFrames;
    int dir = 0;
    // rate_resample lets ALSA convert rates, but set_rate_near may still grant a different rate.
    // Any rate other than the one requested is refused; for example, asking for 44100 and being
    // granted 48000 returns WAVE_BAD_FORMAT and closes the PCM.
    if (snd_pcm_hw_params_any(*pcm, params) < 0 ||
        snd_pcm_hw_params_set_access(*pcm, params, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(*pcm, params, SND_PCM_FORMAT_S16_LE) < 0 ||
        snd_pcm_hw_params_set_channels(*pcm, params, format.channels) < 0 ||
        snd_pcm_hw_params_set_rate_resample(*pcm, params, 1) < 0 ||
        snd_pcm_hw_params_set_rate_near(*pcm, params, &rate, &dir) < 0 || rate != format.samples_per_sec) {
        snd_pcm_close(*pcm);
        *pcm = nullptr;
        return WAVE_BAD_FORMAT;
    }
    // Period and buffer sizes are hints: their results are not checked, and ALSA keeps whatever
    // nearby values it picks for the requested 480-frame period and four-period buffer.
    snd_pcm_hw_params_set_period_size_near(*pcm, params, &period, &dir);
    snd_pcm_hw_params_set_buffer_size_near(*pcm, params, &buffer);
    // Commits the whole parameter set; a failure here also closes the PCM and leaves *pcm null.
    if (snd_pcm_hw_params(*pcm, params) < 0) {
        snd_pcm_close(*pcm);
        *pcm = nullptr;
        return WAVE_BAD_FORMAT;
    }
    return WAVE_OK;
}

// The card number of the opened PCM, or -1 when the info query fails.
int32_t CardOf(snd_pcm_t *pcm)
{
    snd_pcm_info_t *info = nullptr;
    snd_pcm_info_alloca(&info);
    if (snd_pcm_info(pcm, info) < 0)
        return -1;
    return snd_pcm_info_get_card(info);
}

// State both handle kinds share: the queue, the I/O thread and its orders.
struct HandleCore {
    snd_pcm_t *pcm = nullptr;
    WaveFormat format;
    uint32_t device_id = 0;
    int32_t card = -1;
    std::string pcm_name;
    std::mutex lock;
    std::condition_variable changed;
    std::deque<WaveHeader *> queue;    // waiting for the I/O thread
    bool stop = false;                 // ends the thread
    bool reset_request = false;        // the thread drops what it holds
    bool busy = false;                 // the thread is inside a transfer
    std::atomic<uint32_t> position{0}; // frames played or captured
    PlatformJoinableThread *thread = nullptr;

    // Bytes per interleaved frame. A zero block_align falls back to 2, the size of one 16-bit mono
    // sample.
    uint32_t frame_bytes() const { return format.block_align ? format.block_align : 2; }
};

// Keeps a stream from running ahead of real time by more than its buffer:
// PCMs without a clock of their own (such as "null") accept and deliver
// frames at once, which would spin the I/O thread and flood the caller.
class Pacer {
  public:
    void restart() { m_started = false; }
    // Called after each transfer with the stream's frame total.
    void after(uint64_t total_frames, uint32_t rate)
    {
        // The first call after a restart only records the time and the frame total. Later calls
        // compare the audio produced since then with the time elapsed.
        const uint64_t now = platform_clock_counter();
        if (!m_started) {
            m_started = true;
            m_start = now;
            m_base = total_frames;
            return;
        }
        const uint64_t ticks_per_ms = platform_clock_frequency() / 1000;
        const uint64_t elapsed_ms = (now - m_start) / ticks_per_ms;
        // A rate of 0 falls back to 48000. Example: at 48000 Hz, 9600 frames past the base is 200
        // ms of audio; with 150 ms elapsed that exceeds 150 + 40, so the thread sleeps 10 ms.
        const uint64_t audio_ms = (total_frames - m_base) * 1000 / (rate ? rate : 48000);
        if (audio_ms > elapsed_ms + kAheadLimitMs)
            platform_thread_sleep_ms(static_cast<uint32_t>(audio_ms - elapsed_ms - kAheadLimitMs));
    }

  private:
    static constexpr uint64_t kAheadLimitMs = 40;
    bool m_started = false;
    uint64_t m_start = 0;
    uint64_t m_base = 0;
};

// --- output -----------------------------------------------------------------

class AlsaWaveOut : public WaveOut {
  public:
    AlsaWaveOut(snd_pcm_t *pcm, const WaveFormat &format, uint32_t device_id, const std::string &name)
    {
        m_core.pcm = pcm;
        m_core.format = format;
        m_core.device_id = device_id;
        m_core.pcm_name = name;
        m_core.card = CardOf(pcm);
        // The thread starts last, once every core field is set, because run reads them
        // immediately. A null thread makes ok() false.
        m_core.thread = platform_thread_start_joinable([this] { run(); });
    }
    // stop is set under the lock and then notified, so a waiting run wakes. The join comes before
    // the PCM is closed so the thread no longer touches it. Headers still in flight or queued are
    // then marked done so callers get them back.
    ~AlsaWaveOut() override
    {
        {
            std::lock_guard<std::mutex> guard(m_core.lock);
            m_core.stop = true;
        }
        m_core.changed.notify_all();
        if (m_core.thread)
            platform_thread_join(m_core.thread);
        snd_pcm_drop(m_core.pcm);
        snd_pcm_close(m_core.pcm);
        for (InFlight &entry : m_inFlight)
            wave_header_mark_done(entry.header);
        for (WaveHeader *header : m_core.queue)
            wave_header_mark_done(header);
    }

    bool ok() const { return m_core.thread != nullptr; }

    WaveResult prepare_header(WaveHeader *header) override { return wave_header_prepare(header); }
    WaveResult unprepare_header(WaveHeader *header) override { return wave_header_unprepare(header); }
    // The header is marked queued and appended under the lock, and the thread plays headers in the
    // order they were written.
    WaveResult write(WaveHeader *header) override
    {
        const WaveResult queueable = wave_header_check_queueable(header);
        if (queueable != WAVE_OK)
            return queueable;
        {
            std::lock_guard<std::mutex> guard(m_core.lock);
            wave_header_mark_queued(header);
            m_core.queue.push_back(header);
        }
        m_core.changed.notify_all();
        return WAVE_OK;
    }
    // Blocks until the I/O thread has run drop_all and cleared the request, so every queued and
    // in-flight header is done when this returns.
    WaveResult reset() override
    {
        std::unique_lock<std::mutex> guard(m_core.lock);
        m_core.reset_request = true;
        m_core.changed.notify_all();
        m_core.changed.wait(guard, [this] { return !m_core.reset_request; });
        return WAVE_OK;
    }
    WaveResult get_position(uint32_t *samples) override
    {
        if (!samples)
            return WAVE_INVALID_PARAMETER;
        *samples = m_core.position.load();
        return WAVE_OK;
    }
    WaveResult get_caps(WaveCaps *caps) override
    {
        *caps = CapsOf({m_core.pcm_name, m_core.pcm_name}, true);
        return WAVE_OK;
    }
    WaveResult get_id(uint32_t *device_id) override
    {
        *device_id = m_core.device_id;
        return WAVE_OK;
    }
    // The low 16 bits are the left gain and the high 16 bits the right. apply_volume reads the
    // value once per buffer, so a change applies from the next header.
    WaveResult set_volume(uint32_t volume) override
    {
        m_volume = volume;
        return WAVE_OK;
    }
    WaveResult get_volume(uint32_t *volume) override
    {
        *volume = m_volume.load();
        return WAVE_OK;
    }
    int32_t card() const override { return m_core.card; }

  private:
    // A header already written to the PCM, with the written-frame total at which its last frame
    // ends.
    struct InFlight {
        WaveHeader *header;
        uint64_t end_frame;
    };

    // Frames the device has played: written minus what still waits in the
    // PCM's buffer.
    void update_position()
    {
        snd_pcm_sframes_t delay = 0;
        // A failed or negative delay counts as 0, which treats every written frame as played.
        if (snd_pcm_delay(m_core.pcm, &delay) < 0 || delay < 0)
            delay = 0;
        uint64_t played = m_written > static_cast<uint64_t>(delay) ? m_written - delay : 0;
        // Played never moves backwards between resets. Example: written 4800 with delay 1920 gives
        // played 2880, and headers ending at or before frame 2880 are marked done in order.
        if (played < m_played)
            played = m_played;
        m_played = played;
        // The position seen by callers is the played total truncated to 32 bits.
        m_core.position = static_cast<uint32_t>(played);
        while (!m_inFlight.empty() && m_inFlight.front().end_frame <= played) {
            wave_header_mark_done(m_inFlight.front().header);
            m_inFlight.pop_front();
        }
    }

    // Runs on the I/O thread with the lock held. It discards what the PCM holds, re-prepares it
    // for writing, returns every header as done, and zeroes the counters and the pacer.
    void drop_all()
    {
        snd_pcm_drop(m_core.pcm);
        snd_pcm_prepare(m_core.pcm);
        for (InFlight &entry : m_inFlight)
            wave_header_mark_done(entry.header);
        m_inFlight.clear();
        for (WaveHeader *header : m_core.queue)
            wave_header_mark_done(header);
        m_core.queue.clear();
        m_written = 0;
        m_played = 0;
        m_core.position = 0;
        m_pacer.restart();
    }

    // The lock is held except while a buffer is scaled, written and paced. A reset request is
    // checked first on each round, so it is served before any further write.
    void run()
    {
        std::vector<int16_t> scratch;
        std::unique_lock<std::mutex> guard(m_core.lock);
        while (!m_core.stop) {
            if (m_core.reset_request) {
                drop_all();
                m_core.reset_request = false;
                m_core.changed.notify_all();
                continue;
            }
            update_position();
            if (m_core.queue.empty()) {
                // A timed wait, so the position keeps advancing and in-flight headers complete
                // even when no one notifies.
                m_core.changed.wait_for(guard, std::chrono::milliseconds(kIdleWaitMs));
                continue;
            }
            WaveHeader *header = m_core.queue.front();
            m_core.queue.pop_front();
            // The frame count comes from the byte length, and a trailing partial frame is ignored;
            // for example, 1923 bytes of stereo (4-byte frames) gives 480 frames.
            const uint32_t frames = header->buffer_length / m_core.frame_bytes();
            // Copies the samples so that volume scaling never changes the caller's buffer.
            scratch.assign(reinterpret_cast<int16_t *>(header->data),
                           reinterpret_cast<int16_t *>(header->data) + frames * m_core.format.channels);
            // Recorded as in flight before the write, so update_position can complete it once
            // played frames pass its end.
            m_inFlight.push_back({header, m_written + frames});
            // Unlocked during the scaling, the possibly blocking snd_pcm_writei and the pacing, so
            // callers can queue headers and read the position meanwhile.
            guard.unlock();
            apply_volume(scratch);
            transfer(scratch.data(), frames);
            m_pacer.after(m_written + frames, m_core.format.samples_per_sec);
            guard.lock();
            // The header's frames are added to the written total once transfer returns.
            m_written += frames;
        }
    }

    // At full scale on both channels the loop is skipped. Otherwise each sample is multiplied by
    // its gain and divided by 65535, with odd indices using the right gain in stereo. Example:
    // gain 32768 turns 1000 into 500.
    void apply_volume(std::vector<int16_t> &samples) const
    {
        const uint32_t volume = m_volume.load();
        const uint32_t left = volume & 0xFFFF;
        const uint32_t right = volume >> 16;
        if (left == 0xFFFF && right == 0xFFFF)
            return;
        const uint32_t channels = m_core.format.channels;
        for (size_t i = 0; i < samples.size(); ++i) {
            const uint32_t gain = (channels == 2 && (i & 1)) ? right : left;
            samples[i] = static_cast<int16_t>((static_cast<int32_t>(samples[i]) * static_cast<int32_t>(gain)) / 65535);
        }
    }

    // Writes until every frame is taken. Each error goes to snd_pcm_recover in silent mode; a
    // failed recovery, or the eighth error, abandons the remaining frames.
    void transfer(const int16_t *samples, uint32_t frames)
    {
        uint32_t done = 0;
        int attempts = 0;
        while (done < frames && attempts < 8) {
            // The offset is counted in samples: frames done times channels.
            snd_pcm_sframes_t n = snd_pcm_writei(m_core.pcm, samples + done * m_core.format.channels, frames - done);
            if (n < 0) {
                ++attempts;
                if (snd_pcm_recover(m_core.pcm, static_cast<int>(n), 1) < 0)
                    break;
                continue;
            }
            done += static_cast<uint32_t>(n);
        }
    }

    HandleCore m_core;
    Pacer m_pacer;
    std::deque<InFlight> m_inFlight;
    uint64_t m_written = 0;
    uint64_t m_played = 0;
    // 0xFFFFFFFF gives full gain on both channels.
    std::atomic<uint32_t> m_volume{0xFFFFFFFFu};
};

// --- input ------------------------------------------------------------------

class AlsaWaveIn : public WaveIn {
  public:
    AlsaWaveIn(snd_pcm_t *pcm, const WaveFormat &format, uint32_t device_id, const std::string &name)
    {
        m_core.pcm = pcm;
        m_core.format = format;
        m_core.device_id = device_id;
        m_core.pcm_name = name;
        m_core.card = CardOf(pcm);
        m_core.thread = platform_thread_start_joinable([this] { run(); });
    }
    ~AlsaWaveIn() override
    {
        {
            std::lock_guard<std::mutex> guard(m_core.lock);
            m_core.stop = true;
        }
        m_core.changed.notify_all();
        if (m_core.thread)
            platform_thread_join(m_core.thread);
        snd_pcm_drop(m_core.pcm);
        snd_pcm_close(m_core.pcm);
        for (WaveHeader *header : m_core.queue)
            wave_header_mark_done(header);
    }

    bool ok() const { return m_core.thread != nullptr; }

    WaveResult prepare_header(WaveHeader *header) override { return wave_header_prepare(header); }
    WaveResult unprepare_header(WaveHeader *header) override { return wave_header_unprepare(header); }
    // bytes_recorded is cleared before queuing, so a header completed by a reset reports nothing
    // captured.
    WaveResult add_buffer(WaveHeader *header) override
    {
        const WaveResult queueable = wave_header_check_queueable(header);
        if (queueable != WAVE_OK)
            return queueable;
        {
            std::lock_guard<std::mutex> guard(m_core.lock);
            header->bytes_recorded = 0;
            wave_header_mark_queued(header);
            m_core.queue.push_back(header);
        }
        m_core.changed.notify_all();
        return WAVE_OK;
    }
    // Only sets the flag; the thread starts reading on its next round.
    WaveResult start() override
    {
        {
            std::lock_guard<std::mutex> guard(m_core.lock);
            m_started = true;
        }
        m_core.changed.notify_all();
        return WAVE_OK;
    }
    // Waits until no read is in progress. Because the thread checks m_started under the same lock,
    // no new read begins after this returns. Queued headers are kept.
    WaveResult stop() override
    {
        std::unique_lock<std::mutex> guard(m_core.lock);
        m_started = false;
        m_core.changed.wait(guard, [this] { return !m_core.busy; });
        return WAVE_OK;
    }
    // Stops capture, then blocks until the thread has returned every queued header and zeroed the
    // position.
    WaveResult reset() override
    {
        std::unique_lock<std::mutex> guard(m_core.lock);
        m_started = false;
        m_core.reset_request = true;
        m_core.changed.notify_all();
        m_core.changed.wait(guard, [this] { return !m_core.reset_request; });
        return WAVE_OK;
    }
    WaveResult get_position(uint32_t *samples) override
    {
        if (!samples)
            return WAVE_INVALID_PARAMETER;
        *samples = m_core.position.load();
        return WAVE_OK;
    }
    WaveResult get_caps(WaveCaps *caps) override
    {
        *caps = CapsOf({m_core.pcm_name, m_core.pcm_name}, false);
        return WAVE_OK;
    }
    WaveResult get_id(uint32_t *device_id) override
    {
        *device_id = m_core.device_id;
        return WAVE_OK;
    }
    int32_t card() const override { return m_core.card; }

  private:
    void run()
    {
        // One stereo period of samples. Reads land here while capture runs with no header queued,
        // so the PCM keeps being drained.
        std::vector<int16_t> discard(kPeriodFrames * 2);
        std::unique_lock<std::mutex> guard(m_core.lock);
        while (!m_core.stop) {
            if (m_core.reset_request) {
                snd_pcm_drop(m_core.pcm);
                snd_pcm_prepare(m_core.pcm);
                for (WaveHeader *header : m_core.queue)
                    wave_header_mark_done(header);
                m_core.queue.clear();
                m_read = 0;
                m_core.position = 0;
                m_running = false;
                m_pacer.restart();
                m_core.reset_request = false;
                m_core.changed.notify_all();
                continue;
            }
            // m_running marks that the PCM has been read since the last start, so the drop and
            // prepare happen once per stop.
            if (!m_started) {
                if (m_running) {
                    // Stopped: what the PCM captured meanwhile is dropped.
                    snd_pcm_drop(m_core.pcm);
                    snd_pcm_prepare(m_core.pcm);
                    m_running = false;
                    m_pacer.restart();
                }
                m_core.changed.wait_for(guard, std::chrono::milliseconds(kIdleWaitMs));
                continue;
            }
            m_running = true;
            // The header stays at the front of the queue during the read, so a reset arriving
            // meanwhile still finds it and returns it.
            WaveHeader *header = m_core.queue.empty() ? nullptr : m_core.queue.front();
            int16_t *target = header ? reinterpret_cast<int16_t *>(header->data) : discard.data();
            uint32_t frames = header ? header->buffer_length / m_core.frame_bytes() : kPeriodFrames;
            // busy is what stop waits on; it is cleared and notified once the read ends.
            m_core.busy = true;
            guard.unlock();
            const uint32_t got = transfer(target, frames);
            m_pacer.after(m_read + got, m_core.format.samples_per_sec);
            guard.lock();
            m_core.busy = false;
            m_core.changed.notify_all();
            m_read += got;
            m_core.position = static_cast<uint32_t>(m_read);
            // The header is completed only if it is still at the front and no reset is pending.
            // Otherwise the reset branch on the next round returns it.
            if (header && !m_core.queue.empty() && m_core.queue.front() == header && !m_core.reset_request) {
                m_core.queue.pop_front();
                // Bytes actually read, which can be less than the buffer when transfer gave up
                // early.
                header->bytes_recorded = got * m_core.frame_bytes();
                wave_header_mark_done(header);
            }
            // Zero frames means the PCM gave nothing even after retries; the short wait keeps the
            // loop from spinning.
            if (got == 0)
                m_core.changed.wait_for(guard, std::chrono::milliseconds(kIdleWaitMs));
        }
    }

    // Same retry rule as output; returns the frames actually read.
    uint32_t transfer(int16_t *samples, uint32_t frames)
    {
        uint32_t done = 0;
        int attempts = 0;
        while (done < frames && attempts < 8) {
            snd_pcm_sframes_t n = snd_pcm_readi(m_core.pcm, samples + done * m_core.format.channels, frames - done);
            if (n < 0) {
                ++attempts;
                if (snd_pcm_recover(m_core.pcm, static_cast<int>(n), 1) < 0)
                    break;
                continue;
            }
            done += static_cast<uint32_t>(n);
        }
        return done;
    }

    HandleCore m_core;
    Pacer m_pacer;
    bool m_started = false;
    bool m_running = false;
    uint64_t m_read = 0;
};

// Walks ALSA's pcm hints. A hint with no IOID goes to both lists, and otherwise to the one it
// names. The strings from each hint are freed every round and the hint array at the end. A failed
// query leaves both lists unchanged.
void CollectHints(std::vector<AlsaWaveSystem::Device> *outputs, std::vector<AlsaWaveSystem::Device> *inputs)
{
    void **hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints)
        return;
    for (void **hint = hints; *hint; ++hint) {
        char *name = snd_device_name_get_hint(*hint, "NAME");
        char *description = snd_device_name_get_hint(*hint, "DESC");
        char *ioid = snd_device_name_get_hint(*hint, "IOID");
        if (name) {
            // The PCM name, plus the first line of its description.
            AlsaWaveSystem::Device device{name, FirstLine(description)};
            if (!ioid || std::strcmp(ioid, "Output") == 0)
                outputs->push_back(device);
            if (!ioid || std::strcmp(ioid, "Input") == 0)
                inputs->push_back(device);
        }
        std::free(name);
        std::free(description);
        std::free(ioid);
    }
    snd_device_name_free_hint(hints);
}

// Opens the named PCM for a new handle of type Handle (AlsaWaveOut or
// AlsaWaveIn); with WAVE_OPEN_QUERY only to learn whether it opens in the
// format.
template <class Handle, class Interface>
WaveResult OpenHandle(std::unique_ptr<Interface> *handle, const std::string &name, snd_pcm_stream_t stream,
                      uint32_t device_id, const WaveFormat &format, uint32_t flags)
{
    snd_pcm_t *pcm = nullptr;
    const WaveResult result = OpenPcm(&pcm, name, stream, format);
    if (result != WAVE_OK)
        return result;
    // A query only checks that the PCM opens in the format, then closes it.
    if (flags & WAVE_OPEN_QUERY) {
        snd_pcm_close(pcm);
        return WAVE_OK;
    }
    if (!handle) {
        snd_pcm_close(pcm);
        return WAVE_INVALID_PARAMETER;
    }
    // The handle owns the PCM from here. If its thread did not start, the handle is destroyed on
    // return, and its destructor drops and closes the PCM.
    auto opened = std::make_unique<Handle>(pcm, format, device_id, name);
    if (!opened->ok())
        return WAVE_NO_MEMORY;
    *handle = std::move(opened);
    return WAVE_OK;
}

} // namespace

// Enumerates the system's PCMs once, at construction.
AlsaWaveSystem::AlsaWaveSystem() { CollectHints(&m_outputs, &m_inputs); }

// Each given name serves as both PCM and description; the defaults are what WAVE_MAPPER resolves
// to.
AlsaWaveSystem::AlsaWaveSystem(std::vector<std::string> outputs, std::vector<std::string> inputs,
                               std::string default_output, std::string default_input)
    : m_defaultOutput(std::move(default_output)), m_defaultInput(std::move(default_input))
{
    for (const std::string &name : outputs)
        m_outputs.push_back({name, name});
    for (const std::string &name : inputs)
        m_inputs.push_back({name, name});
}

AlsaWaveSystem::~AlsaWaveSystem() = default;

uint32_t AlsaWaveSystem::out_device_count() { return static_cast<uint32_t>(m_outputs.size()); }
uint32_t AlsaWaveSystem::in_device_count() { return static_cast<uint32_t>(m_inputs.size()); }

WaveResult AlsaWaveSystem::out_caps(uint32_t device_id, WaveCaps *caps)
{
    // For WAVE_MAPPER, the caps describe the default PCM by its name.
    if (device_id == WAVE_MAPPER) {
        *caps = CapsOf({m_defaultOutput, m_defaultOutput}, true);
        return WAVE_OK;
    }
    if (device_id >= m_outputs.size())
        return WAVE_BAD_DEVICE_ID;
    *caps = CapsOf(m_outputs[device_id], true);
    return WAVE_OK;
}

WaveResult AlsaWaveSystem::in_caps(uint32_t device_id, WaveCaps *caps)
{
    if (device_id == WAVE_MAPPER) {
        *caps = CapsOf({m_defaultInput, m_defaultInput}, false);
        return WAVE_OK;
    }
    if (device_id >= m_inputs.size())
        return WAVE_BAD_DEVICE_ID;
    *caps = CapsOf(m_inputs[device_id], false);
    return WAVE_OK;
}

// Maps a device id to a PCM name. The default-communication flag is refused, WAVE_MAPPER gives the
// default name, and any other id indexes the list or yields BAD_DEVICE_ID. *result is set only on
// failure.
bool AlsaWaveSystem::resolve(bool output, uint32_t device_id, uint32_t flags, std::string *pcm,
                             WaveResult *result) const
{
    const std::vector<Device> &list = output ? m_outputs : m_inputs;
    if (flags & WAVE_OPEN_DEFAULT_COMMUNICATION) {
        *result = WAVE_NOT_SUPPORTED;
        return false;
    }
    if (device_id == WAVE_MAPPER) {
        *pcm = output ? m_defaultOutput : m_defaultInput;
        return true;
    }
    if (device_id >= list.size()) {
        *result = WAVE_BAD_DEVICE_ID;
        return false;
    }
    *pcm = list[device_id].pcm;
    return true;
}

WaveResult AlsaWaveSystem::out_open(std::unique_ptr<WaveOut> *handle, uint32_t device_id, const WaveFormat &format,
                                    uint32_t flags)
{
    std::string name;
    WaveResult result = WAVE_OK;
    if (!resolve(true, device_id, flags, &name, &result))
        return result;
    return OpenHandle<AlsaWaveOut>(handle, name, SND_PCM_STREAM_PLAYBACK, device_id, format, flags);
}

WaveResult AlsaWaveSystem::in_open(std::unique_ptr<WaveIn> *handle, uint32_t device_id, const WaveFormat &format,
                                   uint32_t flags)
{
    std::string name;
    WaveResult result = WAVE_OK;
    if (!resolve(false, device_id, flags, &name, &result))
        return result;
    return OpenHandle<AlsaWaveIn>(handle, name, SND_PCM_STREAM_CAPTURE, device_id, format, flags);
}

// The size counts a terminating null; for example, a PCM named "hw:0" gives 5.
WaveResult AlsaWaveSystem::out_instance_id_size(uint32_t device_id, uint32_t *size)
{
    if (device_id >= m_outputs.size())
        return WAVE_BAD_DEVICE_ID;
    *size = static_cast<uint32_t>(m_outputs[device_id].pcm.size() + 1);
    return WAVE_OK;
}

WaveResult AlsaWaveSystem::out_instance_id(uint32_t device_id, std::string *id)
{
    if (device_id >= m_outputs.size())
        return WAVE_BAD_DEVICE_ID;
    *id = m_outputs[device_id].pcm;
    return WAVE_OK;
}

WaveResult AlsaWaveSystem::in_instance_id_size(uint32_t device_id, uint32_t *size)
{
    if (device_id >= m_inputs.size())
        return WAVE_BAD_DEVICE_ID;
    *size = static_cast<uint32_t>(m_inputs[device_id].pcm.size() + 1);
    return WAVE_OK;
}

WaveResult AlsaWaveSystem::in_instance_id(uint32_t device_id, std::string *id)
{
    if (device_id >= m_inputs.size())
        return WAVE_BAD_DEVICE_ID;
    *id = m_inputs[device_id].pcm;
    return WAVE_OK;
}

std::string AlsaWaveSystem::error_text(WaveResult result) { return wave_result_text(result); }
uint32_t AlsaWaveSystem::time_ms() { return wave_monotonic_ms(); }
// Raw clock ticks, converted to signed; counter_frequency gives ticks per second.
int64_t AlsaWaveSystem::counter() { return static_cast<int64_t>(platform_clock_counter()); }
int64_t AlsaWaveSystem::counter_frequency() { return static_cast<int64_t>(platform_clock_frequency()); }
std::unique_ptr<WaveTimer> AlsaWaveSystem::create_timer() { return wave_timer_create_monotonic(); }
