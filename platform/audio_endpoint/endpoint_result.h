#pragma once

#include <cstdint>

// Result words of the endpoint layer, shaped like the status words the audio
// device code was written against: negative is a failure, 0 plain success,
// a positive value a success with a remark (nothing queued, not exactly).
// The numbers are this layer's own.
typedef int32_t EndpointResult;

constexpr EndpointResult ENDPOINT_OK = 0;
constexpr EndpointResult ENDPOINT_S_FALSE = 1;            // the query's answer is "no"
constexpr EndpointResult ENDPOINT_S_BUFFER_EMPTY = 0x10A1; // no capture packet is pending

constexpr EndpointResult ENDPOINT_E_FAIL = static_cast<int32_t>(0x80A10001u);
constexpr EndpointResult ENDPOINT_E_POINTER = static_cast<int32_t>(0x80A10002u);
constexpr EndpointResult ENDPOINT_E_INVALIDARG = static_cast<int32_t>(0x80A10003u);
constexpr EndpointResult ENDPOINT_E_UNEXPECTED = static_cast<int32_t>(0x80A10004u);
constexpr EndpointResult ENDPOINT_E_NOT_FOUND = static_cast<int32_t>(0x80A10005u);
constexpr EndpointResult ENDPOINT_E_NOT_INITIALIZED = static_cast<int32_t>(0x80A10006u);
constexpr EndpointResult ENDPOINT_E_ALREADY_INITIALIZED = static_cast<int32_t>(0x80A10007u);
constexpr EndpointResult ENDPOINT_E_UNSUPPORTED_FORMAT = static_cast<int32_t>(0x80A10008u);
constexpr EndpointResult ENDPOINT_E_DEVICE_INVALIDATED = static_cast<int32_t>(0x80A10009u);
constexpr EndpointResult ENDPOINT_E_BUFFER_ERROR = static_cast<int32_t>(0x80A1000Au);
constexpr EndpointResult ENDPOINT_E_BUFFER_TOO_LARGE = static_cast<int32_t>(0x80A1000Bu);
constexpr EndpointResult ENDPOINT_E_SERVICE_NOT_RUNNING = static_cast<int32_t>(0x80A1000Cu);
constexpr EndpointResult ENDPOINT_E_OUT_OF_MEMORY = static_cast<int32_t>(0x80A1000Du);
constexpr EndpointResult ENDPOINT_E_ACCESS_DENIED = static_cast<int32_t>(0x80A1000Eu);

inline bool endpoint_failed(EndpointResult result) { return result < 0; }

// The English text of a result ("Unknown error 0x%08X" for others); never
// null, static storage. Any thread.
const char *endpoint_result_text(EndpointResult result);
