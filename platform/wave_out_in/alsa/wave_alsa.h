#pragma once

// The waveform layer over ALSA PCM devices. Devices are ALSA PCM names (from
// the configuration's name hints, or a list the caller gives); the default
// device is "default". Each open handle has an I/O thread that moves queued
// headers to and from the PCM with blocking 16-bit interleaved transfers at
// the handle's format, and keeps the position counter (frames the device
// played, or captured, since open or reset; 32 bits). Output headers come
// back done when the position has passed their last frame. Output volume is
// applied to the samples (ALSA streams have no volume of their own).
// Streams are paced to real time, so PCMs without a clock of their own
// ("null") behave like a sound card. There is no communication device: a
// query for it is refused.

#include <memory>
#include <string>
#include <vector>

#include "platform/wave_out_in/wave_api.h"

class AlsaWaveSystem : public WaveSystem {
  public:
    // The PCM devices the configuration names.
    AlsaWaveSystem();
    // Exactly these PCM names (the default device opens default_name).
    AlsaWaveSystem(std::vector<std::string> outputs, std::vector<std::string> inputs, std::string default_output,
                   std::string default_input);
    ~AlsaWaveSystem() override;

    uint32_t out_device_count() override;
    uint32_t in_device_count() override;
    WaveResult out_caps(uint32_t device_id, WaveCaps *caps) override;
    WaveResult in_caps(uint32_t device_id, WaveCaps *caps) override;
    WaveResult out_open(std::unique_ptr<WaveOut> *handle, uint32_t device_id, const WaveFormat &format,
                        uint32_t flags) override;
    WaveResult in_open(std::unique_ptr<WaveIn> *handle, uint32_t device_id, const WaveFormat &format,
                       uint32_t flags) override;
    WaveResult out_instance_id_size(uint32_t device_id, uint32_t *size) override;
    WaveResult out_instance_id(uint32_t device_id, std::string *id) override;
    WaveResult in_instance_id_size(uint32_t device_id, uint32_t *size) override;
    WaveResult in_instance_id(uint32_t device_id, std::string *id) override;
    std::string error_text(WaveResult result) override;
    uint32_t time_ms() override;
    int64_t counter() override;
    int64_t counter_frequency() override;
    std::unique_ptr<WaveTimer> create_timer() override;

    struct Device {
        std::string pcm;
        std::string description;
    };

  private:
    bool resolve(bool output, uint32_t device_id, uint32_t flags, std::string *pcm, WaveResult *result) const;

    std::vector<Device> m_outputs;
    std::vector<Device> m_inputs;
    std::string m_defaultOutput = "default";
    std::string m_defaultInput = "default";
};
