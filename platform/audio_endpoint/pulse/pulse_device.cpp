/*
 * Backs the endpoint interfaces with a PulseConnection. create_enumerator connects, and the
 * enumerator lists sinks or sources into a collection; each collection item or default lookup
 * builds a device that holds only the endpoint's name. Every name, state, volume and mute query
 * asks the server again by that name, so a vanished endpoint shows up as DEVICE_INVALIDATED or
 * NOTPRESENT rather than as stale data. Each device owns a PulseSession with this program's stream
 * level, which the device's session volume sets. Thread naming and real-time priority map onto
 * pthreads, and the policy in force before a raise is kept per thread.
 */
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/audio_endpoint/pulse/endpoint_pulse.h"
#include "platform/audio_endpoint/pulse/pulse_connection.h"
#include "platform/threads/platform_clock.h"
#include "platform/threads/platform_thread.h"

namespace {

// Lives on the stack of a setter method. operation_done records the server's success flag and
// signals the loop, so finish, waiting under the lock, sees the operation end.
struct OperationWake {
    pa_threaded_mainloop *loop;
    bool success = false;
};

void operation_done(pa_context *, int success, void *userdata)
{
    auto *wake = static_cast<OperationWake *>(userdata);
    wake->success = success != 0;
    pa_threaded_mainloop_signal(wake->loop, 0);
}

// Maps the endpoint's own volume and mute. Each call looks the endpoint up again, so changes made
// outside the program are seen.
class PulseEndpointVolume : public AudioEndpointVolume {
  public:
    PulseEndpointVolume(std::shared_ptr<PulseConnection> connection, EndpointDirection direction, std::string name)
        : m_connection(std::move(connection)), m_direction(direction), m_name(std::move(name))
    {
    }
    // Averages the channel volumes against PA_VOLUME_NORM (65536). An average of 32768 gives 0.5,
    // and a boosted 98304 would give 1.5, which is clamped to 1.0.
    EndpointResult get_master_level_scalar(float *level) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        *level = std::min(1.0f, static_cast<float>(pa_cvolume_avg(&info.volume)) / PA_VOLUME_NORM);
        return ENDPOINT_OK;
    }
    // The negated range test also rejects NaN. The lookup supplies the channel count so every
    // channel gets the same volume: 0.5 becomes 0.5 * 65536 + 0.5 = 32768.5, truncated to 32768.
    // info takes and releases the loop lock itself before this method locks it for the set
    // request.
    EndpointResult set_master_level_scalar(float level) override
    {
        if (!(level >= 0.0f && level <= 1.0f))
            return ENDPOINT_E_INVALIDARG;
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        pa_cvolume volume;
        pa_cvolume_set(&volume, info.spec.channels, static_cast<pa_volume_t>(level * PA_VOLUME_NORM + 0.5f));
        PulseLock lock(m_connection->loop());
        OperationWake wake{m_connection->loop()};
        pa_operation *operation =
            m_direction == ENDPOINT_RENDER
                ? pa_context_set_sink_volume_by_name(m_connection->context(), m_name.c_str(), &volume,
                                                     operation_done, &wake)
                : pa_context_set_source_volume_by_name(m_connection->context(), m_name.c_str(), &volume,
                                                       operation_done, &wake);
        return m_connection->finish(operation) && wake.success ? ENDPOINT_OK : ENDPOINT_E_FAIL;
    }
    EndpointResult get_mute(bool *mute) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        *mute = info.mute;
        return ENDPOINT_OK;
    }
    // No lookup comes first, so an unknown name shows up only as the server rejecting the request,
    // reported as ENDPOINT_E_FAIL rather than DEVICE_INVALIDATED.
    EndpointResult set_mute(bool mute) override
    {
        PulseLock lock(m_connection->loop());
        OperationWake wake{m_connection->loop()};
        pa_operation *operation =
            m_direction == ENDPOINT_RENDER
                ? pa_context_set_sink_mute_by_name(m_connection->context(), m_name.c_str(), mute, operation_done,
                                                   &wake)
                : pa_context_set_source_mute_by_name(m_connection->context(), m_name.c_str(), mute, operation_done,
                                                     &wake);
        return m_connection->finish(operation) && wake.success ? ENDPOINT_OK : ENDPOINT_E_FAIL;
    }
    EndpointResult query_hardware_support(uint32_t *mask) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        // Sink and source flags share these bit values.
        *mask = 0;
        if (info.flags & PA_SINK_HW_VOLUME_CTRL)
            *mask |= ENDPOINT_HARDWARE_VOLUME;
        if (info.flags & PA_SINK_HW_MUTE_CTRL)
            *mask |= ENDPOINT_HARDWARE_MUTE;
        return ENDPOINT_OK;
    }
    EndpointResult get_channel_count(uint32_t *channels) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        *channels = info.spec.channels;
        return ENDPOINT_OK;
    }
    // Clamping to at least two steps keeps the divisor nonzero. A reported 0 or 1 yields a 96 dB
    // increment, and 97 steps yield 1 dB.
    EndpointResult get_volume_range(float *min_db, float *max_db, float *increment_db) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        // The server's software volume spans roughly -96 dB to unity in
        // its volume steps.
        uint32_t steps = std::max<uint32_t>(info.volume_steps, 2);
        *min_db = -96.0f;
        *max_db = 0.0f;
        *increment_db = 96.0f / static_cast<float>(steps - 1);
        return ENDPOINT_OK;
    }
    // The product is computed in 64 bits because the average (up to 65536) times steps - 1 can
    // exceed 32 bits. With 11 steps and an average of 32768, step = 32768 * 10 / 65536 = 5. A
    // volume above norm is clamped and reads as the top step, 10.
    EndpointResult get_volume_step_info(uint32_t *step, uint32_t *step_count) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        uint32_t steps = std::max<uint32_t>(info.volume_steps, 2);
        uint64_t average = std::min<uint64_t>(pa_cvolume_avg(&info.volume), PA_VOLUME_NORM);
        *step_count = steps;
        *step = static_cast<uint32_t>(average * (steps - 1) / PA_VOLUME_NORM);
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<PulseConnection> m_connection;
    EndpointDirection m_direction;
    std::string m_name;
};

// The level of this program's streams on one endpoint, applied to each
// stream when it is created (see pulse_stream.cpp).
class PulseSessionVolume : public AudioSessionVolume {
  public:
    explicit PulseSessionVolume(std::shared_ptr<PulseSession> session) : m_session(std::move(session)) {}
    EndpointResult get_master_volume(float *level) override
    {
        std::lock_guard<std::mutex> guard(m_session->lock);
        *level = m_session->level;
        return ENDPOINT_OK;
    }
    // apply runs while the session lock is held, so it must not take that lock again. With no
    // render stream open, the level is only stored; it reads 1.0 until first set.
    EndpointResult set_master_volume(float level) override
    {
        if (!(level >= 0.0f && level <= 1.0f))
            return ENDPOINT_E_INVALIDARG;
        std::lock_guard<std::mutex> guard(m_session->lock);
        m_session->level = level;
        if (m_session->apply)
            m_session->apply(level);
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<PulseSession> m_session;
};

// pulse_device_create makes a new PulseDevice, with a new PulseSession, on every call. Two device
// objects for the same endpoint, such as one from item and one from get_default_endpoint,
// therefore keep separate session levels.
class PulseDevice : public AudioEndpointDevice {
  public:
    PulseDevice(std::shared_ptr<PulseConnection> connection, EndpointDirection direction, std::string name)
        : m_connection(std::move(connection)), m_direction(direction), m_name(std::move(name)),
          m_session(std::make_shared<PulseSession>())
    {
    }
    EndpointResult get_id(std::string *id) override
    {
        *id = m_name;
        return ENDPOINT_OK;
    }
    // An endpoint without a description gives ENDPOINT_S_FALSE and leaves name untouched.
    EndpointResult get_friendly_name(std::string *name) override
    {
        PulseEndpointInfo info;
        if (!m_connection->info(m_direction, m_name, &info))
            return ENDPOINT_E_DEVICE_INVALIDATED;
        if (info.description.empty())
            return ENDPOINT_S_FALSE;
        *name = info.description;
        return ENDPOINT_OK;
    }
    // Any failed lookup, a lost connection included, reads as NOTPRESENT, while the call itself
    // still succeeds.
    EndpointResult get_state(uint32_t *state) override
    {
        PulseEndpointInfo info;
        *state = m_connection->info(m_direction, m_name, &info) ? ENDPOINT_STATE_ACTIVE : ENDPOINT_STATE_NOTPRESENT;
        return ENDPOINT_OK;
    }
    // alive only checks that the context is READY. The client receives this device's session, so
    // it shares the level set through activate_session_volume.
    EndpointResult activate_client(std::shared_ptr<AudioEndpointClient> *client) override
    {
        if (!m_connection->alive())
            return ENDPOINT_E_SERVICE_NOT_RUNNING;
        *client = pulse_client_create(m_connection, m_direction, m_name, m_session);
        return ENDPOINT_OK;
    }
    EndpointResult activate_endpoint_volume(std::shared_ptr<AudioEndpointVolume> *volume) override
    {
        if (!m_connection->alive())
            return ENDPOINT_E_SERVICE_NOT_RUNNING;
        *volume = std::make_shared<PulseEndpointVolume>(m_connection, m_direction, m_name);
        return ENDPOINT_OK;
    }
    // Needs no server round trip, so it succeeds even when the connection is down.
    EndpointResult activate_session_volume(std::shared_ptr<AudioSessionVolume> *volume) override
    {
        *volume = std::make_shared<PulseSessionVolume>(m_session);
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<PulseConnection> m_connection;
    EndpointDirection m_direction;
    std::string m_name;
    std::shared_ptr<PulseSession> m_session;
};

// Holds the endpoints seen at enumeration. item builds a device for the stored name without
// checking that the endpoint still exists, so a removed one is noticed only by that device's later
// lookups.
class PulseCollection : public AudioEndpointCollection {
  public:
    PulseCollection(std::shared_ptr<PulseConnection> connection, EndpointDirection direction,
                    std::vector<PulseEndpointInfo> endpoints)
        : m_connection(std::move(connection)), m_direction(direction), m_endpoints(std::move(endpoints))
    {
    }
    EndpointResult get_count(uint32_t *count) override
    {
        *count = static_cast<uint32_t>(m_endpoints.size());
        return ENDPOINT_OK;
    }
    EndpointResult item(uint32_t index, std::shared_ptr<AudioEndpointDevice> *device) override
    {
        if (index >= m_endpoints.size())
            return ENDPOINT_E_INVALIDARG;
        *device = pulse_device_create(m_connection, m_direction, m_endpoints[index].name);
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<PulseConnection> m_connection;
    EndpointDirection m_direction;
    std::vector<PulseEndpointInfo> m_endpoints;
};

class PulseEnumerator : public AudioEndpointEnumerator {
  public:
    explicit PulseEnumerator(std::shared_ptr<PulseConnection> connection) : m_connection(std::move(connection)) {}
    // A failed list is reported as the service not running. A state mask without ACTIVE gives an
    // empty collection with count 0, since no listed endpoint is in any other state.
    EndpointResult enum_endpoints(EndpointDirection direction, uint32_t state_mask,
                                  std::shared_ptr<AudioEndpointCollection> *collection) override
    {
        std::vector<PulseEndpointInfo> endpoints;
        if (!m_connection->list(direction, &endpoints))
            return ENDPOINT_E_SERVICE_NOT_RUNNING;
        // Every endpoint the server lists is usable, i.e. active.
        if (!(state_mask & ENDPOINT_STATE_ACTIVE))
            endpoints.clear();
        *collection = std::make_shared<PulseCollection>(m_connection, direction, std::move(endpoints));
        return ENDPOINT_OK;
    }
    // role is ignored. The default name is confirmed by an info lookup, so a stale default, or
    // none at all, returns NOT_FOUND instead of a device that can't be used.
    EndpointResult get_default_endpoint(EndpointDirection direction, EndpointRole role,
                                        std::shared_ptr<AudioEndpointDevice> *device) override
    {
        // The server has one default per direction, for every role.
        std::string name;
        PulseEndpointInfo info;
        if (!m_connection->default_name(direction, &name) || !m_connection->info(direction, name, &info))
            return ENDPOINT_E_NOT_FOUND;
        *device = pulse_device_create(m_connection, direction, name);
        return ENDPOINT_OK;
    }

  private:
    std::shared_ptr<PulseConnection> m_connection;
};

// The scheduling policy a thread had before raise_thread_priority.
thread_local int t_savedPolicy = -1;
// Kept per thread, so only the thread that raised can restore its own policy; a saved policy of -1
// means nothing is saved.
thread_local sched_param t_savedParam{};

} // namespace

std::shared_ptr<AudioEndpointDevice> pulse_device_create(std::shared_ptr<PulseConnection> connection,
                                                         EndpointDirection direction, const std::string &name)
{
    return std::make_shared<PulseDevice>(std::move(connection), direction, name);
}

PulseEndpointSystem::PulseEndpointSystem() = default;

PulseEndpointSystem::~PulseEndpointSystem() = default;

// Each call opens a new server connection. The enumerator, and every collection, device and volume
// it hands out, shares that connection.
EndpointResult PulseEndpointSystem::create_enumerator(std::shared_ptr<AudioEndpointEnumerator> *enumerator)
{
    std::shared_ptr<PulseConnection> connection = PulseConnection::connect();
    if (!connection)
        return ENDPOINT_E_SERVICE_NOT_RUNNING;
    *enumerator = std::make_shared<PulseEnumerator>(std::move(connection));
    return ENDPOINT_OK;
}

uint64_t PulseEndpointSystem::counter_frequency() { return platform_clock_frequency(); }

uint64_t PulseEndpointSystem::counter_now() { return platform_clock_counter(); }

void PulseEndpointSystem::sleep_ms(uint32_t milliseconds) { platform_thread_sleep_ms(milliseconds); }

void PulseEndpointSystem::name_current_thread(const char *name)
{
    // The kernel keeps 15 characters of a thread name.
    char shortName[16];
    // snprintf truncates to 15 characters plus the terminator, because pthread_setname_np rejects
    // longer names on Linux.
    std::snprintf(shortName, sizeof shortName, "%s", name);
    pthread_setname_np(pthread_self(), shortName);
}

// Always true; whether the process may use SCHED_FIFO is found only when raise_thread_priority
// tries it.
bool PulseEndpointSystem::audio_priority_available() { return true; }

// Returns handle 1 on success. On failure it returns 0 with *error set: EINVAL when the current
// policy can't be read, else the setschedparam error. The old policy is saved only after the raise
// succeeds. A second raise on the same thread saves the already raised FIFO state, so a revert
// then returns to FIFO.
EndpointPriorityHandle PulseEndpointSystem::raise_thread_priority(uint32_t *error)
{
    int policy = 0;
    sched_param saved{};
    if (pthread_getschedparam(pthread_self(), &policy, &saved) != 0) {
        *error = EINVAL;
        return 0;
    }
    sched_param raised{};
    raised.sched_priority = sched_get_priority_min(SCHED_FIFO);
    int result = pthread_setschedparam(pthread_self(), SCHED_FIFO, &raised);
    if (result != 0) {
        *error = static_cast<uint32_t>(result);
        return 0;
    }
    t_savedPolicy = policy;
    t_savedParam = saved;
    return 1;
}

// The handle is only checked for nonzero. The saved state is left alone, so revert still returns
// to the policy from before raise_thread_priority.
bool PulseEndpointSystem::set_priority_critical(EndpointPriorityHandle handle)
{
    if (!handle)
        return false;
    sched_param raised{};
    // Above other real-time audio work, well below the system's own threads.
    raised.sched_priority = std::min(sched_get_priority_min(SCHED_FIFO) + 10, sched_get_priority_max(SCHED_FIFO));
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &raised) == 0;
}

// Clearing the saved policy makes a second revert, or one without a successful raise, do nothing.
void PulseEndpointSystem::revert_thread_priority(EndpointPriorityHandle handle)
{
    if (!handle || t_savedPolicy < 0)
        return;
    pthread_setschedparam(pthread_self(), t_savedPolicy, &t_savedParam);
    t_savedPolicy = -1;
}
