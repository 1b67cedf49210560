#pragma once

// A scripted sound system for tests of the endpoint audio device: endpoints
// with IDs, names, states, accepted formats, buffer sizes, latencies and
// volumes; capture packets of any size pushed by the test; render padding
// the test drains; failures of any call on request; a virtual performance
// counter and recorded sleeps instead of real time.
//
// The test owns the FakeEndpointSystem and hands it (as AudioEndpointSystem)
// to the device. Threads: the test thread and the device threads share it;
// one lock guards all of it, and waits for the device's progress use a
// condition on that lock.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio_endpoint/endpoint_api.h"

struct FakeEndpointConfig {
    std::string id;
    std::string name;
    bool has_name = true;               // false: the endpoint has no friendly name
    uint32_t state = ENDPOINT_STATE_ACTIVE;
    EndpointFormat mix_format;          // 48 kHz stereo 16-bit unless set
    // Accepted (channels, rate) pairs; empty accepts every 16-bit PCM format.
    std::vector<std::pair<uint16_t, uint32_t>> accepted;
    uint32_t buffer_frames = 0;         // 0: 20 ms at the stream's rate
    EndpointTime100ns latency = 0;
    EndpointTime100ns default_period = 100000;
    float volume = 0.5f;
    bool mute = false;
    uint32_t hardware_mask = ENDPOINT_HARDWARE_VOLUME | ENDPOINT_HARDWARE_MUTE;
    bool has_clock = true;
};

// What one opened stream of a fake endpoint did and holds.
struct FakeStreamState {
    EndpointFormat format;
    uint32_t stream_flags = 0;
    EndpointTime100ns buffer_duration = 0;
    uint32_t buffer_frames = 0;
    bool initialized = false;
    bool started = false;
    int starts = 0;
    int stops = 0;
    int resets = 0;
    EndpointEvent *event = nullptr;
    // Capture: packets waiting, each with its flags and counter time.
    struct Packet {
        std::vector<uint8_t> bytes;
        uint32_t frames = 0;
        uint32_t flags = 0;
        uint64_t counter_100ns = 0;
        EndpointResult failure = ENDPOINT_OK; // returned by get_buffer instead
    };
    std::vector<Packet> packets;
    uint32_t packets_taken = 0;
    // Render: frames queued (padding), every frame written in order.
    uint32_t padding = 0;
    std::vector<uint8_t> rendered;
    uint32_t silent_frames_written = 0;
    uint32_t blocks_written = 0;
    uint64_t clock_position = 0;
    uint64_t clock_frequency = 0; // 0: the stream's rate
};

class FakeEndpointSystem : public AudioEndpointSystem {
  public:
    FakeEndpointSystem();
    ~FakeEndpointSystem() override;

    // Script: endpoints in list order; the default is index 0 unless set.
    // Returns the endpoint's index in its direction.
    int add_endpoint(EndpointDirection direction, const FakeEndpointConfig &config);
    void set_default(EndpointDirection direction, int index);
    // The next calls of the named operation ("enum_endpoints", "item",
    // "get_id", "activate_client", "activate_endpoint_volume",
    // "activate_session_volume", "get_mix_format", "initialize",
    // "get_buffer_size", "get_capture_service", "get_render_service",
    // "get_clock", "start", "stop", "get_current_padding", "render_get_buffer",
    // "release_buffer", "set_master_level_scalar", "get_master_level_scalar",
    // "set_mute", "get_mute", "get_master_volume", "create_enumerator", ...)
    // return result; ENDPOINT_OK clears the script.
    void fail(const std::string &operation, EndpointResult result);
    void set_enumerator_missing(bool missing);
    // Thread priority script.
    void set_priority(bool available, bool permitted, bool critical_permitted);

    // Virtual performance counter (10 MHz).
    void set_counter(uint64_t ticks);
    void advance_counter(uint64_t ticks);

    // The endpoint's current volume and mute as the device left them.
    float endpoint_volume(EndpointDirection direction, int index);
    bool endpoint_mute(EndpointDirection direction, int index);
    float session_volume(EndpointDirection direction, int index);

    // Capture: queues one packet on the endpoint's open stream and signals
    // its event. data null gives a ramp (frame i, channel c = i*4 + c).
    void push_packet(EndpointDirection direction, int index, uint32_t frames, const int16_t *data, uint32_t flags,
                     uint64_t counter_100ns);
    // Queues a get_buffer failure after the packets already queued.
    void push_failure(EndpointDirection direction, int index, EndpointResult failure);
    // Render: sets the queued frames and signals the event.
    void set_padding_and_signal(EndpointDirection direction, int index, uint32_t padding);
    void set_clock_position(EndpointDirection direction, int index, uint64_t position, uint64_t frequency);
    // Signals the stream's event without changing anything.
    void signal_stream(EndpointDirection direction, int index);

    // Waits (up to timeout_ms of real time) until predicate(state) holds for
    // the endpoint's stream; false on time-out.
    template <typename Predicate>
    bool wait_stream(EndpointDirection direction, int index, uint32_t timeout_ms, Predicate predicate)
    {
        std::unique_lock<std::mutex> guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::milliseconds(timeout_ms), [&] {
            FakeStreamState *state = stream_locked(direction, index);
            return state && predicate(*state);
        });
    }
    // A copy of the endpoint's last opened stream (initialized false when none).
    FakeStreamState stream(EndpointDirection direction, int index);
    std::vector<uint32_t> sleeps();
    int priority_raises();
    int priority_reverts();
    std::vector<std::string> thread_names();

    // AudioEndpointSystem
    EndpointResult create_enumerator(std::shared_ptr<AudioEndpointEnumerator> *enumerator) override;
    uint64_t counter_frequency() override;
    uint64_t counter_now() override;
    void sleep_ms(uint32_t milliseconds) override;
    void name_current_thread(const char *name) override;
    bool audio_priority_available() override;
    EndpointPriorityHandle raise_thread_priority(uint32_t *error) override;
    bool set_priority_critical(EndpointPriorityHandle handle) override;
    void revert_thread_priority(EndpointPriorityHandle handle) override;

    // For the fake's own objects.
    struct Endpoint {
        FakeEndpointConfig config;
        EndpointDirection direction;
        float session_volume = 1.0f;
        std::shared_ptr<FakeStreamState> stream;
    };
    std::mutex m_lock;
    std::condition_variable m_changed;
    EndpointResult failure_locked(const char *operation);
    Endpoint *endpoint_locked(EndpointDirection direction, int index);
    FakeStreamState *stream_locked(EndpointDirection direction, int index);
    std::vector<std::shared_ptr<Endpoint>> m_endpoints[2];
    int m_default[2] = {0, 0};

  private:
    std::map<std::string, EndpointResult> m_failures;
    bool m_enumeratorMissing = false;
    bool m_priorityAvailable = true;
    bool m_priorityPermitted = true;
    bool m_criticalPermitted = true;
    int m_raises = 0;
    int m_reverts = 0;
    uint64_t m_counter = 0;
    std::vector<uint32_t> m_sleeps;
    std::vector<std::string> m_threadNames;
};
