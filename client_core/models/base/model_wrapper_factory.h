#pragma once

#include <cstdint>

#include "client_core/models/base/model_holder.h"

namespace ClientCore {
namespace Models {

class Model;
class UserModelsBase;

// The models the application shell wraps. Each kind has one factory of the
// shell that allocates its wrapper together with the core model.
enum ModelKind : uint32_t {
    MODEL_KIND_CONTACT,
    MODEL_KIND_ROOMLET,
    MODEL_KIND_SIP_ENDPOINT,
    MODEL_KIND_GENERIC_ENDPOINT,
    MODEL_KIND_LOCAL_VIDEO_SOURCE,
    MODEL_KIND_GALLOON,
    MODEL_KIND_PAIRING_SESSION,
    MODEL_KIND_WHITEBOARD,
    MODEL_KIND_RECENT_CALL,
    MODEL_KIND_SCHEDULED_CALL,
    MODEL_KIND_CALL,
    MODEL_KIND_PARTICIPANT_LIST,
    MODEL_KIND_MESSAGE_BOARD,
    MODEL_KIND_MEDIA_STREAM,
    MODEL_KIND_CALL_LIST,
    MODEL_KIND_CONTACT_LIST,
    MODEL_KIND_SIP_ENDPOINT_LIST, // also the resource list
    MODEL_KIND_ENDPOINT_LIST,
    MODEL_KIND_ROOMLET_LIST,
    MODEL_KIND_ACTIVITY_LIST,
    MODEL_KIND_GALLOON_LIST,
    MODEL_KIND_LOCAL_VIDEO_SOURCE_LIST,
    MODEL_KIND_CALL_PARTICIPATION,
    MODEL_KIND_ROOMLET_MEMBER,
    MODEL_KIND_ACTIVITY_ITEM,
    MODEL_KIND_COUNT,
};

// The shell's wrapper factories as the core sees them. The core models stay
// free of any user-interface toolkit: the shell implements this interface
// with its wrapper classes, and the core only ever holds the core models it
// returns.
class ModelWrapperFactory {
public:
    virtual ~ModelWrapperFactory() = default;
    // Allocates the wrapper of kind together with its core model for root
    // and returns the core model with usage count 1, the reference of
    // holder; null when the shell has no wrapper of that kind (the desktop
    // shell makes no generic endpoints) or the allocation failed. creation
    // points at the kind's creation record (not kept). The caller holds the
    // events mutex.
    virtual Model *newModel(ModelKind kind, UserModelsBase *root, const ModelHolder &holder, const void *creation) = 0;
};

} // namespace Models
} // namespace ClientCore
