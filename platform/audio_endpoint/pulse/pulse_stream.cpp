/*
 * Exposes a PulseAudio stream as an audio endpoint client, with capture, render and clock services
 * around it. PulseClient::initialize builds a StreamCore holding the pa_stream, its format and its
 * buffer size, then waits on the threaded main loop until the stream is ready. Each service it
 * hands out keeps a shared_ptr to that same core. Captured audio moves from the read callback into
 * the core's byte queue, which PulseCaptureService copies out one packet at a time and trims on
 * release. Render data goes from the service's scratch block to pa_stream_write under the loop
 * lock. For render streams the client also installs a volume callback in the shared session that
 * holds only a weak reference to the core.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/audio_endpoint/pulse/pulse_connection.h"
#include "platform/threads/platform_clock.h"

namespace {

// One fragment sets minreq, fragsize and the largest capture packet; at 48000 Hz it is 48000 * 10
// / 1000 = 480 frames.
constexpr uint32_t kFragmentMs = 10;       // capture fragments and render refill requests
constexpr uint32_t kRenderBufferMs = 40;   // default render buffer
constexpr uint32_t kCaptureBufferMs = 100; // default capture queue

// One pa_stream with what its callbacks share with the client's calls. The
// callbacks run on the main loop thread with the loop lock held; the
// capture queue has its own lock so the capture thread can read it without
// the loop lock.
struct StreamCore {
    std::shared_ptr<PulseConnection> connection;
    EndpointDirection direction;
    pa_stream *stream = nullptr;
    EndpointFormat format;
    // For capture this is the queue's cap in frames, fixed before connecting. For render it is the
    // tlength the server granted, in frames.
    uint32_t buffer_frames = 0;
    // Atomic because set_event_handle stores it on a client thread while the callbacks load it on
    // the loop thread. It is null until a handle is set, and the callbacks then skip signalling.
    std::atomic<EndpointEvent *> event{nullptr};

    std::mutex queue_lock;
    std::vector<uint8_t> queue; // captured bytes not yet taken
    // Bytes the read callback discarded because the queue was already at its cap.
    uint64_t dropped_bytes = 0;

    // The callbacks are cleared under the loop lock before disconnecting, so none of them can run
    // later with a pointer to this dying core. A null stream means pa_stream_new failed, leaving
    // nothing to release.
    ~StreamCore()
    {
        if (!stream)
            return;
        PulseLock lock(connection->loop());
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

// Only wakes the thread blocked in initialize's wait loop, which then reads the new state itself.
void stream_state_changed(pa_stream *, void *userdata)
{
    auto *core = static_cast<StreamCore *>(userdata);
    pa_threaded_mainloop_signal(core->connection->loop(), 0);
}

// The server wants more data, so the render thread is woken through the event, if one is set.
void stream_writable(pa_stream *, size_t, void *userdata)
{
    auto *core = static_cast<StreamCore *>(userdata);
    if (EndpointEvent *event = core->event.load())
        event->signal();
}

// Drains every fragment the server has ready, each peek followed by its drop. The queue is capped
// at buffer_frames * block_align bytes. For example, 4800 frames of stereo 16-bit gives 19200
// bytes. With 19000 bytes already queued, a 1920-byte fragment keeps 200 bytes and adds 1720 to
// dropped_bytes.
void stream_readable(pa_stream *stream, size_t, void *userdata)
{
    auto *core = static_cast<StreamCore *>(userdata);
    const size_t capacity = static_cast<size_t>(core->buffer_frames) * core->format.block_align;
    bool any = false;
    for (;;) {
        const void *data = nullptr;
        size_t bytes = 0;
        // A result of zero bytes means nothing is buffered and needs no drop, which ends the loop.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0)
            break;
        {
            std::lock_guard<std::mutex> guard(core->queue_lock);
            size_t room = capacity > core->queue.size() ? capacity - core->queue.size() : 0;
            size_t kept = std::min(room, bytes);
            // A hole in the recording (data null) is silence.
            if (data)
                core->queue.insert(core->queue.end(), static_cast<const uint8_t *>(data),
                                   static_cast<const uint8_t *>(data) + kept);
            else
                core->queue.insert(core->queue.end(), kept, 0);
            core->dropped_bytes += bytes - kept;
        }
        pa_stream_drop(stream);
        any = true;
    }
    // The event is signalled once per callback, however many fragments were taken.
    if (any)
        if (EndpointEvent *event = core->event.load())
            event->signal();
}

// Lives on the caller's stack and is passed as userdata to an operation, so it must stay alive
// until that operation's completion callback has run.
struct SuccessWake {
    pa_threaded_mainloop *loop;
    bool success = false;
};

// Completion for stream operations (flush, cork): it records the result and wakes the thread
// waiting on the loop.
void stream_operation_done(pa_stream *, int success, void *userdata)
{
    auto *wake = static_cast<SuccessWake *>(userdata);
    wake->success = success != 0;
    pa_threaded_mainloop_signal(wake->loop, 0);
}

// Same as stream_operation_done, for the context operation that sets a sink input's volume.
void context_operation_done(pa_context *, int success, void *userdata)
{
    auto *wake = static_cast<SuccessWake *>(userdata);
    wake->success = success != 0;
    pa_threaded_mainloop_signal(wake->loop, 0);
}

// get_buffer copies up to one fragment from the front of the shared queue into m_packet, and
// release_buffer then erases what was used. Until a release, repeated get_buffer calls return the
// same frames.
class PulseCaptureService : public AudioCaptureService {
  public:
    explicit PulseCaptureService(std::shared_ptr<StreamCore> core) : m_core(std::move(core)) {}
    EndpointResult get_buffer(const uint8_t **data, uint32_t *frames, uint32_t *flags, uint64_t *device_position,
                              uint64_t *counter_position_100ns) override
    {
        const uint32_t block = m_core->format.block_align;
        const uint32_t rate = m_core->format.samples_per_sec;
        // For example, 44100 Hz gives 441 frames per packet.
        const uint32_t period_frames = rate * kFragmentMs / 1000;
        uint32_t waiting_frames = 0;
        {
            std::lock_guard<std::mutex> guard(m_core->queue_lock);
            waiting_frames = static_cast<uint32_t>(m_core->queue.size() / block);
            if (waiting_frames == 0)
                return ENDPOINT_S_BUFFER_EMPTY;
            // With 1000 frames waiting at 48000 Hz, the packet holds 480. The copy is made under
            // the queue lock so the read callback can keep appending while the capture thread uses
            // m_packet.
            m_pending = std::min(waiting_frames, period_frames);
            m_packet.assign(m_core->queue.begin(), m_core->queue.begin() + static_cast<size_t>(m_pending) * block);
        }
        // The packet's first frame was recorded the queued time ago, plus
        // what the server still held.
        pa_usec_t latency_us = 0;
        int negative = 0;
        {
            PulseLock lock(m_core->connection->loop());
            if (pa_stream_get_latency(m_core->stream, &latency_us, &negative) < 0 || negative)
                latency_us = 0;
        }
        // The age counts the whole queue, not just the packet, and is in 100 ns units. For
        // example, 960 waiting frames at 48000 Hz give 960 * 10000000 / 48000 = 200000. The server
        // latency in microseconds is multiplied by 10 to match. The code treats
        // platform_clock_counter in the same units and clamps the result at zero.
        uint64_t queued_100ns = static_cast<uint64_t>(waiting_frames) * 10000000u / rate;
        uint64_t now = platform_clock_counter();
        uint64_t age = queued_100ns + latency_us * 10;
        *data = m_packet.data();
        *frames = m_pending;
        *flags = 0;
        *device_position = m_position;
        *counter_position_100ns = now > age ? now - age : 0;
        return ENDPOINT_OK;
    }
    // Frames may be fewer than were handed out; the remainder stays at the queue's front. Because
    // m_pending is reset, a release without a fresh get_buffer accepts only zero.
    EndpointResult release_buffer(uint32_t frames) override
    {
        if (frames > m_pending)
            return ENDPOINT_E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_core->queue_lock);
        // The byte count is capped at the queue size because reset may have cleared the queue
        // since get_buffer. The device position still advances by the full frames.
        size_t bytes = std::min(m_core->queue.size(), static_cast<size_t>(frames) * m_core->format.block_align);
        m_core->queue.erase(m_core->queue.begin(), m_core->queue.begin() + bytes);
        m_position += frames;
        m_pending = 0;
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<StreamCore> m_core;
    std::vector<uint8_t> m_packet; // the capture thread's copy of one packet
    uint32_t m_pending = 0;
    uint64_t m_position = 0;
};

// Hands the render thread a scratch block of the requested size, and on release writes it straight
// to the stream. The block is capped at buffer_frames but is not checked against current padding.
class PulseRenderService : public AudioRenderService {
  public:
    explicit PulseRenderService(std::shared_ptr<StreamCore> core) : m_core(std::move(core)) {}
    EndpointResult get_buffer(uint32_t frames, uint8_t **data) override
    {
        if (frames > m_core->buffer_frames)
            return ENDPOINT_E_BUFFER_TOO_LARGE;
        m_scratch.resize(static_cast<size_t>(frames) * m_core->format.block_align);
        m_pending = frames;
        *data = m_scratch.data();
        return ENDPOINT_OK;
    }
    EndpointResult release_buffer(uint32_t frames, uint32_t flags) override
    {
        if (frames > m_pending)
            return ENDPOINT_E_INVALIDARG;
        size_t bytes = static_cast<size_t>(frames) * m_core->format.block_align;
        // The silent flag zeroes only the released bytes before they are written.
        if (flags & ENDPOINT_BUFFER_SILENT)
            std::fill(m_scratch.begin(), m_scratch.begin() + bytes, 0);
        m_pending = 0;
        if (bytes == 0)
            return ENDPOINT_OK;
        PulseLock lock(m_core->connection->loop());
        // With no free callback, pa_stream_write copies the data, so m_scratch can be reused on
        // the next get_buffer.
        if (pa_stream_write(m_core->stream, m_scratch.data(), bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return ENDPOINT_E_DEVICE_INVALIDATED;
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<StreamCore> m_core;
    std::vector<uint8_t> m_scratch; // the render thread's block
    uint32_t m_pending = 0;
};

// The render clock counts frames: the server's playback time at the
// stream's rate.
class PulseClock : public AudioStreamClock {
  public:
    explicit PulseClock(std::shared_ptr<StreamCore> core) : m_core(std::move(core)) {}
    EndpointResult get_frequency(uint64_t *frequency) override
    {
        *frequency = m_core->format.samples_per_sec;
        return ENDPOINT_OK;
    }
    // Converts the server's interpolated playback time from microseconds to frames. For example,
    // 1500000 us at 48000 Hz gives 72000. The counter position is always reported as 0.
    EndpointResult get_position(uint64_t *position, uint64_t *counter_position_100ns) override
    {
        pa_usec_t played_us = 0;
        PulseLock lock(m_core->connection->loop());
        if (pa_stream_get_time(m_core->stream, &played_us) < 0)
            return ENDPOINT_E_DEVICE_INVALIDATED;
        *position = played_us * m_core->format.samples_per_sec / 1000000u;
        if (counter_position_100ns)
            *counter_position_100ns = 0;
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<StreamCore> m_core;
};

// Accepts only 16-bit PCM whose block_align is two bytes per channel (stereo needs 4), with 1 to
// PA_CHANNELS_MAX channels and a rate PulseAudio accepts. The channel range is checked on the
// original value, so the narrowing cast in the spec cannot let an oversized count through.
bool valid_pcm16(const EndpointFormat &format)
{
    if (format.format_tag != ENDPOINT_FORMAT_PCM || format.bits_per_sample != 16)
        return false;
    if (format.block_align != format.channels * 2)
        return false;
    pa_sample_spec spec{PA_SAMPLE_S16LE, format.samples_per_sec, static_cast<uint8_t>(format.channels)};
    return format.channels > 0 && format.channels <= PA_CHANNELS_MAX && pa_sample_spec_valid(&spec);
}

class PulseClient : public AudioEndpointClient {
  public:
    PulseClient(std::shared_ptr<PulseConnection> connection, EndpointDirection direction, std::string name,
                std::shared_ptr<PulseSession> session)
        : m_connection(std::move(connection)), m_direction(direction), m_name(std::move(name)),
          m_session(std::move(session))
    {
    }
    // Only a render client installs the session's volume callback, so only a render client clears
    // it.
    ~PulseClient() override
    {
        if (m_core && m_direction == ENDPOINT_RENDER) {
            std::lock_guard<std::mutex> guard(m_session->lock);
            m_session->apply = nullptr;
        }
    }
    // Reports the endpoint's own rate and channels. For example, 2 channels at 48000 Hz give
    // block_align 4 and 192000 bytes per second.
    EndpointResult get_mix_format(EndpointFormat *format) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        // The endpoint's own rate and channels as 16-bit PCM.
        format->format_tag = ENDPOINT_FORMAT_PCM;
        format->channels = info.spec.channels;
        format->samples_per_sec = info.spec.rate;
        format->bits_per_sample = 16;
        format->block_align = static_cast<uint16_t>(info.spec.channels * 2);
        format->avg_bytes_per_sec = info.spec.rate * format->block_align;
        format->extra_size = 0;
        return ENDPOINT_OK;
    }
    // Never offers a closest format; closest is left untouched.
    EndpointResult is_format_supported(const EndpointFormat &format, EndpointFormat *closest,
                                       bool *has_closest) override
    {
        *has_closest = false;
        return valid_pcm16(format) ? ENDPOINT_OK : ENDPOINT_E_UNSUPPORTED_FORMAT;
    }
    // Can succeed only once, and m_core is set only after the stream is ready, so a failed call
    // leaves the client uninitialized. Any early return destroys the new core, whose destructor
    // disconnects the stream.
    EndpointResult initialize(uint32_t stream_flags, EndpointTime100ns buffer_duration,
                              EndpointTime100ns periodicity, const EndpointFormat &format) override
    {
        if (m_core)
            return ENDPOINT_E_ALREADY_INITIALIZED;
        if (!valid_pcm16(format))
            return ENDPOINT_E_UNSUPPORTED_FORMAT;
        float level = 1.0f;
        {
            std::lock_guard<std::mutex> guard(m_session->lock);
            level = m_session->level;
        }
        auto core = std::make_shared<StreamCore>();
        core->connection = m_connection;
        core->direction = m_direction;
        core->format = format;
        const uint32_t rate = format.samples_per_sec;
        const uint32_t block = format.block_align;
        uint32_t requested_ms = m_direction == ENDPOINT_RENDER ? kRenderBufferMs : kCaptureBufferMs;
        // buffer_duration is in 100 ns units and can only enlarge the default. For example, 200000
        // at 48000 Hz is 960 frames, and the render default of 40 ms (1920 frames) wins.
        uint32_t frames = buffer_duration > 0 ? static_cast<uint32_t>(buffer_duration * rate / 10000000) : 0;
        frames = std::max(frames, rate * requested_ms / 1000);
        pa_sample_spec spec{PA_SAMPLE_S16LE, rate, static_cast<uint8_t>(format.channels)};
        pa_buffer_attr attributes;
        // A maxlength of -1 leaves the limit to the server. minreq and fragsize are one fragment
        // in bytes, for example 480 * 4 = 1920 for stereo.
        attributes.maxlength = static_cast<uint32_t>(-1);
        attributes.tlength = frames * block;
        attributes.prebuf = 0; // play from the first write and never pause on an underrun
        attributes.minreq = rate * kFragmentMs / 1000 * block;
        attributes.fragsize = rate * kFragmentMs / 1000 * block;
        // The loop lock is held for the rest of initialize; pa_threaded_mainloop_wait releases it
        // while waiting so the state callback can run.
        PulseLock lock(m_connection->loop());
        core->stream = pa_stream_new(m_connection->context(),
                                     m_direction == ENDPOINT_RENDER ? "Halyard playout" : "Halyard capture", &spec,
                                     nullptr);
        if (!core->stream)
            return ENDPOINT_E_FAIL;
        pa_stream_set_state_callback(core->stream, stream_state_changed, core.get());
        // The stream starts corked, so nothing plays or records until start(). The timing flags
        // keep pa_stream_get_time and pa_stream_get_latency answerable without a round trip.
        const pa_stream_flags_t flags = static_cast<pa_stream_flags_t>(
            PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
            PA_STREAM_AUTO_TIMING_UPDATE);
        int connected;
        if (m_direction == ENDPOINT_RENDER) {
            pa_stream_set_write_callback(core->stream, stream_writable, core.get());
            pa_cvolume volume;
            // The level is scaled to PA_VOLUME_NORM and rounded. It is only passed when below 1.0,
            // so full level leaves the server's default volume.
            pa_cvolume_set(&volume, spec.channels, static_cast<pa_volume_t>(level * PA_VOLUME_NORM + 0.5f));
            connected = pa_stream_connect_playback(core->stream, m_name.c_str(), &attributes, flags,
                                                   level < 1.0f ? &volume : nullptr, nullptr);
        } else {
            // The queue cap is set before connecting so the read callback never sees a zero
            // capacity.
            core->buffer_frames = frames;
            pa_stream_set_read_callback(core->stream, stream_readable, core.get());
            connected = pa_stream_connect_record(core->stream, m_name.c_str(), &attributes, flags);
        }
        if (connected < 0)
            return ENDPOINT_E_DEVICE_INVALIDATED;
        // Waits until the stream reports ready, failing on any state that PA_STREAM_IS_GOOD
        // rejects.
        for (;;) {
            pa_stream_state_t state = pa_stream_get_state(core->stream);
            if (state == PA_STREAM_READY)
                break;
            if (!PA_STREAM_IS_GOOD(state))
                return ENDPOINT_E_DEVICE_INVALIDATED;
            pa_threaded_mainloop_wait(m_connection->loop());
        }
        if (m_direction == ENDPOINT_RENDER) {
            const pa_buffer_attr *granted = pa_stream_get_buffer_attr(core->stream);
            // For example, a granted tlength of 7680 bytes with block 4 gives 1920 frames. Without
            // attributes, the requested frames are kept.
            core->buffer_frames = granted ? granted->tlength / block : frames;
        }
        m_core = core;
        if (m_direction == ENDPOINT_RENDER) {
            std::weak_ptr<StreamCore> weak = core;
            std::shared_ptr<PulseConnection> connection = m_connection;
            std::lock_guard<std::mutex> guard(m_session->lock);
            // The weak reference keeps the session from extending the stream's life; once the core
            // is gone, the callback returns without doing anything.
            m_session->apply = [weak, connection](float new_level) {
                std::shared_ptr<StreamCore> live = weak.lock();
                if (!live)
                    return;
                pa_cvolume volume;
                pa_cvolume_set(&volume, live->format.channels,
                               static_cast<pa_volume_t>(new_level * PA_VOLUME_NORM + 0.5f));
                PulseLock lock(connection->loop());
                SuccessWake wake{connection->loop()};
                connection->finish(pa_context_set_sink_input_volume(
                    connection->context(), pa_stream_get_index(live->stream), &volume, context_operation_done, &wake));
            };
        }
        return ENDPOINT_OK;
    }
    EndpointResult get_buffer_size(uint32_t *frames) override
    {
        if (!m_core)
            return ENDPOINT_E_NOT_INITIALIZED;
        *frames = m_core->buffer_frames;
        return ENDPOINT_OK;
    }
    EndpointResult get_stream_latency(EndpointTime100ns *latency) override
    {
        if (!m_core)
            return ENDPOINT_E_NOT_INITIALIZED;
        pa_usec_t latency_us = 0;
        int negative = 0;
        PulseLock lock(m_connection->loop());
        if (pa_stream_get_latency(m_core->stream, &latency_us, &negative) < 0 || negative)
            latency_us = 0;
        *latency = static_cast<EndpointTime100ns>(latency_us) * 10;
        return ENDPOINT_OK;
    }
    // Both periods are in 100 ns units: the default is one fragment (100000), and the minimum of
    // 30000 is 3 ms.
    EndpointResult get_device_period(EndpointTime100ns *default_period, EndpointTime100ns *minimum_period) override
    {
        if (default_period)
            *default_period = kFragmentMs * 10000;
        if (minimum_period)
            *minimum_period = 30000;
        return ENDPOINT_OK;
    }
    // Padding is buffer_frames minus the writable frames, clamped at zero. For example, with a
    // 1920-frame buffer, 1920 writable bytes (480 frames) give 1440.
    EndpointResult get_current_padding(uint32_t *frames) override
    {
        if (!m_core)
            return ENDPOINT_E_NOT_INITIALIZED;
        PulseLock lock(m_connection->loop());
        size_t writable = pa_stream_writable_size(m_core->stream);
        if (writable == static_cast<size_t>(-1))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        uint32_t free_frames = static_cast<uint32_t>(writable / m_core->format.block_align);
        *frames = free_frames >= m_core->buffer_frames ? 0 : m_core->buffer_frames - free_frames;
        return ENDPOINT_OK;
    }
    EndpointResult set_event_handle(EndpointEvent *event) override
    {
        if (!m_core)
            return ENDPOINT_E_NOT_INITIALIZED;
        m_core->event.store(event);
        return ENDPOINT_OK;
    }
    EndpointResult get_capture_service(std::shared_ptr<AudioCaptureService> *service) override
    {
        if (!m_core || m_direction != ENDPOINT_CAPTURE)
            return ENDPOINT_E_NOT_INITIALIZED;
        *service = std::make_shared<PulseCaptureService>(m_core);
        return ENDPOINT_OK;
    }
    EndpointResult get_render_service(std::shared_ptr<AudioRenderService> *service) override
    {
        if (!m_core || m_direction != ENDPOINT_RENDER)
            return ENDPOINT_E_NOT_INITIALIZED;
        *service = std::make_shared<PulseRenderService>(m_core);
        return ENDPOINT_OK;
    }
    EndpointResult get_clock(std::shared_ptr<AudioStreamClock> *clock) override
    {
        if (!m_core || m_direction != ENDPOINT_RENDER)
            return ENDPOINT_E_NOT_INITIALIZED;
        *clock = std::make_shared<PulseClock>(m_core);
        return ENDPOINT_OK;
    }
    EndpointResult start() override { return cork(false); }
    EndpointResult stop() override { return cork(true); }
    // Clears the local capture queue first, then flushes the server's buffer and waits for the
    // result.
    EndpointResult reset() override
    {
        if (!m_core)
            return ENDPOINT_E_NOT_INITIALIZED;
        {
            std::lock_guard<std::mutex> guard(m_core->queue_lock);
            m_core->queue.clear();
        }
        PulseLock lock(m_connection->loop());
        SuccessWake wake{m_connection->loop()};
        bool done = m_connection->finish(pa_stream_flush(m_core->stream, stream_operation_done, &wake));
        return done && wake.success ? ENDPOINT_OK : ENDPOINT_E_DEVICE_INVALIDATED;
    }

  private:
    // Shared by start and stop: true corks (pauses) the stream, false uncorks it.
    EndpointResult cork(bool paused)
    {
        if (!m_core)
            return ENDPOINT_E_NOT_INITIALIZED;
        PulseLock lock(m_connection->loop());
        SuccessWake wake{m_connection->loop()};
        bool done = m_connection->finish(pa_stream_cork(m_core->stream, paused, stream_operation_done, &wake));
        return done && wake.success ? ENDPOINT_OK : ENDPOINT_E_DEVICE_INVALIDATED;
    }

    std::shared_ptr<PulseConnection> m_connection;
    EndpointDirection m_direction;
    std::string m_name;
    std::shared_ptr<PulseSession> m_session;
    std::shared_ptr<StreamCore> m_core;
};

} // namespace

// Only creates the client; initialize must succeed before the stream-dependent calls return
// anything but not-initialized.
std::shared_ptr<AudioEndpointClient> pulse_client_create(std::shared_ptr<PulseConnection> connection,
                                                         EndpointDirection direction, const std::string &name,
                                                         std::shared_ptr<PulseSession> session)
{
    return std::make_shared<PulseClient>(std::move(connection), direction, name, std::move(session));
}
