/*
 * Manages a roomlet's set of whiteboards and starts their creation on the server. newWhiteboard
 * asks the root for a model under the events mutex. createWhiteboard hands a self-deleting
 * WhiteboardCreator to the request, and that creator holds the whiteboard alive until the answer
 * comes. Adds and removes reach the set only through queued events. popEvent applies them on the
 * GUI thread, so enumerateWhiteboards runs there without locking.
 */
#include "client_core/models/whiteboard/coapp_boards.h"

#include "client_core/models/whiteboard/board.h"
#include "client_core/models/whiteboard/creator.h"

namespace ClientCore {
namespace Models {

WhiteboardCoApp::WhiteboardCoApp(WhiteboardRootInterface *root, Roomlet *roomlet)
    : CoApp(root->modelsBase(), roomlet), m_root(root)
{
}

WhiteboardCoApp::~WhiteboardCoApp()
{
    // Each member carries exactly one reference taken by popEvent, so one release per member
    // balances it.
    for (Whiteboard *whiteboard : m_whiteboards)
        whiteboard->release(this, __FILE__, __LINE__);
}

const std::string &WhiteboardCoApp::getModelName() const
{
    static const std::string name = "WhiteboardCoApp";
    return name;
}

const std::string &WhiteboardCoApp::getIconName() const
{
    static const std::string name = "whiteboardCoAppIcon.png";
    return name;
}

std::string WhiteboardCoApp::getDisplayName() const
{
    return m_root->translate("lan_whiteboard_coapp_name");
}

Whiteboard *WhiteboardCoApp::newWhiteboard(const void *holder)
{
    WhiteboardCreation creation;
    creation.coApp = this;
    // The root's newWhiteboard requires the events mutex held.
    m_user->lockEvents(__FILE__, __LINE__);
    // The one reference made belongs to holder; the set takes none until an added event is popped.
    Whiteboard *whiteboard = m_root->newWhiteboard(creation, ModelHolder{holder, __FILE__, __LINE__});
    m_user->unlockEvents(__FILE__, __LINE__);
    return whiteboard;
}

bool WhiteboardCoApp::createWhiteboard(Whiteboard *whiteboard)
{
    Xmpp::CommonInterface *xmpp = m_root->xmppClient();
    const std::string server = m_root->managementServer();
    // Without a client or a server address nothing could be sent, so the whiteboard keeps no GUID.
    if (xmpp == nullptr || server.empty())
        return false;
    WqGuid roomlet;
    // Nil when this co-application has no roomlet.
    getRoomletGuid(&roomlet);
    // The creator takes its own reference on the whiteboard, so the whiteboard outlives the
    // request even if every other holder lets go.
    auto *creator = new WhiteboardCreator(whiteboard);
    if (!WqControl::WhiteboardCreator::send(roomlet, creator, xmpp, server.c_str())) {
        // No answer will come: the creator and its reference go now.
        delete creator;
        return false;
    }
    // From here the creator belongs to the request and deletes itself when the answer arrives.
    return true;
}

void WhiteboardCoApp::queueWhiteboardAdded(Whiteboard *whiteboard)
{
    // The event references the whiteboard, so it stays alive until the event is popped and
    // deleted.
    queueEvent(new WhiteboardCoAppEvent(WhiteboardCoAppEvent::EVENT_TYPE_WHITEBOARD_ADDED, whiteboard), __FILE__,
               __LINE__);
}

void WhiteboardCoApp::queueWhiteboardRemoved(Whiteboard *whiteboard)
{
    queueEvent(new WhiteboardCoAppEvent(WhiteboardCoAppEvent::EVENT_TYPE_WHITEBOARD_REMOVED, whiteboard), __FILE__,
               __LINE__);
}

WhiteboardCoAppEvent *WhiteboardCoApp::popEvent()
{
    m_user->lockEvents(__FILE__, __LINE__);
    auto *event = Model::popEvent<WhiteboardCoAppEvent>();
    if (event != nullptr) {
        Whiteboard *whiteboard = event->whiteboard();
        // The set's reference is taken and dropped only on a real change,
        // so a repeated add or remove leaves the counts alone.
        if (event->type == WhiteboardCoAppEvent::EVENT_TYPE_WHITEBOARD_ADDED) {
            // insert's second is false for a member already in the set, e.g. two added events for
            // one whiteboard yield one reference.
            if (m_whiteboards.insert(whiteboard).second)
                whiteboard->addRef(this, __FILE__, __LINE__);
        } else if (m_whiteboards.erase(whiteboard) != 0) {
            whiteboard->release(this, __FILE__, __LINE__);
        }
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

uint32_t WhiteboardCoApp::enumerateWhiteboards(WhiteboardEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        // No lock is taken: the set changes only in popEvent, which runs on this same GUI thread.
        for (Whiteboard *whiteboard : m_whiteboards)
            enumerator->whiteboard(whiteboard);
    }
    // The count is returned even when no enumerator is given.
    return static_cast<uint32_t>(m_whiteboards.size());
}

} // namespace Models
} // namespace ClientCore
