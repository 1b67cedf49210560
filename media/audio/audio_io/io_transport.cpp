/*
 * Adapts the device buffer's AudioTransport callbacks to the wrapper. Each recorded block goes to
 * webrtc_io_mic_chain_process and each playout request to webrtc_io_playout_process, and their
 * return values are passed back unchanged. The adapter holds only the wrapper pointer.
 */
#include "media/audio/audio_io/io_transport.h"

#include "media/audio/audio_io/webrtc_io_wrapper.h"
#include "media/audio/mic_chain/recorded_data.h"
#include "media/audio/playout/play_data.h"

namespace {

class my_audiotransport : public webrtc::AudioTransport {
  public:
    explicit my_audiotransport(webrtc_io_wrapper *wrapper) : m_wrapper(wrapper) {}

    // The key-pressed flag is not used; new_mic_level is passed by reference so the chain can set
    // it.
    int32_t RecordedDataIsAvailable(const void *samples, uint32_t samples_per_channel, uint8_t bytes_per_sample,
                                    uint8_t channels, uint32_t sample_rate, uint32_t total_delay_ms,
                                    int32_t clock_drift, uint32_t current_mic_level, bool,
                                    uint32_t &new_mic_level) override
    {
        return webrtc_io_mic_chain_process(m_wrapper, samples, samples_per_channel, bytes_per_sample, channels,
                                           sample_rate, total_delay_ms, clock_drift, current_mic_level,
                                           new_mic_level);
    }

    // The requested sample count and the two timing pointers are ignored; the playout path sets
    // samples_produced.
    int32_t NeedMorePlayData(uint32_t, uint8_t bytes_per_sample, uint8_t channels, uint32_t sample_rate,
                             void *destination, uint32_t &samples_produced, int64_t *, int64_t *) override
    {
        return webrtc_io_playout_process(m_wrapper, bytes_per_sample, channels, sample_rate, destination,
                                         samples_produced);
    }

  private:
    webrtc_io_wrapper *m_wrapper;
};

} // namespace

// webrtc_io_wrapper_destroy unregisters this object from the buffer and deletes it.
webrtc::AudioTransport *webrtc_io_transport_create(webrtc_io_wrapper *wrapper)
{
    return new my_audiotransport(wrapper);
}
