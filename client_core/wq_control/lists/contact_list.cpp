/*
 * Implements the contact list. It receives published and retracted contacts through
 * ContactListReceiver callbacks, keeps the set of contact GUIDs it has announced and forwards
 * every change to the handler. It also builds the add, modify and remove requests and sends them
 * to the management server. The server address is written by setServerAddress and read by the
 * requests under one mutex. The GUID set is used only from the receive callbacks. create
 * subscribes only after construction, and the destructor unsubscribes.
 */
#include "client_core/wq_control/lists/contact_list.h"

#include "client_core/wq_control/requests/request_sender.h"
#include "client_core/wq_control/requests/text_field.h"
#include "common/text_utils/wq_printf/wq_printf.h"
#include "protocols/xmpp/client/interface.h"
#include "protocols/xmpp/types.h"

namespace ClientCore {
namespace WqControl {

namespace {

// Payload room for a serialised contact in add and modify; remove carries only a GUID and uses the
// smaller buffer.
constexpr uint32_t CONTACT_PAYLOAD_CAPACITY = 2048;
constexpr uint32_t REMOVE_PAYLOAD_CAPACITY = 256;

} // namespace

ContactListInterface *ContactListInterface::create(ContactListEventHandler *handler, Xmpp::ClientInterface *xmpp)
{
    ContactList *list = new ContactList(handler, xmpp);
    // Once the object is whole: the registration may deliver at once.
    list->subscribe();
    return list;
}

ContactList::ContactList(ContactListEventHandler *handler, Xmpp::ClientInterface *xmpp)
    : ContactListReceiver(xmpp), m_handler(handler), m_xmpp(xmpp)
{
    m_serverAddress[0] = 0;
}

ContactList::~ContactList()
{
    unsubscribe();
}

void ContactList::setServerAddress(const char *address)
{
    // Requests read the address from caller threads while this writes it, so both sides take the
    // same lock.
    std::lock_guard<std::mutex> lock(m_addressMutex);
    copyTextField(m_serverAddress, address);
}

bool ContactList::serverAddress(char (&address)[CONTACT_SERVER_ADDRESS_SIZE])
{
    std::lock_guard<std::mutex> lock(m_addressMutex);
    // Copies the address out under the lock, so the send below uses one consistent value even if
    // setServerAddress runs meanwhile.
    copyTextField(address, m_serverAddress);
    if (address[0] != 0)
        return true;
    // Before the first hello answer: an IQ without an address would go to
    // the own account instead.
    wq_printf("contact request refused: no management server known yet\n");
    return false;
}

bool ContactList::addContact(const WqManagementClientMessages::Contact &contact,
                             WqManagementClientMessages::AddContactResponseHandler *handler)
{
    char address[CONTACT_SERVER_ADDRESS_SIZE];
    if (!serverAddress(address))
        return false;
    PayloadBuffer<CONTACT_PAYLOAD_CAPACITY> payload;
    WqManagementClientMessages::writeContact(payload, contact, false);
    // Only add is an IQ set with an answer handler; modify and remove go out through sendNotice
    // and have no answer handler.
    return sendRequest(m_xmpp, address, Xmpp::IQ_TYPE_SET, payload, handler);
}

bool ContactList::modifyContact(const WqGuid &guid, const WqManagementClientMessages::Contact &contact)
{
    char address[CONTACT_SERVER_ADDRESS_SIZE];
    if (!serverAddress(address))
        return false;
    WqManagementClientMessages::ContactEntry entry{guid, contact};
    PayloadBuffer<CONTACT_PAYLOAD_CAPACITY> payload;
    WqManagementClientMessages::writeModifyContact(payload, entry);
    return sendNotice(m_xmpp, address, payload);
}

bool ContactList::removeContact(const WqGuid &guid)
{
    char address[CONTACT_SERVER_ADDRESS_SIZE];
    if (!serverAddress(address))
        return false;
    PayloadBuffer<REMOVE_PAYLOAD_CAPACITY> payload;
    WqManagementClientMessages::writeRemoveContact(payload, guid);
    return sendNotice(m_xmpp, address, payload);
}

void ContactList::contactReceived(const WqManagementClientMessages::ContactEntry &contact)
{
    // The models key contacts by GUID: one without a readable id could
    // never be retracted.
    if (wq_guid_null(&contact.guid)) {
        wq_printf("contact item without a GUID id, dropped\n");
        return;
    }
    // The bound applies only to GUIDs not yet in the set. With 4096 contacts stored, a new 4097th
    // GUID is dropped, but a republication of a known contact is still passed on.
    if (m_guids.find(contact.guid) == m_guids.end()) {
        if (m_guids.size() >= CONTACT_LIST_MAX_ENTRIES) {
            wq_printf("contact list: more than %u contacts, %G dropped\n", CONTACT_LIST_MAX_ENTRIES, &contact.guid);
            return;
        }
        m_guids.insert(contact.guid);
    }
    m_handler->contactAdded(contact);
}

void ContactList::contactRetracted(const WqGuid &guid)
{
    // Erasing an unknown GUID does nothing, but the handler is told of the removal either way.
    m_guids.erase(guid);
    m_handler->contactRemoved(guid);
}

void ContactList::contactsPurged()
{
    // Reports every known contact as removed and empties the set.
    removeAll();
}

void ContactList::xmppConnectionDown(uint32_t reason)
{
    // Only the client's own end (signing out) forgets the contacts; after
    // a drop the fetch at the next session start brings them again.
    if (reason == Xmpp::DISCONNECT_REASON_REQUESTED)
        removeAll();
}

void ContactList::removeAll()
{
    // Swaps the set into a local first, so m_guids is already empty while the handler runs and the
    // loop walks a set nothing else touches.
    std::set<WqGuid, GuidBytesLess> gone;
    gone.swap(m_guids);
    for (const WqGuid &guid : gone)
        m_handler->contactRemoved(guid);
}

} // namespace WqControl
} // namespace ClientCore
