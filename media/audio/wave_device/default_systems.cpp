// The process's waveform and mixer systems: ALSA, made on first use.

#include "media/audio/wave_device/wave_device.h"
#include "platform/audio_mixer/alsa/mixer_alsa.h"
#include "platform/wave_out_in/alsa/wave_alsa.h"

namespace webrtc {

WaveSystem *AudioDeviceWindowsWave::DefaultWaveSystem()
{
    static AlsaWaveSystem *system = new AlsaWaveSystem();
    return system;
}

AudioMixerSystem *AudioDeviceWindowsWave::DefaultMixerSystem()
{
    static AlsaMixerSystem *system = new AlsaMixerSystem();
    return system;
}

} // namespace webrtc
