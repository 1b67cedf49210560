#pragma once

#include <cstdint>

#include "protocols/xmpp/iq_handlers.h"

namespace Xmpp {

class Common;
struct IqHandlerRegistration;

// Roster subscription values.
enum RosterSubscription : uint32_t {
    ROSTER_SUBSCRIPTION_NONE = 0,
    ROSTER_SUBSCRIPTION_TO = 1,
    ROSTER_SUBSCRIPTION_FROM = 2,
    ROSTER_SUBSCRIPTION_BOTH = 3,
};

constexpr uint32_t ROSTER_JID_BYTES = 129;
constexpr uint32_t ROSTER_NAME_BYTES = 257;
constexpr uint32_t ROSTER_REQUEST_BYTES = 1024;

// Roster events, implemented by the contact list; run on the connection's
// receive thread (connectionDown on the thread reporting the drop).
class RosterEventHandler {
public:
    virtual ~RosterEventHandler() = default;
    // Group names are not collected: groups is null and groupCount 0.
    virtual void itemUpdated(const char *jid, uint32_t length, uint32_t subscription, const char *const *groups,
                             uint32_t groupCount) = 0;
    virtual void itemRemoved(const char *jid, uint32_t length) = 0;
    // The whole roster has been reported after a request.
    virtual void rosterReceived() = 0;
    // A roster request has been sent.
    virtual void rosterRequested() = 0;
    virtual void connectionDown(uint32_t reason) = 0;
};

// Changes to the server-side roster. Any thread.
class RosterInterface {
public:
    virtual ~RosterInterface() = default;
    // Adds or changes an item; name may be null or empty (no name); groups
    // are terminated texts. False when the request could not be sent.
    virtual bool setItem(const char *jid, const char *name, const char *const *groups, uint32_t groupCount) = 0;
    virtual bool removeItem(const char *jid) = 0;
};

// The roster of one connection ("jabber:iq:roster"): asks for the roster
// whenever the session becomes live, answers pushes and reports items.
// Pushes are taken only from the own account (no "from", or the own bare
// JID); others get a service-unavailable error. An item without a jid, or
// with one longer than ROSTER_JID_BYTES - 1, is skipped: cut, it would name
// another contact. The roster must outlive its
// outstanding requests (they finish at the latest when the connection drops).
class Roster : public RosterInterface, public IqRequestHandler, public IqResponseHandler {
public:
    // engine and handler are not owned and outlive the roster. Registers for
    // the namespace and requests the roster at once when live.
    Roster(Common *engine, RosterEventHandler *handler);
    ~Roster() override;

    bool registered() const { return m_registration != nullptr; }

    bool setItem(const char *jid, const char *name, const char *const *groups, uint32_t groupCount) override;
    bool removeItem(const char *jid) override;

    // IqRequestHandler
    void connectionUp() override;
    void connectionDown(uint32_t reason) override;
    void requestStarted() override;
    // IqResponseHandler
    void reset(uint32_t cookie) override;
    void errorResponse(uint32_t cookie, uint32_t errorType, uint32_t condition, const char *text) override;
    void noResponse(uint32_t cookie) override;
    void responseComplete() override {}
    // XmlParserClient
    void elementStart(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength,
                      const Xml::XmlAttribute *attributes, uint32_t attributeCount) override;
    void elementEnd(const char *uri, uint32_t uriLength, const char *name, uint32_t nameLength) override;
    void payloadComplete() override;
    void payloadAborted() override;

private:
    enum ParseState : uint32_t {
        PARSE_IDLE = 0,
        PARSE_REQUEST = 1,
        PARSE_RESPONSE = 2,
        PARSE_QUERY = 3,
        PARSE_ITEM = 4,
        PARSE_GROUP = 5,
    };

    bool requestRoster();
    bool sendSet(const char *payload, uint32_t length);
    bool pushSenderAccepted();

    RosterEventHandler *m_handler;
    Common *m_engine;
    IqHandlerRegistration *m_registration;
    uint32_t m_state;
    bool m_rejectPush;
    char m_jid[ROSTER_JID_BYTES];
    // The item's jid was present and fitted m_jid whole.
    bool m_jidWhole;
    char m_name[ROSTER_NAME_BYTES];
    uint32_t m_subscription;
    bool m_removed;
    bool m_asking;
};

} // namespace Xmpp
