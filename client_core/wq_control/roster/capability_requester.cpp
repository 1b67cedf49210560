/*
 * Sends a disco#info query for each capability key and passes each answer to the capability cache
 * and then to the roster list. Each query is a CapabilityRequest that deletes itself and holds
 * Shared by shared_ptr, so it can finish after the requester is gone. The requester and its
 * requests meet only through Shared's mutex, counters and condition variable. setRosterList and
 * detach swap the pointers, then wait for delivering to reach zero.
 */
#include "client_core/wq_control/roster/capability_requester.h"

#include <cstring>
#include <string>

#include "common/text_utils/wq_string_utils.h"

namespace ClientCore {
namespace Xmpp {

namespace {

using Lock = std::lock_guard<std::mutex>;

// One outstanding disco#info: frees itself with its answer or failure.
class CapabilityRequest : public ::Xmpp::ServiceDiscoveryResponseHandler {
public:
    CapabilityRequest(std::shared_ptr<CapabilityRequester::Shared> shared, const char *target, const char *key)
        : m_shared(std::move(shared)), m_target(target), m_key(key)
    {
    }

    // Compares the sender with the target by length, then case-insensitively. A mismatch releases
    // the key the same way a failure does.
    void infoResult(const char *from, uint32_t fromLength, const char *node, uint32_t nodeLength,
                    const ::Xmpp::DiscoIdentity *identities, uint32_t identityCount,
                    const char (*features)[::Xmpp::DISCO_FEATURE_BYTES], uint32_t featureCount) override
    {
        // Only the resource asked may speak for itself.
        if (from == nullptr || fromLength != m_target.size() ||
            wq_string_compare_nocase_counted(from, fromLength, m_target.c_str()) != 0) {
            ended();
            return;
        }
        std::shared_ptr<CapabilityRequester::Shared> shared = m_shared;
        RosterListInterface *list = nullptr;
        uint64_t services = 0;
        uint32_t clientType = 0;
        {
            Lock lock(shared->mutex);
            --shared->outstanding;
            // A null cache means detach has run, so the answer is dropped and the list is not
            // called.
            if (shared->cache != nullptr) {
                shared->cache->answerReceived(m_key.c_str(), m_target.c_str(), node, nodeLength, identities,
                                              identityCount, features, featureCount, &services, &clientType);
                list = shared->list;
                // delivering is raised under the lock. A detach or setRosterList that takes the
                // lock after this point therefore waits until the list call below has finished.
                if (list != nullptr)
                    ++shared->delivering;
            }
        }
        // The list (and its handler, which takes the models' locks) is
        // called without this lock; a detach waits for the delivery.
        if (list != nullptr) {
            list->resourceCapabilitiesKnown(m_target.data(), static_cast<uint32_t>(m_target.size()), services,
                                            clientType);
            Lock lock(shared->mutex);
            // The last delivery to finish wakes whatever is waiting in setRosterList or detach.
            if (--shared->delivering == 0)
                shared->idle.notify_all();
        }
        delete this;
    }
    void itemResult(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, const char *, uint32_t,
                    const char *, uint32_t) override
    {
    }
    // A failure, or an items completion without an info answer, gives nothing usable, so both
    // release the key.
    void queryFailed() override { ended(); }
    void itemsComplete(const char *, uint32_t, const char *, uint32_t) override { ended(); }

private:
    // The destructor is private, so requestCapabilities deletes an unsent request through its base
    // class.
    ~CapabilityRequest() override = default;

    // No usable answer: the key is free for a later presence to ask again.
    void ended()
    {
        std::shared_ptr<CapabilityRequester::Shared> shared = m_shared;
        {
            Lock lock(shared->mutex);
            --shared->outstanding;
            // While the requester is attached, the cache frees the key so that a later presence
            // can ask for it again.
            if (shared->cache != nullptr)
                shared->cache->requestEnded(m_key.c_str(), m_target.c_str());
        }
        delete this;
    }

    const std::shared_ptr<CapabilityRequester::Shared> m_shared;
    const std::string m_target;
    const std::string m_key;
};

} // namespace

CapabilityRequester::CapabilityRequester(DiscoInfoSender *sender, WqControl::CapabilityCache *cache)
    : m_sender(sender), m_shared(std::make_shared<Shared>())
{
    m_shared->cache = cache;
}

CapabilityRequester::~CapabilityRequester()
{
    detach();
}

void CapabilityRequester::setRosterList(RosterListInterface *list)
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->list = list;
    // The new list is already set before the wait, so an answer whose delivery starts after this
    // call cannot reach the old list.
    m_shared->idle.wait(lock, [&] { return m_shared->delivering == 0; });
}

void CapabilityRequester::detach()
{
    std::unique_lock<std::mutex> lock(m_shared->mutex);
    m_shared->cache = nullptr;
    m_shared->list = nullptr;
    // Outstanding requests stay alive. With cache and list cleared, they finish without effect and
    // free themselves.
    m_shared->idle.wait(lock, [&] { return m_shared->delivering == 0; });
}

size_t CapabilityRequester::outstanding()
{
    Lock lock(m_shared->mutex);
    return m_shared->outstanding;
}

bool CapabilityRequester::requestCapabilities(const char *target, const char *key)
{
    if (target == nullptr || key == nullptr || m_sender == nullptr)
        return false;
    CapabilityRequest *request = new CapabilityRequest(m_shared, target, key);
    {
        // The count is raised before sending because the handler may finish, and decrement it,
        // before sendDiscoInfoQuery returns.
        Lock lock(m_shared->mutex);
        ++m_shared->outstanding;
    }
    // The answer may come on another thread before the send returns.
    if (m_sender->sendDiscoInfoQuery(target, static_cast<uint32_t>(std::strlen(target)), key,
                                     static_cast<uint32_t>(std::strlen(key)), request))
        return true;
    {
        // The count is undone because no answer will come for a query that was never sent.
        Lock lock(m_shared->mutex);
        --m_shared->outstanding;
    }
    // Never handed over: the caller releases the key.
    delete static_cast<::Xmpp::ServiceDiscoveryResponseHandler *>(request);
    return false;
}

} // namespace Xmpp
} // namespace ClientCore
