/*
 * Runs a one-shot pairing-session lookup by galloon JID. start allocates the handler and frees it
 * again if the send fails. Otherwise the answer arrives on succeeded or failed, each of which
 * calls the callback once and then deletes the handler.
 */
#include "client_core/models/pairing_session/lookup.h"

#include "client_core/models/base/user_models_base.h"
#include "client_core/models/pairing_session/session.h"

namespace ClientCore {
namespace Models {

PairingSessionLookup::PairingSessionLookup(PairingRootInterface *root, PairingSessionLookupCallback *callback)
    : m_root(root), m_callback(callback)
{
}

bool PairingSessionLookup::start(PairingRootInterface *root, const std::string &galloonJid,
                                 PairingSessionLookupCallback *callback)
{
    PairingSessionLookup *lookup = new PairingSessionLookup(root, callback);
    if (!root->sendGetPairing(galloonJid, lookup)) {
        delete lookup;
        return false;
    }
    return true;
}

void PairingSessionLookup::succeeded(const WqGalloonMessages::UGetPairingSessionResponse &record)
{
    UserModelsBase *user = m_root->modelsBase();
    user->lockEvents(__FILE__, __LINE__);
    // An existing session gets a temporary reference, so it cannot be destroyed between unlocking
    // and the callback.
    PairingSession *session = m_root->findPairingSession(record.pairing);
    if (session) {
        session->addRef(this, __FILE__, __LINE__);
    } else {
        WqGalloonMessages::PairingSession item;
        item.pairing = record.pairing;
        item.roomlet = record.roomlet;
        item.jid = record.jid;
        // The new session enters the pairing map itself.
        session = m_root->newPairingSession(&item, this);
    }
    // The callback runs without the events mutex; the lookup's reference keeps the session alive
    // until it returns.
    user->unlockEvents(__FILE__, __LINE__);
    m_callback->pairingSessionFound(session);
    // Drops the reference taken above or given by newPairingSession; a null session, when none
    // could be made, holds none.
    if (session)
        session->release(this, __FILE__, __LINE__);
    delete this;
}

void PairingSessionLookup::failed(uint32_t)
{
    // A failed lookup reports null, the same as a session that could not be made.
    m_callback->pairingSessionFound(nullptr);
    delete this;
}

} // namespace Models
} // namespace ClientCore
