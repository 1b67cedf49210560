/*
 * Simulates an audio endpoint system in memory, so the audio device code can be driven without a
 * sound server. FakeEndpointSystem holds endpoint lists per direction, failures scripted by
 * operation name, counters and records. It hands out an enumerator, which leads to collections and
 * devices, then clients and volume objects. Every object handed out keeps a plain pointer to the
 * system and takes its one mutex m_lock for each call. A client's stream state is shared with the
 * services and clock made from it, and is published to its endpoint on initialize. From then on
 * the system-side helpers (push_packet, set_padding_and_signal and the rest) reach that state and
 * signal its event after releasing the lock.
 */
#include "platform/audio_endpoint/fake/endpoint_fake.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

typedef FakeEndpointSystem::Endpoint Endpoint;

// A value read under the system lock, unless `operation` is scripted to fail.
template <typename T>
EndpointResult read_unless_failing(FakeEndpointSystem *system, const char *operation, const T &source, T *out)
{
    std::lock_guard<std::mutex> guard(system->m_lock);
    if (EndpointResult failure = system->failure_locked(operation))
        return failure;
    *out = source;
    return ENDPOINT_OK;
}

// A level in [0, 1] stored under the system lock, unless `operation` is
// scripted to fail; `notify` wakes the waiters of the fake.
EndpointResult write_level_unless_failing(FakeEndpointSystem *system, const char *operation, float *target,
                                          float level, bool notify)
{
    std::lock_guard<std::mutex> guard(system->m_lock);
    if (EndpointResult failure = system->failure_locked(operation))
        return failure;
    // The range check comes after the scripted failure, so a scripted code wins. For example, a
    // level of 1.5 with no failure scripted returns ENDPOINT_E_INVALIDARG and leaves *target
    // unchanged.
    if (level < 0.0f || level > 1.0f)
        return ENDPOINT_E_INVALIDARG;
    *target = level;
    // The endpoint volume passes true and the session volume passes false, so only endpoint volume
    // changes wake threads waiting on m_changed.
    if (notify)
        system->m_changed.notify_all();
    return ENDPOINT_OK;
}

// Serves the queued capture packets front first. get_buffer only peeks at the front packet, and
// release_buffer removes it. m_position is the number of frames this service object has released
// so far.
class FakeCaptureService : public AudioCaptureService {
  public:
    FakeCaptureService(FakeEndpointSystem *system, std::shared_ptr<FakeStreamState> state)
        : m_system(system), m_state(std::move(state))
    {
    }
    EndpointResult get_buffer(const uint8_t **data, uint32_t *frames, uint32_t *flags, uint64_t *device_position,
                              uint64_t *counter_position_100ns) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_buffer"))
            return failure;
        // This is a positive success code, so endpoint_failed is false for it, and the outputs are
        // not written.
        if (m_state->packets.empty())
            return ENDPOINT_S_BUFFER_EMPTY;
        FakeStreamState::Packet &packet = m_state->packets.front();
        // get_buffer removes a failure packet itself, so the caller does not release it and the
        // next call sees the following packet.
        if (packet.failure != ENDPOINT_OK) {
            EndpointResult failure = packet.failure;
            m_state->packets.erase(m_state->packets.begin());
            m_system->m_changed.notify_all();
            return failure;
        }
        *data = packet.bytes.data();
        *frames = packet.frames;
        *flags = packet.flags;
        *device_position = m_position;
        *counter_position_100ns = packet.counter_100ns;
        return ENDPOINT_OK;
    }
    EndpointResult release_buffer(uint32_t frames) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("release_buffer"))
            return failure;
        // The release must name exactly the front packet's frame count. For example, releasing 240
        // of a 480-frame packet returns ENDPOINT_E_INVALIDARG and keeps the packet.
        if (m_state->packets.empty() || m_state->packets.front().frames != frames)
            return ENDPOINT_E_INVALIDARG;
        m_state->packets.erase(m_state->packets.begin());
        // Only packets released here are counted; failure packets dropped by get_buffer are not.
        m_state->packets_taken++;
        m_position += frames;
        m_system->m_changed.notify_all();
        return ENDPOINT_OK;
    }

  private:
    FakeEndpointSystem *m_system;
    std::shared_ptr<FakeStreamState> m_state;
    uint64_t m_position = 0;
};

// Lends the caller a scratch block in get_buffer and appends it to the stream's rendered bytes on
// release_buffer. Each release raises the padding by the frames released.
class FakeRenderService : public AudioRenderService {
  public:
    FakeRenderService(FakeEndpointSystem *system, std::shared_ptr<FakeStreamState> state)
        : m_system(system), m_state(std::move(state))
    {
    }
    EndpointResult get_buffer(uint32_t frames, uint8_t **data) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("render_get_buffer"))
            return failure;
        // Free space is buffer_frames minus the padding. The padding is first clamped to
        // buffer_frames so the unsigned subtraction cannot wrap when set_padding_and_signal has
        // set a larger value. For example, with buffer 960 and padding 800, 160 frames are free
        // and a request for 200 fails.
        if (frames > m_state->buffer_frames - std::min(m_state->padding, m_state->buffer_frames))
            return ENDPOINT_E_BUFFER_TOO_LARGE;
        // Each call refills the scratch with a fixed byte, frames × block_align bytes long.
        // m_pending records how many frames the next release may hand back.
        m_scratch.assign(static_cast<size_t>(frames) * m_state->format.block_align, 0xA5);
        m_pending = frames;
        *data = m_scratch.data();
        return ENDPOINT_OK;
    }
    EndpointResult release_buffer(uint32_t frames, uint32_t flags) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        // This is the same failure key as the capture service's release, so one scripted
        // "release_buffer" failure affects both directions.
        if (EndpointResult failure = m_system->failure_locked("release_buffer"))
            return failure;
        // Without a preceding get_buffer, m_pending is 0, so only a release of 0 frames is
        // accepted.
        if (frames > m_pending)
            return ENDPOINT_E_INVALIDARG;
        size_t bytes = static_cast<size_t>(frames) * m_state->format.block_align;
        // A silent release appends zero bytes and ignores the scratch. A normal release copies the
        // scratch; blocks_written counts those releases, not their frames.
        if (flags & ENDPOINT_BUFFER_SILENT) {
            m_state->rendered.insert(m_state->rendered.end(), bytes, 0);
            m_state->silent_frames_written += frames;
        } else {
            m_state->rendered.insert(m_state->rendered.end(), m_scratch.begin(), m_scratch.begin() + bytes);
            m_state->blocks_written++;
        }
        // Padding only grows here. It is lowered only by the client's reset or by
        // set_padding_and_signal.
        m_state->padding += frames;
        // Clearing m_pending means a second release needs a new get_buffer first.
        m_pending = 0;
        m_system->m_changed.notify_all();
        return ENDPOINT_OK;
    }

  private:
    FakeEndpointSystem *m_system;
    std::shared_ptr<FakeStreamState> m_state;
    std::vector<uint8_t> m_scratch; // used by the render thread only
    uint32_t m_pending = 0;
};

// Reports the stream's clock as set by set_clock_position.
class FakeClock : public AudioStreamClock {
  public:
    FakeClock(FakeEndpointSystem *system, std::shared_ptr<FakeStreamState> state)
        : m_system(system), m_state(std::move(state))
    {
    }
    EndpointResult get_frequency(uint64_t *frequency) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        *frequency = m_state->clock_frequency ? m_state->clock_frequency : m_state->format.samples_per_sec;
        return ENDPOINT_OK;
    }
    EndpointResult get_position(uint64_t *position, uint64_t *counter_position_100ns) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        // Unlike get_frequency, get_position can be scripted to fail.
        if (EndpointResult failure = m_system->failure_locked("get_position"))
            return failure;
        *position = m_state->clock_position;
        // The counter output may be null. When it is given, it is always written as 0.
        if (counter_position_100ns)
            *counter_position_100ns = 0;
        return ENDPOINT_OK;
    }

  private:
    FakeEndpointSystem *m_system;
    std::shared_ptr<FakeStreamState> m_state;
};

// Each client owns a fresh stream state from construction. Every service and clock it creates
// shares that state, so counters and queues written by one are seen by all.
class FakeClient : public AudioEndpointClient {
  public:
    FakeClient(FakeEndpointSystem *system, std::shared_ptr<Endpoint> endpoint)
        : m_system(system), m_endpoint(std::move(endpoint)), m_state(std::make_shared<FakeStreamState>())
    {
    }
    EndpointResult get_mix_format(EndpointFormat *format) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_mix_format"))
            return failure;
        *format = m_endpoint->config.mix_format;
        return ENDPOINT_OK;
    }
    EndpointResult is_format_supported(const EndpointFormat &format, EndpointFormat *closest,
                                       bool *has_closest) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        *has_closest = false;
        // is_format_supported cannot be scripted to fail. An accepted format returns ENDPOINT_OK
        // with no suggestion.
        if (accepts_locked(format))
            return ENDPOINT_OK;
        // With an empty accepted list, every 16-bit PCM layout is accepted. So this branch is
        // reached with a list only for listed mismatches; otherwise it is reached for malformed
        // formats, which get ENDPOINT_E_UNSUPPORTED_FORMAT.
        if (!m_endpoint->config.accepted.empty()) {
            // The suggestion keeps the request's tag and sample size but takes the first accepted
            // pair, with a 16-bit block. For example, accepted {(2, 44100)} gives channels 2, rate
            // 44100, block_align 4 and 176400 bytes per second.
            EndpointFormat suggestion = format;
            suggestion.channels = m_endpoint->config.accepted.front().first;
            suggestion.samples_per_sec = m_endpoint->config.accepted.front().second;
            suggestion.block_align = static_cast<uint16_t>(suggestion.channels * 2);
            suggestion.avg_bytes_per_sec = suggestion.samples_per_sec * suggestion.block_align;
            *closest = suggestion;
            *has_closest = true;
            return ENDPOINT_S_FALSE;
        }
        return ENDPOINT_E_UNSUPPORTED_FORMAT;
    }
    EndpointResult initialize(uint32_t stream_flags, EndpointTime100ns buffer_duration,
                              EndpointTime100ns periodicity, const EndpointFormat &format) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("initialize"))
            return failure;
        // The checks run in order: scripted failure, then repeat initialisation, then format. A
        // client can initialise only once.
        if (m_state->initialized)
            return ENDPOINT_E_ALREADY_INITIALIZED;
        if (!accepts_locked(format))
            return ENDPOINT_E_UNSUPPORTED_FORMAT;
        m_state->format = format;
        m_state->stream_flags = stream_flags;
        m_state->buffer_duration = buffer_duration;
        uint32_t frames = m_endpoint->config.buffer_frames;
        // A zero configured size means 20 ms of frames. For example, 48000 Hz gives 960 frames.
        if (frames == 0)
            frames = format.samples_per_sec / 50;
        m_state->buffer_frames = frames;
        m_state->initialized = true;
        // The endpoint keeps the most recently initialised client's state. The system helpers act
        // on that stream only.
        m_endpoint->stream = m_state;
        m_system->m_changed.notify_all();
        return ENDPOINT_OK;
    }
    EndpointResult get_buffer_size(uint32_t *frames) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult refused = refusal_locked("get_buffer_size"))
            return refused;
        *frames = m_state->buffer_frames;
        return ENDPOINT_OK;
    }
    EndpointResult get_stream_latency(EndpointTime100ns *latency) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        // Latency needs an initialised stream but cannot be scripted to fail.
        if (!m_state->initialized)
            return ENDPOINT_E_NOT_INITIALIZED;
        *latency = m_endpoint->config.latency;
        return ENDPOINT_OK;
    }
    EndpointResult get_device_period(EndpointTime100ns *default_period, EndpointTime100ns *minimum_period) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        // Both outputs are optional and need no initialised stream. The minimum is a third of the
        // default by integer division, so 100000 gives 33333.
        if (default_period)
            *default_period = m_endpoint->config.default_period;
        if (minimum_period)
            *minimum_period = m_endpoint->config.default_period / 3;
        return ENDPOINT_OK;
    }
    EndpointResult get_current_padding(uint32_t *frames) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult refused = refusal_locked("get_current_padding"))
            return refused;
        *frames = std::min(m_state->padding, m_state->buffer_frames);
        return ENDPOINT_OK;
    }
    EndpointResult set_event_handle(EndpointEvent *event) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (!m_state->initialized)
            return ENDPOINT_E_NOT_INITIALIZED;
        // Only the pointer is kept. push_packet, push_failure, set_padding_and_signal and
        // signal_stream signal it.
        m_state->event = event;
        return ENDPOINT_OK;
    }
    EndpointResult get_capture_service(std::shared_ptr<AudioCaptureService> *service) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_capture_service"))
            return failure;
        // Asking for the wrong direction's service also returns ENDPOINT_E_NOT_INITIALIZED.
        if (!m_state->initialized || m_endpoint->direction != ENDPOINT_CAPTURE)
            return ENDPOINT_E_NOT_INITIALIZED;
        *service = std::make_shared<FakeCaptureService>(m_system, m_state);
        return ENDPOINT_OK;
    }
    EndpointResult get_render_service(std::shared_ptr<AudioRenderService> *service) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_render_service"))
            return failure;
        if (!m_state->initialized || m_endpoint->direction != ENDPOINT_RENDER)
            return ENDPOINT_E_NOT_INITIALIZED;
        *service = std::make_shared<FakeRenderService>(m_system, m_state);
        return ENDPOINT_OK;
    }
    EndpointResult get_clock(std::shared_ptr<AudioStreamClock> *clock) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_clock"))
            return failure;
        // A clock exists only when the endpoint's config sets has_clock. Otherwise the call
        // returns ENDPOINT_E_NOT_FOUND.
        if (!m_state->initialized || !m_endpoint->config.has_clock)
            return ENDPOINT_E_NOT_FOUND;
        *clock = std::make_shared<FakeClock>(m_system, m_state);
        return ENDPOINT_OK;
    }
    EndpointResult start() override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult refused = refusal_locked("start"))
            return refused;
        // start and stop do not look at the current state. Two starts in a row count 2, and stop
        // works even before initialize.
        m_state->started = true;
        m_state->starts++;
        m_system->m_changed.notify_all();
        return ENDPOINT_OK;
    }
    EndpointResult stop() override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("stop"))
            return failure;
        m_state->started = false;
        m_state->stops++;
        m_system->m_changed.notify_all();
        return ENDPOINT_OK;
    }
    EndpointResult reset() override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        // reset cannot be scripted to fail and needs no initialised stream. It drops queued
        // packets, failure packets included, and zeroes the padding. Rendered bytes and counters
        // stay.
        m_state->packets.clear();
        m_state->padding = 0;
        m_state->resets++;
        m_system->m_changed.notify_all();
        return ENDPOINT_OK;
    }

  private:
    // The scripted failure of `operation`, else the refusal of a stream
    // not yet initialised; ENDPOINT_OK when the call may go on.
    EndpointResult refusal_locked(const char *operation)
    {
        if (EndpointResult failure = m_system->failure_locked(operation))
            return failure;
        if (!m_state->initialized)
            return ENDPOINT_E_NOT_INITIALIZED;
        return ENDPOINT_OK;
    }
    bool accepts_locked(const EndpointFormat &format)
    {
        // Only 16-bit PCM with a nonzero channel count and a block of 2 bytes per channel passes,
        // so stereo needs block_align 4. avg_bytes_per_sec is not checked.
        if (format.format_tag != ENDPOINT_FORMAT_PCM || format.bits_per_sample != 16 || format.channels == 0 ||
            format.block_align != format.channels * 2)
            return false;
        const auto &accepted = m_endpoint->config.accepted;
        if (accepted.empty())
            return true;
        // A listed config must contain the exact (channels, rate) pair.
        return std::find(accepted.begin(), accepted.end(), std::make_pair(format.channels, format.samples_per_sec)) !=
               accepted.end();
    }

    FakeEndpointSystem *m_system;
    std::shared_ptr<Endpoint> m_endpoint;
    std::shared_ptr<FakeStreamState> m_state;
};

// Reads and writes the endpoint's config, which every device and volume object for that endpoint
// shares. FakeEndpointSystem::endpoint_volume and endpoint_mute read the same fields.
class FakeEndpointVolume : public AudioEndpointVolume {
  public:
    FakeEndpointVolume(FakeEndpointSystem *system, std::shared_ptr<Endpoint> endpoint)
        : m_system(system), m_endpoint(std::move(endpoint))
    {
    }
    EndpointResult get_master_level_scalar(float *level) override
    {
        return read_unless_failing(m_system, "get_master_level_scalar", m_endpoint->config.volume, level);
    }
    EndpointResult set_master_level_scalar(float level) override
    {
        return write_level_unless_failing(m_system, "set_master_level_scalar", &m_endpoint->config.volume, level, true);
    }
    EndpointResult get_mute(bool *mute) override
    {
        return read_unless_failing(m_system, "get_mute", m_endpoint->config.mute, mute);
    }
    EndpointResult set_mute(bool mute) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("set_mute"))
            return failure;
        // Mute changes do not notify m_changed.
        m_endpoint->config.mute = mute;
        return ENDPOINT_OK;
    }
    EndpointResult query_hardware_support(uint32_t *mask) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        *mask = m_endpoint->config.hardware_mask;
        return ENDPOINT_OK;
    }
    EndpointResult get_channel_count(uint32_t *channels) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        *channels = m_endpoint->config.mix_format.channels;
        return ENDPOINT_OK;
    }
    // The range is constant and touches no shared state, so no lock is taken.
    EndpointResult get_volume_range(float *min_db, float *max_db, float *increment_db) override
    {
        *min_db = -64.0f;
        *max_db = 0.0f;
        *increment_db = 0.5f;
        return ENDPOINT_OK;
    }
    EndpointResult get_volume_step_info(uint32_t *step, uint32_t *step_count) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        *step_count = 129;
        *step = static_cast<uint32_t>(m_endpoint->config.volume * 128.0f);
        return ENDPOINT_OK;
    }

  private:
    FakeEndpointSystem *m_system;
    std::shared_ptr<Endpoint> m_endpoint;
};

// Session volume is a field of its own, separate from the endpoint's master level.
class FakeSessionVolume : public AudioSessionVolume {
  public:
    FakeSessionVolume(FakeEndpointSystem *system, std::shared_ptr<Endpoint> endpoint)
        : m_system(system), m_endpoint(std::move(endpoint))
    {
    }
    EndpointResult get_master_volume(float *level) override
    {
        return read_unless_failing(m_system, "get_master_volume", m_endpoint->session_volume, level);
    }
    EndpointResult set_master_volume(float level) override
    {
        return write_level_unless_failing(m_system, "set_master_volume", &m_endpoint->session_volume, level, false);
    }

  private:
    FakeEndpointSystem *m_system;
    std::shared_ptr<Endpoint> m_endpoint;
};

class FakeDevice : public AudioEndpointDevice {
  public:
    FakeDevice(FakeEndpointSystem *system, std::shared_ptr<Endpoint> endpoint)
        : m_system(system), m_endpoint(std::move(endpoint))
    {
    }
    EndpointResult get_id(std::string *id) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_id"))
            return failure;
        *id = m_endpoint->config.id;
        return ENDPOINT_OK;
    }
    EndpointResult get_friendly_name(std::string *name) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_friendly_name"))
            return failure;
        // With no name configured, the call succeeds with ENDPOINT_S_FALSE and leaves *name
        // unchanged.
        if (!m_endpoint->config.has_name)
            return ENDPOINT_S_FALSE;
        *name = m_endpoint->config.name;
        return ENDPOINT_OK;
    }
    EndpointResult get_state(uint32_t *state) override
    {
        // get_state and the other unguarded getters cannot be scripted to fail.
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        *state = m_endpoint->config.state;
        return ENDPOINT_OK;
    }
    EndpointResult activate_client(std::shared_ptr<AudioEndpointClient> *client) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("activate_client"))
            return failure;
        *client = std::make_shared<FakeClient>(m_system, m_endpoint);
        return ENDPOINT_OK;
    }
    EndpointResult activate_endpoint_volume(std::shared_ptr<AudioEndpointVolume> *volume) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("activate_endpoint_volume"))
            return failure;
        *volume = std::make_shared<FakeEndpointVolume>(m_system, m_endpoint);
        return ENDPOINT_OK;
    }
    EndpointResult activate_session_volume(std::shared_ptr<AudioSessionVolume> *volume) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("activate_session_volume"))
            return failure;
        *volume = std::make_shared<FakeSessionVolume>(m_system, m_endpoint);
        return ENDPOINT_OK;
    }

  private:
    FakeEndpointSystem *m_system;
    std::shared_ptr<Endpoint> m_endpoint;
};

// Holds the endpoints chosen at enumeration time. Endpoints added later do not appear in it.
class FakeCollection : public AudioEndpointCollection {
  public:
    FakeCollection(FakeEndpointSystem *system, std::vector<std::shared_ptr<Endpoint>> endpoints)
        : m_system(system), m_endpoints(std::move(endpoints))
    {
    }
    EndpointResult get_count(uint32_t *count) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_count"))
            return failure;
        *count = static_cast<uint32_t>(m_endpoints.size());
        return ENDPOINT_OK;
    }
    EndpointResult item(uint32_t index, std::shared_ptr<AudioEndpointDevice> *device) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("item"))
            return failure;
        if (index >= m_endpoints.size())
            return ENDPOINT_E_INVALIDARG;
        *device = std::make_shared<FakeDevice>(m_system, m_endpoints[index]);
        return ENDPOINT_OK;
    }

  private:
    FakeEndpointSystem *m_system;
    std::vector<std::shared_ptr<Endpoint>> m_endpoints; // a snapshot, as a collection is
};

class FakeEnumerator : public AudioEndpointEnumerator {
  public:
    explicit FakeEnumerator(FakeEndpointSystem *system) : m_system(system) {}
    EndpointResult enum_endpoints(EndpointDirection direction, uint32_t state_mask,
                                  std::shared_ptr<AudioEndpointCollection> *collection) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("enum_endpoints"))
            return failure;
        std::vector<std::shared_ptr<Endpoint>> chosen;
        // direction & 1 selects the list. An endpoint is kept when its state shares any bit with
        // the mask. For example, state 1 against mask 0xF is kept, while state 0 never is.
        for (const auto &endpoint : m_system->m_endpoints[direction & 1])
            if (endpoint->config.state & state_mask)
                chosen.push_back(endpoint);
        *collection = std::make_shared<FakeCollection>(m_system, std::move(chosen));
        return ENDPOINT_OK;
    }
    EndpointResult get_default_endpoint(EndpointDirection direction, EndpointRole role,
                                        std::shared_ptr<AudioEndpointDevice> *device) override
    {
        std::lock_guard<std::mutex> guard(m_system->m_lock);
        if (EndpointResult failure = m_system->failure_locked("get_default_endpoint"))
            return failure;
        // The default index is range-checked through endpoint_locked before the list is indexed.
        // The role does not take part in the choice.
        Endpoint *endpoint = m_system->endpoint_locked(direction, m_system->m_default[direction & 1]);
        if (!endpoint)
            return ENDPOINT_E_NOT_FOUND;
        *device = std::make_shared<FakeDevice>(m_system, m_system->m_endpoints[direction & 1][m_system->m_default[direction & 1]]);
        return ENDPOINT_OK;
    }

  private:
    FakeEndpointSystem *m_system;
};

} // namespace

FakeEndpointSystem::FakeEndpointSystem() = default;

FakeEndpointSystem::~FakeEndpointSystem() = default;

// The config is copied, so later changes to the caller's struct have no effect. The returned index
// is the endpoint's position in its direction's list, starting at 0.
int FakeEndpointSystem::add_endpoint(EndpointDirection direction, const FakeEndpointConfig &config)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto endpoint = std::make_shared<Endpoint>();
    endpoint->config = config;
    // A zero format tag means no mix format was given. It becomes 48000 Hz stereo 16-bit PCM: 4
    // bytes per frame and 48000 × 4 = 192000 bytes per second.
    if (endpoint->config.mix_format.format_tag == 0) {
        EndpointFormat &mix = endpoint->config.mix_format;
        mix.format_tag = ENDPOINT_FORMAT_PCM;
        mix.channels = 2;
        mix.samples_per_sec = 48000;
        mix.block_align = 4;
        mix.avg_bytes_per_sec = 192000;
        mix.bits_per_sample = 16;
    }
    endpoint->direction = direction;
    m_endpoints[direction & 1].push_back(endpoint);
    return static_cast<int>(m_endpoints[direction & 1].size()) - 1;
}

void FakeEndpointSystem::set_default(EndpointDirection direction, int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The index is not checked here. get_default_endpoint returns ENDPOINT_E_NOT_FOUND while it is
    // out of range.
    m_default[direction & 1] = index;
}

void FakeEndpointSystem::fail(const std::string &operation, EndpointResult result)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Passing ENDPOINT_OK removes the operation's scripted failure. Any other code stays in force
    // for every later call of that name until cleared.
    if (result == ENDPOINT_OK)
        m_failures.erase(operation);
    else
        m_failures[operation] = result;
}

void FakeEndpointSystem::set_enumerator_missing(bool missing)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_enumeratorMissing = missing;
}

void FakeEndpointSystem::set_priority(bool available, bool permitted, bool critical_permitted)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // These flags are read by audio_priority_available, raise_thread_priority and
    // set_priority_critical respectively.
    m_priorityAvailable = available;
    m_priorityPermitted = permitted;
    m_criticalPermitted = critical_permitted;
}

void FakeEndpointSystem::set_counter(uint64_t ticks)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_counter = ticks;
}

// With the fixed 10000000 ticks per second, advancing 10000 ticks moves counter_now by 1 ms.
void FakeEndpointSystem::advance_counter(uint64_t ticks)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_counter += ticks;
}

float FakeEndpointSystem::endpoint_volume(EndpointDirection direction, int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Endpoint *endpoint = endpoint_locked(direction, index);
    // -1 lies outside the valid [0, 1] range and marks an index with no endpoint.
    return endpoint ? endpoint->config.volume : -1.0f;
}

bool FakeEndpointSystem::endpoint_mute(EndpointDirection direction, int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Endpoint *endpoint = endpoint_locked(direction, index);
    return endpoint && endpoint->config.mute;
}

float FakeEndpointSystem::session_volume(EndpointDirection direction, int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    Endpoint *endpoint = endpoint_locked(direction, index);
    return endpoint ? endpoint->session_volume : -1.0f;
}

// The packet is dropped when the endpoint is missing or no client has initialised its stream.
void FakeEndpointSystem::push_packet(EndpointDirection direction, int index, uint32_t frames, const int16_t *data,
                                     uint32_t flags, uint64_t counter_100ns)
{
    EndpointEvent *event = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeStreamState *state = stream_locked(direction, index);
        if (!state)
            return;
        FakeStreamState::Packet packet;
        packet.frames = frames;
        packet.flags = flags;
        packet.counter_100ns = counter_100ns;
        // A frame holds one 16-bit sample per channel. Without data, each sample is frame × 4 +
        // channel; for example, stereo frame 3, channel 1 gives 13.
        size_t samples = static_cast<size_t>(frames) * state->format.channels;
        std::vector<int16_t> values(samples);
        for (size_t i = 0; i < samples; ++i)
            values[i] = data ? data[i]
                             : static_cast<int16_t>((i / state->format.channels) * 4 + i % state->format.channels);
        packet.bytes.resize(samples * 2);
        // The samples are stored in the machine's own byte order.
        std::memcpy(packet.bytes.data(), values.data(), samples * 2);
        state->packets.push_back(std::move(packet));
        event = state->event;
    }
    // The event is signalled after m_lock is released, so a woken thread calling back into the
    // fake does not wait on this call.
    if (event)
        event->signal();
}

// Queues a packet that carries only a failure code. The capture service's get_buffer returns that
// code and drops the packet.
void FakeEndpointSystem::push_failure(EndpointDirection direction, int index, EndpointResult failure)
{
    EndpointEvent *event = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeStreamState *state = stream_locked(direction, index);
        if (!state)
            return;
        FakeStreamState::Packet packet;
        packet.failure = failure;
        state->packets.push_back(std::move(packet));
        event = state->event;
    }
    if (event)
        event->signal();
}

void FakeEndpointSystem::set_padding_and_signal(EndpointDirection direction, int index, uint32_t padding)
{
    EndpointEvent *event = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeStreamState *state = stream_locked(direction, index);
        if (!state)
            return;
        // Any value is stored, even one above the buffer size. get_current_padding clamps it and
        // the render free-space check guards against it.
        state->padding = padding;
        event = state->event;
    }
    if (event)
        event->signal();
}

void FakeEndpointSystem::set_clock_position(EndpointDirection direction, int index, uint64_t position,
                                            uint64_t frequency)
{
    std::lock_guard<std::mutex> guard(m_lock);
    FakeStreamState *state = stream_locked(direction, index);
    if (!state)
        return;
    // A frequency of 0 makes get_frequency report the sample rate. No event is signalled here.
    state->clock_position = position;
    state->clock_frequency = frequency;
}

// Wakes the stream's waiter without changing any state.
void FakeEndpointSystem::signal_stream(EndpointDirection direction, int index)
{
    EndpointEvent *event = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        FakeStreamState *state = stream_locked(direction, index);
        if (state)
            event = state->event;
    }
    if (event)
        event->signal();
}

FakeStreamState FakeEndpointSystem::stream(EndpointDirection direction, int index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    FakeStreamState *state = stream_locked(direction, index);
    // Returns a copy, or a default-constructed state when no stream exists, so callers read it
    // without holding the lock.
    return state ? *state : FakeStreamState();
}

std::vector<uint32_t> FakeEndpointSystem::sleeps()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_sleeps;
}

int FakeEndpointSystem::priority_raises()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_raises;
}

int FakeEndpointSystem::priority_reverts()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_reverts;
}

std::vector<std::string> FakeEndpointSystem::thread_names()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_threadNames;
}

// Every object reached from this enumerator keeps a plain pointer to this system.
EndpointResult FakeEndpointSystem::create_enumerator(std::shared_ptr<AudioEndpointEnumerator> *enumerator)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_enumeratorMissing)
        return ENDPOINT_E_SERVICE_NOT_RUNNING;
    *enumerator = std::make_shared<FakeEnumerator>(this);
    return ENDPOINT_OK;
}

// The frequency is fixed at 10 MHz, so one counter tick is 100 ns.
uint64_t FakeEndpointSystem::counter_frequency() { return 10000000u; }

uint64_t FakeEndpointSystem::counter_now()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_counter;
}

// Nothing sleeps; the call only records the request and returns at once.
void FakeEndpointSystem::sleep_ms(uint32_t milliseconds)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_sleeps.push_back(milliseconds);
}

void FakeEndpointSystem::name_current_thread(const char *name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_threadNames.push_back(name);
}

bool FakeEndpointSystem::audio_priority_available()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_priorityAvailable;
}

EndpointPriorityHandle FakeEndpointSystem::raise_thread_priority(uint32_t *error)
{
    std::lock_guard<std::mutex> guard(m_lock);
    if (!m_priorityPermitted) {
        *error = 1; // EPERM
        return 0;
    }
    // Successful raises return the running count as their handle, 1, 2 and so on. A refusal
    // returns 0. m_priorityAvailable is not consulted here.
    m_raises++;
    return static_cast<EndpointPriorityHandle>(m_raises);
}

bool FakeEndpointSystem::set_priority_critical(EndpointPriorityHandle handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // The answer depends only on the configured flag, whatever handle is passed.
    return m_criticalPermitted;
}

void FakeEndpointSystem::revert_thread_priority(EndpointPriorityHandle handle)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Each call counts one revert, whatever handle is passed.
    m_reverts++;
}

// The caller must hold m_lock. Scripted codes are never ENDPOINT_OK, so a nonzero return means the
// operation must fail with it.
EndpointResult FakeEndpointSystem::failure_locked(const char *operation)
{
    auto found = m_failures.find(operation);
    return found == m_failures.end() ? ENDPOINT_OK : found->second;
}

FakeEndpointSystem::Endpoint *FakeEndpointSystem::endpoint_locked(EndpointDirection direction, int index)
{
    auto &list = m_endpoints[direction & 1];
    // A negative or past-the-end index yields null rather than touching the list.
    if (index < 0 || static_cast<size_t>(index) >= list.size())
        return nullptr;
    return list[index].get();
}

FakeStreamState *FakeEndpointSystem::stream_locked(EndpointDirection direction, int index)
{
    Endpoint *endpoint = endpoint_locked(direction, index);
    // Null when the endpoint is absent or none of its clients has initialised.
    return endpoint ? endpoint->stream.get() : nullptr;
}
