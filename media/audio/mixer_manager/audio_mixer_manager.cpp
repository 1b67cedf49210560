/*
 * Finds, for each mixer device, the speaker or headphone destination line and the controls that
 * set the recording level, and records their control IDs in two per-mixer tables indexed by mixer
 * ID. EnumerateSpeakers and EnumerateMicrophones must run first. OpenSpeaker and OpenMicrophone
 * then map a wave device to a mixer ID and open that mixer only if its table slot is valid. The
 * volume, mute and boost getters and setters then reach the hardware through the IDs stored in the
 * slot of _outputMixerID or _inputMixerID. EnumerateAll only writes a trace dump of every mixer
 * and changes no state.
 */
#include "media/audio/mixer_manager/audio_mixer_manager.h"

#include <string>
#include <vector>

#include "media/audio/device/audio_device_trace.h"

namespace webrtc {

namespace {

// The mutex is recursive, so a thread that already holds _critSect can lock it again without
// deadlocking.
typedef std::lock_guard<std::recursive_mutex> Lock;

// Only a source line whose component type is microphone counts, so line inputs and other sources
// are treated as non-microphones when controls are chosen.
bool IsMicrophone(const MixerLine &line) { return line.component_type == MIXER_LINE_SRC_MICROPHONE; }

// A line must carry the ACTIVE flag and lack the DISCONNECTED flag; a line flagged
// ACTIVE|DISCONNECTED is rejected.
bool IsUsable(const MixerLine &line)
{
    return (line.flags & MIXER_LINE_ACTIVE) && !(line.flags & MIXER_LINE_DISCONNECTED);
}

// Gives a readable label for a line component type, used only in traces; a value matching none of
// the cases gives "(INVALID)".
const char *ComponentName(uint32_t type)
{
    switch (type) {
    case MIXER_LINE_DST_UNDEFINED:
        return "(DST_UNDEFINED)";
    case MIXER_LINE_DST_DIGITAL:
        return "(DST_DIGITAL)";
    case MIXER_LINE_DST_LINE:
        return "(DST_LINE)";
    case MIXER_LINE_DST_MONITOR:
        return "(DST_MONITOR)";
    case MIXER_LINE_DST_SPEAKERS:
        return "(DST_SPEAKERS)";
    case MIXER_LINE_DST_HEADPHONES:
        return "(DST_HEADPHONES)";
    case MIXER_LINE_DST_TELEPHONE:
        return "(DST_TELEPHONE)";
    case MIXER_LINE_DST_WAVEIN:
        return "(DST_WAVEIN)";
    case MIXER_LINE_DST_VOICEIN:
        return "(DST_VOICEIN)";
    case MIXER_LINE_SRC_UNDEFINED:
        return "(SRC_UNDEFINED)";
    case MIXER_LINE_SRC_DIGITAL:
        return "(SRC_DIGITAL)";
    case MIXER_LINE_SRC_LINE:
        return "(SRC_LINE)";
    case MIXER_LINE_SRC_MICROPHONE:
        return "(SRC_MICROPHONE)";
    case MIXER_LINE_SRC_SYNTHESIZER:
        return "(SRC_SYNTHESIZER)";
    case MIXER_LINE_SRC_COMPACTDISC:
        return "(SRC_COMPACTDISC)";
    case MIXER_LINE_SRC_TELEPHONE:
        return "(SRC_TELEPHONE)";
    case MIXER_LINE_SRC_PCSPEAKER:
        return "(SRC_PCSPEAKER)";
    case MIXER_LINE_SRC_WAVEOUT:
        return "(SRC_WAVEOUT)";
    case MIXER_LINE_SRC_AUXILIARY:
        return "(SRC_AUXILIARY)";
    case MIXER_LINE_SRC_ANALOG:
        return "(SRC_ANALOG)";
    }
    return "(INVALID)";
}

// Matches the whole control type exactly, so any type that is not one of the listed constants
// gives "(INVALID)".
const char *ControlTypeName(uint32_t type)
{
    switch (type) {
    case MIXER_CONTROL_BOOLEAN:
        return "(CONTROLTYPE_BOOLEAN)";
    case MIXER_CONTROL_ONOFF:
        return "(CONTROLTYPE_ONOFF)";
    case MIXER_CONTROL_MUTE:
        return "(CONTROLTYPE_MUTE)";
    case MIXER_CONTROL_MONO:
        return "(CONTROLTYPE_MONO)";
    case MIXER_CONTROL_LOUDNESS:
        return "(CONTROLTYPE_LOUDNESS)";
    case MIXER_CONTROL_STEREOENH:
        return "(CONTROLTYPE_STEREOENH)";
    case MIXER_CONTROL_BASS_BOOST:
        return "(CONTROLTYPE_BASS_BOOST)";
    case MIXER_CONTROL_VOLUME:
        return "(CONTROLTYPE_VOLUME)";
    case MIXER_CONTROL_BASS:
        return "(CONTROLTYPE_BASS)";
    case MIXER_CONTROL_TREBLE:
        return "(CONTROLTYPE_TREBLE)";
    case MIXER_CONTROL_EQUALIZER:
        return "(CONTROLTYPE_EQUALIZER)";
    case MIXER_CONTROL_SINGLESELECT:
        return "(CONTROLTYPE_SINGLESELECT)";
    case MIXER_CONTROL_MUX:
        return "(CONTROLTYPE_MUX)";
    case MIXER_CONTROL_MULTIPLESELECT:
        return "(CONTROLTYPE_MULTIPLESELECT)";
    case MIXER_CONTROL_MIXER:
        return "(CONTROLTYPE_MIXER)";
    }
    return "(INVALID)";
}

// Only the class bits of the control type decide the result, because the type is masked with
// MIXER_CONTROL_CLASS_MASK before the switch; a class value not listed gives "(INVALID)".
const char *ControlClassName(uint32_t type)
{
    switch (type & MIXER_CONTROL_CLASS_MASK) {
    case MIXER_CONTROL_CLASS_CUSTOM:
        return "(CT_CLASS_CUSTOM)";
    case MIXER_CONTROL_CLASS_METER:
        return "(CT_CLASS_METER)";
    case MIXER_CONTROL_CLASS_SWITCH:
        return "(CT_CLASS_SWITCH)";
    case MIXER_CONTROL_CLASS_NUMBER:
        return "(CT_CLASS_NUMBER)";
    case MIXER_CONTROL_CLASS_SLIDER:
        return "(CT_CLASS_SLIDER)";
    case MIXER_CONTROL_CLASS_FADER:
        return "(CT_CLASS_FADER)";
    case MIXER_CONTROL_CLASS_TIME:
        return "(CT_CLASS_TIME)";
    case MIXER_CONTROL_CLASS_LIST:
        return "(CT_CLASS_LIST)";
    }
    return "(INVALID)";
}

// A separator line of 63 '=' characters that frames each mixer's block in the EnumerateAll trace.
const std::string kRule(63, '=');

} // namespace

// Both line tables are reset here, so every mixer slot starts without a recorded line until an
// enumeration fills it.
AudioMixerManager::AudioMixerManager(int32_t id, AudioMixerSystem *mixers, WaveSystem *waves)
    : _id(id), _mixers(mixers), _waves(waves)
{
    Trace(kTraceMemory, kTraceAudioDevice, _id, "%s constructed", "webrtc::AudioMixerManager::AudioMixerManager");
    ClearSpeakerState();
    ClearMicrophoneState();
}

// Close releases whichever mixer handles are still open when the manager is destroyed.
AudioMixerManager::~AudioMixerManager()
{
    Trace(kTraceMemory, kTraceAudioDevice, _id, "%s destructed", "webrtc::AudioMixerManager::~AudioMixerManager");
    Close();
}

// --- open and close ---------------------------------------------------------

int32_t AudioMixerManager::Close()
{
    // Closes both handles and zeroes them so the Initialized queries report false; unlike
    // CloseSpeaker and CloseMicrophone it leaves both line tables intact, and it returns 0 even
    // when nothing was open.
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioMixerManager::Close");
    Lock lock(_critSect);
    if (_outputMixerHandle) {
        _mixers->close(_outputMixerHandle);
        _outputMixerHandle = 0;
    }
    if (_inputMixerHandle) {
        _mixers->close(_inputMixerHandle);
        _inputMixerHandle = 0;
    }
    return 0;
}

int32_t AudioMixerManager::CloseSpeaker()
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioMixerManager::CloseSpeaker");
    Lock lock(_critSect);
    // Returns -1 when no output mixer is open. Otherwise the slot of the open mixer is cleared
    // before the handle is closed, so reopening the same mixer fails in OpenSpeakerMixer until
    // EnumerateSpeakers runs again.
    if (!_outputMixerHandle)
        return -1;
    ClearSpeakerState(_outputMixerID);
    _mixers->close(_outputMixerHandle);
    _outputMixerHandle = 0;
    return 0;
}

int32_t AudioMixerManager::CloseMicrophone()
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioMixerManager::CloseMicrophone");
    Lock lock(_critSect);
    if (!_inputMixerHandle)
        return -1;
    // Same order as CloseSpeaker: the microphone slot is cleared first, so OpenMicrophone on this
    // mixer fails until EnumerateMicrophones rebuilds the table.
    ClearMicrophoneState(_inputMixerID);
    _mixers->close(_inputMixerHandle);
    _inputMixerHandle = 0;
    return 0;
}

// --- enumeration ------------------------------------------------------------

int32_t AudioMixerManager::EnumerateAll()
{
    // A read-only dump: for each mixer it traces the device caps, then each destination line with
    // its controls, then each source line under that destination with its controls. Any failed
    // query is traced and skipped, and the method returns 0 in every case.
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioMixerManager::EnumerateAll");
    const uint32_t nDevices = _mixers->device_count();
    Trace(kTraceInfo, kTraceAudioDevice, _id, "#mixer devices: %u", nDevices);
    for (uint32_t mixId = 0; mixId < nDevices; ++mixId) {
        MixerCaps caps;
        MixerResult res = _mixers->caps(mixId, &caps);
        if (res != MIXER_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerGetDevCaps() failed (err=%d)", res);
            continue;
        }
        // Mixers with no destinations are skipped without a trace, unlike the enumeration methods
        // that log an error for them.
        if (caps.destinations == 0)
            continue;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", kRule.c_str());
        Trace(kTraceInfo, kTraceAudioDevice, _id, "Mixer ID %u:", mixId);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "manufacturer ID      : %u", caps.manufacturer_id);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "product ID           : %u", caps.product_id);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "version of driver    : %u", caps.driver_version);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "product name         : %s", caps.product_name.c_str());
        Trace(kTraceInfo, kTraceAudioDevice, _id, "misc. support bits   : %u", caps.support);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "count of destinations: %u (+)", caps.destinations);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", kRule.c_str());
        for (uint32_t destId = 0; destId < caps.destinations; ++destId) {
            MixerLine destLine;
            res = _mixers->destination_line(mixId, destId, &destLine);
            if (res != MIXER_OK) {
                Trace(kTraceWarning, kTraceAudioDevice, _id,
                      "mixerGetLineInfo(MIXER_GETLINEINFOF_DESTINATION) failed (err=%d)", res);
                continue;
            }
            TraceLine(destLine, true);
            TraceControls(mixId, destLine.line_id);
            // Source lines are addressed by index 0..connections-1 under their destination index,
            // not by line ID.
            for (uint32_t sourceId = 0; sourceId < destLine.connections; ++sourceId) {
                MixerLine sourceLine;
                res = _mixers->source_line(mixId, destId, sourceId, &sourceLine);
                if (res != MIXER_OK) {
                    Trace(kTraceWarning, kTraceAudioDevice, _id,
                          "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed (err=%d)", res);
                    continue;
                }
                TraceLine(sourceLine, false);
                TraceControls(mixId, sourceLine.line_id);
            }
        }
    }
    return 0;
}

// The destination flag chooses which index is printed as the line's identity and whether the count
// of connected source lines is printed; the rest is the same for both kinds.
void AudioMixerManager::TraceLine(const MixerLine &line, bool destination) const
{
    if (destination) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, " > Destination Line ID %u:", line.destination);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "destination line index : %u", line.destination);
    } else {
        Trace(kTraceInfo, kTraceAudioDevice, _id, " >> Source Line ID %u:", line.source);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "dwSource               : %u", line.source);
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "dwLineID               : %lu (unique)",
          static_cast<unsigned long>(line.line_id));
    std::string status;
    // Flag labels are concatenated in a fixed order, so a line with ACTIVE and SOURCE set prints
    // "(ACTIVE DESTINATION)(ACTIVE SOURCE)".
    if (line.flags & MIXER_LINE_ACTIVE)
        status += "(ACTIVE DESTINATION)";
    if (line.flags & MIXER_LINE_DISCONNECTED)
        status += "(DISCONNECTED)";
    if (line.flags & MIXER_LINE_SOURCE)
        status += "(ACTIVE SOURCE)";
    Trace(kTraceInfo, kTraceAudioDevice, _id, "status/support flags   : 0x%x %s", line.flags, status.c_str());
    Trace(kTraceInfo, kTraceAudioDevice, _id, "component type         : 0x%x %s", line.component_type,
          ComponentName(line.component_type));
    Trace(kTraceInfo, kTraceAudioDevice, _id, "count of channels      : %u", line.channels);
    if (destination)
        Trace(kTraceInfo, kTraceAudioDevice, _id, "# audio source lines   : %u (+)", line.connections);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "# controls             : %u (*)", line.controls);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "short name             : %s", line.short_name.c_str());
    Trace(kTraceInfo, kTraceAudioDevice, _id, "full name              : %s", line.name.c_str());
    Trace(kTraceInfo, kTraceAudioDevice, _id, "target type            : 0x%x", line.target.type);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "target device ID       : %u", line.target.device_id);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "manufacturer ID        : %u", line.target.manufacturer_id);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "product ID             : %u", line.target.product_id);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "version of driver      : %u", line.target.driver_version);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "product name           : %s", line.target.product_name.c_str());
}

// Fetches every control of one line and traces its description and current value or values. If the
// control list cannot be read, a warning is traced and nothing else is printed for that line.
void AudioMixerManager::TraceControls(uint32_t mixId, uint32_t line_id) const
{
    std::vector<MixerControl> controls;
    MixerResult res = _mixers->line_controls(mixId, line_id, &controls);
    if (res != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerGetLineControls(MIXER_GETLINECONTROLSF_ALL) failed (err=%d)",
              res);
        return;
    }
    for (const MixerControl &control : controls) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, " >> Control ID %u:", control.control_id);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "dwControlID            : %u (unique)", control.control_id);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "control type           : 0x%x %s", control.control_type,
              ControlTypeName(control.control_type));
        Trace(kTraceInfo, kTraceAudioDevice, _id, "control class          : %s",
              ControlClassName(control.control_type));
        std::string flags;
        if (control.flags & MIXER_CONTROL_UNIFORM)
            flags += "(CONTROLF_UNIFORM)";
        if (control.flags & MIXER_CONTROL_MULTIPLE)
            flags += "(CONTROLF_MULTIPLE)";
        if (control.flags & MIXER_CONTROL_DISABLED)
            flags += "(CONTROLF_DISABLED)";
        Trace(kTraceInfo, kTraceAudioDevice, _id, "control support flags  : 0x%x %s", control.flags, flags.c_str());
        Trace(kTraceInfo, kTraceAudioDevice, _id, "cMultipleItems         : %u", control.multiple_items);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "short name             : %s", control.short_name.c_str());
        Trace(kTraceInfo, kTraceAudioDevice, _id, "full name              : %s", control.name.c_str());
        Trace(kTraceInfo, kTraceAudioDevice, _id, "min signed value       : %d", control.minimum);
        Trace(kTraceInfo, kTraceAudioDevice, _id, "max signed value       : %d", control.maximum);
        // The same limits are printed again reinterpreted as unsigned, because unsigned controls
        // store their range in the same fields; a minimum of -1 shows as 4294967295.
        Trace(kTraceInfo, kTraceAudioDevice, _id, "min unsigned value     : %u", static_cast<uint32_t>(control.minimum));
        Trace(kTraceInfo, kTraceAudioDevice, _id, "max unsigned value     : %u", static_cast<uint32_t>(control.maximum));
        Trace(kTraceInfo, kTraceAudioDevice, _id, "cSteps                 : %u", control.steps);
        // Multi-item controls have their item values read instead of a single value, with the
        // request capped at kMaxNumberOfMultipleItems items; a failed read of values is skipped
        // without a trace.
        if (control.multiple_items > 0) {
            uint32_t count = control.multiple_items;
            if (count > kMaxNumberOfMultipleItems)
                count = kMaxNumberOfMultipleItems;
            std::vector<uint32_t> values;
            if (_mixers->get_items(mixId, control.control_id, count, &values) == MIXER_OK)
                for (uint32_t i = 0; i < values.size(); ++i)
                    Trace(kTraceInfo, kTraceAudioDevice, _id, "value[%u]               : %u", i, values[i]);
        } else {
            uint32_t value = 0;
            if (_mixers->get_value(mixId, control.control_id, &value) == MIXER_OK)
                Trace(kTraceInfo, kTraceAudioDevice, _id, "current value          : %u", value);
        }
    }
}

// Rebuilds the speaker table: for each mixer the first usable speaker or headphone destination is
// recorded with its volume and mute control IDs. Returns -1 when more mixers exist than the table
// holds, or when no mixer yields a speaker line.
int32_t AudioMixerManager::EnumerateSpeakers()
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioMixerManager::EnumerateSpeakers");
    const uint32_t nDevices = _mixers->device_count();
    if (nDevices > kMaxNumberMixers) {
        // This check runs before the table is cleared, so an early -1 leaves the results of the
        // previous enumeration in place, and it keeps every mixId below kMaxNumberMixers for the
        // indexing that follows.
        ReportAssertion(_id, "nDevices <= MAX_NUMBER_MIXER_DEVICES");
        return -1;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "#mixer devices: %u", nDevices);
    // Clearing first means a mixer that no longer has a qualifying line does not keep a stale slot
    // from an earlier run.
    ClearSpeakerState();

    for (uint32_t mixId = 0; mixId < nDevices; ++mixId) {
        MixerCaps caps;
        MixerResult res = _mixers->caps(mixId, &caps);
        if (res != MIXER_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerGetDevCaps() failed (err=%d)", res);
            continue;
        }
        if (caps.destinations == 0) {
            Trace(kTraceError, kTraceAudioDevice, _id, "invalid number of mixer destinations");
            continue;
        }
        Trace(kTraceInfo, kTraceAudioDevice, _id, "[mixerID=%d] %s: ", mixId, caps.product_name.c_str());

        bool found = false;
        // The loop ends at the first destination that qualifies, so each mixer records at most one
        // speaker line.
        for (uint32_t destId = 0; destId < caps.destinations && !found; ++destId) {
            MixerLine destLine;
            res = _mixers->destination_line(mixId, destId, &destLine);
            if (res != MIXER_OK) {
                Trace(kTraceWarning, kTraceAudioDevice, _id,
                      "mixerGetLineInfo(MIXER_GETLINEINFOF_DESTINATION) failed (err=%d)", res);
                continue;
            }
            // Only speaker and headphone destinations qualify; other destination types are passed
            // over even when they are usable.
            const bool speakerKind = destLine.component_type == MIXER_LINE_DST_SPEAKERS ||
                                     destLine.component_type == MIXER_LINE_DST_HEADPHONES;
            // A destination also needs at least one control, at least one connected source and the
            // usable flags.
            if (destLine.controls == 0 || destLine.connections == 0 || !IsUsable(destLine) || !speakerKind)
                continue;
            // The line is marked valid before its controls are read, so if the control list cannot
            // be fetched the mixer still counts as having a speaker, with its volume and mute
            // controls left unset; the continue then just ends the loop because found is true.
            found = true;
            Trace(kTraceInfo, kTraceAudioDevice, _id, "found valid speaker/headphone (name: %s, ID: %u)",
                  destLine.name.c_str(), destLine.line_id);
            _speakerState[mixId].dwLineID = destLine.line_id;
            _speakerState[mixId].speakerIsValid = true;
            std::vector<MixerControl> controls;
            if (_mixers->line_controls(mixId, destLine.line_id, &controls) != MIXER_OK)
                continue;
            // If a line lists several volume or mute controls, the last one of each kind
            // overwrites the earlier IDs.
            for (const MixerControl &control : controls) {
                if (control.control_type == MIXER_CONTROL_VOLUME) {
                    _speakerState[mixId].dwVolumeControlID = control.control_id;
                    _speakerState[mixId].volumeControlIsValid = true;
                    Trace(kTraceInfo, kTraceAudioDevice, _id, "found volume control (name: %s, ID: %u)",
                          control.name.c_str(), control.control_id);
                } else if (control.control_type == MIXER_CONTROL_MUTE) {
                    _speakerState[mixId].dwMuteControlID = control.control_id;
                    _speakerState[mixId].muteControlIsValid = true;
                    Trace(kTraceInfo, kTraceAudioDevice, _id, "found mute control (name: %s, ID: %u)",
                          control.name.c_str(), control.control_id);
                }
            }
        }
        if (!SpeakerIsValid(mixId))
            Trace(kTraceInfo, kTraceAudioDevice, _id, "unable to find a valid speaker destination line");
    }

    // The table is kept even on this failure; it simply holds no valid slot.
    if (ValidSpeakers() == 0) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to locate any valid speaker line");
        return -1;
    }
    return 0;
}

// Stores the on/off, mute and volume control IDs of one line into the microphone slot of mixId.
// LOUDNESS always counts as the on/off (boost) control, and BOOLEAN counts only when
// boolean_is_onoff is true. A later control of the same kind overwrites an earlier one. If the
// list cannot be read the slot is left as it was, and microphoneIsValid is never set here.
void AudioMixerManager::TakeMicrophoneControls(uint32_t mixId, const MixerLine &line, bool boolean_is_onoff)
{
    std::vector<MixerControl> controls;
    if (_mixers->line_controls(mixId, line.line_id, &controls) != MIXER_OK)
        return;
    MicrophoneLineState &state = _microphoneState[mixId];
    for (const MixerControl &control : controls) {
        const uint32_t type = control.control_type;
        if (type == MIXER_CONTROL_ONOFF || type == MIXER_CONTROL_LOUDNESS ||
            (boolean_is_onoff && type == MIXER_CONTROL_BOOLEAN)) {
            state.dwOnOffControlID = control.control_id;
            state.onOffControlIsValid = true;
            Trace(kTraceInfo, kTraceAudioDevice, _id, "found on/off control (name: %s, ID: %u)", control.name.c_str(),
                  control.control_id);
        } else if (type == MIXER_CONTROL_MUTE) {
            state.dwMuteControlID = control.control_id;
            state.muteControlIsValid = true;
            Trace(kTraceInfo, kTraceAudioDevice, _id, "found mute control (name: %s, ID: %u)", control.name.c_str(),
                  control.control_id);
        } else if (type == MIXER_CONTROL_VOLUME) {
            state.dwVolumeControlID = control.control_id;
            state.volumeControlIsValid = true;
            Trace(kTraceInfo, kTraceAudioDevice, _id, "found volume control (name: %s, ID: %u)", control.name.c_str(),
                  control.control_id);
        }
    }
}

// Rebuilds the microphone table. For each mixer it looks for a usable wave-in destination and then
// decides where the recording controls live: on the microphone sources when the destination has no
// controls, on the destination itself, or on the source a MUX control currently selects. The
// return rules match EnumerateSpeakers.
int32_t AudioMixerManager::EnumerateMicrophones()
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioMixerManager::EnumerateMicrophones");
    const uint32_t nDevices = _mixers->device_count();
    // As in EnumerateSpeakers, this early return leaves the previous table untouched and
    // guarantees every mixId used as an index is in range.
    if (nDevices > kMaxNumberMixers) {
        ReportAssertion(_id, "nDevices <= MAX_NUMBER_MIXER_DEVICES");
        return -1;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "#mixer devices: %u", nDevices);
    ClearMicrophoneState();

    for (uint32_t mixId = 0; mixId < nDevices; ++mixId) {
        MixerCaps caps;
        MixerResult res = _mixers->caps(mixId, &caps);
        if (res != MIXER_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerGetDevCaps() failed (err=%d)", res);
            continue;
        }
        if (caps.destinations == 0) {
            Trace(kTraceError, kTraceAudioDevice, _id, "invalid number of mixer destinations");
            continue;
        }
        Trace(kTraceInfo, kTraceAudioDevice, _id, "[mixerID=%d] %s: ", mixId, caps.product_name.c_str());

        bool done = false;
        for (uint32_t destId = 0; destId < caps.destinations && !done; ++destId) {
            MixerLine destLine;
            res = _mixers->destination_line(mixId, destId, &destLine);
            if (res != MIXER_OK) {
                Trace(kTraceWarning, kTraceAudioDevice, _id,
                      "mixerGetLineInfo(MIXER_GETLINEINFOF_DESTINATION) failed (err=%d)", res);
                continue;
            }
            // Only a usable wave-in destination with at least one connected source is considered.
            if (destLine.connections == 0 || !IsUsable(destLine) ||
                destLine.component_type != MIXER_LINE_DST_WAVEIN)
                continue;
            // The first qualifying destination's line ID is kept; the slot becomes valid even
            // before any control is found, so a mixer can count as valid with no volume, mute or
            // boost control recorded.
            if (!_microphoneState[mixId].microphoneIsValid) {
                Trace(kTraceInfo, kTraceAudioDevice, _id, "found valid Wave In destination (name: %s, ID: %u)",
                      destLine.name.c_str(), destLine.line_id);
                _microphoneState[mixId].dwLineID = destLine.line_id;
                _microphoneState[mixId].microphoneIsValid = true;
            }

            std::vector<MixerControl> destControls;
            // The destination's controls are read only when it reports some. A failed read empties
            // the list, which then falls into the destination-controls branch below because an
            // empty list is not a single MUX.
            if (destLine.controls > 0 && _mixers->line_controls(mixId, destLine.line_id, &destControls) != MIXER_OK)
                destControls.clear();

            // Each microphone source of the destination hands its controls over, so with two
            // microphone sources the second one's IDs overwrite the first's. Setting done stops
            // the search over further destinations.
            if (destLine.controls == 0) {
                // a. The recording level lives on the microphone source.
                Trace(kTraceInfo, kTraceAudioDevice, _id, "this destination has no controls => must control source");
                for (uint32_t sourceId = 0; sourceId < destLine.connections; ++sourceId) {
                    MixerLine sourceLine;
                    res = _mixers->source_line(mixId, destId, sourceId, &sourceLine);
                    if (res != MIXER_OK) {
                        Trace(kTraceWarning, kTraceAudioDevice, _id,
                              "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed (err=%d)", res);
                        continue;
                    }
                    if (!IsMicrophone(sourceLine))
                        continue;
                    Trace(kTraceInfo, kTraceAudioDevice, _id, "found microphone source ( name: %s, ID: %u)",
                          sourceLine.name.c_str(), sourceLine.line_id);
                    TakeMicrophoneControls(mixId, sourceLine, false);
                }
                // Whether or not any microphone source was found, this mixer's search ends here.
                done = true;
            } else if (!(destControls.size() == 1 && destControls[0].control_type == MIXER_CONTROL_MUX)) {
                // b. The destination carries the controls itself.
                if (destLine.connections == 1) {
                    // With exactly one source, that source is read only to choose the trace
                    // message; the controls taken are always the destination's own, with BOOLEAN
                    // counted as on/off. With several sources no controls are taken, yet done
                    // still ends the search.
                    MixerLine sourceLine;
                    res = _mixers->source_line(mixId, destId, 0, &sourceLine);
                    if (res != MIXER_OK) {
                        Trace(kTraceWarning, kTraceAudioDevice, _id,
                              "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed (err=%d)", res);
                    } else if (IsMicrophone(sourceLine)) {
                        if (sourceLine.controls > 0)
                            Trace(kTraceInfo, kTraceAudioDevice, _id, "microphone source controls will not be controlled");
                        else
                            Trace(kTraceInfo, kTraceAudioDevice, _id,
                                  "microphone source has no controls => use master controls instead");
                    } else {
                        Trace(kTraceInfo, kTraceAudioDevice, _id, "source component type: 0x%x %s",
                              sourceLine.component_type, ComponentName(sourceLine.component_type));
                        Trace(kTraceWarning, kTraceAudioDevice, _id,
                              "the connected (to be controlled) source is not a microphone type");
                    }
                    TakeMicrophoneControls(mixId, destLine, true);
                } else {
                    Trace(kTraceError, kTraceAudioDevice, _id,
                          "failed to locate valid microphone controls for this mixer");
                }
                done = true;
            } else {
                // c. A MUX picks the source that records.
                const MixerControl &mux = destControls[0];
                // Unlike the other two branches, a failure here moves on to the next destination
                // instead of ending the search for this mixer.
                uint32_t selection = 0;
                if (!GetSelectedMuxSource(mixId, mux.control_id, mux.multiple_items, selection)) {
                    Trace(kTraceError, kTraceAudioDevice, _id, "failed to detect which source to control");
                    continue;
                }
                MixerLine sourceLine;
                // The MUX selection is used directly as the source index under this destination.
                res = _mixers->source_line(mixId, destId, selection, &sourceLine);
                if (res != MIXER_OK) {
                    Trace(kTraceWarning, kTraceAudioDevice, _id,
                          "mixerGetLineInfo(MIXER_GETLINEINFOF_SOURCE) failed (err=%d)", res);
                    continue;
                }
                // A selected source without controls, or one that is not usable, gives nothing to
                // control, so the next destination is tried.
                if (sourceLine.controls == 0 || !IsUsable(sourceLine))
                    continue;
                // A selected source that is not a microphone is still used; only a warning is
                // traced.
                if (!IsMicrophone(sourceLine)) {
                    Trace(kTraceInfo, kTraceAudioDevice, _id, "source component type: 0x%x %s",
                          sourceLine.component_type, ComponentName(sourceLine.component_type));
                    Trace(kTraceWarning, kTraceAudioDevice, _id,
                          "the selected (to be controlled) source is not a microphone type");
                }
                // The trace shows the selection and its valid range; with 4 items and selection 1
                // it prints "MUX selection is 1 [0,3]".
                Trace(kTraceInfo, kTraceAudioDevice, _id, "MUX selection is %u [0,%u]", selection,
                      mux.multiple_items - 1);
                TakeMicrophoneControls(mixId, sourceLine, false);
                done = true;
            }
        }
        if (!MicrophoneIsValid(mixId))
            Trace(kTraceInfo, kTraceAudioDevice, _id, "unable to find a valid microphone destination line");
    }

    // Returns -1 only when no mixer at all has a valid microphone slot; the rebuilt table is kept
    // either way.
    if (ValidMicrophones() == 0) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "failed to locate any valid microphone line");
        return -1;
    }
    return 0;
}

// Reads the MUX item values and turns the first nonzero item into a source index counted from the
// other end. With 4 items and values {0,1,0,0}, i is 1 and index becomes 4 - 1 - 1 = 2. If no item
// is set, index stays 0 and the method still returns true; it returns false only when the item
// count exceeds kMaxNumberOfMultipleItems or the read fails.
bool AudioMixerManager::GetSelectedMuxSource(uint32_t mixId, uint32_t dwControlID, uint32_t cMultipleItems,
                                             uint32_t &index) const
{
    if (cMultipleItems > kMaxNumberOfMultipleItems) {
        ReportAssertion(_id, "cMultipleItems <= MAX_NUMBER_OF_MULTIPLE_ITEMS");
        return false;
    }
    std::vector<uint32_t> values;
    MixerResult res = _mixers->get_items(mixId, dwControlID, cMultipleItems, &values);
    if (res != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", res);
        return false;
    }
    // The MUX lists its items in reverse source order.
    index = 0;
    for (uint32_t i = 0; i < values.size(); ++i) {
        if (values[i] > 0) {
            index = cMultipleItems - i - 1;
            break;
        }
    }
    return true;
}

// --- mixer lookup -----------------------------------------------------------

void AudioMixerManager::TraceWaveOutError(WaveResult error) const
{
    // Traces the wave system's description of the error code, prefixed with "Error details: ".
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", ("Error details: " + _waves->error_text(error)).c_str());
}

// Input errors are described through the same text lookup as output errors.
void AudioMixerManager::TraceWaveInError(WaveResult error) const { TraceWaveOutError(error); }

namespace {

// Builds a 16-bit PCM format at 48 kHz; for 2 channels block_align is 4 bytes and
// avg_bytes_per_sec is 48000 * 4 = 192000.
WaveFormat PcmFormat(uint16_t channels)
{
    WaveFormat format;
    format.format_tag = WAVE_FORMAT_TAG_PCM;
    format.channels = channels;
    format.samples_per_sec = 48000;
    format.bits_per_sample = 16;
    format.block_align = static_cast<uint16_t>(channels * 2);
    format.avg_bytes_per_sec = 48000u * format.block_align;
    return format;
}

} // namespace

// Opens the wave-out device with a stereo format only to ask the mixer system which mixer serves
// it, then releases the device. A failed open is traced but the lookup is still attempted. When
// the lookup fails, mixId is set to 0, so callers fall back to mixer 0. The method returns true on
// every path.
bool AudioMixerManager::MixerIdOfOutput(uint32_t device_id, uint32_t flags, uint32_t *mixId)
{
    std::unique_ptr<WaveOut> hWaveOut;
    WaveResult res = _waves->out_open(&hWaveOut, device_id, PcmFormat(2), flags);
    if (res != WAVE_OK) {
        if (device_id == WAVE_MAPPER)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutOpen() failed (err=%d)", res);
        else
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveOutOpen(deviceID=%u) failed (err=%d)", device_id, res);
        TraceWaveOutError(res);
    }
    *mixId = 0;
    MixerResult mres = _mixers->id_from_wave_out(hWaveOut.get(), mixId);
    if (mres != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerGetID(MIXER_OBJECTF_HWAVEOUT) failed (err=%d)", mres);
        *mixId = 0;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "specified output device <=> mixer ID %u", *mixId);
    // The wave-out device is released right after the lookup; it is not kept open.
    hWaveOut.reset();
    return true;
}

// Same lookup as MixerIdOfOutput, but it opens the wave-in device with a mono format.
bool AudioMixerManager::MixerIdOfInput(uint32_t device_id, uint32_t flags, uint32_t *mixId)
{
    std::unique_ptr<WaveIn> hWaveIn;
    WaveResult res = _waves->in_open(&hWaveIn, device_id, PcmFormat(1), flags);
    if (res != WAVE_OK) {
        if (device_id == WAVE_MAPPER)
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInOpen() failed (err=%d)", res);
        else
            Trace(kTraceWarning, kTraceAudioDevice, _id, "waveInOpen(deviceID=%u) failed (err=%d)", device_id, res);
        TraceWaveInError(res);
    }
    *mixId = 0;
    MixerResult mres = _mixers->id_from_wave_in(hWaveIn.get(), mixId);
    if (mres != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerGetID(MIXER_OBJECTF_HWAVEIN) failed (err=%d)", mres);
        *mixId = 0;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id, "specified input device <=> mixer ID %u", *mixId);
    hWaveIn.reset();
    return true;
}

// Opens mixId only if EnumerateSpeakers recorded a speaker line for it. A failed open is traced
// and leaves the handle at 0, yet the method still returns 0 and stores mixId, so
// SpeakerIsInitialized is the way to tell whether a handle is held.
int32_t AudioMixerManager::OpenSpeakerMixer(uint32_t mixId)
{
    if (mixId < kMaxNumberMixers && _speakerState[mixId].speakerIsValid) {
        uintptr_t handle = 0;
        MixerResult res = _mixers->open(mixId, &handle);
        if (res != MIXER_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerOpen() failed (err=%d)", res);
            handle = 0;
        }
        _outputMixerHandle = handle;
        _outputMixerID = mixId;
        if (handle)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "the output mixer device is now open (0x%x)",
                  static_cast<unsigned>(handle));
        return 0;
    }
    Trace(kTraceWarning, kTraceAudioDevice, _id,
          "it is not possible to control the speaker volume for this mixer device");
    return -1;
}

// Mirrors OpenSpeakerMixer for the input side: it requires a valid microphone slot, and on a
// failed open it still returns 0 with a zero handle.
int32_t AudioMixerManager::OpenMicrophoneMixer(uint32_t mixId)
{
    if (mixId < kMaxNumberMixers && _microphoneState[mixId].microphoneIsValid) {
        uintptr_t handle = 0;
        MixerResult res = _mixers->open(mixId, &handle);
        if (res != MIXER_OK) {
            Trace(kTraceWarning, kTraceAudioDevice, _id, "mixerOpen() failed (err=%d)", res);
            handle = 0;
        }
        _inputMixerHandle = handle;
        _inputMixerID = mixId;
        if (handle)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "the input mixer device is now open (0x%x)",
                  static_cast<unsigned>(handle));
        return 0;
    }
    Trace(kTraceWarning, kTraceAudioDevice, _id,
          "it is not possible to control the microphone volume for this mixer device");
    return -1;
}

// Any open output mixer is closed first, so the manager holds at most one output handle. index is
// the wave-out device number that is mapped to its mixer.
int32_t AudioMixerManager::OpenSpeaker(uint16_t index)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenSpeaker(index=%d)", index);
    Lock lock(_critSect);
    if (_outputMixerHandle) {
        _mixers->close(_outputMixerHandle);
        _outputMixerHandle = 0;
    }
    uint32_t mixId = 0;
    MixerIdOfOutput(index, 0, &mixId);
    return OpenSpeakerMixer(mixId);
}

// Chooses the mixer of the default or default-communication output device; any other device value
// leaves mixId at 0 and opens mixer 0.
int32_t AudioMixerManager::OpenSpeaker(WindowsDeviceType device)
{
    if (device == kDefaultDevice)
        Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenSpeaker(kDefaultDevice)");
    else if (device == kDefaultCommunicationDevice)
        Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenSpeaker(kDefaultCommunicationDevice)");
    Lock lock(_critSect);
    if (_outputMixerHandle) {
        _mixers->close(_outputMixerHandle);
        _outputMixerHandle = 0;
    }
    uint32_t mixId = 0;
    if (device == kDefaultCommunicationDevice) {
        // A query-only open with no handle checks whether a default communication device exists;
        // if it does not, the plain default device is used instead.
        if (_waves->out_open(nullptr, WAVE_MAPPER, PcmFormat(2),
                             WAVE_OPEN_QUERY | WAVE_OPEN_DEFAULT_COMMUNICATION) != WAVE_OK) {
            Trace(kTraceInfo, kTraceAudioDevice, _id,
                  "unable to open default communication device => using default instead");
            MixerIdOfOutput(WAVE_MAPPER, 0, &mixId);
        } else {
            Trace(kTraceInfo, kTraceAudioDevice, _id, "opening default communication device");
            MixerIdOfOutput(WAVE_MAPPER, WAVE_OPEN_DEFAULT_COMMUNICATION, &mixId);
        }
    } else if (device == kDefaultDevice) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "opening default output device");
        MixerIdOfOutput(WAVE_MAPPER, 0, &mixId);
    }
    return OpenSpeakerMixer(mixId);
}

// Same sequence as OpenSpeaker(index) for the input side: close any open input mixer, map the
// wave-in device to its mixer, then open that mixer.
int32_t AudioMixerManager::OpenMicrophone(uint16_t index)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenMicrophone(index=%d)", index);
    Lock lock(_critSect);
    if (_inputMixerHandle) {
        _mixers->close(_inputMixerHandle);
        _inputMixerHandle = 0;
    }
    uint32_t mixId = 0;
    MixerIdOfInput(index, 0, &mixId);
    return OpenMicrophoneMixer(mixId);
}

int32_t AudioMixerManager::OpenMicrophone(WindowsDeviceType device)
{
    if (device == kDefaultDevice)
        Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenMicrophone(kDefaultDevice)");
    else if (device == kDefaultCommunicationDevice)
        Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::OpenMicrophone(kDefaultCommunicationDevice)");
    Lock lock(_critSect);
    if (_inputMixerHandle) {
        _mixers->close(_inputMixerHandle);
        _inputMixerHandle = 0;
    }
    uint32_t mixId = 0;
    if (device == kDefaultCommunicationDevice) {
        // The same query-then-fallback as OpenSpeaker, using a mono format on the wave-in side.
        if (_waves->in_open(nullptr, WAVE_MAPPER, PcmFormat(1), WAVE_OPEN_QUERY | WAVE_OPEN_DEFAULT_COMMUNICATION) !=
            WAVE_OK) {
            Trace(kTraceInfo, kTraceAudioDevice, _id,
                  "unable to open default communication device => using default instead");
            MixerIdOfInput(WAVE_MAPPER, 0, &mixId);
        } else {
            Trace(kTraceInfo, kTraceAudioDevice, _id, "opening default communication device");
            MixerIdOfInput(WAVE_MAPPER, WAVE_OPEN_DEFAULT_COMMUNICATION, &mixId);
        }
    } else if (device == kDefaultDevice) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "opening default input device");
        MixerIdOfInput(WAVE_MAPPER, 0, &mixId);
    }
    return OpenMicrophoneMixer(mixId);
}

// Initialized means a mixer handle is actually held, not merely that a mixer ID was chosen.
bool AudioMixerManager::SpeakerIsInitialized() const { return _outputMixerHandle != 0; }
bool AudioMixerManager::MicrophoneIsInitialized() const { return _inputMixerHandle != 0; }

// --- speaker controls -------------------------------------------------------

#define REQUIRE_OUTPUT_MIXER()                                                                                         \
    do {                                                                                                               \
        if (!_outputMixerHandle) {                                                                                     \
            Trace(kTraceWarning, kTraceAudioDevice, _id, "no avaliable output mixer exists");                          \
            return -1;                                                                                                 \
        }                                                                                                              \
    } while (0)

// These macros return -1 from the enclosing method when no mixer handle is open, so they can only
// be used inside methods that return int32_t.
#define REQUIRE_INPUT_MIXER()                                                                                          \
    do {                                                                                                               \
        if (!_inputMixerHandle) {                                                                                      \
            Trace(kTraceWarning, kTraceAudioDevice, _id, "no avaliable input mixer exists");                           \
            return -1;                                                                                                 \
        }                                                                                                              \
    } while (0)

int32_t AudioMixerManager::SetSpeakerVolume(uint32_t volume)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetSpeakerVolume(volume=%u)", volume);
    Lock lock(_critSect);
    REQUIRE_OUTPUT_MIXER();
    // No check of the control's flag: without a volume control this writes
    // to control 0 and the mixer's answer decides.
    const uint32_t dwControlID = _speakerState[_outputMixerID].dwVolumeControlID;
    // The volume is passed through unscaled and unchecked, so it is in the control's own units as
    // reported by MinSpeakerVolume and MaxSpeakerVolume.
    return SetUnsignedControlValue(_outputMixerID, dwControlID, volume) ? 0 : -1;
}

int32_t AudioMixerManager::GetSpeakerVolume(uint32_t &volume) const
{
    REQUIRE_OUTPUT_MIXER();
    // Reads the current value through the volume control ID stored for the open output mixer.
    return ReadLineVolume(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, volume);
}

int32_t AudioMixerManager::MaxSpeakerVolume(uint32_t &max_volume) const
{
    REQUIRE_OUTPUT_MIXER();
    // The maximum, minimum and step-size queries each fetch the control description and pick out a
    // single field; the other output pointers are passed as null so those fields are skipped.
    return ReadVolumeRange(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, &max_volume,
                           nullptr, nullptr);
}

int32_t AudioMixerManager::MinSpeakerVolume(uint32_t &min_volume) const
{
    REQUIRE_OUTPUT_MIXER();
    return ReadVolumeRange(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, nullptr,
                           &min_volume, nullptr);
}

int32_t AudioMixerManager::SpeakerVolumeStepSize(uint16_t &step_size) const
{
    REQUIRE_OUTPUT_MIXER();
    return ReadVolumeRange(_outputMixerID, _speakerState[_outputMixerID].dwVolumeControlID, nullptr, nullptr,
                           &step_size);
}

int32_t AudioMixerManager::SpeakerVolumeIsAvailable(bool &available)
{
    REQUIRE_OUTPUT_MIXER();
    // Reports whether enumeration found a volume control; the method fails only when no output
    // mixer is open.
    available = _speakerState[_outputMixerID].volumeControlIsValid;
    return 0;
}

int32_t AudioMixerManager::SpeakerMuteIsAvailable(bool &available)
{
    REQUIRE_OUTPUT_MIXER();
    available = _speakerState[_outputMixerID].muteControlIsValid;
    return 0;
}

int32_t AudioMixerManager::SetSpeakerMute(bool enable)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetSpeakerMute(enable=%u)", enable);
    Lock lock(_critSect);
    REQUIRE_OUTPUT_MIXER();
    const auto &line = _speakerState[_outputMixerID];
    // Returns -1 without touching the hardware when the speaker line has no mute control;
    // otherwise true writes 1 and false writes 0.
    return WriteLineSwitch(_outputMixerID, line.muteControlIsValid, line.dwMuteControlID, enable,
                           "it is not possible to mute this speaker line");
}

int32_t AudioMixerManager::GetSpeakerMute(bool &enabled) const
{
    REQUIRE_OUTPUT_MIXER();
    const auto &line = _speakerState[_outputMixerID];
    // enabled is written only when the read succeeds; any nonzero control value reads as muted.
    return ReadLineSwitch(_outputMixerID, line.muteControlIsValid, line.dwMuteControlID, enabled,
                          "it is not possible to mute this speaker line");
}

// --- microphone controls ----------------------------------------------------

int32_t AudioMixerManager::SetMicrophoneVolume(uint32_t volume)
{
    Lock lock(_critSect);
    REQUIRE_INPUT_MIXER();
    // As with the speaker, the value is written in the control's own units with no range check.
    return SetUnsignedControlValue(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, volume) ? 0
                                                                                                            : -1;
}

int32_t AudioMixerManager::GetMicrophoneVolume(uint32_t &volume) const
{
    Lock lock(_critSect);
    REQUIRE_INPUT_MIXER();
    return ReadLineVolume(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, volume);
}

int32_t AudioMixerManager::MaxMicrophoneVolume(uint32_t &max_volume) const
{
    Trace(kTraceStream, kTraceAudioDevice, _id, "%s", "webrtc::AudioMixerManager::MaxMicrophoneVolume");
    REQUIRE_INPUT_MIXER();
    return ReadVolumeRange(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, &max_volume,
                           nullptr, nullptr);
}

int32_t AudioMixerManager::MinMicrophoneVolume(uint32_t &min_volume) const
{
    REQUIRE_INPUT_MIXER();
    return ReadVolumeRange(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, nullptr,
                           &min_volume, nullptr);
}

int32_t AudioMixerManager::MicrophoneVolumeStepSize(uint16_t &step_size) const
{
    REQUIRE_INPUT_MIXER();
    return ReadVolumeRange(_inputMixerID, _microphoneState[_inputMixerID].dwVolumeControlID, nullptr, nullptr,
                           &step_size);
}

int32_t AudioMixerManager::MicrophoneVolumeIsAvailable(bool &available)
{
    REQUIRE_INPUT_MIXER();
    // Reports whether a volume control was recorded for the microphone slot of the open input
    // mixer.
    available = _microphoneState[_inputMixerID].volumeControlIsValid;
    return 0;
}

int32_t AudioMixerManager::MicrophoneMuteIsAvailable(bool &available)
{
    REQUIRE_INPUT_MIXER();
    available = _microphoneState[_inputMixerID].muteControlIsValid;
    return 0;
}

int32_t AudioMixerManager::MicrophoneBoostIsAvailable(bool &available)
{
    REQUIRE_INPUT_MIXER();
    // Boost availability is the on/off control chosen by TakeMicrophoneControls, which can be an
    // ONOFF, LOUDNESS or, for destination controls, a BOOLEAN control.
    available = _microphoneState[_inputMixerID].onOffControlIsValid;
    return 0;
}

int32_t AudioMixerManager::SetMicrophoneMute(bool enable)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetMicrophoneMute(enable=%u)", enable);
    Lock lock(_critSect);
    REQUIRE_INPUT_MIXER();
    const auto &line = _microphoneState[_inputMixerID];
    return WriteLineSwitch(_inputMixerID, line.muteControlIsValid, line.dwMuteControlID, enable,
                           "it is not possible to mute this microphone line");
}

int32_t AudioMixerManager::GetMicrophoneMute(bool &enabled) const
{
    REQUIRE_INPUT_MIXER();
    const auto &line = _microphoneState[_inputMixerID];
    return ReadLineSwitch(_inputMixerID, line.muteControlIsValid, line.dwMuteControlID, enabled,
                          "it is not possible to mute this microphone line");
}

int32_t AudioMixerManager::SetMicrophoneBoost(bool enable)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "AudioMixerManager::SetMicrophoneBoost(enable=%u)", enable);
    Lock lock(_critSect);
    REQUIRE_INPUT_MIXER();
    const auto &line = _microphoneState[_inputMixerID];
    // Writes the recorded on/off control, refusing with -1 and a trace when no such control was
    // recorded.
    return WriteLineSwitch(_inputMixerID, line.onOffControlIsValid, line.dwOnOffControlID, enable,
                           "no boost control exists for this wave-in line");
}

int32_t AudioMixerManager::GetMicrophoneBoost(bool &enabled) const
{
    REQUIRE_INPUT_MIXER();
    const auto &line = _microphoneState[_inputMixerID];
    return ReadLineSwitch(_inputMixerID, line.onOffControlIsValid, line.dwOnOffControlID, enabled,
                          "no boost control exists for this wave-in line");
}

// --- shared by the speaker and the microphone --------------------------------

int32_t AudioMixerManager::ReadLineVolume(uint32_t mixId, uint32_t dwControlID, uint32_t &volume) const
{
    // volume is written only on success, so a failed read leaves the caller's variable as it was.
    uint32_t value = 0;
    if (!GetUnsignedControlValue(mixId, dwControlID, value))
        return -1;
    volume = value;
    return 0;
}

// Each non-null pointer receives one field of the control description. The signed limits are cast
// to unsigned, and steps is narrowed to uint16_t. A failed lookup returns -1 and leaves every
// output unchanged.
int32_t AudioMixerManager::ReadVolumeRange(uint32_t mixId, uint32_t dwControlID, uint32_t *maximum,
                                           uint32_t *minimum, uint16_t *steps) const
{
    MixerControl control;
    if (!GetLineControl(mixId, dwControlID, control))
        return -1;
    if (maximum)
        *maximum = static_cast<uint32_t>(control.maximum);
    if (minimum)
        *minimum = static_cast<uint32_t>(control.minimum);
    if (steps)
        *steps = static_cast<uint16_t>(control.steps);
    return 0;
}

// The valid flag is checked before any write, so a control that enumeration never found is never
// addressed; the missing text becomes the warning.
int32_t AudioMixerManager::WriteLineSwitch(uint32_t mixId, bool valid, uint32_t dwControlID, bool enable,
                                           const char *missing)
{
    if (!valid) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "%s", missing);
        return -1;
    }
    return SetBooleanControlValue(mixId, dwControlID, enable ? 1u : 0u) ? 0 : -1;
}

// Same guard as WriteLineSwitch; enabled is assigned only after a successful read.
int32_t AudioMixerManager::ReadLineSwitch(uint32_t mixId, bool valid, uint32_t dwControlID, bool &enabled,
                                          const char *missing) const
{
    if (!valid) {
        Trace(kTraceWarning, kTraceAudioDevice, _id, "%s", missing);
        return -1;
    }
    bool value = false;
    if (!GetBooleanControlValue(mixId, dwControlID, value))
        return -1;
    enabled = value;
    return 0;
}

// --- control access ---------------------------------------------------------

bool AudioMixerManager::SetUnsignedControlValue(uint32_t mixId, uint32_t dwControlID, uint32_t dwValue)
{
    Trace(kTraceStream, kTraceAudioDevice, _id,
          "AudioMixerManager::SetUnsignedControlValue(mixId=%u, dwControlID=%d, dwValue=%d)", mixId, dwControlID,
          dwValue);
    // A single write to the control; failure is traced and reported as false, with no retry.
    MixerResult res = _mixers->set_value(mixId, dwControlID, dwValue);
    if (res != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", res);
        return false;
    }
    return true;
}

bool AudioMixerManager::SetBooleanControlValue(uint32_t mixId, uint32_t dwControlID, uint32_t value)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id,
          "AudioMixerManager::SetBooleanControlValue(mixId=%u, dwControlID=%d, value=%d)", mixId, dwControlID, value);
    // Only a value of exactly 1 writes 1; any other value, for example 2, writes 0.
    MixerResult res = _mixers->set_value(mixId, dwControlID, value == 1 ? 1u : 0u);
    if (res != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", res);
        return false;
    }
    return true;
}

bool AudioMixerManager::GetUnsignedControlValue(uint32_t mixId, uint32_t dwControlID, uint32_t &dwValue) const
{
    // dwValue is assigned only on success, so callers keep their old value when the read fails.
    uint32_t value = 0;
    MixerResult res = _mixers->get_value(mixId, dwControlID, &value);
    if (res != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "mixerGetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=%d)", res);
        return false;
    }
    dwValue = value;
    return true;
}

bool AudioMixerManager::GetBooleanControlValue(uint32_t mixId, uint32_t dwControlID, bool &value) const
{
    uint32_t raw = 0;
    if (!GetUnsignedControlValue(mixId, dwControlID, raw))
        return false;
    // Any nonzero raw value counts as on.
    value = raw != 0;
    return true;
}

bool AudioMixerManager::GetLineControl(uint32_t mixId, uint32_t dwControlID, MixerControl &control) const
{
    // Looks up one control's full description by its ID; this is the source of the range and step
    // values.
    MixerResult res = _mixers->control_by_id(mixId, dwControlID, &control);
    if (res != MIXER_OK) {
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "mixerGetLineControls(MIXER_GETLINECONTROLSF_ONEBYID) failed (err=%d)", res);
        return false;
    }
    return true;
}

// --- line tables ------------------------------------------------------------

void AudioMixerManager::ClearSpeakerState()
{
    // Resets every slot of the speaker table to a value-initialized SpeakerLineState.
    for (uint32_t i = 0; i < kMaxNumberMixers; ++i)
        ClearSpeakerState(i);
}

void AudioMixerManager::ClearSpeakerState(uint32_t idx)
{
    // An index outside the table is ignored, so CloseSpeaker cannot write past it.
    if (idx < kMaxNumberMixers)
        _speakerState[idx] = SpeakerLineState();
}

void AudioMixerManager::ClearMicrophoneState()
{
    for (uint32_t i = 0; i < kMaxNumberMixers; ++i)
        ClearMicrophoneState(i);
}

void AudioMixerManager::ClearMicrophoneState(uint32_t idx)
{
    if (idx < kMaxNumberMixers)
        _microphoneState[idx] = MicrophoneLineState();
}

// idx must be below kMaxNumberMixers; the enumeration loop guarantees this because it rejects a
// device count larger than the table.
bool AudioMixerManager::SpeakerIsValid(uint32_t idx) const { return _speakerState[idx].speakerIsValid; }

// Counts valid slots across the whole table, not just the mixers present in the last enumeration;
// after a rebuild, slots past the device count are cleared and so do not count.
uint32_t AudioMixerManager::ValidSpeakers() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < kMaxNumberMixers; ++i)
        n += _speakerState[i].speakerIsValid ? 1 : 0;
    return n;
}

bool AudioMixerManager::MicrophoneIsValid(uint32_t idx) const { return _microphoneState[idx].microphoneIsValid; }

// Counts microphone slots the same way ValidSpeakers counts speaker slots.
uint32_t AudioMixerManager::ValidMicrophones() const
{
    uint32_t n = 0;
    for (uint32_t i = 0; i < kMaxNumberMixers; ++i)
        n += _microphoneState[i].microphoneIsValid ? 1 : 0;
    return n;
}

} // namespace webrtc
