#pragma once

// The user's contacts (the favourites): the management component keeps
// them on the own account's node "<base>/client/contacts", one item per
// contact, the item id being its GUID. Every item is fetched at each
// session start and new ones arrive while the client announces the node's
// "+notify" feature; the list passes each contact published or retracted
// to the handler (the model root) and sends the three contact requests
// (add, modify, remove) to the management server.
//
// Threads: receiving runs on the XMPP client's receive thread; the
// requests and setServerAddress on the caller's threads (the address is
// guarded); the GUID set is touched only by the receiving side.

#include <cstdint>
#include <mutex>
#include <set>

#include "client_core/wq_control/lookups/pending_lookups.h"
#include "protocols/wq_contact_messages/contact_list_receiver.h"
#include "protocols/wq_management_client_messages/conference/contact.h"

namespace Xmpp {
class ClientInterface;
}

namespace ClientCore {
namespace WqControl {

// Bytes of the management server's address, terminator included.
constexpr uint32_t CONTACT_SERVER_ADDRESS_SIZE = 128;
// Contacts the list keeps; a new contact past this bound is logged and
// not announced.
constexpr uint32_t CONTACT_LIST_MAX_ENTRIES = 4096;

class ContactListEventHandler {
public:
    virtual ~ContactListEventHandler() = default;
    // Every publication, also of a contact announced before.
    virtual void contactAdded(const WqManagementClientMessages::ContactEntry &contact) = 0;
    virtual void contactRemoved(const WqGuid &guid) = 0;
};

class ContactListInterface {
public:
    virtual ~ContactListInterface() = default;
    // The management server the requests go to (cut to 127 characters);
    // set after every hello answer.
    virtual void setServerAddress(const char *address) = 0;
    // Does nothing: the contacts are fetched whole at every session start
    // and their events are few.
    virtual void suspend(bool suspended) = 0;
    // Each true when handed to the XMPP client; false, and nothing sent,
    // while no management server address is known or when the client
    // refuses the stanza. handler (may be null) reads the answer
    // "addingContact" and is not called when the send fails.
    virtual bool addContact(const WqManagementClientMessages::Contact &contact,
                            WqManagementClientMessages::AddContactResponseHandler *handler) = 0;
    virtual bool modifyContact(const WqGuid &guid, const WqManagementClientMessages::Contact &contact) = 0;
    virtual bool removeContact(const WqGuid &guid) = 0;
    // Subscribes at once; handler and xmpp are not owned and outlive it.
    static ContactListInterface *create(ContactListEventHandler *handler, Xmpp::ClientInterface *xmpp);
};

class ContactList : public ContactListInterface, public WqManagementClientMessages::ContactListReceiver {
public:
    ContactList(ContactListEventHandler *handler, Xmpp::ClientInterface *xmpp);
    // Ends the registration (no unsubscribe request) and withdraws the
    // feature; announces nothing.
    ~ContactList() override;

    void setServerAddress(const char *address) override;
    void suspend(bool) override {}
    bool addContact(const WqManagementClientMessages::Contact &contact,
                    WqManagementClientMessages::AddContactResponseHandler *handler) override;
    bool modifyContact(const WqGuid &guid, const WqManagementClientMessages::Contact &contact) override;
    bool removeContact(const WqGuid &guid) override;

    size_t size() const { return m_guids.size(); }

private:
    void contactReceived(const WqManagementClientMessages::ContactEntry &contact) override;
    void contactRetracted(const WqGuid &guid) override;
    void contactsPurged() override;
    void xmppConnectionDown(uint32_t reason) override;

    void removeAll();
    // The address, or false while none is known.
    bool serverAddress(char (&address)[CONTACT_SERVER_ADDRESS_SIZE]);

    ContactListEventHandler *const m_handler;
    Xmpp::ClientInterface *const m_xmpp;
    std::mutex m_addressMutex;
    char m_serverAddress[CONTACT_SERVER_ADDRESS_SIZE];
    std::set<WqGuid, GuidBytesLess> m_guids;
};

} // namespace WqControl
} // namespace ClientCore
