/*
 * Implements the scripted test mixer: tests fill `mixers` with trees built by control() and
 * line(), and each interface call walks that tree to answer queries, change control values and
 * hand out open handles. Controls and lines are found by linear search through every destination
 * and its sources within one mixer, so the first match wins when ids repeat. Counts in returned
 * records (destinations, connections, controls, multiple_items) come from the tree's vector sizes
 * rather than stored fields. Failure flags on mixers and controls force MIXER_ERROR from caps,
 * open, get, set and get_items, while set_value counts successful writes and open/close track live
 * handles.
 */
#include "platform/audio_mixer/fake/mixer_fake.h"

#include <algorithm>

#include "platform/wave_out_in/wave_api.h"

// The minimum is always 0 and both names are the same text; with the header defaults, control(7,
// MIXER_CONTROL_VOLUME, "Volume", 32768) gives a 0..65535 control with 65536 steps holding 32768.
FakeMixerControl FakeMixerSystem::control(uint32_t id, uint32_t type, const char *name, uint32_t value,
                                          int32_t maximum, uint32_t steps)
{
    FakeMixerControl control;
    control.control.control_id = id;
    control.control.control_type = type;
    control.control.short_name = name;
    control.control.name = name;
    control.control.minimum = 0;
    control.control.maximum = maximum;
    control.control.steps = steps;
    control.value = value;
    return control;
}

// Channels are fixed at 2; destination, source, connections and the control count are left for
// filled() to set when the line is queried.
FakeMixerLine FakeMixerSystem::line(uint32_t id, uint32_t component_type, const char *name, uint32_t flags)
{
    FakeMixerLine line;
    line.line.line_id = id;
    line.line.component_type = component_type;
    line.line.short_name = name;
    line.line.name = name;
    line.line.flags = flags;
    line.line.channels = 2;
    return line;
}

// Each destination's own controls are searched before its sources, destination by destination, and
// nullptr comes back for an out-of-range mixer or an absent id. The returned pointer points into
// the tree's vectors, so it stays usable only while the test does not resize them.
FakeMixerControl *FakeMixerSystem::find_control(uint32_t mixer_id, uint32_t control_id)
{
    if (mixer_id >= mixers.size())
        return nullptr;
    for (FakeMixerDestination &destination : mixers[mixer_id].destinations) {
        for (FakeMixerControl &control : destination.line.controls)
            if (control.control.control_id == control_id)
                return &control;
        for (FakeMixerLine &source : destination.sources)
            for (FakeMixerControl &control : source.controls)
                if (control.control.control_id == control_id)
                    return &control;
    }
    return nullptr;
}

// Shares the search with the non-const overload through const_cast; the caller gets a const
// pointer, so nothing is changed through it.
const FakeMixerControl *FakeMixerSystem::find_control(uint32_t mixer_id, uint32_t control_id) const
{
    return const_cast<FakeMixerSystem *>(this)->find_control(mixer_id, control_id);
}

// A destination's own line is matched before any of its sources.
FakeMixerLine *FakeMixerSystem::find_line(uint32_t mixer_id, uint32_t line_id)
{
    if (mixer_id >= mixers.size())
        return nullptr;
    for (FakeMixerDestination &destination : mixers[mixer_id].destinations) {
        if (destination.line.line.line_id == line_id)
            return &destination.line;
        for (FakeMixerLine &source : destination.sources)
            if (source.line.line_id == line_id)
                return &source;
    }
    return nullptr;
}

// The stored record is copied and its position fields overwritten, so values set on the stored
// line for these fields never reach callers.
MixerLine FakeMixerSystem::filled(const FakeMixerLine &line, uint32_t destination, uint32_t source,
                                  uint32_t connections) const
{
    MixerLine out = line.line;
    out.destination = destination;
    out.source = source;
    out.connections = connections;
    out.controls = static_cast<uint32_t>(line.controls.size());
    return out;
}

// Returns 0 both for an absent control and for one holding 0, and ignores get_fails, so tests can
// read values that get_value refuses.
uint32_t FakeMixerSystem::value(uint32_t mixer_id, uint32_t control_id) const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    const FakeMixerControl *control = find_control(mixer_id, control_id);
    return control ? control->value : 0;
}

int FakeMixerSystem::open_count() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return static_cast<int>(m_open.size());
}

uint32_t FakeMixerSystem::sets() const
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_sets;
}

// A non-zero forced_count wins: with forced_count 3 and one mixer, 3 is reported, yet caps for ids
// 1 and 2 return MIXER_BAD_DEVICE_ID.
uint32_t FakeMixerSystem::device_count()
{
    return forced_count ? forced_count : static_cast<uint32_t>(mixers.size());
}

// The id check comes before caps_fail, so an unknown id reports MIXER_BAD_DEVICE_ID even when a
// failure is scripted.
MixerResult FakeMixerSystem::caps(uint32_t mixer_id, MixerCaps *caps)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (mixer_id >= mixers.size())
        return MIXER_BAD_DEVICE_ID;
    if (mixers[mixer_id].caps_fail)
        return MIXER_ERROR;
    *caps = mixers[mixer_id].caps;
    caps->destinations = static_cast<uint32_t>(mixers[mixer_id].destinations.size());
    return MIXER_OK;
}

// A destination reports source 0 and its number of sources as connections.
MixerResult FakeMixerSystem::destination_line(uint32_t mixer_id, uint32_t destination, MixerLine *line)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (mixer_id >= mixers.size())
        return MIXER_BAD_DEVICE_ID;
    if (destination >= mixers[mixer_id].destinations.size())
        return MIXER_INVALID_LINE;
    const FakeMixerDestination &d = mixers[mixer_id].destinations[destination];
    *line = filled(d.line, destination, 0, static_cast<uint32_t>(d.sources.size()));
    return MIXER_OK;
}

// Sources report no connections, and MIXER_LINE_SOURCE is added whatever flags the stored line
// carries.
MixerResult FakeMixerSystem::source_line(uint32_t mixer_id, uint32_t destination, uint32_t source, MixerLine *line)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (mixer_id >= mixers.size())
        return MIXER_BAD_DEVICE_ID;
    if (destination >= mixers[mixer_id].destinations.size() ||
        source >= mixers[mixer_id].destinations[destination].sources.size())
        return MIXER_INVALID_LINE;
    *line = filled(mixers[mixer_id].destinations[destination].sources[source], destination, source, 0);
    line->flags |= MIXER_LINE_SOURCE;
    return MIXER_OK;
}

// The output is cleared first, so a line with no controls yields an empty vector.
MixerResult FakeMixerSystem::line_controls(uint32_t mixer_id, uint32_t line_id, std::vector<MixerControl> *controls)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FakeMixerLine *line = find_line(mixer_id, line_id);
    if (!line)
        return MIXER_INVALID_LINE;
    controls->clear();
    for (const FakeMixerControl &control : line->controls) {
        controls->push_back(control.control);
        controls->back().multiple_items = static_cast<uint32_t>(control.items.size());
    }
    return MIXER_OK;
}

MixerResult FakeMixerSystem::control_by_id(uint32_t mixer_id, uint32_t control_id, MixerControl *control)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FakeMixerControl *found = find_control(mixer_id, control_id);
    if (!found)
        return MIXER_INVALID_CONTROL;
    *control = found->control;
    control->multiple_items = static_cast<uint32_t>(found->items.size());
    return MIXER_OK;
}

// The lookup comes before get_fails, so an unknown id still gives MIXER_INVALID_CONTROL.
MixerResult FakeMixerSystem::get_value(uint32_t mixer_id, uint32_t control_id, uint32_t *value)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FakeMixerControl *found = find_control(mixer_id, control_id);
    if (!found)
        return MIXER_INVALID_CONTROL;
    if (found->get_fails)
        return MIXER_ERROR;
    *value = found->value;
    return MIXER_OK;
}

// The value is stored without checking it against the control's bounds; m_sets grows only on
// writes that succeed.
MixerResult FakeMixerSystem::set_value(uint32_t mixer_id, uint32_t control_id, uint32_t value)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FakeMixerControl *found = find_control(mixer_id, control_id);
    if (!found)
        return MIXER_INVALID_CONTROL;
    if (found->set_fails)
        return MIXER_ERROR;
    found->value = value;
    ++m_sets;
    return MIXER_OK;
}

// Returns the first count items: items {1,0,1} with count 2 gives {1,0}, count 0 gives an empty
// vector, and count 4 gives MIXER_ERROR.
MixerResult FakeMixerSystem::get_items(uint32_t mixer_id, uint32_t control_id, uint32_t count,
                                       std::vector<uint32_t> *values)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    FakeMixerControl *found = find_control(mixer_id, control_id);
    if (!found)
        return MIXER_INVALID_CONTROL;
    if (found->get_fails || count > found->items.size())
        return MIXER_ERROR;
    values->assign(found->items.begin(), found->items.begin() + count);
    return MIXER_OK;
}

// The mixer id is the handle's card number; a null handle or a card below 0 or at least
// mixers.size() gives MIXER_NO_DRIVER, and forced_count is not consulted.
MixerResult FakeMixerSystem::id_from_wave_out(WaveOut *handle, uint32_t *mixer_id)
{
    if (!handle || handle->card() < 0 || static_cast<size_t>(handle->card()) >= mixers.size())
        return MIXER_NO_DRIVER;
    *mixer_id = static_cast<uint32_t>(handle->card());
    return MIXER_OK;
}

MixerResult FakeMixerSystem::id_from_wave_in(WaveIn *handle, uint32_t *mixer_id)
{
    if (!handle || handle->card() < 0 || static_cast<size_t>(handle->card()) >= mixers.size())
        return MIXER_NO_DRIVER;
    *mixer_id = static_cast<uint32_t>(handle->card());
    return MIXER_OK;
}

// Handles start at 0x100 and only grow, so a closed handle is never issued again by the same
// system.
MixerResult FakeMixerSystem::open(uint32_t mixer_id, uintptr_t *handle)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (mixer_id >= mixers.size())
        return MIXER_BAD_DEVICE_ID;
    if (mixers[mixer_id].open_fails)
        return MIXER_ERROR;
    *handle = m_nextHandle++;
    m_open.push_back(*handle);
    return MIXER_OK;
}

// An unknown handle, or one closed already, gives MIXER_INVALID_HANDLE, so a second close of the
// same handle fails.
MixerResult FakeMixerSystem::close(uintptr_t handle)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    auto it = std::find(m_open.begin(), m_open.end(), handle);
    if (it == m_open.end())
        return MIXER_INVALID_HANDLE;
    m_open.erase(it);
    return MIXER_OK;
}
