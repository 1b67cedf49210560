/*
 * Subscribes to the own account's user-profile node and turns each item that this account
 * published into one profile report for the handler. The constructor and suspend change the pubsub
 * and feature-provider registrations under m_mutex, and suspend re-registers the feature provider
 * each time so that addFeatures offers or withholds the notify feature. On the receive thread,
 * itemStart decides whether an item is accepted, the element callbacks feed m_reader only for
 * accepted items while tracking depth, and payloadComplete either reports the item or drops it.
 * The owner must release the subscription with suspend(true) before destruction.
 */
#include "client_core/wq_control/profile/user_profile_receiver.h"

#include <cassert>
#include <cstring>
#include <new>

#include "common/text_utils/wq_printf/wq_printf.h"
#include "common/text_utils/wq_string_utils.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/client/interface.h"

namespace ClientCore {
namespace WqControl {

namespace {
// A bare JID: node, "@" and domain of up to 1023 bytes each.
constexpr uint32_t OWN_JID_BYTES = 2048;
} // namespace

// Null for a missing argument, and also when the nothrow allocation fails.
UserProfileInterface *UserProfileInterface::create(UserProfileEventHandler *handler, Xmpp::ClientInterface *xmpp)
{
    if (handler == nullptr || xmpp == nullptr)
        return nullptr;
    return new (std::nothrow) WqUserProfileReceiver(handler, xmpp);
}

WqUserProfileReceiver::WqUserProfileReceiver(UserProfileEventHandler *handler, Xmpp::ClientInterface *xmpp)
    : m_handler(handler), m_xmpp(xmpp), m_inItem(false), m_sawProfile(false), m_depth(0), m_suspended(false),
      m_pubsubRegistration(nullptr), m_featureRegistration(nullptr)
{
    // The node name is built before subscribing, because both the registration and addFeatures
    // read m_node.
    wq_node_name(m_node, sizeof m_node, WQ_NODE_MANAGEMENT_USER_PROFILE);
    std::lock_guard<std::mutex> lock(m_mutex);
    subscribeLocked();
    m_featureRegistration = m_xmpp->addFeatureProvider(this, true);
}

WqUserProfileReceiver::~WqUserProfileReceiver()
{
    // Only the pubsub registration must already be gone; the feature provider is still removed
    // here.
    assert(m_pubsubRegistration == nullptr && "!m_pubsubRegistration");
    if (m_featureRegistration != nullptr)
        m_xmpp->removeFeatureProvider(m_featureRegistration, true);
}

void WqUserProfileReceiver::subscribeLocked()
{
    // A second subscribe, such as suspend(false) called twice, keeps the existing registration and
    // does not create another one.
    if (m_pubsubRegistration == nullptr)
        m_pubsubRegistration = m_xmpp->createPubSubReceiverRegistration(this, m_node, nullptr, 0, __FILE__, __LINE__);
}

void WqUserProfileReceiver::suspend(bool suspended)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Stored before the provider is added again, so that addFeatures, which reads it without the
    // mutex, sees the new state.
    m_suspended.store(suspended);
    if (suspended) {
        if (m_pubsubRegistration != nullptr) {
            m_xmpp->releasePubSubReceiverRegistration(m_pubsubRegistration, false);
            m_pubsubRegistration = nullptr;
        }
    } else {
        subscribeLocked();
    }
    // Re-announced at once, so that the server learns of the changed
    // "+notify" interest from the new capabilities.
    if (m_featureRegistration != nullptr)
        m_xmpp->removeFeatureProvider(m_featureRegistration, false);
    // Added in both branches; while suspended, addFeatures itself withholds the feature.
    m_featureRegistration = m_xmpp->addFeatureProvider(this, true);
}

bool WqUserProfileReceiver::subscribed()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pubsubRegistration != nullptr;
}

void WqUserProfileReceiver::addFeatures(Xmpp::ServiceDiscoveryInterface *discovery, void *context)
{
    if (m_suspended.load())
        return;
    char feature[Xmpp::PUBSUB_NODE_BYTES + 8];
    std::snprintf(feature, sizeof feature, "%s%s", m_node, WQ_NODE_NOTIFY_SUFFIX);
    discovery->addFeature(feature, context);
}

void WqUserProfileReceiver::itemStart(Xmpp::PubSubReceiverRegistration *, const char *publisher,
                                      uint32_t publisherLength, const char *, uint32_t)
{
    // Reset for every item, so that state left by an aborted or foreign item does not carry over.
    m_depth = 0;
    m_sawProfile = false;
    char own[OWN_JID_BYTES];
    // A length of 0, meaning no JID is known, rejects every item.
    const uint32_t ownLength = m_xmpp->getJid(own, sizeof own);
    // The lengths must match before the case-insensitive compare. A publisher that differs only in
    // letter case is accepted, but one that is a byte longer is rejected.
    m_inItem = publisher != nullptr && ownLength != 0 && publisherLength == ownLength &&
               wq_string_compare_nocase_counted(publisher, publisherLength, own) == 0;
    if (!m_inItem)
        wq_printf("Received %*.*s's user profile; only the own account publishes it\n", publisherLength,
                  publisherLength, publisher != nullptr ? publisher : "");
}

void WqUserProfileReceiver::elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                                         const Xml::XmlAttribute *attributes, uint32_t attributeCount)
{
    if (!m_inItem)
        return;
    // Only the root element can mark the item as a profile; a profile element nested deeper does
    // not.
    if (m_depth == 0 && WqManagementClientMessages::UserProfileReader::matches(uri, uriLength, name, nameLength))
        m_sawProfile = true;
    ++m_depth;
    m_reader.elementStart(uri, uriLength, name, nameLength, attributes, attributeCount);
}

void WqUserProfileReceiver::characters(const char *data, uint32_t length)
{
    if (m_inItem)
        m_reader.characters(data, length);
}

void WqUserProfileReceiver::elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength)
{
    if (!m_inItem)
        return;
    // The guard keeps an unbalanced end tag from wrapping the depth below zero.
    if (m_depth != 0)
        --m_depth;
    m_reader.elementEnd(uri, uriLength, name, nameLength);
}

void WqUserProfileReceiver::payloadComplete()
{
    if (!m_inItem)
        return;
    // Cleared first, so that stray events before the next itemStart are ignored.
    m_inItem = false;
    m_reader.payloadComplete();
    WqManagementClientMessages::UserProfile profile;
    // Only an item whose root is the profile, read whole, is one: another
    // root (logged by the reader) or a broken item reports nothing.
    if (!m_reader.getUserProfile(&profile) || !m_sawProfile)
        return;
    profile.applyDefaults();
    m_handler->profileReceived(profile);
}

void WqUserProfileReceiver::payloadAborted()
{
    // The reader is aborted only if it was being fed; the flag is cleared in either case.
    if (m_inItem)
        m_reader.payloadAborted();
    m_inItem = false;
}

} // namespace WqControl
} // namespace ClientCore
