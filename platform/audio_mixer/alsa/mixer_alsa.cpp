/*
 * Presents each ALSA sound card as a mixer with two destinations, speakers and recording, each
 * with one source. The constructor enumerates the cards once and records, per card, which
 * simple-mixer elements serve playback, capture and mic boost. All line and control descriptions
 * are then derived from those names without touching hardware. Only get_value and set_value open
 * the card, through a short-lived CardMixer, converting between an element's range and 0..65535.
 * Open handles are just counter values kept in a list.
 */
#include "platform/audio_mixer/alsa/mixer_alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <memory>

#include "platform/wave_out_in/wave_api.h"

namespace {

// Line IDs: the mixer in the high half, the line in the low half. Control
// IDs: line ID * 4 plus the kind.
enum LineNumber : uint32_t { kSpeakerLine = 1, kWaveInLine = 2, kMicrophoneLine = 3 };
// Kinds stay below 4 so that control_id % 4 recovers the kind and control_id / 4 the line ID. For
// example, mixer 1's speaker line is (1 << 16) | 1 = 65537, and its volume control is 65537 * 4 +
// 1 = 262149.
enum ControlKind : uint32_t { kVolume = 1, kMute = 2, kOnOff = 3 };

uint32_t LineId(uint32_t mixer, uint32_t line) { return (mixer << 16) | line; }
uint32_t ControlId(uint32_t line_id, uint32_t kind) { return line_id * 4 + kind; }

// A simple-mixer session on one card for the length of one call.
class CardMixer {
  public:
    // On any failed step, m_mixer is left null, so find returns null and callers treat the element
    // as missing.
    explicit CardMixer(int card)
    {
        const std::string device = "hw:" + std::to_string(card);
        if (snd_mixer_open(&m_mixer, 0) < 0) {
            m_mixer = nullptr;
            return;
        }
        if (snd_mixer_attach(m_mixer, device.c_str()) < 0 || snd_mixer_selem_register(m_mixer, nullptr, nullptr) < 0 ||
            snd_mixer_load(m_mixer) < 0) {
            snd_mixer_close(m_mixer);
            m_mixer = nullptr;
        }
    }
    ~CardMixer()
    {
        if (m_mixer)
            snd_mixer_close(m_mixer);
    }
    // Looks up the element with this name at index 0 only; an empty name finds nothing.
    snd_mixer_elem_t *find(const std::string &name) const
    {
        if (!m_mixer || name.empty())
            return nullptr;
        snd_mixer_selem_id_t *sid = nullptr;
        snd_mixer_selem_id_alloca(&sid);
        snd_mixer_selem_id_set_index(sid, 0);
        snd_mixer_selem_id_set_name(sid, name.c_str());
        return snd_mixer_find_selem(m_mixer, sid);
    }
    snd_mixer_t *get() const { return m_mixer; }

  private:
    snd_mixer_t *m_mixer = nullptr;
};

// Maps the element's range onto 0..65535, truncating. For example, 43 in 0..87 gives 43 * 65535 /
// 87 = 32390. An empty or inverted range gives 0.
uint32_t Scale(long value, long minimum, long maximum)
{
    if (maximum <= minimum)
        return 0;
    return static_cast<uint32_t>(((value - minimum) * 65535) / (maximum - minimum));
}

// The inverse of Scale, with input clamped at 65535. For example, 32768 in 0..87 gives 87 * 32768
// / 65535 = 43.
long Unscale(uint32_t value, long minimum, long maximum)
{
    if (value > 65535)
        value = 65535;
    return minimum + static_cast<long>((static_cast<int64_t>(maximum - minimum) * value) / 65535);
}

} // namespace

// snd_card_next starts from -1 and yields -1 after the last card. Every card is appended, even
// with no usable elements, so a mixer ID is the card's position in this enumeration. The name from
// snd_card_get_name is allocated and freed here.
AlsaMixerSystem::AlsaMixerSystem()
{
    int number = -1;
    while (snd_card_next(&number) == 0 && number >= 0) {
        Card card;
        card.number = number;
        char *name = nullptr;
        if (snd_card_get_name(number, &name) == 0 && name) {
            card.name = name;
            std::free(name);
        }
        CardMixer mixer(number);
        // The first candidate that has a playback volume wins, in this order.
        for (const char *candidate : {"Master", "PCM", "Speaker", "Headphone"}) {
            snd_mixer_elem_t *elem = mixer.find(candidate);
            if (elem && snd_mixer_selem_has_playback_volume(elem)) {
                card.playback_element = candidate;
                card.playback_switch = snd_mixer_selem_has_playback_switch(elem) != 0;
                break;
            }
        }
        for (const char *candidate : {"Capture", "Mic"}) {
            snd_mixer_elem_t *elem = mixer.find(candidate);
            if (elem && snd_mixer_selem_has_capture_volume(elem)) {
                card.capture_element = candidate;
                card.capture_switch = snd_mixer_selem_has_capture_switch(elem) != 0;
                break;
            }
        }
        // For the boost element, only its presence is checked.
        if (mixer.find("Mic Boost"))
            card.boost_element = "Mic Boost";
        m_cards.push_back(card);
    }
}

AlsaMixerSystem::~AlsaMixerSystem() = default;

uint32_t AlsaMixerSystem::device_count() { return static_cast<uint32_t>(m_cards.size()); }

// The driver version packs the alsa-lib major and minor from build time into one value.
MixerResult AlsaMixerSystem::caps(uint32_t mixer_id, MixerCaps *caps)
{
    if (mixer_id >= m_cards.size())
        return MIXER_BAD_DEVICE_ID;
    const Card &card = m_cards[mixer_id];
    *caps = MixerCaps();
    caps->product_name = card.name;
    caps->driver_version = (SND_LIB_MAJOR << 8) | SND_LIB_MINOR;
    caps->destinations = 2;
    return MIXER_OK;
}

// Destination 0 is the speakers and 1 is recording. Recording reports no controls of its own;
// capture controls live on its microphone source line.
MixerResult AlsaMixerSystem::destination_line(uint32_t mixer_id, uint32_t destination, MixerLine *line)
{
    if (mixer_id >= m_cards.size())
        return MIXER_BAD_DEVICE_ID;
    if (destination > 1)
        return MIXER_INVALID_LINE;
    const Card &card = m_cards[mixer_id];
    *line = MixerLine();
    line->destination = destination;
    line->channels = 2;
    if (destination == 0) {
        line->line_id = LineId(mixer_id, kSpeakerLine);
        line->component_type = MIXER_LINE_DST_SPEAKERS;
        line->short_name = line->name = card.playback_element.empty() ? "Speakers" : card.playback_element;
        line->flags = card.playback_element.empty() ? MIXER_LINE_DISCONNECTED : MIXER_LINE_ACTIVE;
        line->connections = 1;
        line->controls = static_cast<uint32_t>(controls_of(mixer_id, line->line_id).size());
    } else {
        line->line_id = LineId(mixer_id, kWaveInLine);
        line->component_type = MIXER_LINE_DST_WAVEIN;
        line->short_name = line->name = "Recording";
        line->flags = card.capture_element.empty() ? MIXER_LINE_DISCONNECTED : MIXER_LINE_ACTIVE;
        line->connections = 1;
        line->controls = 0;
    }
    return MIXER_OK;
}

// Only source 0 exists. The speaker's source ID ORs in 0x100, so it differs from the destination's
// ID and controls_of gives it no controls.
MixerResult AlsaMixerSystem::source_line(uint32_t mixer_id, uint32_t destination, uint32_t source, MixerLine *line)
{
    if (mixer_id >= m_cards.size())
        return MIXER_BAD_DEVICE_ID;
    if (destination > 1 || source != 0)
        return MIXER_INVALID_LINE;
    const Card &card = m_cards[mixer_id];
    *line = MixerLine();
    line->destination = destination;
    line->source = 0;
    line->channels = 2;
    if (destination == 0) {
        line->line_id = LineId(mixer_id, 0x100 | kSpeakerLine);
        line->component_type = MIXER_LINE_SRC_WAVEOUT;
        line->short_name = line->name = "Wave";
        line->flags = MIXER_LINE_ACTIVE | MIXER_LINE_SOURCE;
    } else {
        line->line_id = LineId(mixer_id, kMicrophoneLine);
        line->component_type = MIXER_LINE_SRC_MICROPHONE;
        line->short_name = line->name = card.capture_element.empty() ? "Microphone" : card.capture_element;
        line->flags = (card.capture_element.empty() ? MIXER_LINE_DISCONNECTED : MIXER_LINE_ACTIVE) | MIXER_LINE_SOURCE;
        line->controls = static_cast<uint32_t>(controls_of(mixer_id, line->line_id).size());
    }
    return MIXER_OK;
}

// Volume controls always span 0..65535 in 65536 steps; mute and boost span 0..1. Only the speaker
// and microphone lines carry controls, and a mute is listed only if the element has a switch.
std::vector<MixerControl> AlsaMixerSystem::controls_of(uint32_t mixer_id, uint32_t line_id) const
{
    std::vector<MixerControl> controls;
    if (mixer_id >= m_cards.size())
        return controls;
    const Card &card = m_cards[mixer_id];
    auto add = [&](uint32_t kind, uint32_t type, const std::string &name) {
        MixerControl control;
        control.control_id = ControlId(line_id, kind);
        control.control_type = type;
        control.short_name = control.name = name;
        control.minimum = 0;
        control.maximum = kind == kVolume ? 65535 : 1;
        control.steps = kind == kVolume ? 65536 : 2;
        control.flags = MIXER_CONTROL_UNIFORM;
        controls.push_back(control);
    };
    if (line_id == LineId(mixer_id, kSpeakerLine) && !card.playback_element.empty()) {
        add(kVolume, MIXER_CONTROL_VOLUME, card.playback_element + " Volume");
        if (card.playback_switch)
            add(kMute, MIXER_CONTROL_MUTE, card.playback_element + " Mute");
    } else if (line_id == LineId(mixer_id, kMicrophoneLine) && !card.capture_element.empty()) {
        add(kVolume, MIXER_CONTROL_VOLUME, card.capture_element + " Volume");
        if (card.capture_switch)
            add(kMute, MIXER_CONTROL_MUTE, card.capture_element + " Mute");
        if (!card.boost_element.empty())
            add(kOnOff, MIXER_CONTROL_ONOFF, card.boost_element);
    }
    return controls;
}

MixerResult AlsaMixerSystem::line_controls(uint32_t mixer_id, uint32_t line_id, std::vector<MixerControl> *controls)
{
    if (mixer_id >= m_cards.size())
        return MIXER_BAD_DEVICE_ID;
    *controls = controls_of(mixer_id, line_id);
    return MIXER_OK;
}

// Finds a control by rebuilding both control lists. The line ID embeds the mixer, so an ID from
// another mixer never matches, and an out-of-range mixer yields empty lists. Passing this check is
// what keeps the m_cards index in get_value and set_value in range.
MixerResult AlsaMixerSystem::control_by_id(uint32_t mixer_id, uint32_t control_id, MixerControl *control)
{
    for (uint32_t line : {uint32_t(kSpeakerLine), uint32_t(kMicrophoneLine)})
        for (const MixerControl &candidate : controls_of(mixer_id, LineId(mixer_id, line)))
            if (candidate.control_id == control_id) {
                *control = candidate;
                return MIXER_OK;
            }
    return MIXER_INVALID_CONTROL;
}

MixerResult AlsaMixerSystem::get_value(uint32_t mixer_id, uint32_t control_id, uint32_t *value)
{
    MixerControl control;
    if (control_by_id(mixer_id, control_id, &control) != MIXER_OK)
        return MIXER_INVALID_CONTROL;
    const Card &card = m_cards[mixer_id];
    const uint32_t kind = control_id % 4;
    // The line is decoded from the ID; any control not on the speaker line belongs to the
    // microphone line.
    const bool speaker = control_id / 4 == LineId(mixer_id, kSpeakerLine);
    CardMixer mixer(card.number);
    snd_mixer_elem_t *elem =
        mixer.find(kind == kOnOff ? card.boost_element : (speaker ? card.playback_element : card.capture_element));
    if (!elem)
        return MIXER_ERROR;
    // Reads only the front-left channel, for both volumes and switches.
    const auto channel = SND_MIXER_SCHN_FRONT_LEFT;
    if (kind == kVolume) {
        long minimum = 0, maximum = 0, current = 0;
        if (speaker) {
            snd_mixer_selem_get_playback_volume_range(elem, &minimum, &maximum);
            if (snd_mixer_selem_get_playback_volume(elem, channel, &current) < 0)
                return MIXER_ERROR;
        } else {
            snd_mixer_selem_get_capture_volume_range(elem, &minimum, &maximum);
            if (snd_mixer_selem_get_capture_volume(elem, channel, &current) < 0)
                return MIXER_ERROR;
        }
        *value = Scale(current, minimum, maximum);
        return MIXER_OK;
    }
    int on = 0;
    // Boost counts as on if its capture switch is on or, without a switch, if its capture volume
    // is above zero.
    if (kind == kOnOff) {
        if (snd_mixer_selem_has_capture_switch(elem)) {
            if (snd_mixer_selem_get_capture_switch(elem, channel, &on) < 0)
                return MIXER_ERROR;
        } else {
            long current = 0;
            if (snd_mixer_selem_get_capture_volume(elem, channel, &current) < 0)
                return MIXER_ERROR;
            on = current > 0;
        }
        *value = on ? 1 : 0;
        return MIXER_OK;
    }
    const int result = speaker ? snd_mixer_selem_get_playback_switch(elem, channel, &on)
                               : snd_mixer_selem_get_capture_switch(elem, channel, &on);
    if (result < 0)
        return MIXER_ERROR;
    *value = on ? 0 : 1; // a switch that is off is a mute that is on
    return MIXER_OK;
}

// Writes every channel of the element at once.
MixerResult AlsaMixerSystem::set_value(uint32_t mixer_id, uint32_t control_id, uint32_t value)
{
    MixerControl control;
    if (control_by_id(mixer_id, control_id, &control) != MIXER_OK)
        return MIXER_INVALID_CONTROL;
    const Card &card = m_cards[mixer_id];
    const uint32_t kind = control_id % 4;
    const bool speaker = control_id / 4 == LineId(mixer_id, kSpeakerLine);
    CardMixer mixer(card.number);
    snd_mixer_elem_t *elem =
        mixer.find(kind == kOnOff ? card.boost_element : (speaker ? card.playback_element : card.capture_element));
    if (!elem)
        return MIXER_ERROR;
    int result = 0;
    if (kind == kVolume) {
        long minimum = 0, maximum = 0;
        if (speaker) {
            snd_mixer_selem_get_playback_volume_range(elem, &minimum, &maximum);
            result = snd_mixer_selem_set_playback_volume_all(elem, Unscale(value, minimum, maximum));
        } else {
            snd_mixer_selem_get_capture_volume_range(elem, &minimum, &maximum);
            result = snd_mixer_selem_set_capture_volume_all(elem, Unscale(value, minimum, maximum));
        }
    } else if (kind == kOnOff) {
        if (snd_mixer_selem_has_capture_switch(elem)) {
            result = snd_mixer_selem_set_capture_switch_all(elem, value ? 1 : 0);
        } else {
            long minimum = 0, maximum = 0;
            snd_mixer_selem_get_capture_volume_range(elem, &minimum, &maximum);
            // A boost without a switch is set by driving its volume to the full maximum or
            // minimum.
            result = snd_mixer_selem_set_capture_volume_all(elem, value ? maximum : minimum);
        }
    } else {
        // Mute is inverted onto the switch: a nonzero value turns the switch off.
        result = speaker ? snd_mixer_selem_set_playback_switch_all(elem, value ? 0 : 1)
                         : snd_mixer_selem_set_capture_switch_all(elem, value ? 0 : 1);
    }
    return result < 0 ? MIXER_ERROR : MIXER_OK;
}

MixerResult AlsaMixerSystem::get_items(uint32_t, uint32_t, uint32_t, std::vector<uint32_t> *)
{
    // No line here carries a MUX.
    return MIXER_INVALID_CONTROL;
}

// Maps an ALSA card number to its mixer ID, failing with no-driver if that card was not
// enumerated.
MixerResult AlsaMixerSystem::card_for(int number, uint32_t *mixer_id) const
{
    for (size_t i = 0; i < m_cards.size(); ++i)
        if (m_cards[i].number == number) {
            *mixer_id = static_cast<uint32_t>(i);
            return MIXER_OK;
        }
    return MIXER_NO_DRIVER;
}

// The mixer is chosen by the card the wave handle reports.
MixerResult AlsaMixerSystem::id_from_wave_out(WaveOut *handle, uint32_t *mixer_id)
{
    if (!handle)
        return MIXER_INVALID_HANDLE;
    return card_for(handle->card(), mixer_id);
}

MixerResult AlsaMixerSystem::id_from_wave_in(WaveIn *handle, uint32_t *mixer_id)
{
    if (!handle)
        return MIXER_INVALID_HANDLE;
    return card_for(handle->card(), mixer_id);
}

// Handles are increasing counter values; the mixer ID is not stored with them.
MixerResult AlsaMixerSystem::open(uint32_t mixer_id, uintptr_t *handle)
{
    if (mixer_id >= m_cards.size())
        return MIXER_BAD_DEVICE_ID;
    *handle = m_nextHandle++;
    m_open.push_back(*handle);
    return MIXER_OK;
}

// Removes one matching entry; an unknown or already-closed handle is rejected.
MixerResult AlsaMixerSystem::close(uintptr_t handle)
{
    auto it = std::find(m_open.begin(), m_open.end(), handle);
    if (it == m_open.end())
        return MIXER_INVALID_HANDLE;
    m_open.erase(it);
    return MIXER_OK;
}
