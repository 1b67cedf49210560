#pragma once

// A device over the scripted endpoint system, with a device buffer and a
// recording transport attached, and the trace lines collected.

#include <gtest/gtest.h>

#include <memory>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/endpoint_device/core_audio_device.h"
#include "platform/audio_endpoint/fake/endpoint_fake.h"
#include "tests/media/audio/device/recording_transport.h"
#include "tests/media/audio/device/trace_capture.h"

class EndpointDeviceTest : public ::testing::Test {
  protected:
    static FakeEndpointConfig endpoint(const std::string &id, const std::string &name)
    {
        FakeEndpointConfig config;
        config.id = id;
        config.name = name;
        return config;
    }

    // Creates the device once the endpoints are scripted.
    void create()
    {
        m_device = std::make_unique<webrtc::AudioDeviceWindowsCore>(0, &m_fake);
        m_buffer.RegisterAudioCallback(&m_transport);
        m_device->AttachDeviceBuffer(&m_buffer);
        ASSERT_EQ(0, m_device->Init());
    }

    void TearDown() override
    {
        if (m_device) {
            m_device->StopRecording();
            m_device->StopPlayout();
            m_device->Terminate();
            m_device.reset();
        }
    }

    TraceCapture m_trace; // first: sees the device's construction
    FakeEndpointSystem m_fake;
    webrtc::AudioDeviceBuffer m_buffer;
    RecordingTransport m_transport;
    std::unique_ptr<webrtc::AudioDeviceWindowsCore> m_device;
};
