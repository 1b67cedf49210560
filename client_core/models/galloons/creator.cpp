/*
 * Handles the single answer to a galloon lookup. Construction takes a reference on the galloon and
 * destruction gives it back, so the galloon lives until the answer arrives. succeeded and failed
 * each queue a galloon event under the events mutex, which Galloon::popEvent applies on the GUI
 * thread, then delete the handler.
 */
#include "client_core/models/galloons/creator.h"

#include "client_core/models/galloons/galloon.h"

namespace ClientCore {
namespace Models {

GalloonCreator::GalloonCreator(Galloon *galloon, bool byUid, uint32_t uid)
    : m_galloon(galloon), m_byUid(byUid), m_uid(uid)
{
    m_galloon->addRef(this, __FILE__, __LINE__);
}

GalloonCreator::~GalloonCreator()
{
    m_galloon->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void GalloonCreator::succeeded(const WqGalloonMessages::UGalloonLookupResponse &record)
{
    UserModelsBase *user = m_galloon->user();
    user->lockEvents(__FILE__, __LINE__);
    m_galloon->queueEvent(new GalloonEventLookupResponse(record.name, record.jid, m_byUid, m_uid), __FILE__,
                          __LINE__);
    // A non-empty JID in the answer registers the galloon under it, so a galloon looked up by UID
    // is found by JID afterwards.
    if (!record.jid.empty())
        m_galloon->m_root->registerGalloon(record.jid, m_galloon);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

void GalloonCreator::failed(uint32_t status)
{
    UserModelsBase *user = m_galloon->user();
    user->lockEvents(__FILE__, __LINE__);
    m_galloon->queueEvent(new GalloonEventLookupFailed(static_cast<int32_t>(status)), __FILE__, __LINE__);
    user->unlockEvents(__FILE__, __LINE__);
    delete this;
}

} // namespace Models
} // namespace ClientCore
