#pragma once

// The audio mixer layer: mixer devices, each a list of destination lines
// (speakers, headphones, a recording "wave-in" line) with source lines
// behind them, and controls (volume, mute, on/off, MUX) on lines. The wave
// audio device's mixer manager finds the lines it can control here. The
// numbers of line kinds, control kinds and flags are those of the platform
// this layer stands in for, so traces read the same. Backends live in alsa/
// (ALSA simple mixer) and fake/ (scripted trees, for tests).
//
// Threads: any; a backend guards itself.

#include <cstdint>
#include <string>
#include <vector>

class WaveOut;
class WaveIn;

enum MixerResult : uint32_t {
    MIXER_OK = 0,
    MIXER_ERROR = 1,
    MIXER_BAD_DEVICE_ID = 2,
    MIXER_INVALID_HANDLE = 5,
    MIXER_NO_DRIVER = 6,
    MIXER_NOT_SUPPORTED = 8,
    MIXER_INVALID_PARAMETER = 11,
    MIXER_INVALID_LINE = 1024,
    MIXER_INVALID_CONTROL = 1025,
};

// Line kinds.
constexpr uint32_t MIXER_LINE_DST_UNDEFINED = 0x0000;
constexpr uint32_t MIXER_LINE_DST_DIGITAL = 0x0001;
constexpr uint32_t MIXER_LINE_DST_LINE = 0x0002;
constexpr uint32_t MIXER_LINE_DST_MONITOR = 0x0003;
constexpr uint32_t MIXER_LINE_DST_SPEAKERS = 0x0004;
constexpr uint32_t MIXER_LINE_DST_HEADPHONES = 0x0005;
constexpr uint32_t MIXER_LINE_DST_TELEPHONE = 0x0006;
constexpr uint32_t MIXER_LINE_DST_WAVEIN = 0x0007;
constexpr uint32_t MIXER_LINE_DST_VOICEIN = 0x0008;
constexpr uint32_t MIXER_LINE_SRC_UNDEFINED = 0x1000;
constexpr uint32_t MIXER_LINE_SRC_DIGITAL = 0x1001;
constexpr uint32_t MIXER_LINE_SRC_LINE = 0x1002;
constexpr uint32_t MIXER_LINE_SRC_MICROPHONE = 0x1003;
constexpr uint32_t MIXER_LINE_SRC_SYNTHESIZER = 0x1004;
constexpr uint32_t MIXER_LINE_SRC_COMPACTDISC = 0x1005;
constexpr uint32_t MIXER_LINE_SRC_TELEPHONE = 0x1006;
constexpr uint32_t MIXER_LINE_SRC_PCSPEAKER = 0x1007;
constexpr uint32_t MIXER_LINE_SRC_WAVEOUT = 0x1008;
constexpr uint32_t MIXER_LINE_SRC_AUXILIARY = 0x1009;
constexpr uint32_t MIXER_LINE_SRC_ANALOG = 0x100A;

// Line flags.
constexpr uint32_t MIXER_LINE_ACTIVE = 0x00000001;
constexpr uint32_t MIXER_LINE_DISCONNECTED = 0x00008000;
constexpr uint32_t MIXER_LINE_SOURCE = 0x80000000;

// Control kinds (class bits in the top nibble, units in the next).
constexpr uint32_t MIXER_CONTROL_CLASS_MASK = 0xF0000000;
constexpr uint32_t MIXER_CONTROL_CLASS_CUSTOM = 0x00000000;
constexpr uint32_t MIXER_CONTROL_CLASS_METER = 0x10000000;
constexpr uint32_t MIXER_CONTROL_CLASS_SWITCH = 0x20000000;
constexpr uint32_t MIXER_CONTROL_CLASS_NUMBER = 0x30000000;
constexpr uint32_t MIXER_CONTROL_CLASS_SLIDER = 0x40000000;
constexpr uint32_t MIXER_CONTROL_CLASS_FADER = 0x50000000;
constexpr uint32_t MIXER_CONTROL_CLASS_TIME = 0x60000000;
constexpr uint32_t MIXER_CONTROL_CLASS_LIST = 0x70000000;
constexpr uint32_t MIXER_CONTROL_BOOLEAN = 0x20010000;
constexpr uint32_t MIXER_CONTROL_ONOFF = 0x20010001;
constexpr uint32_t MIXER_CONTROL_MUTE = 0x20010002;
constexpr uint32_t MIXER_CONTROL_MONO = 0x20010003;
constexpr uint32_t MIXER_CONTROL_LOUDNESS = 0x20010004;
constexpr uint32_t MIXER_CONTROL_STEREOENH = 0x20010005;
constexpr uint32_t MIXER_CONTROL_BASS_BOOST = 0x20012277;
constexpr uint32_t MIXER_CONTROL_VOLUME = 0x50030001;
constexpr uint32_t MIXER_CONTROL_BASS = 0x50030002;
constexpr uint32_t MIXER_CONTROL_TREBLE = 0x50030003;
constexpr uint32_t MIXER_CONTROL_EQUALIZER = 0x50030004;
constexpr uint32_t MIXER_CONTROL_SINGLESELECT = 0x70010000;
constexpr uint32_t MIXER_CONTROL_MUX = 0x70010001;
constexpr uint32_t MIXER_CONTROL_MULTIPLESELECT = 0x71010000;
constexpr uint32_t MIXER_CONTROL_MIXER = 0x71010001;

// Control flags.
constexpr uint32_t MIXER_CONTROL_UNIFORM = 0x00000001;
constexpr uint32_t MIXER_CONTROL_MULTIPLE = 0x00000002;
constexpr uint32_t MIXER_CONTROL_DISABLED = 0x80000000;

struct MixerCaps {
    uint16_t manufacturer_id = 0;
    uint16_t product_id = 0;
    uint32_t driver_version = 0;
    std::string product_name;
    uint32_t support = 0;
    uint32_t destinations = 0;
};

struct MixerLineTarget {
    uint32_t type = 0;
    uint32_t device_id = 0;
    uint16_t manufacturer_id = 0;
    uint16_t product_id = 0;
    uint32_t driver_version = 0;
    std::string product_name;
};

struct MixerLine {
    uint32_t destination = 0;
    uint32_t source = 0;
    uint32_t line_id = 0;
    uint32_t flags = 0;
    uint32_t component_type = 0;
    uint32_t channels = 0;
    uint32_t connections = 0; // sources of a destination
    uint32_t controls = 0;
    std::string short_name;
    std::string name;
    MixerLineTarget target;
};

struct MixerControl {
    uint32_t control_id = 0;
    uint32_t control_type = 0;
    uint32_t flags = 0;
    uint32_t multiple_items = 0;
    std::string short_name;
    std::string name;
    int32_t minimum = 0; // the signed bounds; unsigned controls use them as unsigned
    int32_t maximum = 0;
    uint32_t steps = 0;
};

class AudioMixerSystem {
  public:
    virtual ~AudioMixerSystem() = default;

    virtual uint32_t device_count() = 0;
    virtual MixerResult caps(uint32_t mixer_id, MixerCaps *caps) = 0;
    virtual MixerResult destination_line(uint32_t mixer_id, uint32_t destination, MixerLine *line) = 0;
    virtual MixerResult source_line(uint32_t mixer_id, uint32_t destination, uint32_t source, MixerLine *line) = 0;
    // All controls of a line.
    virtual MixerResult line_controls(uint32_t mixer_id, uint32_t line_id, std::vector<MixerControl> *controls) = 0;
    virtual MixerResult control_by_id(uint32_t mixer_id, uint32_t control_id, MixerControl *control) = 0;
    // One channel's 4-byte value of an unsigned or boolean control.
    virtual MixerResult get_value(uint32_t mixer_id, uint32_t control_id, uint32_t *value) = 0;
    virtual MixerResult set_value(uint32_t mixer_id, uint32_t control_id, uint32_t value) = 0;
    // The boolean item values of a multiple-item (MUX) control.
    virtual MixerResult get_items(uint32_t mixer_id, uint32_t control_id, uint32_t count,
                                  std::vector<uint32_t> *values) = 0;
    // The mixer behind an open wave handle.
    virtual MixerResult id_from_wave_out(WaveOut *handle, uint32_t *mixer_id) = 0;
    virtual MixerResult id_from_wave_in(WaveIn *handle, uint32_t *mixer_id) = 0;
    // Opens a mixer; the handle is non-zero.
    virtual MixerResult open(uint32_t mixer_id, uintptr_t *handle) = 0;
    virtual MixerResult close(uintptr_t handle) = 0;
};
