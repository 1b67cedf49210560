/*
 * Maps each result word of the endpoint layer to a fixed English sentence. Any value without a
 * case of its own gets a hex text built at call time.
 */
#include "platform/audio_endpoint/endpoint_result.h"

#include <cstdio>

const char *endpoint_result_text(EndpointResult result)
{
    switch (result) {
    case ENDPOINT_OK:
        return "The operation completed successfully.";
    case ENDPOINT_S_FALSE:
        return "The operation completed, with a negative answer.";
    case ENDPOINT_S_BUFFER_EMPTY:
        return "No audio packet is waiting in the capture buffer.";
    case ENDPOINT_E_FAIL:
        return "Unspecified error.";
    case ENDPOINT_E_POINTER:
        return "Invalid pointer.";
    case ENDPOINT_E_INVALIDARG:
        return "One or more arguments are not valid.";
    case ENDPOINT_E_UNEXPECTED:
        return "Catastrophic failure.";
    case ENDPOINT_E_NOT_FOUND:
        return "Element not found.";
    case ENDPOINT_E_NOT_INITIALIZED:
        return "The audio stream has not been initialized.";
    case ENDPOINT_E_ALREADY_INITIALIZED:
        return "The audio stream has already been initialized.";
    case ENDPOINT_E_UNSUPPORTED_FORMAT:
        return "The requested audio format is not supported by the sound server.";
    case ENDPOINT_E_DEVICE_INVALIDATED:
        return "The audio endpoint device has been unplugged or is no longer available.";
    case ENDPOINT_E_BUFFER_ERROR:
        return "The audio buffer could not be obtained.";
    case ENDPOINT_E_BUFFER_TOO_LARGE:
        return "The requested buffer size is larger than the endpoint buffer.";
    case ENDPOINT_E_SERVICE_NOT_RUNNING:
        return "The sound server is not running.";
    case ENDPOINT_E_OUT_OF_MEMORY:
        return "Not enough memory resources are available to complete this operation.";
    case ENDPOINT_E_ACCESS_DENIED:
        return "Access is denied.";
    default:
        break;
    }
    // Each thread has its own buffer, so the text stays valid on that thread until its next
    // unknown result overwrites it. 32 bytes hold the 16-character prefix, 8 hex digits and the
    // terminator. For example, 0x80A1000F gives "Unknown error 0x80A1000F".
    static thread_local char unknown[32];
    // The cast to unsigned prints a negative failure word as its full 32-bit pattern instead of
    // with a minus sign.
    std::snprintf(unknown, sizeof unknown, "Unknown error 0x%08X", static_cast<unsigned>(result));
    return unknown;
}
