#pragma once

// A scripted mixer system for tests: mixers built as trees of destination
// lines, source lines and controls with values. Counts of sources and
// controls in the line records are filled in from the tree. The mixer
// behind a wave handle is the handle's card number.

#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/audio_mixer/mixer_api.h"

struct FakeMixerControl {
    MixerControl control;
    uint32_t value = 0;
    std::vector<uint32_t> items; // MUX item values
    bool get_fails = false;
    bool set_fails = false;
};

struct FakeMixerLine {
    MixerLine line;
    std::vector<FakeMixerControl> controls;
};

struct FakeMixerDestination {
    FakeMixerLine line;
    std::vector<FakeMixerLine> sources;
};

struct FakeMixer {
    MixerCaps caps;
    std::vector<FakeMixerDestination> destinations;
    bool caps_fail = false;
    bool open_fails = false;
};

class FakeMixerSystem : public AudioMixerSystem {
  public:
    std::vector<FakeMixer> mixers;
    // Reported device count when non-zero (for more mixers than exist).
    uint32_t forced_count = 0;

    // Building helpers.
    static FakeMixerControl control(uint32_t id, uint32_t type, const char *name, uint32_t value = 0,
                                    int32_t maximum = 65535, uint32_t steps = 65536);
    static FakeMixerLine line(uint32_t id, uint32_t component_type, const char *name,
                              uint32_t flags = MIXER_LINE_ACTIVE);

    // The value a control holds now (0 when absent).
    uint32_t value(uint32_t mixer_id, uint32_t control_id) const;
    // Opens that are currently open.
    int open_count() const;
    uint32_t sets() const;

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

  private:
    FakeMixerControl *find_control(uint32_t mixer_id, uint32_t control_id);
    const FakeMixerControl *find_control(uint32_t mixer_id, uint32_t control_id) const;
    FakeMixerLine *find_line(uint32_t mixer_id, uint32_t line_id);
    MixerLine filled(const FakeMixerLine &line, uint32_t destination, uint32_t source, uint32_t connections) const;

    mutable std::recursive_mutex m_lock;
    std::vector<uintptr_t> m_open;
    uintptr_t m_nextHandle = 0x100;
    uint32_t m_sets = 0;
};
