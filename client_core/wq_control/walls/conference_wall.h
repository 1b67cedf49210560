#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/wq_random/wq_guid.h"
#include "protocols/wq_management_client_messages/conference/participants.h"

namespace Xmpp
{
class CommonInterface;
class PubSubSender;
} // namespace Xmpp

namespace ClientCore
{
namespace WqControl
{

// The chat wall of a conference that belongs to no roomlet: the
// conference's messageBoard node on its pubsub server. Every message
// published there (the user's own too) is reported; the user's messages
// are published to the same node.
//
// Threads: messages are reported on the XMPP receive thread; create,
// suspend, postMessage and destruction come from the owner's side.

// Longest message text, in bytes: a longer text is not posted (never cut),
// and a received one is reported up to this many bytes.
constexpr uint32_t WALL_MESSAGE_MAX_BYTES = 64 * 1024;

class ConferenceWallEventHandler
{
public:
    virtual ~ConferenceWallEventHandler() = default;
    // sender nil when the message named none; timestamp in seconds of
    // calendar time, 0 when absent.
    virtual void messageReceived(const WqGuid &sender, const std::string &itemId, int64_t timestamp,
                                 const std::string &text) = 0;
};

class ConferenceWallInterface
{
public:
    // Subscribes the node (asking for the last 20 messages) unless
    // startUnsubscribed, and makes the node's publisher. handler and xmpp
    // are not owned and outlive the wall. Null when an argument is missing.
    static ConferenceWallInterface *create(ConferenceWallEventHandler *handler, const WqGuid &instance,
                                           Xmpp::CommonInterface *xmpp, const char *pubsubServer,
                                           bool startUnsubscribed);
    // Closes the wall: unsubscribes, frees the receiver, closes the publisher.
    virtual ~ConferenceWallInterface() = default;
    // True unsubscribes; false subscribes again when not subscribed.
    virtual void suspend(bool suspended) = 0;
    // Publishes text (escaped, whole) from the sender (null: nil) stamped
    // with the time now. False when the publisher cannot begin an item or
    // the text is null or longer than WALL_MESSAGE_MAX_BYTES.
    virtual bool postMessage(const WqGuid *from, const char *text) = 0;
};

class ConferenceWall;

// The family's wall receiver, gathering each message for the wall.
class ConferenceWallReceiver : public WqManagementClientMessages::ConferenceWallReceiver
{
public:
    ConferenceWallReceiver(ConferenceWall *wall, const WqGuid &instance, Xmpp::CommonInterface *xmpp,
                           const char *pubsubServer, bool startUnsubscribed);

    void messageStarted(const WqGuid &from, const char *itemId, uint64_t timestamp) override;
    void messageText(const char *data, uint32_t length) override;
    void messageComplete() override;

private:
    ConferenceWall *const m_wall;
    WqGuid m_sender;
    std::string m_itemId;
    int64_t m_timestamp;
    std::string m_text;
    bool m_started;
    bool m_textCut;
};

class ConferenceWall : public ConferenceWallInterface
{
public:
    ConferenceWall(ConferenceWallEventHandler *handler, const WqGuid &instance, Xmpp::CommonInterface *xmpp,
                   const char *pubsubServer, bool startUnsubscribed);
    ~ConferenceWall() override;
    ConferenceWall(const ConferenceWall &) = delete;
    ConferenceWall &operator=(const ConferenceWall &) = delete;

    void suspend(bool suspended) override;
    bool postMessage(const WqGuid *from, const char *text) override;

    // Tests: the receiver as the XMPP client sees it.
    ConferenceWallReceiver *receiver() { return m_receiver.get(); }

private:
    friend class ConferenceWallReceiver;

    ConferenceWallEventHandler *const m_handler;
    std::unique_ptr<ConferenceWallReceiver> m_receiver;
    Xmpp::PubSubSender *m_publisher;
};

} // namespace WqControl
} // namespace ClientCore
