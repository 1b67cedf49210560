#pragma once

// The audio endpoint layer: sound-server endpoints (speakers, microphones,
// monitors) seen as devices that can be listed, named, asked for their
// volume and opened as shared-mode, event-driven streams of 16-bit PCM.
// The calls follow the shape the endpoint device code uses: an enumerator
// gives collections and defaults, a device gives its ID, name, volume and a
// client, a client negotiates a format and gives the capture, render and
// clock services. Every call returns an EndpointResult; out-values are
// written only on success.
//
// Backends: PulseAudio (endpoint_pulse.h) and a scripted fake for tests
// (endpoint_fake.h). Objects are shared: a service stays usable while any
// holder keeps its pointer. Threads: any; each object serialises itself.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio_endpoint/endpoint_event.h"
#include "platform/audio_endpoint/endpoint_result.h"

enum EndpointDirection : int32_t {
    ENDPOINT_RENDER = 0,
    ENDPOINT_CAPTURE = 1,
};

enum EndpointRole : int32_t {
    ENDPOINT_ROLE_CONSOLE = 0,
    ENDPOINT_ROLE_COMMUNICATIONS = 2,
};

// Endpoint states, as bits of a mask.
constexpr uint32_t ENDPOINT_STATE_ACTIVE = 0x1;
constexpr uint32_t ENDPOINT_STATE_DISABLED = 0x2;
constexpr uint32_t ENDPOINT_STATE_NOTPRESENT = 0x4;
constexpr uint32_t ENDPOINT_STATE_UNPLUGGED = 0x8;

// Hardware support bits of an endpoint volume.
constexpr uint32_t ENDPOINT_HARDWARE_VOLUME = 0x1;
constexpr uint32_t ENDPOINT_HARDWARE_MUTE = 0x2;
constexpr uint32_t ENDPOINT_HARDWARE_METER = 0x4;

// Stream flags of AudioEndpointClient::initialize.
constexpr uint32_t ENDPOINT_STREAM_EVENT_CALLBACK = 0x40000; // signal the event handle per packet
constexpr uint32_t ENDPOINT_STREAM_NO_PERSIST = 0x80000;     // forget volume and mute at the end

// Packet flag of a capture packet, and buffer flag of a render release.
constexpr uint32_t ENDPOINT_BUFFER_SILENT = 0x2;

constexpr uint16_t ENDPOINT_FORMAT_PCM = 1;

// A PCM format: the tag, channels, rate, bytes per second, bytes per frame,
// bits per sample and extra bytes (always 0 here).
struct EndpointFormat {
    uint16_t format_tag = 0;
    uint16_t channels = 0;
    uint32_t samples_per_sec = 0;
    uint32_t avg_bytes_per_sec = 0;
    uint16_t block_align = 0;
    uint16_t bits_per_sample = 0;
    uint16_t extra_size = 0;
};

// Times of the layer are in 100 ns units.
typedef int64_t EndpointTime100ns;

class AudioCaptureService {
  public:
    virtual ~AudioCaptureService() = default;
    // The next packet: its data (valid until release_buffer), frames, flags
    // (ENDPOINT_BUFFER_SILENT), device position in frames and the
    // performance-counter time of its first frame in 100 ns.
    // ENDPOINT_S_BUFFER_EMPTY when nothing is pending.
    virtual EndpointResult get_buffer(const uint8_t **data, uint32_t *frames, uint32_t *flags,
                                      uint64_t *device_position, uint64_t *counter_position_100ns) = 0;
    virtual EndpointResult release_buffer(uint32_t frames) = 0;
};

class AudioRenderService {
  public:
    virtual ~AudioRenderService() = default;
    // Room for frames to be written, valid until release_buffer.
    virtual EndpointResult get_buffer(uint32_t frames, uint8_t **data) = 0;
    // Queues frames written into the buffer (silence with ENDPOINT_BUFFER_SILENT).
    virtual EndpointResult release_buffer(uint32_t frames, uint32_t flags) = 0;
};

// The render stream's clock: position in units of frequency per second.
class AudioStreamClock {
  public:
    virtual ~AudioStreamClock() = default;
    virtual EndpointResult get_frequency(uint64_t *frequency) = 0;
    virtual EndpointResult get_position(uint64_t *position, uint64_t *counter_position_100ns) = 0;
};

class AudioEndpointClient {
  public:
    virtual ~AudioEndpointClient() = default;
    virtual EndpointResult get_mix_format(EndpointFormat *format) = 0;
    // ENDPOINT_OK when the endpoint takes the format exactly, ENDPOINT_S_FALSE
    // with *closest (and *has_closest true) when it suggests another,
    // ENDPOINT_E_UNSUPPORTED_FORMAT when it takes nothing like it.
    virtual EndpointResult is_format_supported(const EndpointFormat &format, EndpointFormat *closest,
                                               bool *has_closest) = 0;
    // Opens the shared stream. buffer_duration 0 asks for the default.
    virtual EndpointResult initialize(uint32_t stream_flags, EndpointTime100ns buffer_duration,
                                      EndpointTime100ns periodicity, const EndpointFormat &format) = 0;
    // Endpoint buffer length in frames.
    virtual EndpointResult get_buffer_size(uint32_t *frames) = 0;
    virtual EndpointResult get_stream_latency(EndpointTime100ns *latency) = 0;
    virtual EndpointResult get_device_period(EndpointTime100ns *default_period, EndpointTime100ns *minimum_period) = 0;
    // Render: frames queued and not yet played.
    virtual EndpointResult get_current_padding(uint32_t *frames) = 0;
    // The event signalled whenever a packet or room is ready. Not owned; it
    // must outlive the stream.
    virtual EndpointResult set_event_handle(EndpointEvent *event) = 0;
    virtual EndpointResult get_capture_service(std::shared_ptr<AudioCaptureService> *service) = 0;
    virtual EndpointResult get_render_service(std::shared_ptr<AudioRenderService> *service) = 0;
    virtual EndpointResult get_clock(std::shared_ptr<AudioStreamClock> *clock) = 0;
    virtual EndpointResult start() = 0;
    virtual EndpointResult stop() = 0;
    // Drops what is queued; only while stopped.
    virtual EndpointResult reset() = 0;
};

// The master volume and mute of an endpoint.
class AudioEndpointVolume {
  public:
    virtual ~AudioEndpointVolume() = default;
    virtual EndpointResult get_master_level_scalar(float *level) = 0;
    virtual EndpointResult set_master_level_scalar(float level) = 0;
    virtual EndpointResult get_mute(bool *mute) = 0;
    virtual EndpointResult set_mute(bool mute) = 0;
    virtual EndpointResult query_hardware_support(uint32_t *mask) = 0;
    virtual EndpointResult get_channel_count(uint32_t *channels) = 0;
    virtual EndpointResult get_volume_range(float *min_db, float *max_db, float *increment_db) = 0;
    virtual EndpointResult get_volume_step_info(uint32_t *step, uint32_t *step_count) = 0;
};

// The volume of this program's own streams on an endpoint.
class AudioSessionVolume {
  public:
    virtual ~AudioSessionVolume() = default;
    virtual EndpointResult get_master_volume(float *level) = 0;
    virtual EndpointResult set_master_volume(float level) = 0;
};

class AudioEndpointDevice {
  public:
    virtual ~AudioEndpointDevice() = default;
    // The endpoint's ID string, stable while it exists.
    virtual EndpointResult get_id(std::string *id) = 0;
    // The friendly name (UTF-8). ENDPOINT_E_FAIL with the store unreadable,
    // ENDPOINT_S_FALSE when the endpoint has no name at all.
    virtual EndpointResult get_friendly_name(std::string *name) = 0;
    virtual EndpointResult get_state(uint32_t *state) = 0;
    virtual EndpointResult activate_client(std::shared_ptr<AudioEndpointClient> *client) = 0;
    virtual EndpointResult activate_endpoint_volume(std::shared_ptr<AudioEndpointVolume> *volume) = 0;
    // The session manager and its simple volume in one step.
    virtual EndpointResult activate_session_volume(std::shared_ptr<AudioSessionVolume> *volume) = 0;
};

class AudioEndpointCollection {
  public:
    virtual ~AudioEndpointCollection() = default;
    virtual EndpointResult get_count(uint32_t *count) = 0;
    virtual EndpointResult item(uint32_t index, std::shared_ptr<AudioEndpointDevice> *device) = 0;
};

class AudioEndpointEnumerator {
  public:
    virtual ~AudioEndpointEnumerator() = default;
    // The endpoints of that direction whose state is in state_mask, in the
    // server's order.
    virtual EndpointResult enum_endpoints(EndpointDirection direction, uint32_t state_mask,
                                          std::shared_ptr<AudioEndpointCollection> *collection) = 0;
    // ENDPOINT_E_NOT_FOUND when the direction has no endpoint at all.
    virtual EndpointResult get_default_endpoint(EndpointDirection direction, EndpointRole role,
                                                std::shared_ptr<AudioEndpointDevice> *device) = 0;
};

// Handle of a raised thread priority (see raise_thread_priority).
typedef uintptr_t EndpointPriorityHandle;

// What the device code needs of the system beside the endpoints: the
// enumerator, the performance counter, sleeping, thread names and the
// audio scheduling class.
class AudioEndpointSystem {
  public:
    virtual ~AudioEndpointSystem() = default;
    virtual EndpointResult create_enumerator(std::shared_ptr<AudioEndpointEnumerator> *enumerator) = 0;
    virtual uint64_t counter_frequency() = 0;
    virtual uint64_t counter_now() = 0;
    virtual void sleep_ms(uint32_t milliseconds) = 0;
    virtual void name_current_thread(const char *name) = 0;
    // Whether the audio scheduling class exists at all on this system.
    virtual bool audio_priority_available() = 0;
    // Puts the calling thread in the audio scheduling class: a handle, or 0
    // with *error set (a system error number) when that is not permitted.
    virtual EndpointPriorityHandle raise_thread_priority(uint32_t *error) = 0;
    // Raises the thread within the class; false when refused.
    virtual bool set_priority_critical(EndpointPriorityHandle handle) = 0;
    virtual void revert_thread_priority(EndpointPriorityHandle handle) = 0;
};
