#pragma once

// The endpoint layer over a PulseAudio server (libpulse, threaded main loop).
//
//   endpoints        sinks (render) and sources (capture, monitors included);
//                    ID = the sink or source name, friendly name = its
//                    description; every listed endpoint is active
//   defaults         the server's default sink and source, for either role
//   formats          any valid 16-bit sample spec is taken exactly (the
//                    server converts); the mix format is the endpoint's own
//   streams          one pa_stream per client, created corked, 10 ms
//                    fragments; the stream's read and write callbacks signal
//                    the client's event
//   clock, padding   the stream's timing info (pa_stream_get_time,
//                    writable size)
//   volume, mute     the sink's or source's own; the session volume is the
//                    stream's
//   priority         SCHED_FIFO when the process may use it
//
// The server is the one libpulse finds (PULSE_SERVER, else the user's);
// no autospawn. Threads: any; every libpulse call holds the main loop lock.

#include "platform/audio_endpoint/endpoint_api.h"

class PulseEndpointSystem : public AudioEndpointSystem {
  public:
    PulseEndpointSystem();
    ~PulseEndpointSystem() override;

    // Connects to the server on first use; ENDPOINT_E_SERVICE_NOT_RUNNING
    // when none answers.
    EndpointResult create_enumerator(std::shared_ptr<AudioEndpointEnumerator> *enumerator) override;
    uint64_t counter_frequency() override;
    uint64_t counter_now() override;
    void sleep_ms(uint32_t milliseconds) override;
    void name_current_thread(const char *name) override;
    bool audio_priority_available() override;
    EndpointPriorityHandle raise_thread_priority(uint32_t *error) override;
    bool set_priority_critical(EndpointPriorityHandle handle) override;
    void revert_thread_priority(EndpointPriorityHandle handle) override;
};
