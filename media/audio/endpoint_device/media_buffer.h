#pragma once

// The output buffer handed to a voice-capture object: a fixed-size byte
// array with a fill length and an atomic reference count. The object (and
// its data) is freed when the last reference is released.

#include <atomic>
#include <cstdint>

#include "platform/audio_endpoint/endpoint_result.h"

namespace webrtc {

class MediaBufferImpl {
  public:
    // Interface IDs QueryInterface knows.
    enum InterfaceId { kIUnknown = 0, kIMediaBuffer = 1, kOther = 2 };

    // A buffer of max_length bytes with no reference yet.
    explicit MediaBufferImpl(uint32_t max_length);

    EndpointResult QueryInterface(InterfaceId id, void **object);
    int32_t AddRef();
    int32_t Release();
    EndpointResult SetLength(uint32_t length);
    EndpointResult GetMaxLength(uint32_t *max_length);
    EndpointResult GetBufferAndLength(uint8_t **buffer, uint32_t *length);

  private:
    ~MediaBufferImpl();
    uint8_t *_data;
    uint32_t _length = 0;
    const uint32_t _maxLength;
    std::atomic<int32_t> _refCount{0};
};

} // namespace webrtc
