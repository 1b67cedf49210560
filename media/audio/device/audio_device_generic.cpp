/*
 * Default bodies for optional sound-device operations. Each one logs an error line naming the
 * operation and returns -1, or false for the truth-value queries, and leaves every out-parameter
 * untouched. A device overrides only the operations it supports.
 */
#include "media/audio/device/audio_device_generic.h"

#include "media/audio/device/audio_device_trace.h"

namespace webrtc {
namespace {
// The qualified name is passed as text, so the line reads the same for every subclass that
// inherits the default.
void not_supported(const char *qualified_name) { Log(LS_ERROR, "%s: Not supported on this platform", qualified_name); }
} // namespace

int32_t AudioDeviceGeneric::SetRecordingSampleRate(uint32_t)
{
    not_supported("webrtc::AudioDeviceGeneric::SetRecordingSampleRate");
    return -1;
}

int32_t AudioDeviceGeneric::SetPlayoutSampleRate(uint32_t)
{
    not_supported("webrtc::AudioDeviceGeneric::SetPlayoutSampleRate");
    return -1;
}

int32_t AudioDeviceGeneric::SetLoudspeakerStatus(bool)
{
    not_supported("webrtc::AudioDeviceGeneric::SetLoudspeakerStatus");
    return -1;
}

int32_t AudioDeviceGeneric::GetLoudspeakerStatus(bool &) const
{
    not_supported("webrtc::AudioDeviceGeneric::GetLoudspeakerStatus");
    return -1;
}

int32_t AudioDeviceGeneric::ResetAudioDevice()
{
    not_supported("webrtc::AudioDeviceGeneric::ResetAudioDevice");
    return -1;
}

int32_t AudioDeviceGeneric::SoundDeviceControl(uint32_t, uint32_t, uint32_t, uint32_t)
{
    not_supported("webrtc::AudioDeviceGeneric::SoundDeviceControl");
    return -1;
}

// Returns false with the same error line, so a caller treats the built-in echo canceller as
// absent.
bool AudioDeviceGeneric::BuiltInAECIsAvailable() const
{
    not_supported("webrtc::AudioDeviceGeneric::BuiltInAECIsAvailable");
    return false;
}

int32_t AudioDeviceGeneric::EnableBuiltInAEC(bool)
{
    not_supported("webrtc::AudioDeviceGeneric::EnableBuiltInAEC");
    return -1;
}

bool AudioDeviceGeneric::BuiltInAECIsEnabled() const
{
    not_supported("webrtc::AudioDeviceGeneric::BuiltInAECIsEnabled");
    return false;
}

// params is never dereferenced, so a null pointer is accepted.
int32_t AudioDeviceGeneric::GetPlayoutAudioParameters(AudioParameters *) const
{
    not_supported("webrtc::AudioDeviceGeneric::GetPlayoutAudioParameters");
    return -1;
}

int32_t AudioDeviceGeneric::GetRecordAudioParameters(AudioParameters *) const
{
    not_supported("webrtc::AudioDeviceGeneric::GetRecordAudioParameters");
    return -1;
}

} // namespace webrtc
