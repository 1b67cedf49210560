// The root's side of the local video sources: the sources the list makes
// come from the shell's factory, the list reads and stops the active
// call's presentation, and the root fills the list once at start-up (one
// dummy source for headless runs, else the desktop's screens and windows).

// The model headers come before the root's: it declares ClientCore::Xmpp,
// which would hide ::Xmpp from the control-protocol headers they include.
#include "client_core/models/call/call.h"
#include "client_core/models/local_video/list.h"
#include "client_core/models/local_video/source.h"
#include "client_core/models/user_models/user_models.h"


namespace ClientCore {
namespace Models {

LocalVideoSource *UserModels::newLocalVideoSource(const LocalVideoSourceCreation &creation)
{
    assertEventsLocked();
    return static_cast<LocalVideoSource *>(m_config.wrapperFactory->newModel(
        MODEL_KIND_LOCAL_VIDEO_SOURCE, this, ModelHolder{m_localVideoSourceList, __FILE__, __LINE__}, &creation));
}

LocalVideoSource *UserModels::presentedSource()
{
    assertEventsLocked();
    return m_activeCall != nullptr ? m_activeCall->getPresentedSource() : nullptr;
}

void UserModels::stopPresenting(LocalVideoSource *source)
{
    Call *call = getActiveCall();
    if (call == nullptr || source == nullptr)
        return;
    lock();
    const bool presents = call->getPresentedSource() == source;
    unlock();
    if (!presents)
        return;
    call->presentSource(nullptr);
    queueLocalSourcePresentedNone();
}

void UserModels::localVideoSourceListGone(LocalVideoSourceList *list)
{
    assertEventsLocked();
    if (m_localVideoSourceList == list)
        m_localVideoSourceList = nullptr;
}

void UserModels::fillLocalVideoSources()
{
    auto *list = dynamic_cast<LocalVideoSourceList *>(m_localVideoSourceList);
    if (list == nullptr)
        return;
    if (m_config.dummySource) {
        lock();
        list->addDummySource();
        unlock();
    } else {
        // Enumerates the desktop; the list takes the events mutex itself.
        list->refresh();
    }
}

} // namespace Models
} // namespace ClientCore
