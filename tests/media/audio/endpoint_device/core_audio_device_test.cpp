/*
 * Checks the device's enumeration, selection, format choice, volume and mute controls, support
 * probe and unsupported operations against the fake endpoint system. Results are read from return
 * codes, from the fake's recorded stream and endpoint state, and from the trace capture. Most
 * tests use the fixture: they add endpoints to the fake, call create(), and only then exercise the
 * device. The support probe is static and takes the fake directly, so it runs without create().
 * The last test exercises MediaBufferImpl alone, covering argument checks, the length limit and
 * reference counting.
 */
#include <cstring>
#include <string>

#include "media/audio/endpoint_device/media_buffer.h"
#include "tests/media/audio/endpoint_device/endpoint_device_fixture.h"

using webrtc::AudioDeviceWindowsCore;

namespace {
constexpr uint16_t kDefaultIndex = webrtc::kDefaultCommunicationDeviceIndex;
} // namespace

TEST_F(EndpointDeviceTest, NamesAndIds)
{
    m_fake.add_endpoint(ENDPOINT_RENDER, endpoint("sink.a", "Speakers"));
    // A name holding a two-byte character checks that names come back in their multi-byte (UTF-8)
    // form unchanged.
    m_fake.add_endpoint(ENDPOINT_RENDER, endpoint("sink.b", "Headset \xC3\xA9"));
    FakeEndpointConfig unnamed = endpoint("sink.c", "");
    unnamed.has_name = false;
    m_fake.add_endpoint(ENDPOINT_RENDER, unnamed);
    // 126 single-byte characters plus one two-byte character do not fit the name buffer, so the
    // conversion fails and the expected name keeps only the 126 'x's.
    m_fake.add_endpoint(ENDPOINT_RENDER, endpoint("sink.d", std::string(126, 'x') + "\xC3\xA9"));
    // Endpoint 1 becomes the default, so kDefaultIndex must resolve to sink.b.
    m_fake.set_default(ENDPOINT_RENDER, 1);
    create();

    EXPECT_EQ(4, m_device->PlayoutDeviceCount());
    EXPECT_EQ(0, m_device->RecordingDeviceCount());
    struct Case {
        uint16_t index;
        const char *name;
        const char *id;
    };
    const std::string cut(126, 'x'); // the two-byte character does not fit
    for (const Case &c : {Case{0, "Speakers", "sink.a"}, Case{1, "Headset \xC3\xA9", "sink.b"},
                          Case{kDefaultIndex, "Headset \xC3\xA9", "sink.b"}, Case{2, "<Device not available>", "sink.c"},
                          Case{3, cut.c_str(), "sink.d"}}) {
        char name[webrtc::kAdmMaxDeviceNameSize];
        char id[webrtc::kAdmMaxGuidSize];
        // Prefilling with 'z' makes a missing terminator or stray bytes show up in the string
        // compare and in the last-byte check.
        std::memset(name, 'z', sizeof name);
        std::memset(id, 'z', sizeof id);
        ASSERT_EQ(0, m_device->PlayoutDeviceName(c.index, name, id)) << c.index;
        EXPECT_STREQ(c.name, name) << c.index;
        EXPECT_STREQ(c.id, id) << c.index;
        EXPECT_EQ(0, name[sizeof name - 1]);
    }
    EXPECT_EQ(1, m_trace.count("Default Communication endpoint device will be used"));
    // Logged once, for the over-long name of sink.d.
    EXPECT_EQ(1, m_trace.count("WideCharToMultiByte(CP_UTF8) failed with error code 122"));
    EXPECT_TRUE(m_trace.contains("IPropertyStore::GetValue returned no value"));

    char name[webrtc::kAdmMaxDeviceNameSize];
    // Index 4 is one past the last of the four endpoints. A null name buffer is refused even for a
    // valid index.
    EXPECT_EQ(-1, m_device->PlayoutDeviceName(4, name, nullptr));
    EXPECT_EQ(-1, m_device->PlayoutDeviceName(0, nullptr, nullptr));
    // No capture endpoint at all: even the default is out of range.
    EXPECT_EQ(-1, m_device->RecordingDeviceName(kDefaultIndex, name, nullptr));
}

TEST_F(EndpointDeviceTest, DeviceSelection)
{
    for (int i = 0; i < 3; ++i)
        m_fake.add_endpoint(ENDPOINT_RENDER, endpoint("sink." + std::to_string(i), "Out " + std::to_string(i)));
    m_fake.add_endpoint(ENDPOINT_CAPTURE, endpoint("source.0", "Mic"));
    create();
    // Init logged every endpoint with its name; count from here.
    EXPECT_EQ(1, m_trace.count("friendly name: \"Out 2\""));
    m_trace.clear();

    // [0,2] is 0 to count-1 for the three render endpoints.
    EXPECT_EQ(-1, m_device->SetPlayoutDevice(uint16_t{5}));
    EXPECT_EQ(1, m_trace.count("device index is out of range [0,2]"));
    EXPECT_EQ(webrtc::kTraceError, m_trace.level_of("device index is out of range [0,2]"));
    // Selecting a device logs its friendly name again, which is why the trace was cleared after
    // create().
    EXPECT_EQ(0, m_device->SetPlayoutDevice(uint16_t{2}));
    EXPECT_EQ(1, m_trace.count("friendly name: \"Out 2\""));
    ASSERT_EQ(0, m_device->InitPlayout());
    EXPECT_TRUE(m_fake.stream(ENDPOINT_RENDER, 2).initialized);
    // While playout is initialized a change is refused without a trace.
    m_trace.clear();
    EXPECT_EQ(-1, m_device->SetPlayoutDevice(uint16_t{5}));
    EXPECT_EQ(-1, m_device->SetPlayoutDevice(webrtc::kDefaultDevice));
    EXPECT_TRUE(m_trace.lines().empty());
    EXPECT_EQ(0, m_device->StopPlayout());
    EXPECT_FALSE(m_device->PlayoutIsInitialized());

    // The communication default resolves to the only capture endpoint.
    EXPECT_EQ(0, m_device->SetRecordingDevice(webrtc::kDefaultCommunicationDevice));
    EXPECT_EQ(1, m_trace.count("friendly name: \"Mic\""));
    bool available = false;
    // The availability check leaves recording uninitialized, as checked below.
    EXPECT_EQ(0, m_device->RecordingIsAvailable(available));
    EXPECT_TRUE(available);
    EXPECT_FALSE(m_device->RecordingIsInitialized());
}

TEST_F(EndpointDeviceTest, MonoFirstWhenStereoRecordingIsOff)
{
    FakeEndpointConfig mic = endpoint("source.0", "Mic");
    // Only stereo 48 kHz is accepted. With stereo recording off, mono 48 kHz is tried first, so
    // exactly one refusal appears before stereo is taken; in MonoOnlyEndpointAt44100, stereo is
    // tried first.
    mic.accepted = {{2, 48000}};
    m_fake.add_endpoint(ENDPOINT_CAPTURE, mic);
    create();
    ASSERT_EQ(0, m_device->SetStereoRecording(false));
    bool stereo = true;
    m_device->GetStereoRecording(stereo);
    EXPECT_FALSE(stereo);
    ASSERT_EQ(0, m_device->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, m_device->InitRecording());
    std::vector<std::string> refusals;
    for (const auto &line : m_trace.lines())
        if (line.text.find("is not supported") != std::string::npos)
            refusals.push_back(line.text);
    ASSERT_EQ(1u, refusals.size());
    EXPECT_EQ("nChannels=1, nSamplesPerSec=48000 is not supported", refusals[0]);
    // The fallback reaches both the fake stream's format and the buffer's channel count.
    EXPECT_EQ(2, m_fake.stream(ENDPOINT_CAPTURE, 0).format.channels);
    EXPECT_EQ(2, m_buffer.RecordingChannels());
    EXPECT_EQ(48000, m_buffer.RecordingSampleRate());
    // The capture stream asks for per-packet events and no persistence.
    EXPECT_EQ(ENDPOINT_STREAM_EVENT_CALLBACK | ENDPOINT_STREAM_NO_PERSIST,
              m_fake.stream(ENDPOINT_CAPTURE, 0).stream_flags);
}

TEST_F(EndpointDeviceTest, MicrophoneAndSpeakerControls)
{
    m_fake.add_endpoint(ENDPOINT_RENDER, endpoint("sink.0", "Out"));
    m_fake.add_endpoint(ENDPOINT_CAPTURE, endpoint("source.0", "Mic"));
    create();
    uint32_t volume = 0;
    // Before the endpoints are opened every control refuses.
    EXPECT_EQ(-1, m_device->SetMicrophoneVolume(10));
    EXPECT_EQ(-1, m_device->MaxMicrophoneVolume(volume));
    EXPECT_EQ(-1, m_device->SetSpeakerVolume(10));
    EXPECT_EQ(-1, m_device->MaxSpeakerVolume(volume));

    ASSERT_EQ(0, m_device->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, m_device->SetPlayoutDevice(uint16_t{0}));
    ASSERT_EQ(0, m_device->InitMicrophone());
    ASSERT_EQ(0, m_device->InitSpeaker());

    // 256 is one past the 0..255 range reported below, so it is refused; the call is still traced
    // with its argument.
    EXPECT_EQ(-1, m_device->SetMicrophoneVolume(256));
    EXPECT_EQ(0, m_device->SetMicrophoneVolume(255));
    EXPECT_EQ(255.0f * 0.003921569f, m_fake.endpoint_volume(ENDPOINT_CAPTURE, 0));
    // Reading back gives exactly 255 and later 51, so converting to the endpoint's level and back
    // loses nothing at these values.
    ASSERT_EQ(0, m_device->GetMicrophoneVolume(volume));
    EXPECT_EQ(255u, volume);
    EXPECT_EQ(0, m_device->SetMicrophoneVolume(51));
    ASSERT_EQ(0, m_device->GetMicrophoneVolume(volume));
    EXPECT_EQ(51u, volume);
    EXPECT_EQ(1, m_trace.count("AudioDeviceWindowsCore::SetMicrophoneVolume(volume=256)"));
    // A refused level is reported, and the operation still answers 0.
    m_fake.fail("set_master_level_scalar", ENDPOINT_E_DEVICE_INVALIDATED);
    EXPECT_EQ(0, m_device->SetMicrophoneVolume(100));
    EXPECT_TRUE(m_trace.contains("Core Audio method failed"));
    // Passing ENDPOINT_OK restores the method so later calls succeed.
    m_fake.fail("set_master_level_scalar", ENDPOINT_OK);

    uint32_t maximum = 0, minimum = 1;
    uint16_t step = 0;
    EXPECT_EQ(0, m_device->MaxMicrophoneVolume(maximum));
    EXPECT_EQ(0, m_device->MinMicrophoneVolume(minimum));
    EXPECT_EQ(0, m_device->MicrophoneVolumeStepSize(step));
    EXPECT_EQ(255u, maximum);
    EXPECT_EQ(0u, minimum);
    EXPECT_EQ(1u, step);

    EXPECT_EQ(-1, m_device->SetSpeakerVolume(256));
    // Speaker volume goes to the render session's volume, not the endpoint volume as the
    // microphone's does.
    EXPECT_EQ(0, m_device->SetSpeakerVolume(128));
    EXPECT_EQ(128.0f * 0.003921569f, m_fake.session_volume(ENDPOINT_RENDER, 0));
    ASSERT_EQ(0, m_device->GetSpeakerVolume(volume));
    EXPECT_EQ(128u, volume);

    bool available = false, mute = true;
    EXPECT_EQ(0, m_device->MicrophoneMuteIsAvailable(available));
    EXPECT_TRUE(available);
    EXPECT_EQ(0, m_device->SetMicrophoneMute(true));
    EXPECT_TRUE(m_fake.endpoint_mute(ENDPOINT_CAPTURE, 0));
    EXPECT_EQ(0, m_device->GetMicrophoneMute(mute));
    EXPECT_TRUE(mute);
    EXPECT_EQ(0, m_device->SetSpeakerMute(true));
    EXPECT_EQ(0, m_device->GetSpeakerMute(mute));
    EXPECT_TRUE(mute);
    EXPECT_EQ(0, m_device->SpeakerVolumeIsAvailable(available));
    EXPECT_TRUE(available);
    // With get_master_volume failing, the availability check still answers 0 but reports the
    // control as unavailable.
    m_fake.fail("get_master_volume", ENDPOINT_E_FAIL);
    EXPECT_EQ(0, m_device->SpeakerVolumeIsAvailable(available));
    EXPECT_FALSE(available);
}

TEST_F(EndpointDeviceTest, SupportCheckReportsLaterDevicesOnceOneFails)
{
    // Device 0 takes no 16-bit format at all; 1 and 2 would work.
    FakeEndpointConfig broken = endpoint("source.0", "Broken");
    broken.accepted = {{3, 11025}};
    m_fake.add_endpoint(ENDPOINT_CAPTURE, broken);
    m_fake.add_endpoint(ENDPOINT_CAPTURE, endpoint("source.1", "Mic 1"));
    m_fake.add_endpoint(ENDPOINT_CAPTURE, endpoint("source.2", "Mic 2"));
    m_fake.add_endpoint(ENDPOINT_RENDER, endpoint("sink.0", "Out"));
    // CoreAudioIsSupported takes the fake as its endpoint system and needs no created device.
    EXPECT_FALSE(AudioDeviceWindowsCore::CoreAudioIsSupported(&m_fake));
    // There is one failure line per device id, so once device 0 fails, devices 1 and 2 are
    // reported as failed as well.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(1, m_trace.count("AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Recording "
                                   "for device id=" +
                                   std::to_string(i)))
            << i;
    EXPECT_EQ(1, m_trace.count("*** Windows Core Audio is NOT supported => will revert to the Wave API ***"));
}

TEST(EndpointDeviceSupport, WorkingEndpointsAndMissingServer)
{
    // Declared first so it records every trace line of this test, including those of the device
    // built at its end.
    TraceCapture trace;
    FakeEndpointSystem fake;
    FakeEndpointConfig mic;
    mic.id = "source.0";
    mic.name = "Mic";
    fake.add_endpoint(ENDPOINT_CAPTURE, mic);
    FakeEndpointConfig out;
    out.id = "sink.0";
    out.name = "Out";
    fake.add_endpoint(ENDPOINT_RENDER, out);
    EXPECT_TRUE(AudioDeviceWindowsCore::CoreAudioIsSupported(&fake));
    EXPECT_EQ(1, trace.count("*** Windows Core Audio is supported ***"));

    fake.set_enumerator_missing(true);
    EXPECT_FALSE(AudioDeviceWindowsCore::CoreAudioIsSupported(&fake));
    EXPECT_EQ(1, trace.count("AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to create the required COM object"));
    // A device made without a sound server reports it and lists nothing.
    AudioDeviceWindowsCore device(0, &fake);
    EXPECT_TRUE(trace.contains("assertion failed: NULL != _ptrEnumerator"));
    EXPECT_EQ(-1, device.PlayoutDeviceCount());
}

TEST_F(EndpointDeviceTest, DefaultsAndTheMissingVoiceCaptureObject)
{
    m_fake.add_endpoint(ENDPOINT_CAPTURE, endpoint("source.0", "Mic"));
    create();
    int32_t layer = 0;
    EXPECT_EQ(0, m_device->GetAudioLayer(layer));
    EXPECT_EQ(webrtc::kCoreAudioLayer, layer);

    bool flag = false;
    webrtc::AudioParameters parameters;
    struct Case {
        const char *name;
        int32_t result;
    };
    // Each call runs, in order, while the array is initialized, so all its trace lines exist
    // before the loop checks them. BuiltInAECIsAvailable returns a bool, mapped to 1 or -1 so that
    // false matches the expected -1.
    const Case cases[] = {
        {"SetRecordingSampleRate", m_device->SetRecordingSampleRate(16000)},
        {"SetPlayoutSampleRate", m_device->SetPlayoutSampleRate(16000)},
        {"SetLoudspeakerStatus", m_device->SetLoudspeakerStatus(true)},
        {"GetLoudspeakerStatus", m_device->GetLoudspeakerStatus(flag)},
        {"ResetAudioDevice", m_device->ResetAudioDevice()},
        {"SoundDeviceControl", m_device->SoundDeviceControl(1, 2, 3, 4)},
        {"BuiltInAECIsAvailable", m_device->BuiltInAECIsAvailable() ? 1 : -1},
        {"GetPlayoutAudioParameters", m_device->GetPlayoutAudioParameters(&parameters)},
        {"GetRecordAudioParameters", m_device->GetRecordAudioParameters(&parameters)},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(-1, c.result) << c.name;
        const std::string line = std::string("webrtc::AudioDeviceGeneric::") + c.name + ": Not supported on this platform";
        EXPECT_EQ(1, m_trace.count(line)) << line;
    }
    // Every "Not supported" line must be at LS_ERROR, not only the ones listed in the cases.
    for (const auto &line : m_trace.lines()) {
        if (line.text.find("Not supported on this platform") != std::string::npos) {
            EXPECT_EQ(webrtc::LS_ERROR, line.severity);
        }
    }

    // Without the voice capture object, enabling AEC fails before recording is initialized, and
    // fails again with a different message after InitRecording.
    EXPECT_EQ(-1, m_device->EnableBuiltInAEC(true));
    EXPECT_EQ(1, m_trace.count("Built-in AEC DMO was not initialized properly at create time"));
    EXPECT_FALSE(m_device->BuiltInAECIsEnabled());
    ASSERT_EQ(0, m_device->SetRecordingDevice(uint16_t{0}));
    ASSERT_EQ(0, m_device->InitRecording());
    EXPECT_EQ(-1, m_device->EnableBuiltInAEC(true));
    EXPECT_EQ(1, m_trace.count("Attempt to set Windows AEC with recording already initialized"));
    EXPECT_FALSE(m_device->BuiltInAECIsEnabled());
    // The wave-only and boost controls do not exist here.
    uint16_t left = 0, right = 0;
    EXPECT_EQ(-1, m_device->SetWaveOutVolume(1, 1));
    EXPECT_EQ(-1, m_device->GetWaveOutVolume(left, right));
    // The boost query itself answers 0 and reports the control as absent.
    EXPECT_EQ(0, m_device->MicrophoneBoostIsAvailable(flag));
    EXPECT_FALSE(flag);
}

TEST(MediaBufferImpl, LengthsInterfacesAndReferences)
{
    // 320 is the maximum length: SetLength accepts up to it and GetMaxLength reports it.
    auto *buffer = new webrtc::MediaBufferImpl(320);
    void *object = nullptr;
    EXPECT_EQ(ENDPOINT_E_POINTER, buffer->QueryInterface(webrtc::MediaBufferImpl::kIMediaBuffer, nullptr));
    EXPECT_NE(ENDPOINT_OK, buffer->QueryInterface(webrtc::MediaBufferImpl::kOther, &object));
    ASSERT_EQ(ENDPOINT_OK, buffer->QueryInterface(webrtc::MediaBufferImpl::kIMediaBuffer, &object));
    // QueryInterface for IMediaBuffer hands back the object itself.
    EXPECT_EQ(buffer, object);
    // AddRef returns 2, so construction and the successful QueryInterface leave one reference; the
    // two Release calls below bring it back to 0.
    EXPECT_EQ(2, buffer->AddRef());
    EXPECT_EQ(ENDPOINT_E_INVALIDARG, buffer->SetLength(321));
    EXPECT_EQ(ENDPOINT_OK, buffer->SetLength(320));
    uint8_t *data = nullptr;
    uint32_t length = 0, maximum = 0;
    // A null length pointer gives E_POINTER even when the data pointer is valid.
    EXPECT_EQ(ENDPOINT_E_POINTER, buffer->GetBufferAndLength(&data, nullptr));
    EXPECT_EQ(ENDPOINT_OK, buffer->GetBufferAndLength(&data, &length));
    EXPECT_EQ(320u, length);
    EXPECT_NE(nullptr, data);
    EXPECT_EQ(ENDPOINT_E_POINTER, buffer->GetMaxLength(nullptr));
    EXPECT_EQ(ENDPOINT_OK, buffer->GetMaxLength(&maximum));
    EXPECT_EQ(320u, maximum);
    EXPECT_EQ(1, buffer->Release());
    EXPECT_EQ(0, buffer->Release()); // freed here (the sanitizer build checks)
}
