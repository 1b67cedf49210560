#include "client_core/models/galloons/galloon.h"

#include "client_core/models/galloons/creator.h"
#include "common/text_utils/wq_printf/text_writer.h"
#include "common/text_utils/wq_printf/wq_printf.h"

namespace ClientCore {
namespace Models {

Galloon::Galloon(GalloonRootInterface *root, const GalloonCreation &creation)
    : Model(root->modelsBase(), false), m_root(root), m_state(STATE_NONEXISTENT), m_lastUsed(0),
      m_pairingSession(nullptr), m_uid(0)
{
    if (creation.entry) {
        m_name = creation.entry->getName();
        m_jid = creation.entry->getJid();
        m_state = STATE_CREATED;
    }
}

Galloon::~Galloon()
{
    // No lookup by JID may find a destroyed galloon.
    m_root->unregisterGalloon(this);
}

const std::string &Galloon::getModelName() const
{
    static const std::string name = "Galloon";
    return name;
}

std::string Galloon::getDisplayName()
{
    return m_name;
}

void Galloon::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  %s\n", m_name.c_str());
    writer.printf("  Last used: %L64d\n", m_lastUsed);
    writer.printf("  Galloon\n");
    writer.printf("  JID: %s\n", m_jid.c_str());
    switch (m_state) {
    case STATE_NONEXISTENT:
        writer.printf("  Nonexistent\n");
        break;
    case STATE_CREATING:
        writer.printf("  Creating\n");
        break;
    case STATE_FAILURE:
        writer.printf("  Failure\n");
        break;
    default:
        writer.printf("  Created\n");
        break;
    }
}

bool Galloon::lookup(const GalloonAddress *address)
{
    assertEventsLocked();
    WqGalloonMessages::GalloonLookupRequest request;
    request.kind = WqGalloonMessages::GALLOON_LOOKUP_BY_JID;
    bool byUid = false;
    if (m_state == STATE_NONEXISTENT && address) {
        bool byJid = address->kind == GalloonAddress::KIND_JID && !address->jid.empty();
        byUid = address->kind == GalloonAddress::KIND_UID;
        if (!byJid && !byUid) {
            wq_printf("Galloon lookup without a JID or UID not sent\n");
            return false;
        }
        m_state = STATE_CREATING;
        if (byJid) {
            m_root->registerGalloon(address->jid, this);
            m_jid = address->jid;
            request.jid = address->jid;
        } else {
            request.uid = address->uid;
            request.kind = WqGalloonMessages::GALLOON_LOOKUP_BY_UID;
        }
    } else if (!address && m_state == STATE_FAILURE && !m_jid.empty()) {
        // The retry of a galloon whose lookup failed.
        request.jid = m_jid;
    } else {
        // Asking without a JID or UID would only earn an error answer.
        wq_printf("Galloon lookup in state %d without an address to ask for not sent\n", static_cast<int>(m_state));
        return false;
    }

    GalloonCreator *creator = new GalloonCreator(this, byUid, request.uid);
    if (!m_root->sendGalloonLookup(request, creator)) {
        // A request that did not go out (no management server yet) is
        // never answered: it fails now, which gives the creator's reference
        // back and leaves the galloon in Failure, so the next hello asks
        // again for the active pairing session's galloon instead of leaving
        // it Creating for good.
        creator->failed(1);
        return false;
    }
    return true;
}

bool Galloon::lookupPairingSession(PairingSessionLookupCallback *callback)
{
    m_user->lockEvents(__FILE__, __LINE__);
    std::string jid = m_jid;
    m_user->unlockEvents(__FILE__, __LINE__);
    return m_root->lookupPairingSession(jid, callback);
}

void Galloon::queuePairingSession(PairingSession *session, Model *model)
{
    assertEventsLocked();
    queueEvent(new GalloonEventAddPairingSession(session, model), __FILE__, __LINE__);
}

GalloonEvent *Galloon::popEvent()
{
    // Applied under the mutex too: lookup writes the same fields on the
    // producers' threads.
    m_user->lockEvents(__FILE__, __LINE__);
    GalloonEvent *event = Model::popEvent<GalloonEvent>();
    if (event) {
        switch (event->type) {
        case GalloonEvent::EVENT_TYPE_LOOKUP_RESPONSE: {
            auto *response = static_cast<GalloonEventLookupResponse *>(event);
            m_name = response->name;
            m_jid = response->jid;
            if (response->hasUid)
                m_uid = response->uid;
            m_state = STATE_CREATED;
            break;
        }
        case GalloonEvent::EVENT_TYPE_LOOKUP_FAILED:
            m_state = STATE_FAILURE;
            break;
        case GalloonEvent::EVENT_TYPE_ADD_PAIRING_SESSION:
            m_pairingSession = static_cast<GalloonEventAddPairingSession *>(event)->session();
            break;
        default:
            break;
        }
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    return event;
}

} // namespace Models
} // namespace ClientCore
