// Media connections between server objects: what the root applies when it
// pops a connection event, and the client's side of the connection
// requests (connect once both ends are active, retry, disconnect).

#include <vector>

#include "client_core/models/server_object/server_object.h"
#include "common/wq_environment/wq_assert.h"

namespace ClientCore {
namespace Models {

namespace {

// Every object of the root's lists that holds a connection to target
// (only endpoints when endpointsOnly).
class IncomingConnectionFinder : public ServerObjectListEnumerator {
public:
    IncomingConnectionFinder(ServerObject *target, bool endpointsOnly) : m_target(target), m_endpointsOnly(endpointsOnly)
    {
    }
    void visit(ServerObject *object) override
    {
        if (object == nullptr || object == m_target)
            return;
        if (m_endpointsOnly && object->getObjectType() != ServerObject::OBJECT_TYPE_ENDPOINT)
            return;
        if (!object->getConnectionTo(m_target, nullptr))
            return;
        for (ServerObject *known : found)
            if (known == object)
                return;
        found.push_back(object);
    }
    std::vector<ServerObject *> found;

private:
    ServerObject *const m_target;
    const bool m_endpointsOnly;
};

} // namespace

void ServerObject::addConnection(const WqGuid &connection, ServerObject *sink,
                                 const WqManagementClientMessages::ConnectionParameters &parameters)
{
    assertEventsLocked();
    m_connections[connection] = {sink, parameters};
    m_awaitingConnectionTo.erase(sink);
    connectionsChanged();
}

void ServerObject::removeAwaitingConnectionFrom(ServerObject *peer)
{
    assertEventsLocked();
    m_awaitingConnectionFrom.erase(peer);
}

void ServerObject::removeConnection(const WqGuid &connection, ServerObject *sink)
{
    assertEventsLocked();
    auto it = m_connections.find(connection);
    if (it != m_connections.end()) {
        // A connection GUID always names the same sink.
        WQ_ASSERT(it->second.peer == sink);
        m_connections.erase(it);
    }
    connectionsChanged();
}

bool ServerObject::connectTo(ServerObject *peer)
{
    assertEventsNotLocked();
    if (peer == nullptr || !canContribute(peer))
        return false;
    m_user->lockEvents(__FILE__, __LINE__);
    WqGuid source{}, sink{};
    bool haveSource = false;
    for (const ActiveGuid &element : m_activeGuids)
        if (element.active()) {
            source = element.guid;
            haveSource = true;
            break;
        }
    bool haveSink = peer->findActiveGuid(&sink, false);
    // Waiting, not yet asked for; the wait ends when the connection list
    // reports the connection (addConnection).
    m_awaitingConnectionTo[peer] = false;
    peer->m_awaitingConnectionFrom[this] = false;
    m_user->unlockEvents(__FILE__, __LINE__);
    if (!haveSource || !haveSink)
        return true;

    WqManagementClientMessages::ConnectionCreate create{};
    create.sourceGuid = source;
    create.sinkGuid = sink;
    getContributingOptions(&create.parameters, peer);
    // Only a request that went out counts as attempted: a failed send is
    // asked again by the next retry.
    if (!m_root->sendConnectionCreate(create))
        return true;
    m_user->lockEvents(__FILE__, __LINE__);
    auto to = m_awaitingConnectionTo.find(peer);
    if (to != m_awaitingConnectionTo.end())
        to->second = true;
    auto from = peer->m_awaitingConnectionFrom.find(this);
    if (from != peer->m_awaitingConnectionFrom.end())
        from->second = true;
    m_user->unlockEvents(__FILE__, __LINE__);
    return true;
}

void ServerObject::retryAwaitingConnections()
{
    std::vector<ServerObject *> outgoing, incoming;
    m_user->lockEvents(__FILE__, __LINE__);
    bool active = !m_activeGuids.empty();
    if (active) {
        for (const auto &awaiting : m_awaitingConnectionTo)
            if (!awaiting.second)
                outgoing.push_back(awaiting.first);
        for (const auto &awaiting : m_awaitingConnectionFrom)
            if (!awaiting.second)
                incoming.push_back(awaiting.first);
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    for (ServerObject *peer : outgoing)
        connectTo(peer);
    for (ServerObject *peer : incoming)
        peer->connectTo(this);
}

void ServerObject::disconnectFrom(ServerObject *peer)
{
    assertEventsNotLocked();
    std::vector<WqGuid> toDestroy;
    m_user->lockEvents(__FILE__, __LINE__);
    m_awaitingConnectionTo.erase(peer);
    if (peer != nullptr)
        peer->m_awaitingConnectionFrom.erase(this);
    for (const auto &connection : m_connections)
        if (connection.second.peer == peer)
            toDestroy.push_back(connection.first);
    m_user->unlockEvents(__FILE__, __LINE__);
    // The connections stay until the connection list stops reporting them.
    for (const WqGuid &connection : toDestroy)
        m_root->sendConnectionDestroy(connection);
}

unsigned ServerObject::countIncomingConnections(ServerObjectListEnumerator *visitor, bool sipEndpointsOnly)
{
    IncomingConnectionFinder finder(this, sipEndpointsOnly);
    m_root->enumerateServerObjectLists(&finder);
    if (visitor != nullptr)
        for (ServerObject *object : finder.found)
            visitor->visit(object);
    return static_cast<unsigned>(finder.found.size());
}

void ServerObject::removeAllIncomingConnections()
{
    // Collected first: disconnectFrom sends requests, and the lists must
    // not be walked while they go out.
    IncomingConnectionFinder remover(this, true);
    m_root->enumerateServerObjectLists(&remover);
    for (ServerObject *object : remover.found)
        object->disconnectFrom(this);
}

} // namespace Models
} // namespace ClientCore
