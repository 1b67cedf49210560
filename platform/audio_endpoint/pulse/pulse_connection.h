#pragma once

// One connection to the PulseAudio server shared by every object of the
// backend: the threaded main loop, the context, and helpers that run an
// operation to its end. Internal to the backend.

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_endpoint/endpoint_api.h"

struct PulseEndpointInfo {
    std::string name;
    std::string description;
    uint32_t index = 0;
    pa_sample_spec spec{};
    uint32_t flags = 0;
    pa_cvolume volume{};
    bool mute = false;
    uint32_t volume_steps = 0;
};

class PulseConnection {
  public:
    // A connected context, or null when no server answers.
    static std::shared_ptr<PulseConnection> connect();
    ~PulseConnection();

    pa_threaded_mainloop *loop() const { return m_loop; }
    pa_context *context() const { return m_context; }
    bool alive();

    // Waits (lock held) until the operation finished; false when it failed
    // to start or the context died.
    bool finish(pa_operation *operation);

    // Fresh snapshots (take the lock themselves).
    bool list(EndpointDirection direction, std::vector<PulseEndpointInfo> *endpoints);
    bool info(EndpointDirection direction, const std::string &name, PulseEndpointInfo *endpoint);
    bool default_name(EndpointDirection direction, std::string *name);

  private:
    PulseConnection() = default;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
};

// Holds the main loop lock for a scope.
class PulseLock {
  public:
    explicit PulseLock(pa_threaded_mainloop *loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~PulseLock() { pa_threaded_mainloop_unlock(m_loop); }
    PulseLock(const PulseLock &) = delete;
    PulseLock &operator=(const PulseLock &) = delete;

  private:
    pa_threaded_mainloop *m_loop;
};

// This program's stream level on one endpoint, shared by the endpoint's
// device object, its session volume and its open render stream.
struct PulseSession {
    std::mutex lock;
    float level = 1.0f;
    std::function<void(float)> apply; // set while a render stream is open
};

// The devices of the backend (pulse_device.cpp).
std::shared_ptr<AudioEndpointDevice> pulse_device_create(std::shared_ptr<PulseConnection> connection,
                                                         EndpointDirection direction, const std::string &name);
// A client on that endpoint (pulse_stream.cpp).
std::shared_ptr<AudioEndpointClient> pulse_client_create(std::shared_ptr<PulseConnection> connection,
                                                         EndpointDirection direction, const std::string &name,
                                                         std::shared_ptr<PulseSession> session);
