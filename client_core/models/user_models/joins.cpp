// Joining a configured conference by link data and making a call for an
// outgoing conversation, as the shell asks for them.

#include <cstring>

#include "client_core/models/call/call.h"
#include "client_core/models/user_models/model_records.h"
#include "client_core/models/user_models/user_models.h"

namespace ClientCore {
namespace Models {

Call *UserModels::joinConference(const WqGuid &conference, const char *uri, const char *passcode)
{
    return joinByLink(conference, uri != nullptr ? uri : "", "", passcode);
}

Call *UserModels::joinConferenceByNumericId(const WqGuid &conference, const char *numericId, const char *passcode)
{
    return joinByLink(conference, "", numericId != nullptr ? numericId : "", passcode);
}

Call *UserModels::joinByLink(const WqGuid &conference, const char *uri, const char *numericId, const char *passcode)
{
    if (wq_guid_null(&conference))
        return nullptr;
    lock();
    // A call of that conference, or one already joining it by link: the
    // user clicked the link twice, so the first join goes on alone.
    for (Call *call : m_calls) {
        if (call->usageCount() == 0)
            continue;
        if (wq_guid_equal(&call->getConfiguredGuid(), &conference) || wq_guid_equal(&call->getJoinTarget(), &conference)) {
            unlock();
            return call;
        }
    }
    bool destroying;
    {
        std::lock_guard<std::mutex> gate(m_gateMutex);
        destroying = m_destroying;
    }
    Call *call = destroying ? nullptr : newCall(CallSources());
    if (call == nullptr) {
        unlock();
        return nullptr;
    }
    // The join keeps the call from here on; nobody else holds it yet.
    call->release(this, __FILE__, __LINE__);
    call->setJoinTarget(conference, uri, numericId);
    unlock();
    call->join(passcode);
    return call;
}

Call *UserModels::createCall(const void *holder, Roomlet *roomlet)
{
    CallParameters parameters;
    parameters.roomlet = roomlet;
    CallSources sources;
    sources.parameters = &parameters;
    lock();
    bool destroying;
    {
        std::lock_guard<std::mutex> gate(m_gateMutex);
        destroying = m_destroying;
    }
    Call *call = nullptr;
    if (!destroying) {
        CallCreationRecord record{this, sources};
        call = static_cast<Call *>(m_config.wrapperFactory->newModel(MODEL_KIND_CALL, this,
                                                                     ModelHolder{holder, __FILE__, __LINE__}, &record));
    }
    unlock();
    return call;
}

} // namespace Models
} // namespace ClientCore
