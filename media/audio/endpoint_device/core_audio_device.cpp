/*
 * Manages audio endpoint devices for AudioDeviceWindowsCore through an AudioEndpointSystem: it
 * lists render and capture endpoints, names and selects them, and holds the stream settings. The
 * enumerator is made once in the constructor. PlayoutDeviceCount and RecordingDeviceCount refresh
 * a cached collection for their direction, and the index-based name and ID lookups read that
 * cache, so a count call must come before a name call. One recursive mutex, _critSect, guards the
 * settings and lets locked methods call each other. Worker threads are kept as DeviceThread
 * records with a shared "ended" event; a thread that has not finished is moved to _strayThreads,
 * and the destructor joins it.
 */
#include "media/audio/endpoint_device/core_audio_device.h"

#include <cstring>

#include "media/audio/device/audio_device_buffer.h"
#include "media/audio/device/audio_device_trace.h"
#include "platform/audio_endpoint/pulse/endpoint_pulse.h"
#include "platform/threads/platform_thread.h"

namespace webrtc {
namespace {

// The states counted and logged by _EnumerateEndpointDevicesAll. The device lists used for naming
// and selection ask for active endpoints only.
constexpr uint32_t kLogStateMask = ENDPOINT_STATE_ACTIVE | ENDPOINT_STATE_DISABLED | ENDPOINT_STATE_UNPLUGGED;
constexpr int kErrorInsufficientBuffer = 122; // the conversion's "buffer too small" code
// Placeholder written in place of a name or ID that could not be read. Because of it, the name and
// ID getters still return 0 when the lookup failed.
const char kDeviceNotAvailable[] = "<Device not available>";

// Copies UTF-8 text into a caller's buffer of size bytes, cut at a
// character boundary; false when it had to be cut.
bool copy_utf8(const std::string &text, char *buffer, size_t size)
{
    // Fits whole: for size 8, a 7-byte text plus its terminating NUL fills the buffer exactly.
    if (text.size() < size) {
        std::memcpy(buffer, text.c_str(), text.size() + 1);
        return true;
    }
    size_t length = size - 1;
    // Steps back over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character. For
    // example, "aé" is the bytes 61 C3 A9. With size 3, length starts at 2, and text[2] is the
    // continuation byte A9, so length drops to 1 and only "a" is copied.
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        --length;
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return false;
}

} // namespace

// Function-local static: one PulseEndpointSystem is built on the first call and shared by every
// object made with the one-argument constructor and by the no-argument CoreAudioIsSupported.
AudioEndpointSystem *AudioDeviceWindowsCore::DefaultEndpointSystem()
{
    static PulseEndpointSystem system;
    return &system;
}

AudioDeviceWindowsCore::AudioDeviceWindowsCore(int32_t id) : AudioDeviceWindowsCore(id, DefaultEndpointSystem()) {}

// _system is used directly and never null-checked, so callers must pass a live system that
// outlives this object.
AudioDeviceWindowsCore::AudioDeviceWindowsCore(int32_t id, AudioEndpointSystem *system) : _system(system), _id(id)
{
    Trace(kTraceMemory, kTraceAudioDevice, _id, "%s created", "webrtc::AudioDeviceWindowsCore::AudioDeviceWindowsCore");
    _perfCounterFreq = 1;
    // _mmcssAvailable is set only when the system reports audio priority support; the destructor
    // reads it only to decide whether to log.
    if (_system->audio_priority_available()) {
        Trace(kTraceInfo, kTraceAudioDevice, _id,
              "AudioDeviceWindowsCore::AudioDeviceWindowsCore() The Avrt DLL module is now loaded");
        Trace(kTraceInfo, kTraceAudioDevice, _id,
              "AudioDeviceWindowsCore::AudioDeviceWindowsCore() AvRevertMmThreadCharacteristics() is OK");
        Trace(kTraceInfo, kTraceAudioDevice, _id,
              "AudioDeviceWindowsCore::AudioDeviceWindowsCore() AvSetMmThreadCharacteristicsA() is OK");
        Trace(kTraceInfo, kTraceAudioDevice, _id,
              "AudioDeviceWindowsCore::AudioDeviceWindowsCore() AvSetMmThreadPriority() is OK");
        _mmcssAvailable = true;
    }
    // A failed or empty enumerator is traced and reported but does not stop construction. Later,
    // every method that needs _ptrEnumerator returns -1 while it is null.
    EndpointResult result = _system->create_enumerator(&_ptrEnumerator);
    if (endpoint_failed(result) || !_ptrEnumerator) {
        _TraceCOMError(result);
        ReportAssertion(_id, "NULL != _ptrEnumerator");
    }
    // The system has no echo-cancelling voice-capture object: the built-in
    // echo canceller stays off.
    _TraceCOMError(ENDPOINT_E_NOT_FOUND);
}

AudioDeviceWindowsCore::~AudioDeviceWindowsCore()
{
    Trace(kTraceMemory, kTraceAudioDevice, _id, "%s destroyed",
          "webrtc::AudioDeviceWindowsCore::~AudioDeviceWindowsCore");
    // Terminate runs first so the endpoint references are dropped before the threads are joined.
    Terminate();
    // Threads a stop could not wait out are asked once more to end and
    // joined, so none outlives the object it uses.
    _hShutdownCaptureEvent.signal();
    // Both shutdown events are signalled before any join. A thread blocked waiting on one of them
    // can then return, so the joins below cannot wait forever.
    _hShutdownRenderEvent.signal();
    // The live handles are collected into _strayThreads next to the threads that CloseThread
    // parked earlier, so one loop joins all of them.
    for (DeviceThread *thread : {&_hRecThread, &_hGetCaptureVolumeThread, &_hSetCaptureVolumeThread, &_hPlayThread})
        if (thread->thread)
            _strayThreads.push_back(*thread);
    for (DeviceThread &thread : _strayThreads)
        platform_thread_join(thread.thread);
    _ptrEnumerator.reset();
    // Only the pointer is cleared; the buffer given to AttachDeviceBuffer is not deleted here.
    _ptrAudioBuffer = nullptr;
    if (_mmcssAvailable)
        Trace(kTraceWarning, kTraceAudioDevice, _id,
              "AudioDeviceWindowsCore::~AudioDeviceWindowsCore() the Avrt DLL module is now unloaded");
}

// Starts body on a joinable thread and records its handle and "ended" event in thread. If the
// start fails it returns false and leaves thread unchanged.
bool AudioDeviceWindowsCore::StartThread(DeviceThread &thread, void (AudioDeviceWindowsCore::*body)())
{
    // The event is shared with the lambda. If CloseThread resets the record while the thread still
    // runs, the thread can still signal the event, because the event stays alive as long as either
    // side holds it.
    auto ended = std::make_shared<EndpointEvent>(true);
    PlatformJoinableThread *handle = platform_thread_start_joinable([this, body, ended] {
        (this->*body)();
        // The event is signalled only after body has fully returned, so a signalled event means a
        // join will not block on user work.
        ended->signal();
    });
    if (!handle)
        return false;
    thread.thread = handle;
    thread.ended = ended;
    return true;
}

// A record with no thread counts as ended. Otherwise it waits up to timeout_ms for the thread to
// end and returns what the wait returned.
bool AudioDeviceWindowsCore::WaitThread(DeviceThread &thread, uint32_t timeout_ms)
{
    if (!thread.thread)
        return true;
    return thread.ended->wait(timeout_ms);
}

// A finished thread is joined now. An unfinished one is moved to _strayThreads for the destructor
// to join. Either way the record is cleared so StartThread can reuse it.
void AudioDeviceWindowsCore::CloseThread(DeviceThread &thread)
{
    if (!thread.thread)
        return;
    if (thread.ended->is_signalled())
        platform_thread_join(thread.thread);
    else
        _strayThreads.push_back(thread);
    thread = DeviceThread();
}

bool AudioDeviceWindowsCore::CoreAudioIsSupported() { return CoreAudioIsSupported(DefaultEndpointSystem()); }

// Probes support in two stages. First, creating an enumerator must succeed. Then a throwaway
// instance must initialize every recording and playout device. Any nonzero result makes the
// verdict false.
bool AudioDeviceWindowsCore::CoreAudioIsSupported(AudioEndpointSystem *system)
{
    Trace(kTraceInfo, kTraceAudioDevice, -1, "%s", "webrtc::AudioDeviceWindowsCore::CoreAudioIsSupported");
    std::shared_ptr<AudioEndpointEnumerator> enumerator;
    EndpointResult result = system->create_enumerator(&enumerator);
    if (endpoint_failed(result)) {
        Trace(kTraceError, kTraceAudioDevice, -1,
              "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to create the required COM object");
        Trace(kTraceInfo, kTraceAudioDevice, -1,
              "AudioDeviceWindowsCore::CoreAudioIsSupported() CoCreateInstance(MMDeviceEnumerator) failed (hr=0x%x)",
              static_cast<unsigned>(result));
        Trace(kTraceInfo, kTraceAudioDevice, -1, "Error details: %s", endpoint_result_text(result));
        Trace(kTraceStateInfo, kTraceAudioDevice, -1,
              "*** Windows Core Audio is NOT supported => will revert to the Wave API ***");
        return false;
    }
    Trace(kTraceInfo, kTraceAudioDevice, -1,
          "AudioDeviceWindowsCore::CoreAudioIsSupported() CoCreateInstance(MMDeviceEnumerator) succeeded");
    // The test enumerator is dropped; the probe object below creates its own.
    enumerator.reset();

    bool verdict = false;
    {
        // The probe lives only inside this block, so its destructor terminates it and joins its
        // threads before the verdict is traced.
        AudioDeviceWindowsCore probe(-1, system);
        // Results are OR-ed into failure: -1 | 0 is -1, and a set bit is never cleared. Once one
        // step fails, the verdict stays false, and each later device in both loops also logs the
        // warning.
        int32_t failure = probe.Init();
        int16_t recordingDevices = probe.RecordingDeviceCount();
        // A count of -1 (enumeration failed) runs no iterations, so that failure alone does not
        // change the verdict.
        for (int i = 0; i < recordingDevices; ++i) {
            bool available = false;
            failure |= probe.SetRecordingDevice(static_cast<uint16_t>(i));
            failure |= probe.RecordingIsAvailable(available);
            // RecordingIsAvailable always returns 0, so an unavailable device is counted through
            // the |= 1 branch instead.
            if (available)
                failure |= probe.InitMicrophone();
            else
                failure |= 1;
            if (failure)
                Trace(kTraceWarning, kTraceAudioDevice, -1,
                      "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Recording for device "
                      "id=%i",
                      i);
        }
        int16_t playoutDevices = probe.PlayoutDeviceCount();
        for (int i = 0; i < playoutDevices; ++i) {
            bool available = false;
            failure |= probe.SetPlayoutDevice(static_cast<uint16_t>(i));
            failure |= probe.PlayoutIsAvailable(available);
            if (available)
                failure |= probe.InitSpeaker();
            else
                failure |= 1;
            if (failure)
                Trace(kTraceWarning, kTraceAudioDevice, -1,
                      "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Playout for device "
                      "id=%i",
                      i);
        }
        failure |= probe.Terminate();
        verdict = failure == 0;
    }
    Trace(kTraceStateInfo, kTraceAudioDevice, -1,
          verdict ? "*** Windows Core Audio is supported ***"
                  : "*** Windows Core Audio is NOT supported => will revert to the Wave API ***");
    return verdict;
}

int32_t AudioDeviceWindowsCore::GetAudioLayer(int32_t &audio_layer) const
{
    audio_layer = kCoreAudioLayer;
    return 0;
}

// Calling Init again returns 0 without doing anything. The warning and error counters are reset
// only on the first call, or on the first call after a Terminate.
int32_t AudioDeviceWindowsCore::Init()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (_initialized)
        return 0;
    _playWarning = 0;
    _playError = 0;
    _recWarning = 0;
    _recError = 0;
    // The enumeration results are ignored: the log listing only traces, and failing to list
    // devices does not stop initialization.
    _EnumerateEndpointDevicesAll(ENDPOINT_RENDER);
    _EnumerateEndpointDevicesAll(ENDPOINT_CAPTURE);
    _initialized = true;
    return 0;
}

// Clears the init, play and record flags and drops every device, client and volume reference.
// _ptrEnumerator is kept, so Init can run again after this.
int32_t AudioDeviceWindowsCore::Terminate()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (!_initialized)
        return 0;
    _initialized = false;
    _speakerIsInitialized = false;
    _microphoneIsInitialized = false;
    _playing = false;
    _recording = false;
    _ptrRenderCollection.reset();
    _ptrCaptureCollection.reset();
    _ptrDeviceOut.reset();
    _ptrDeviceIn.reset();
    _ptrClientOut.reset();
    _ptrClientIn.reset();
    _ptrRenderClient.reset();
    _ptrCaptureClient.reset();
    _ptrCaptureVolume.reset();
    _ptrRenderSimpleVolume.reset();
    return 0;
}

bool AudioDeviceWindowsCore::IsInitialized() const { return _initialized; }

// ----------------------------------------------------------------------------
// Device lists, names and selection

int32_t AudioDeviceWindowsCore::_RefreshDeviceList(EndpointDirection direction)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_RefreshDeviceList");
    if (!_ptrEnumerator)
        return -1;
    std::shared_ptr<AudioEndpointCollection> collection;
    EndpointResult result = _ptrEnumerator->enum_endpoints(direction, ENDPOINT_STATE_ACTIVE, &collection);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    (direction == ENDPOINT_RENDER ? _ptrRenderCollection : _ptrCaptureCollection) = collection;
    return 0;
}

int16_t AudioDeviceWindowsCore::_DeviceListCount(EndpointDirection direction)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_DeviceListCount");
    // A reference, so the count reads whatever the last _RefreshDeviceList stored.
    const auto &collection = direction == ENDPOINT_RENDER ? _ptrRenderCollection : _ptrCaptureCollection;
    if (!collection)
        return 0;
    uint32_t count = 0;
    EndpointResult result = collection->get_count(&count);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    // Clamped so the int16_t cast cannot wrap negative: a count of 40000 becomes 32767.
    return static_cast<int16_t>(count > 0x7FFF ? 0x7FFF : count);
}

// Always returns 0. A null device, a failed read, or ENDPOINT_S_FALSE (success but no value) all
// yield kDeviceNotAvailable instead.
int32_t AudioDeviceWindowsCore::_GetDeviceName(AudioEndpointDevice *device, std::string *name)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_GetDeviceName");
    std::string friendly;
    bool found = false;
    if (device) {
        EndpointResult result = device->get_friendly_name(&friendly);
        if (endpoint_failed(result)) {
            Trace(kTraceError, kTraceAudioDevice, _id, "IMMDevice::OpenPropertyStore failed, hr = 0x%08X",
                  static_cast<unsigned>(result));
        } else if (result == ENDPOINT_S_FALSE) {
            Trace(kTraceError, kTraceAudioDevice, _id, "IPropertyStore::GetValue returned no value, hr = 0x%08X",
                  static_cast<unsigned>(ENDPOINT_E_FAIL));
        } else {
            found = true;
        }
    }
    *name = found ? friendly : kDeviceNotAvailable;
    return 0;
}

// Always returns 0; a null device or a failed get_id gives kDeviceNotAvailable.
int32_t AudioDeviceWindowsCore::_GetDeviceID(AudioEndpointDevice *device, std::string *id)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_GetDeviceID");
    std::string text;
    if (!device || endpoint_failed(device->get_id(&text)))
        text = kDeviceNotAvailable;
    *id = text;
    return 0;
}

int32_t AudioDeviceWindowsCore::_GetListDeviceName(EndpointDirection direction, int index, std::string *name)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_GetListDeviceName");
    const auto &collection = direction == ENDPOINT_RENDER ? _ptrRenderCollection : _ptrCaptureCollection;
    std::shared_ptr<AudioEndpointDevice> device;
    // No cached collection counts as a pointer error. The index is checked only by item(), which
    // reports any failure here as -1.
    EndpointResult result = collection ? collection->item(static_cast<uint32_t>(index), &device) : ENDPOINT_E_POINTER;
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    return _GetDeviceName(device.get(), name);
}

int32_t AudioDeviceWindowsCore::_GetListDeviceID(EndpointDirection direction, int index, std::string *id)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_GetListDeviceID");
    const auto &collection = direction == ENDPOINT_RENDER ? _ptrRenderCollection : _ptrCaptureCollection;
    std::shared_ptr<AudioEndpointDevice> device;
    EndpointResult result = collection ? collection->item(static_cast<uint32_t>(index), &device) : ENDPOINT_E_POINTER;
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    return _GetDeviceID(device.get(), id);
}

int32_t AudioDeviceWindowsCore::_GetDefaultDeviceName(EndpointDirection direction, EndpointRole role,
                                                      std::string *name)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_GetDefaultDeviceName");
    std::shared_ptr<AudioEndpointDevice> device;
    // Returns -1 when there is no enumerator or the lookup fails; otherwise the name step itself
    // always returns 0.
    if (_GetDefaultDevice(direction, role, &device) == -1)
        return -1;
    return _GetDeviceName(device.get(), name);
}

int32_t AudioDeviceWindowsCore::_GetDefaultDeviceID(EndpointDirection direction, EndpointRole role, std::string *id)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_GetDefaultDeviceID");
    std::shared_ptr<AudioEndpointDevice> device;
    if (_GetDefaultDevice(direction, role, &device) == -1)
        return -1;
    return _GetDeviceID(device.get(), id);
}

int32_t AudioDeviceWindowsCore::_GetDefaultDevice(EndpointDirection direction, EndpointRole role,
                                                  std::shared_ptr<AudioEndpointDevice> *device)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_GetDefaultDevice");
    if (!_ptrEnumerator)
        return -1;
    // Writes into *device only through the enumerator; on failure the caller's pointer is left as
    // the enumerator set it.
    EndpointResult result = _ptrEnumerator->get_default_endpoint(direction, role, device);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    return 0;
}

// Unlike _GetListDeviceName, this enumerates a fresh active collection on every call and indexes
// into it, leaving the cached collections untouched.
int32_t AudioDeviceWindowsCore::_GetListDevice(EndpointDirection direction, int index,
                                               std::shared_ptr<AudioEndpointDevice> *device)
{
    if (!_ptrEnumerator)
        return -1;
    std::shared_ptr<AudioEndpointCollection> collection;
    EndpointResult result = _ptrEnumerator->enum_endpoints(direction, ENDPOINT_STATE_ACTIVE, &collection);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    // collection is used without a null check once enum_endpoints has succeeded.
    result = collection->item(static_cast<uint32_t>(index), device);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    return 0;
}

int16_t AudioDeviceWindowsCore::PlayoutDeviceCount()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // Refreshes the cache first, so the count and any index-based name lookup that follows it see
    // the same list.
    if (_RefreshDeviceList(ENDPOINT_RENDER) == -1)
        return -1;
    return _DeviceListCount(ENDPOINT_RENDER);
}

int16_t AudioDeviceWindowsCore::RecordingDeviceCount()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    if (_RefreshDeviceList(ENDPOINT_CAPTURE) == -1)
        return -1;
    return _DeviceListCount(ENDPOINT_CAPTURE);
}

int32_t AudioDeviceWindowsCore::DeviceName(EndpointDirection direction, uint16_t index, char *name, char *guid)
{
    // The count call refreshes the cached list that the name and ID lookups below read. It locks
    // _critSect by itself, before this method takes the lock.
    const int16_t count = direction == ENDPOINT_RENDER ? PlayoutDeviceCount() : RecordingDeviceCount();
    bool defaultCommunicationDevice = false;
    int checked = index;
    // The default communication index takes the default endpoint instead of a list entry. It still
    // needs at least one device, because it is checked as index 0.
    if (index == kDefaultCommunicationDeviceIndex) {
        defaultCommunicationDevice = true;
        checked = 0;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "Default Communication endpoint device will be used");
    }
    // Rejects out-of-range indices and error counts. With count 2, index 2 gives 2 > 1 and is
    // rejected. With count 0 or -1, even index 0 is rejected.
    if (checked > count - 1 || !name)
        return -1;
    // The buffers are cleared first, so a failed lookup leaves them as empty strings.
    std::memset(name, 0, kAdmMaxDeviceNameSize);
    if (guid)
        std::memset(guid, 0, kAdmMaxGuidSize);

    std::lock_guard<std::recursive_mutex> lock(_critSect);
    std::string text;
    int32_t result = defaultCommunicationDevice
                         ? _GetDefaultDeviceName(direction, ENDPOINT_ROLE_COMMUNICATIONS, &text)
                         : _GetListDeviceName(direction, index, &text);
    // A name that does not fit is still written, cut short, and only traced; the return value is
    // unaffected.
    if (result == 0 && !copy_utf8(text, name, kAdmMaxDeviceNameSize))
        Trace(kTraceError, kTraceAudioDevice, _id, "WideCharToMultiByte(CP_UTF8) failed with error code %d",
              kErrorInsufficientBuffer);
    if (guid) {
        result = defaultCommunicationDevice ? _GetDefaultDeviceID(direction, ENDPOINT_ROLE_COMMUNICATIONS, &text)
                                            : _GetListDeviceID(direction, index, &text);
        if (result == 0 && !copy_utf8(text, guid, kAdmMaxGuidSize))
            Trace(kTraceError, kTraceAudioDevice, _id, "WideCharToMultiByte(CP_UTF8) failed with error code %d",
                  kErrorInsufficientBuffer);
    }
    // When guid is given this is the ID lookup's result and overrides the name lookup's; otherwise
    // it is the name lookup's.
    return result;
}

int32_t AudioDeviceWindowsCore::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                  char guid[kAdmMaxGuidSize])
{
    return DeviceName(ENDPOINT_RENDER, index, name, guid);
}

int32_t AudioDeviceWindowsCore::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                    char guid[kAdmMaxGuidSize])
{
    return DeviceName(ENDPOINT_CAPTURE, index, name, guid);
}

int32_t AudioDeviceWindowsCore::SetPlayoutDevice(uint16_t index)
{
    // A device cannot be changed while playout is initialized; the actual choice is made by
    // SelectListDevice.
    if (_playIsInitialized)
        return -1;
    return SelectListDevice(ENDPOINT_RENDER, index);
}

int32_t AudioDeviceWindowsCore::SetPlayoutDevice(WindowsDeviceType device)
{
    if (_playIsInitialized)
        return -1;
    return SelectDefaultDevice(ENDPOINT_RENDER, device);
}

int32_t AudioDeviceWindowsCore::SetRecordingDevice(uint16_t index)
{
    // A device cannot be changed while recording is initialized; the actual choice is made by
    // SelectListDevice.
    if (_recIsInitialized)
        return -1;
    return SelectListDevice(ENDPOINT_CAPTURE, index);
}

int32_t AudioDeviceWindowsCore::SetRecordingDevice(WindowsDeviceType device)
{
    if (_recIsInitialized)
        return -1;
    return SelectDefaultDevice(ENDPOINT_CAPTURE, device);
}

// Logs only: lists every endpoint in the kLogStateMask states with its ID, name, state, hardware
// support, channels and volume range. It changes no member state.
int32_t AudioDeviceWindowsCore::_EnumerateEndpointDevicesAll(EndpointDirection direction)
{
    Trace(kTraceInfo, kTraceAudioDevice, _id, "%s", "webrtc::AudioDeviceWindowsCore::_EnumerateEndpointDevicesAll");
    if (!_ptrEnumerator)
        return -1;
    std::shared_ptr<AudioEndpointCollection> collection;
    EndpointResult result = _ptrEnumerator->enum_endpoints(direction, kLogStateMask, &collection);
    uint32_t count = 0;
    if (!endpoint_failed(result))
        result = collection->get_count(&count);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        return -1;
    }
    Trace(kTraceInfo, kTraceAudioDevice, _id,
          direction == ENDPOINT_RENDER ? "#rendering endpoint devices (counting all): %u"
                                       : "#capturing endpoint devices (counting all): %u",
          count);
    for (uint32_t i = 0; i < count; ++i) {
        Trace(kTraceInfo, kTraceAudioDevice, _id, "Endpoint %d:", static_cast<int>(i));
        std::shared_ptr<AudioEndpointDevice> device;
        std::shared_ptr<AudioEndpointVolume> volume;
        std::string id, name;
        uint32_t state = 0, mask = 0, channels = 0;
        // Any failing step below traces a generic error and skips the rest of that endpoint only;
        // the loop moves on and the method still returns 0.
        if (endpoint_failed(collection->item(i, &device)) || endpoint_failed(device->get_id(&id))) {
            Trace(kTraceError, kTraceAudioDevice, _id, "Error when logging device information");
            continue;
        }
        Trace(kTraceInfo, kTraceAudioDevice, _id, "ID string    : %s", id.c_str());
        // Any result other than ENDPOINT_OK, including ENDPOINT_S_FALSE, logs the placeholder
        // name.
        if (device->get_friendly_name(&name) != ENDPOINT_OK)
            name = kDeviceNotAvailable;
        Trace(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%s\"", name.c_str());
        if (endpoint_failed(device->get_state(&state))) {
            Trace(kTraceError, kTraceAudioDevice, _id, "Error when logging device information");
            continue;
        }
        if (state & ENDPOINT_STATE_ACTIVE)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : *ACTIVE*", state);
        if (state & ENDPOINT_STATE_DISABLED)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : DISABLED", state);
        if (state & ENDPOINT_STATE_NOTPRESENT)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : NOTPRESENT", state);
        if (state & ENDPOINT_STATE_UNPLUGGED)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "state (0x%x)  : UNPLUGGED", state);
        if (endpoint_failed(device->activate_endpoint_volume(&volume)) ||
            endpoint_failed(volume->query_hardware_support(&mask))) {
            Trace(kTraceError, kTraceAudioDevice, _id, "Error when logging device information");
            continue;
        }
        if (mask & ENDPOINT_HARDWARE_VOLUME)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "hwmask (0x%x) : HARDWARE_SUPPORT_VOLUME", mask);
        if (mask & ENDPOINT_HARDWARE_MUTE)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "hwmask (0x%x) : HARDWARE_SUPPORT_MUTE", mask);
        if (mask & ENDPOINT_HARDWARE_METER)
            Trace(kTraceInfo, kTraceAudioDevice, _id, "hwmask (0x%x) : HARDWARE_SUPPORT_METER", mask);
        if (endpoint_failed(volume->get_channel_count(&channels))) {
            Trace(kTraceError, kTraceAudioDevice, _id, "Error when logging device information");
            continue;
        }
        Trace(kTraceInfo, kTraceAudioDevice, _id, "#channels    : %u", channels);
        // The volume range and steps are read only when hardware volume is reported.
        if (mask & ENDPOINT_HARDWARE_VOLUME) {
            float minDb = 0, maxDb = 0, incrementDb = 0;
            uint32_t step = 0, steps = 0;
            if (endpoint_failed(volume->get_volume_range(&minDb, &maxDb, &incrementDb)) ||
                endpoint_failed(volume->get_volume_step_info(&step, &steps))) {
                Trace(kTraceError, kTraceAudioDevice, _id, "Error when logging device information");
                continue;
            }
            Trace(kTraceInfo, kTraceAudioDevice, _id, "volume range : %4.2f (min), %4.2f (max), %4.2f (inc) [dB]",
                  minDb, maxDb, incrementDb);
            // Guarded against a zero increment. For example, a range of -65.25 to 0 dB with a 0.75
            // dB increment gives 87 intervals.
            Trace(kTraceInfo, kTraceAudioDevice, _id, "#intervals   : %d",
                  incrementDb > 0 ? static_cast<int>((maxDb - minDb) / incrementDb) : 0);
            Trace(kTraceInfo, kTraceAudioDevice, _id, "volume steps : %d (nStep), %d (nStepCount)",
                  static_cast<int>(step), static_cast<int>(steps));
        }
    }
    return 0;
}

// ----------------------------------------------------------------------------
// Small state queries and settings

int32_t AudioDeviceWindowsCore::PlayoutIsAvailable(bool &available)
{
    // Probes by initializing and then stopping playout. StopPlayout runs whatever InitPlayout
    // returned. Only -1 counts as unavailable, and the method itself always returns 0.
    available = false;
    int32_t result = InitPlayout();
    StopPlayout();
    if (result != -1)
        available = true;
    return 0;
}

int32_t AudioDeviceWindowsCore::RecordingIsAvailable(bool &available)
{
    // Same probe for capture: InitRecording followed by an unconditional StopRecording; only -1
    // means unavailable.
    available = false;
    int32_t result = InitRecording();
    StopRecording();
    if (result != -1)
        available = true;
    return 0;
}

bool AudioDeviceWindowsCore::PlayoutIsInitialized() const { return _playIsInitialized; }
bool AudioDeviceWindowsCore::RecordingIsInitialized() const { return _recIsInitialized; }
bool AudioDeviceWindowsCore::IsPlaying() const { return _playing; }
bool AudioDeviceWindowsCore::IsRecording() const { return _recording; }

int32_t AudioDeviceWindowsCore::SetAGC(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // Only stores the flag; this method applies no gain.
    _AGC = enable;
    return 0;
}

bool AudioDeviceWindowsCore::GetAGC() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return _AGC;
}

// The wave-out volume calls always fail with -1.
int32_t AudioDeviceWindowsCore::SetWaveOutVolume(uint16_t, uint16_t) { return -1; }
int32_t AudioDeviceWindowsCore::GetWaveOutVolume(uint16_t &, uint16_t &) const { return -1; }

int32_t AudioDeviceWindowsCore::MicrophoneBoostIsAvailable(bool &available)
{
    available = false;
    return 0;
}
// Boost is reported as unavailable, and setting or reading it always fails with -1.
int32_t AudioDeviceWindowsCore::SetMicrophoneBoost(bool) { return -1; }
int32_t AudioDeviceWindowsCore::GetMicrophoneBoost(bool &) const { return -1; }

int32_t AudioDeviceWindowsCore::StereoPlayoutIsAvailable(bool &available)
{
    available = true;
    return 0;
}

int32_t AudioDeviceWindowsCore::SetStereoPlayout(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // Entry 0 holds the requested channel count and entry 1 the other one. Enabling stores {2, 1}
    // and _playChannels 2; disabling stores {1, 2} and 1.
    _playChannelsPrioList[0] = enable ? 2 : 1;
    _playChannelsPrioList[1] = enable ? 1 : 2;
    _playChannels = enable ? 2 : 1;
    return 0;
}

int32_t AudioDeviceWindowsCore::GetStereoPlayout(bool &enabled) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    enabled = _playChannels == 2;
    return 0;
}

int32_t AudioDeviceWindowsCore::StereoRecordingIsAvailable(bool &available)
{
    available = true;
    return 0;
}

int32_t AudioDeviceWindowsCore::SetStereoRecording(bool enable)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // Same layout as playout: enabling gives {2, 1} and _recChannels 2.
    _recChannelsPrioList[0] = enable ? 2 : 1;
    _recChannelsPrioList[1] = enable ? 1 : 2;
    _recChannels = enable ? 2 : 1;
    return 0;
}

int32_t AudioDeviceWindowsCore::GetStereoRecording(bool &enabled) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    enabled = _recChannels == 2;
    return 0;
}

int32_t AudioDeviceWindowsCore::SetPlayoutBuffer(BufferType type, uint16_t size_ms)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _playBufType = type;
    // An adaptive request keeps the previous fixed size, so switching back to fixed without a size
    // reuses it.
    if (type == kFixedBufferSize)
        _playBufDelayFixed = size_ms;
    return 0;
}

int32_t AudioDeviceWindowsCore::GetPlayoutBuffer(BufferType &type, uint16_t &size_ms) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    type = _playBufType;
    // In adaptive mode the size reported is the measured sound-card play delay, truncated to
    // uint16_t, not a stored setting.
    size_ms = type == kAdaptiveBufferSize ? static_cast<uint16_t>(_sndCardPlayDelay) : _playBufDelayFixed;
    return 0;
}

int32_t AudioDeviceWindowsCore::GetPlayoutDelay(uint16_t &delay_ms) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    delay_ms = static_cast<uint16_t>(_sndCardPlayDelay);
    return 0;
}

int32_t AudioDeviceWindowsCore::GetRecordingDelay(uint16_t &delay_ms) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    delay_ms = static_cast<uint16_t>(_sndCardRecDelay);
    return 0;
}

int32_t AudioDeviceWindowsCore::GetCPULoad(uint16_t &load) const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // _avgCPULoad is read as a fraction: 0.257 gives 25, because the cast truncates.
    load = static_cast<uint16_t>(100 * _avgCPULoad);
    return 0;
}

bool AudioDeviceWindowsCore::HasPlayoutWarning() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // The counters are zeroed by Init and by the Clear methods below; any positive count reads as
    // true.
    return _playWarning > 0;
}
bool AudioDeviceWindowsCore::HasPlayoutError() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return _playError > 0;
}
bool AudioDeviceWindowsCore::HasRecordingWarning() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return _recWarning > 0;
}
bool AudioDeviceWindowsCore::HasRecordingError() const
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    return _recError > 0;
}
void AudioDeviceWindowsCore::ClearPlayoutWarning()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _playWarning = 0;
}
void AudioDeviceWindowsCore::ClearPlayoutError()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _playError = 0;
}
void AudioDeviceWindowsCore::ClearRecordingWarning()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _recWarning = 0;
}
void AudioDeviceWindowsCore::ClearRecordingError()
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    _recError = 0;
}

void AudioDeviceWindowsCore::AttachDeviceBuffer(AudioDeviceBuffer *audio_buffer)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // audio_buffer is dereferenced at once, so it must not be null.
    _ptrAudioBuffer = audio_buffer;
    // The real formats follow in InitRecording and InitPlayout.
    _ptrAudioBuffer->SetRecordingSampleRate(0);
    _ptrAudioBuffer->SetPlayoutSampleRate(0);
    _ptrAudioBuffer->SetRecordingChannels(0);
    _ptrAudioBuffer->SetPlayoutChannels(0);
}

// The report of a failed endpoint call: the result and its English text.
void AudioDeviceWindowsCore::_TraceCOMError(EndpointResult result) const
{
    Trace(kTraceError, kTraceAudioDevice, _id, "Core Audio method failed (hr=0x%x)", static_cast<unsigned>(result));
    std::string text = endpoint_result_text(result);
    // Trailing spaces, tabs, CR and LF are stripped, so "Not found.\r\n" becomes "Not found.".
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.pop_back();
    std::string details = "Error details: " + text;
    // The prefixed text is cut to 256 bytes, measured on the whole string including "Error
    // details: ".
    if (details.size() > 256)
        details.resize(256);
    Trace(kTraceError, kTraceAudioDevice, _id, "%s", details.c_str());
}

} // namespace webrtc
