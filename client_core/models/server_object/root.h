#pragma once

#include <cstdint>

#include "client_core/models/base/model_holder.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/resources/resource_connection_messages.h"

namespace ClientCore {
namespace Media {
class MediaFactoryInterface;
} // namespace Media

namespace Models {

class ConnectionCreatedEvent;
class MediaStream;
class ModelEventBase;
class ServerObject;
class ServerObjectListEnumerator;
class UserModelsBase;
struct MediaStreamCreation;

// Visits the connection-created events still waiting in the root's queue.
class QueuedConnectionVisitor {
public:
    virtual ~QueuedConnectionVisitor() = default;
    virtual void created(const ConnectionCreatedEvent &event) = 0;
};

// What server objects and their lists need of the models' root: the
// shell's media-stream factory and the media bridge, the media protocol
// and the client's name, the root's own event queue for connection
// changes, the lookup of objects by active GUID, the active endpoint, the
// root's server-object lists and the connection requests. UserModels
// implements it; tests use a fake. "Events mutex": called with it held.
class ServerObjectRootInterface {
public:
    virtual ~ServerObjectRootInterface() = default;

    virtual UserModelsBase *modelsBase() = 0;

    // Events mutex. A stream made through the shell's factory with usage
    // count 1, the reference of holder; null when none could be made.
    virtual MediaStream *newMediaStream(const MediaStreamCreation &creation, const ModelHolder &holder) = 0;
    // The media bridge the streams' display operations use; may be null.
    virtual Media::MediaFactoryInterface *mediaFactory() = 0;
    // Events mutex. The media protocol of the last hello answer (0 or 1:
    // "/media", 2: "/mediav2").
    virtual uint32_t mediaProtocol() = 0;
    // Texts that live as long as the root.
    virtual const char *clientType() = 0;
    virtual const char *clientVersion() = 0;

    // Events mutex. Appends event (taking it) to the root's own queue and
    // announces it with the root's eventsPending.
    virtual void queueRootEvent(ModelEventBase *event, const char *file, uint32_t line) = 0;
    // Events mutex. Every connection-created event of the root's queue, in
    // queue order.
    virtual void enumerateQueuedConnections(QueuedConnectionVisitor *visitor) = 0;
    // Events mutex. The call, resource or endpoint of the root's registries
    // that is active under guid (an active GUID with a source flag), or
    // null; no reference.
    virtual ServerObject *findServerObject(const WqGuid &guid) = 0;

    // Without the mutex. Clears the root's active endpoint when it is object.
    virtual void clearActiveEndpoint(ServerObject *object) = 0;
    // GUI thread. Visits the members of the resource list, the call list,
    // the SIP endpoint list and (when configured) the endpoint list, in
    // that order.
    virtual void enumerateServerObjectLists(ServerObjectListEnumerator *visitor) = 0;

    // Without the mutex. connectionCreate and connectionDestroy to the
    // management server, no answer handler; false when not sent.
    virtual bool sendConnectionCreate(const WqManagementClientMessages::ConnectionCreate &create) = 0;
    virtual bool sendConnectionDestroy(const WqGuid &connection) = 0;
};

} // namespace Models
} // namespace ClientCore
