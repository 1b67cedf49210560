/*
 * Implements the answer handlers for a pairing session's create, join and leave requests. Each
 * adapter takes a session reference in its constructor and returns it in its destructor, so the
 * session outlives any pending request. The create adapter turns the answer into a queued session
 * event under the events mutex; the quiet adapters only delete themselves.
 */
#include "client_core/models/pairing_session/answer_adapters.h"

#include "client_core/models/pairing_session/session.h"

namespace ClientCore {
namespace Models {

PairingCreateAdapter::PairingCreateAdapter(PairingSession *session) : m_session(session)
{
    m_session->addRef(this, __FILE__, __LINE__);
}

PairingCreateAdapter::~PairingCreateAdapter()
{
    // Runs on every path, including the delete after a failed send.
    m_session->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void PairingCreateAdapter::succeeded(const WqGalloonMessages::UCreatePairingSessionResponse &record)
{
    UserModelsBase *user = m_session->user();
    user->lockEvents(__FILE__, __LINE__);
    m_session->queueEvent(new PairingSessionEventResponse(record.pairing, record.roomlet, record.jid), __FILE__,
                          __LINE__);
    user->unlockEvents(__FILE__, __LINE__);
    // Must be the last step: after it the members are gone and the session reference is released.
    delete this;
}

void PairingCreateAdapter::failed(uint32_t status)
{
    UserModelsBase *user = m_session->user();
    user->lockEvents(__FILE__, __LINE__);
    // The unsigned status becomes the event's signed error code.
    m_session->queueEvent(new PairingSessionEventCreateFailed(static_cast<int32_t>(status)), __FILE__, __LINE__);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

template <typename Handler> PairingQuietAdapter<Handler>::PairingQuietAdapter(PairingSession *session) : m_session(session)
{
    m_session->addRef(this, __FILE__, __LINE__);
}

template <typename Handler> PairingQuietAdapter<Handler>::~PairingQuietAdapter()
{
    m_session->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

// Explicit instantiations, since the template's members are defined here and not in the header;
// only these two handler types link.
template class PairingQuietAdapter<WqControl::JoinPairingSessionResponseHandler>;
template class PairingQuietAdapter<WqControl::LeavePairingSessionResponseHandler>;

} // namespace Models
} // namespace ClientCore
