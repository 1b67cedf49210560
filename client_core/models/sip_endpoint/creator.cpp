/*
 * Carries the answer to one resource creation back to its endpoint. The constructor pins the
 * endpoint with a reference. Either answer then takes the user's events lock, records the outcome,
 * queues a creation-status event and a state change, and releases the lock. Finally the handler
 * deletes itself, and its destructor gives back that reference.
 */
#include "client_core/models/sip_endpoint/creator.h"

#include "client_core/models/sip_endpoint/events.h"
#include "client_core/models/sip_endpoint/model.h"

namespace ClientCore {
namespace Models {

SipEndpointCreator::SipEndpointCreator(SipEndpoint *endpoint) : m_endpoint(endpoint)
{
    m_endpoint->addRef(this, __FILE__, __LINE__);
}

SipEndpointCreator::~SipEndpointCreator()
{
    m_endpoint->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void SipEndpointCreator::succeeded(const WqGuid &guid)
{
    UserModelsBase *user = m_endpoint->user();
    user->lockEvents(__FILE__, __LINE__);
    m_endpoint->setConfiguredGuid(&guid);
    m_endpoint->queueEvent(new ServerObjectEventResourceCreationStatus(guid), __FILE__, __LINE__);
    m_endpoint->queueStateChanged();
    user->unlockEvents(__FILE__, __LINE__);
    // Nothing may touch this object after the delete. The endpoint's reference is released by the
    // destructor, after the events lock has already been given back.
    delete this;
}

void SipEndpointCreator::failed(uint32_t)
{
    UserModelsBase *user = m_endpoint->user();
    user->lockEvents(__FILE__, __LINE__);
    // A cleared GUID is the nil value that the creation-status event uses to report failure.
    WqGuid none;
    wq_guid_clear(&none);
    m_endpoint->queueEvent(new ServerObjectEventResourceCreationStatus(none), __FILE__, __LINE__);
    m_endpoint->queueStateChanged();
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

} // namespace Models
} // namespace ClientCore
