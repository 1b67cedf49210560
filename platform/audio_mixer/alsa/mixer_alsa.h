#pragma once

// The mixer layer over the ALSA simple mixer: one mixer per sound card.
// Destination 0 is the speaker line when the card has a playback volume
// ("Master", "PCM", "Speaker" or "Headphone"), with a volume control and,
// when the element has a playback switch, a mute control. Destination 1 is
// the wave-in line when the card has a capture volume ("Capture" or "Mic");
// it carries no controls itself and has one microphone source with the
// capture volume, the inverted capture switch as mute, and "Mic Boost" as
// on/off. Volumes read and write 0..65535 scaled onto the element's range.

#include <string>
#include <vector>

#include "platform/audio_mixer/mixer_api.h"

class AlsaMixerSystem : public AudioMixerSystem {
  public:
    AlsaMixerSystem();
    ~AlsaMixerSystem() override;

    uint32_t device_count() override;
    MixerResult caps(uint32_t mixer_id, MixerCaps *caps) override;
    MixerResult destination_line(uint32_t mixer_id, uint32_t destination, MixerLine *line) override;
    MixerResult source_line(uint32_t mixer_id, uint32_t destination, uint32_t source, MixerLine *line) override;
    MixerResult line_controls(uint32_t mixer_id, uint32_t line_id, std::vector<MixerControl> *controls) override;
    MixerResult control_by_id(uint32_t mixer_id, uint32_t control_id, MixerControl *control) override;
    MixerResult get_value(uint32_t mixer_id, uint32_t control_id, uint32_t *value) override;
    MixerResult set_value(uint32_t mixer_id, uint32_t control_id, uint32_t value) override;
    MixerResult get_items(uint32_t mixer_id, uint32_t control_id, uint32_t count,
                          std::vector<uint32_t> *values) override;
    MixerResult id_from_wave_out(WaveOut *handle, uint32_t *mixer_id) override;
    MixerResult id_from_wave_in(WaveIn *handle, uint32_t *mixer_id) override;
    MixerResult open(uint32_t mixer_id, uintptr_t *handle) override;
    MixerResult close(uintptr_t handle) override;

    // What one card offers; filled when the system is made.
    struct Card {
        int number = -1;
        std::string name;
        std::string playback_element; // empty: no speaker line
        bool playback_switch = false;
        std::string capture_element; // empty: no wave-in line
        bool capture_switch = false;
        std::string boost_element;
    };

  private:
    MixerResult card_for(int number, uint32_t *mixer_id) const;
    std::vector<MixerControl> controls_of(uint32_t mixer_id, uint32_t line_id) const;

    std::vector<Card> m_cards;
    std::vector<uintptr_t> m_open;
    uintptr_t m_nextHandle = 1;
};
