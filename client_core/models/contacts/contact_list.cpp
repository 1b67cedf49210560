/*
 * Keeps a GUI-side set of contacts whose changes are queued as add and remove events and take
 * effect only when popEvent applies them. add takes the set's contact reference and links the list
 * into the contact at once. popEvent either inserts the contact or, for a duplicate, drops the
 * extra reference and the event. A remove erases the member, unlinks the list and releases the
 * reference. Each event holds its own contact reference until it is deleted.
 */
#include "client_core/models/contacts/contact_list.h"

#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_root.h"
#include "common/text_utils/wq_printf/text_writer.h"

namespace ClientCore {
namespace Models {

namespace {
const std::string MODEL_NAME = "ContactList";
}

ContactListEvent::ContactListEvent(EVENT_TYPE type, Contact *contact) : ModelEventBase(type), m_contact(contact)
{
    // The event's own reference keeps the contact alive while it waits in the queue, even after
    // the list has let the contact go.
    referenceModel(m_contact, __FILE__, __LINE__);
}

ContactListEvent::~ContactListEvent()
{
    releaseModel(m_contact, __FILE__, __LINE__);
}

ContactList::ContactList(ContactRootInterface *root, const char *) : Model(root->modelsBase(), false) {}

ContactList::~ContactList()
{
    // Members would otherwise keep their reference and a pointer to a list
    // that is gone.
    for (Contact *contact : m_contacts) {
        contact->removeList(this);
        contact->release(this, __FILE__, __LINE__);
    }
    m_contacts.clear();
}

const std::string &ContactList::getModelName() const
{
    return MODEL_NAME;
}

void ContactList::writeDebug(TextWriter &writer)
{
    Model::writeDebug(writer);
    writer.printf("  Num contacts %u\n", static_cast<uint32_t>(m_contacts.size()));
}

void ContactList::add(Contact *contact)
{
    assertEventsLocked();
    // This is the reference the set keeps; popEvent releases it again if the contact is already a
    // member.
    contact->addRef(this, __FILE__, __LINE__);
    contact->addList(this);
    queueEvent(new ContactListEvent(ContactListEvent::EVENT_TYPE_ADDED, contact), __FILE__, __LINE__);
}

void ContactList::remove(Contact *contact)
{
    assertEventsLocked();
    // No reference is taken and the set is left alone; the member leaves only when popEvent
    // applies this event.
    queueEvent(new ContactListEvent(ContactListEvent::EVENT_TYPE_REMOVED, contact), __FILE__, __LINE__);
}

uint32_t ContactList::enumerate(ContactListEnumerator *enumerator) const
{
    if (enumerator != nullptr) {
        for (Contact *contact : m_contacts)
            enumerator->contact(contact);
    }
    return static_cast<uint32_t>(m_contacts.size());
}

ContactListEvent *ContactList::popEvent()
{
    // The events lock is held across the whole loop and released on every return path.
    m_user->lockEvents(__FILE__, __LINE__);
    for (;;) {
        ContactListEvent *event = Model::popEvent<ContactListEvent>();
        if (event == nullptr)
            break;
        Contact *contact = event->getContact();
        if (event->getType() == ContactListEvent::EVENT_TYPE_ADDED) {
            if (m_contacts.insert(contact).second) {
                // A remove popped between this add and an earlier one took the
                // list out of the contact's set again.
                contact->addList(this);
                m_user->unlockEvents(__FILE__, __LINE__);
                return event;
            }
            // The contact was already a member, so the reference taken by add is surplus; the
            // event is deleted and never reaches the caller.
            contact->release(this, __FILE__, __LINE__);
        } else if (event->getType() == ContactListEvent::EVENT_TYPE_REMOVED) {
            if (m_contacts.erase(contact) != 0) {
                contact->removeList(this);
                contact->release(this, __FILE__, __LINE__);
                m_user->unlockEvents(__FILE__, __LINE__);
                return event;
            }
        } else {
            m_user->unlockEvents(__FILE__, __LINE__);
            return event;
        }
        delete event;
    }
    m_user->unlockEvents(__FILE__, __LINE__);
    return nullptr;
}

} // namespace Models
} // namespace ClientCore
