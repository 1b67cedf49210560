// The voice-capture object path of the endpoint audio device. This system
// has no echo-cancelling voice-capture object, so the path can never be
// switched on: enabling it fails with the same lines as on a system where
// the object failed to load.

#include "media/audio/device/audio_device_trace.h"
#include "media/audio/endpoint_device/core_audio_device.h"
#include "media/audio/endpoint_device/media_buffer.h"

namespace webrtc {

MediaBufferImpl::MediaBufferImpl(uint32_t max_length) : _data(new uint8_t[max_length]), _maxLength(max_length) {}

MediaBufferImpl::~MediaBufferImpl() { delete[] _data; }

EndpointResult MediaBufferImpl::QueryInterface(InterfaceId id, void **object)
{
    if (!object)
        return ENDPOINT_E_POINTER;
    if (id != kIMediaBuffer && id != kIUnknown)
        return ENDPOINT_E_NOT_FOUND; // no such interface
    AddRef();
    *object = this;
    return ENDPOINT_OK;
}

int32_t MediaBufferImpl::AddRef() { return ++_refCount; }

int32_t MediaBufferImpl::Release()
{
    const int32_t count = --_refCount;
    if (count == 0)
        delete this;
    return count;
}

EndpointResult MediaBufferImpl::SetLength(uint32_t length)
{
    if (length > _maxLength)
        return ENDPOINT_E_INVALIDARG;
    _length = length;
    return ENDPOINT_OK;
}

EndpointResult MediaBufferImpl::GetMaxLength(uint32_t *max_length)
{
    if (!max_length)
        return ENDPOINT_E_POINTER;
    *max_length = _maxLength;
    return ENDPOINT_OK;
}

EndpointResult MediaBufferImpl::GetBufferAndLength(uint8_t **buffer, uint32_t *length)
{
    if (!buffer || !length)
        return ENDPOINT_E_POINTER;
    *buffer = _data;
    *length = _length;
    return ENDPOINT_OK;
}

int32_t AudioDeviceWindowsCore::EnableBuiltInAEC(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (_recIsInitialized) {
        Trace(kTraceError, kTraceAudioDevice, _id, "Attempt to set Windows AEC with recording already initialized");
        return -1;
    }
    if (!_dmo) {
        Trace(kTraceError, kTraceAudioDevice, _id, "Built-in AEC DMO was not initialized properly at create time");
        return -1;
    }
    _builtInAecEnabled = enable;
    return 0;
}

bool AudioDeviceWindowsCore::BuiltInAECIsEnabled() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return _builtInAecEnabled;
}

int32_t AudioDeviceWindowsCore::InitRecordingDMO()
{
    // Reached only with the echo canceller enabled, which needs the object.
    if (!_builtInAecEnabled)
        ReportAssertion(_id, "_builtInAecEnabled");
    if (!_dmo)
        ReportAssertion(_id, "_dmo != NULL");
    return -1;
}

} // namespace webrtc
