// The mixer manager on scripted mixer trees: line and control discovery for
// speakers and the three microphone layouts, the mixer lookup through a wave
// handle, and the control calls.

#include <gtest/gtest.h>

#include "media/audio/mixer_manager/audio_mixer_manager.h"
#include "platform/audio_mixer/fake/mixer_fake.h"
#include "platform/wave_out_in/fake/wave_fake.h"
#include "tests/media/audio/device/trace_capture.h"

namespace {

using webrtc::AudioMixerManager;
using F = FakeMixerSystem;

// Control IDs of the speaker destination's master volume and mute; tests compare the manager's
// chosen control IDs against them and read written values back with mixers.value(0, id).
constexpr uint32_t kSpeakerVolume = 11;
constexpr uint32_t kSpeakerMute = 12;

// Builds an active speaker destination with master volume and mute controls and one wave-out
// source; line_id lets one mixer hold two such destinations with distinct IDs, as the first test
// does with 90 and 100.
FakeMixerDestination SpeakerDestination(uint32_t line_id = 100)
{
    FakeMixerDestination speakers;
    speakers.line = F::line(line_id, MIXER_LINE_DST_SPEAKERS, "Speakers");
    speakers.line.controls.push_back(F::control(kSpeakerVolume, MIXER_CONTROL_VOLUME, "Master Volume", 30000));
    speakers.line.controls.push_back(F::control(kSpeakerMute, MIXER_CONTROL_MUTE, "Master Mute", 0, 1, 2));
    speakers.sources.push_back(F::line(101, MIXER_LINE_SRC_WAVEOUT, "Wave"));
    return speakers;
}

// Builds a recording source whose volume, mute and loudness controls take consecutive IDs from
// first_control, so Source(..., 40) yields 40, 41 and 42; the microphone tests expect exactly
// these as volume, mute and on/off IDs.
FakeMixerLine Source(uint32_t line_id, uint32_t type, const char *name, uint32_t first_control)
{
    FakeMixerLine source = F::line(line_id, type, name);
    source.controls.push_back(F::control(first_control, MIXER_CONTROL_VOLUME, "Volume", 100, 255, 256));
    source.controls.push_back(F::control(first_control + 1, MIXER_CONTROL_MUTE, "Mute", 0, 1, 2));
    source.controls.push_back(F::control(first_control + 2, MIXER_CONTROL_LOUDNESS, "Boost", 0, 1, 2));
    return source;
}

// Each test builds its own AudioMixerManager over the fixture's wave and mixer systems and checks
// the log lines gathered in trace.
class MixerManagerTest : public ::testing::Test {
  protected:
    // One output and one input wave device, both on card 0; a test sets card to -1 to make the
    // mixer lookup through the wave handle fail.
    void SetUp() override
    {
        FakeWaveDevice out;
        out.caps.product_name = "Out";
        out.card = 0;
        waves.outputs.push_back(out);
        FakeWaveDevice in;
        in.caps.product_name = "In";
        in.card = 0;
        waves.inputs.push_back(in);
    }
    // The returned reference points into a vector, so it stays valid only until another mixer is
    // emplaced; every test here adds a single mixer.
    FakeMixer &AddMixer(const char *name)
    {
        mixers.mixers.emplace_back();
        mixers.mixers.back().caps.product_name = name;
        return mixers.mixers.back();
    }

    FakeWaveSystem waves;
    FakeMixerSystem mixers;
    TraceCapture trace;
};

TEST_F(MixerManagerTest, SpeakerLineIsTheFirstActiveSpeakerOrHeadphoneDestination)
{
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination disconnected = SpeakerDestination(90);
    disconnected.line.line.flags = MIXER_LINE_ACTIVE | MIXER_LINE_DISCONNECTED;
    mixer.destinations.push_back(disconnected);
    mixer.destinations.push_back(SpeakerDestination(100));
    AudioMixerManager manager(0, &mixers, &waves);

    ASSERT_EQ(0, manager.EnumerateSpeakers());
    EXPECT_TRUE(manager.SpeakerState(0).speakerIsValid);
    EXPECT_EQ(100u, manager.SpeakerState(0).dwLineID);
    EXPECT_EQ(kSpeakerVolume, manager.SpeakerState(0).dwVolumeControlID);
    EXPECT_TRUE(manager.SpeakerState(0).muteControlIsValid);
    EXPECT_TRUE(trace.contains("found valid speaker/headphone (name: Speakers, ID: 100)"));

    // The uint16_t cast selects the index overload; the trace confirms the output device was
    // mapped to mixer 0.
    ASSERT_EQ(0, manager.OpenSpeaker(static_cast<uint16_t>(0)));
    EXPECT_TRUE(manager.SpeakerIsInitialized());
    EXPECT_TRUE(trace.contains("specified output device <=> mixer ID 0"));
    // The volume reaches the mixer as the raw value 1234 on control 11, and GetSpeakerVolume reads
    // the same value back.
    EXPECT_EQ(0, manager.SetSpeakerVolume(1234));
    EXPECT_EQ(1234u, mixers.value(0, kSpeakerVolume));
    uint32_t volume = 0, maximum = 0;
    EXPECT_EQ(0, manager.GetSpeakerVolume(volume));
    EXPECT_EQ(1234u, volume);
    // The reported maximum here is 65535.
    EXPECT_EQ(0, manager.MaxSpeakerVolume(maximum));
    EXPECT_EQ(65535u, maximum);
    EXPECT_EQ(0, manager.SetSpeakerMute(true));
    bool muted = false;
    EXPECT_EQ(0, manager.GetSpeakerMute(muted));
    EXPECT_TRUE(muted);

    // Closing clears speakerIsValid, so later control calls return -1 and log that no output mixer
    // exists.
    EXPECT_EQ(0, manager.CloseSpeaker());
    EXPECT_FALSE(manager.SpeakerState(0).speakerIsValid);
    EXPECT_EQ(-1, manager.SetSpeakerVolume(1));
    EXPECT_TRUE(trace.contains("no avaliable output mixer exists"));
}

// With flags 0 the only destination is inactive, so enumeration finds no line and fails with both
// log messages; OpenSpeaker on the default device then fails as well.
TEST_F(MixerManagerTest, NoSpeakerLineAnywhereFails)
{
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination headphones = SpeakerDestination();
    headphones.line.line.flags = 0; // not active
    mixer.destinations.push_back(headphones);
    AudioMixerManager manager(0, &mixers, &waves);
    EXPECT_EQ(-1, manager.EnumerateSpeakers());
    EXPECT_TRUE(trace.contains("unable to find a valid speaker destination line"));
    EXPECT_TRUE(trace.contains("failed to locate any valid speaker line"));
    EXPECT_EQ(-1, manager.OpenSpeaker(webrtc::kDefaultDevice));
    EXPECT_TRUE(trace.contains("it is not possible to control the speaker volume for this mixer device"));
}

// forced_count makes the system report 41 mixers; both enumerations return -1 even though the one
// real mixer holds a usable speaker line.
TEST_F(MixerManagerTest, MoreThanFortyMixersAreRefused)
{
    AddMixer("Card").destinations.push_back(SpeakerDestination());
    mixers.forced_count = 41;
    AudioMixerManager manager(0, &mixers, &waves);
    EXPECT_EQ(-1, manager.EnumerateSpeakers());
    EXPECT_EQ(-1, manager.EnumerateMicrophones());
}

// The three layouts of a recording destination.
TEST_F(MixerManagerTest, MuxSelectsTheSourceInReverseItemOrder)
{
    // The mux control sits on the destination, while the selected source supplies the volume, mute
    // and on/off IDs; dwLineID stays the destination's 200.
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination wavein;
    wavein.line = F::line(200, MIXER_LINE_DST_WAVEIN, "Recording");
    FakeMixerControl mux = F::control(20, MIXER_CONTROL_MUX, "Recording Source");
    mux.items = {0, 1, 0};
    wavein.line.controls.push_back(mux);
    wavein.sources.push_back(Source(210, MIXER_LINE_SRC_LINE, "Line", 30));
    wavein.sources.push_back(Source(211, MIXER_LINE_SRC_MICROPHONE, "Mic", 40));
    wavein.sources.push_back(Source(212, MIXER_LINE_SRC_COMPACTDISC, "CD", 50));
    mixer.destinations.push_back(wavein);
    AudioMixerManager manager(0, &mixers, &waves);

    ASSERT_EQ(0, manager.EnumerateMicrophones());
    // Items {0, 1, 0}: the first set item is 1, so the source is 3 - 1 - 1.
    EXPECT_TRUE(trace.contains("MUX selection is 1 [0,2]"));
    const AudioMixerManager::MicrophoneLineState &state = manager.MicrophoneState(0);
    EXPECT_TRUE(state.microphoneIsValid);
    // Controls 40 to 42 belong to the Mic source at 211, the middle of the three sources.
    EXPECT_EQ(200u, state.dwLineID);
    EXPECT_EQ(40u, state.dwVolumeControlID);
    EXPECT_EQ(41u, state.dwMuteControlID);
    EXPECT_EQ(42u, state.dwOnOffControlID);
    EXPECT_TRUE(state.onOffControlIsValid);
}

// Items {1, 0}: the first set item is 0, so the source is 2 - 0 - 1 = 1, the Line source at 211
// with controls from 40; the manager logs a warning but still uses them.
TEST_F(MixerManagerTest, MuxSelectingANonMicrophoneWarnsAndStillControlsIt)
{
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination wavein;
    wavein.line = F::line(200, MIXER_LINE_DST_WAVEIN, "Recording");
    FakeMixerControl mux = F::control(20, MIXER_CONTROL_MUX, "Recording Source");
    mux.items = {1, 0};
    wavein.line.controls.push_back(mux);
    wavein.sources.push_back(Source(210, MIXER_LINE_SRC_MICROPHONE, "Mic", 30));
    wavein.sources.push_back(Source(211, MIXER_LINE_SRC_LINE, "Line", 40));
    mixer.destinations.push_back(wavein);
    AudioMixerManager manager(0, &mixers, &waves);
    ASSERT_EQ(0, manager.EnumerateMicrophones());
    EXPECT_TRUE(trace.contains("the selected (to be controlled) source is not a microphone type"));
    EXPECT_EQ(40u, manager.MicrophoneState(0).dwVolumeControlID);
}

// With no controls on the destination, the manager searches the sources for the microphone type,
// skips Line (controls 30 to 32) and takes Mic's 40 and 42.
TEST_F(MixerManagerTest, DestinationWithoutControlsTakesTheMicrophoneSourceControls)
{
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination wavein;
    wavein.line = F::line(200, MIXER_LINE_DST_WAVEIN, "Recording");
    wavein.sources.push_back(Source(210, MIXER_LINE_SRC_LINE, "Line", 30));
    wavein.sources.push_back(Source(211, MIXER_LINE_SRC_MICROPHONE, "Mic", 40));
    mixer.destinations.push_back(wavein);
    AudioMixerManager manager(0, &mixers, &waves);
    ASSERT_EQ(0, manager.EnumerateMicrophones());
    EXPECT_TRUE(trace.contains("this destination has no controls => must control source"));
    EXPECT_EQ(40u, manager.MicrophoneState(0).dwVolumeControlID);
    EXPECT_EQ(42u, manager.MicrophoneState(0).dwOnOffControlID);

    ASSERT_EQ(0, manager.OpenMicrophone(webrtc::kDefaultDevice));
    EXPECT_TRUE(trace.contains("opening default input device"));
    EXPECT_EQ(0, manager.SetMicrophoneVolume(77));
    EXPECT_EQ(77u, mixers.value(0, 40));
    uint32_t maximum = 0;
    // The maximum here is 255, unlike the speaker's 65535, so it is not one fixed constant.
    EXPECT_EQ(0, manager.MaxMicrophoneVolume(maximum));
    EXPECT_EQ(255u, maximum);
    // Boost goes to control 42, the loudness control recorded as the on/off control, which now
    // holds 1.
    EXPECT_EQ(0, manager.SetMicrophoneBoost(true));
    EXPECT_EQ(1u, mixers.value(0, 42));
}

// A destination with its own controls and two sources fits none of the three layouts: enumeration
// still returns 0 and the line stays valid, but no volume control is found.
TEST_F(MixerManagerTest, DestinationControlsWithSeveralSourcesFindNothing)
{
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination wavein;
    wavein.line = F::line(200, MIXER_LINE_DST_WAVEIN, "Recording");
    wavein.line.controls.push_back(F::control(25, MIXER_CONTROL_VOLUME, "Recording Volume"));
    wavein.sources.push_back(Source(210, MIXER_LINE_SRC_MICROPHONE, "Mic", 30));
    wavein.sources.push_back(Source(211, MIXER_LINE_SRC_LINE, "Line", 40));
    mixer.destinations.push_back(wavein);
    AudioMixerManager manager(0, &mixers, &waves);

    ASSERT_EQ(0, manager.EnumerateMicrophones());
    EXPECT_TRUE(trace.contains("failed to locate valid microphone controls for this mixer"));
    EXPECT_TRUE(manager.MicrophoneState(0).microphoneIsValid);
    EXPECT_FALSE(manager.MicrophoneState(0).volumeControlIsValid);
    // The line is valid, so the microphone opens; the volume has no control.
    ASSERT_EQ(0, manager.OpenMicrophone(static_cast<uint16_t>(0)));
    // The volume call still reaches the mixer with an unusable control ID, and the mixer's error
    // 1025 comes back as -1.
    EXPECT_EQ(-1, manager.SetMicrophoneVolume(10));
    EXPECT_TRUE(trace.contains("mixerSetControlDetails(MIXER_GETCONTROLDETAILSF_VALUE) failed (err=1025)"));
}

// A single microphone source without controls makes the manager use the destination's volume (25)
// and boolean (26) controls; no mute control exists there, so muting fails.
TEST_F(MixerManagerTest, SingleSourceUsesTheDestinationControls)
{
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination wavein;
    wavein.line = F::line(200, MIXER_LINE_DST_WAVEIN, "Recording");
    wavein.line.controls.push_back(F::control(25, MIXER_CONTROL_VOLUME, "Recording Volume"));
    wavein.line.controls.push_back(F::control(26, MIXER_CONTROL_BOOLEAN, "Boost", 0, 1, 2));
    wavein.sources.push_back(F::line(210, MIXER_LINE_SRC_MICROPHONE, "Mic"));
    mixer.destinations.push_back(wavein);
    AudioMixerManager manager(0, &mixers, &waves);
    ASSERT_EQ(0, manager.EnumerateMicrophones());
    EXPECT_TRUE(trace.contains("microphone source has no controls => use master controls instead"));
    EXPECT_EQ(25u, manager.MicrophoneState(0).dwVolumeControlID);
    EXPECT_EQ(26u, manager.MicrophoneState(0).dwOnOffControlID);
    EXPECT_FALSE(manager.MicrophoneState(0).muteControlIsValid);
    ASSERT_EQ(0, manager.OpenMicrophone(static_cast<uint16_t>(0)));
    EXPECT_EQ(-1, manager.SetMicrophoneMute(true));
    EXPECT_TRUE(trace.contains("it is not possible to mute this microphone line"));
}

// SetBooleanControlValue is called directly on the mute control; it returns true for every input,
// but stores 1 only when the value is exactly 1.
TEST_F(MixerManagerTest, BooleanWritesOneOnlyForExactlyOne)
{
    FakeMixer &mixer = AddMixer("Card");
    mixer.destinations.push_back(SpeakerDestination());
    AudioMixerManager manager(0, &mixers, &waves);
    struct Case {
        uint32_t value;
        uint32_t written;
    } cases[] = {{1, 1}, {2, 0}, {0, 0}, {0xFFFFFFFFu, 0}};
    for (const Case &c : cases) {
        EXPECT_TRUE(manager.SetBooleanControlValue(0, kSpeakerMute, c.value));
        EXPECT_EQ(c.written, mixers.value(0, kSpeakerMute)) << c.value;
    }
}

// With no volume control on the speaker line, dwVolumeControlID stays 0, so SetSpeakerVolume
// targets control 0 and fails while the mixer has none.
TEST_F(MixerManagerTest, SpeakerVolumeWithoutVolumeControlWritesControlZero)
{
    FakeMixer &mixer = AddMixer("Card");
    FakeMixerDestination speakers;
    speakers.line = F::line(100, MIXER_LINE_DST_SPEAKERS, "Speakers");
    speakers.line.controls.push_back(F::control(kSpeakerMute, MIXER_CONTROL_MUTE, "Mute", 0, 1, 2));
    speakers.sources.push_back(F::line(101, MIXER_LINE_SRC_WAVEOUT, "Wave"));
    mixer.destinations.push_back(speakers);
    AudioMixerManager manager(0, &mixers, &waves);
    ASSERT_EQ(0, manager.EnumerateSpeakers());
    ASSERT_EQ(0, manager.OpenSpeaker(webrtc::kDefaultDevice));
    EXPECT_EQ(-1, manager.SetSpeakerVolume(5)); // the mixer has no control 0
    EXPECT_TRUE(trace.contains("AudioMixerManager::SetUnsignedControlValue(mixId=0, dwControlID=0, dwValue=5)"));

    // A mixer whose control 0 exists answers for it.
    mixers.mixers[0].destinations[0].sources[0].controls.push_back(F::control(0, MIXER_CONTROL_VOLUME, "Zero"));
    EXPECT_EQ(0, manager.SetSpeakerVolume(5));
    EXPECT_EQ(5u, mixers.value(0, 0));
}

// A failed mixerOpen is only logged: OpenSpeaker still returns 0, but the speaker stays
// uninitialised, so control calls fail with -1.
TEST_F(MixerManagerTest, FailedMixerOpenStillSucceedsButControlsFail)
{
    FakeMixer &mixer = AddMixer("Card");
    mixer.destinations.push_back(SpeakerDestination());
    mixer.open_fails = true;
    AudioMixerManager manager(0, &mixers, &waves);
    ASSERT_EQ(0, manager.EnumerateSpeakers());
    EXPECT_EQ(0, manager.OpenSpeaker(static_cast<uint16_t>(0)));
    EXPECT_TRUE(trace.contains("mixerOpen() failed (err=1)"));
    EXPECT_FALSE(manager.SpeakerIsInitialized());
    EXPECT_EQ(-1, manager.SetSpeakerMute(true));
    EXPECT_TRUE(trace.contains("no avaliable output mixer exists"));
}

// Card -1 makes mixerGetID fail with error 6 for the output handle; OpenSpeaker still returns 0
// and the output mixer ID falls back to 0.
TEST_F(MixerManagerTest, WaveHandleWithoutMixerMapsToMixerZero)
{
    waves.outputs[0].card = -1;
    FakeMixer &mixer = AddMixer("Card");
    mixer.destinations.push_back(SpeakerDestination());
    AudioMixerManager manager(0, &mixers, &waves);
    ASSERT_EQ(0, manager.EnumerateSpeakers());
    EXPECT_EQ(0, manager.OpenSpeaker(static_cast<uint16_t>(0)));
    EXPECT_TRUE(trace.contains("mixerGetID(MIXER_OBJECTF_HWAVEOUT) failed (err=6)"));
    EXPECT_EQ(0u, manager.OutputMixerID());
    // The wave device was only opened to learn its mixer.
    EXPECT_EQ(nullptr, waves.open_out());
}

// EnumerateAll logs the whole tree: the mixer count, destination and control type names, and
// per-control details such as cSteps.
TEST_F(MixerManagerTest, EnumerateAllLogsTheTree)
{
    FakeMixer &mixer = AddMixer("Card");
    mixer.destinations.push_back(SpeakerDestination());
    AudioMixerManager manager(0, &mixers, &waves);
    EXPECT_EQ(0, manager.EnumerateAll());
    EXPECT_TRUE(trace.contains("#mixer devices: 1"));
    EXPECT_TRUE(trace.contains("(DST_SPEAKERS)"));
    EXPECT_TRUE(trace.contains("(CONTROLTYPE_VOLUME)"));
    EXPECT_TRUE(trace.contains("cSteps                 : 65536"));
}

} // namespace
