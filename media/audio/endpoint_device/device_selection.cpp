// Choosing the endpoint of one direction: by its place in the device list
// or as the system default for a role, and opening the chosen one when the
// speaker or microphone is initialised. Render and capture run the same
// steps over their own members.

#include "media/audio/device/audio_device_trace.h"
#include "media/audio/endpoint_device/core_audio_device.h"

namespace webrtc {

// Selects and opens the audio endpoint for one direction, render or capture. Side gathers that
// direction's device, device collection, index flag, index and device type, so one code path
// serves both directions. SelectListDevice picks an entry of the collection by its index.
// SelectDefaultDevice picks the system default for the console or communications role. Each
// records which mode was used, and OpenSelectedDevice later fetches the device again by that mode,
// so a selection has to come before it.
AudioDeviceWindowsCore::EndpointSide AudioDeviceWindowsCore::Side(EndpointDirection direction)
{
    if (direction == ENDPOINT_RENDER)
        return {_ptrDeviceOut,          _ptrRenderCollection,   "_ptrRenderCollection != NULL",
                _usingOutputDeviceIndex, _outputDeviceIndex,     _outputDevice};
    return {_ptrDeviceIn,          _ptrCaptureCollection, "_ptrCaptureCollection != NULL",
            _usingInputDeviceIndex, _inputDeviceIndex,     _inputDevice};
}

int16_t AudioDeviceWindowsCore::DeviceCount(EndpointDirection direction)
{
    return direction == ENDPOINT_RENDER ? PlayoutDeviceCount() : RecordingDeviceCount();
}

int32_t AudioDeviceWindowsCore::SelectListDevice(EndpointDirection direction, uint16_t index)
{
    const uint32_t count = static_cast<uint32_t>(DeviceCount(direction));
    // With three devices the valid range is 0..2, so index 3 fails here, before the lock is taken.
    if (index > count - 1) {
        Trace(kTraceError, kTraceAudioDevice, _id, "device index is out of range [0,%u]", count - 1);
        return -1;
    }
    // The mutex is recursive, so the same thread may lock it again in nested calls while holding
    // it.
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    EndpointSide side = Side(direction);
    // Without a collection there is nothing to index into; the check text from Side is reported as
    // the failed assertion.
    if (!side.collection) {
        ReportAssertion(_id, side.collection_check);
        return -1;
    }
    // The previous selection is released before item() fills the pointer with the new entry.
    side.device.reset();
    EndpointResult result = side.collection->item(index, &side.device);
    if (endpoint_failed(result)) {
        _TraceCOMError(result);
        // On failure the device is cleared, so no half-selected device remains for this direction.
        side.device.reset();
        return -1;
    }
    std::string name;
    // The name is used only for the trace, and a failure to read it does not fail the selection.
    _GetDeviceName(side.device.get(), &name);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%s\"", name.c_str());
    // Index mode makes OpenSelectedDevice fetch the list entry at this index again.
    side.using_index = true;
    side.index = index;
    return 0;
}

int32_t AudioDeviceWindowsCore::SelectDefaultDevice(EndpointDirection direction, WindowsDeviceType device)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    // The device list is refreshed before the default is asked for.
    if (_RefreshDeviceList(direction) == -1)
        return -1;
    EndpointSide side = Side(direction);
    side.device.reset();
    // kDefaultDevice maps to the console role; any other device type maps to the communications
    // role.
    EndpointRole role = device == kDefaultDevice ? ENDPOINT_ROLE_CONSOLE : ENDPOINT_ROLE_COMMUNICATIONS;
    if (_GetDefaultDevice(direction, role, &side.device) == -1)
        return -1;
    std::string name;
    _GetDeviceName(side.device.get(), &name);
    Trace(kTraceInfo, kTraceAudioDevice, _id, "friendly name: \"%s\"", name.c_str());
    // The device type is kept so that OpenSelectedDevice asks again for the same role.
    side.using_index = false;
    side.device_type = device;
    return 0;
}

int32_t AudioDeviceWindowsCore::OpenSelectedDevice(EndpointDirection direction, const char *failure)
{
    std::lock_guard<std::recursive_mutex> lock(_critSect);
    EndpointSide side = Side(direction);
    // The index is checked again because the device count may have changed since the selection was
    // made.
    if (side.using_index) {
        int16_t count = DeviceCount(direction);
        if (side.index > count - 1) {
            Trace(kTraceError, kTraceAudioDevice, _id, "current device selection is invalid => unable to initialize");
            return -1;
        }
    }
    side.device.reset();
    // The device is fetched again rather than reused from the selection, by index or by role as
    // the selection recorded.
    int32_t result = side.using_index
                         ? _GetListDevice(direction, side.index, &side.device)
                         : _GetDefaultDevice(direction,
                                             side.device_type == kDefaultDevice ? ENDPOINT_ROLE_CONSOLE
                                                                                : ENDPOINT_ROLE_COMMUNICATIONS,
                                             &side.device);
    // A nonzero result and an empty device both count as failure; the message text comes from the
    // caller.
    if (result != 0 || !side.device) {
        Trace(kTraceError, kTraceAudioDevice, _id, "%s", failure);
        side.device.reset();
        return -1;
    }
    return 0;
}

} // namespace webrtc
