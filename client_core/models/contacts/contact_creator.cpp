/*
 * Stores the GUID from a successful addContact answer on the contact under the user's events lock,
 * and keeps a contact reference until the handler deletes itself.
 */
#include "client_core/models/contacts/contact_creator.h"

#include "client_core/models/contacts/contact.h"

namespace ClientCore {
namespace Models {

ContactCreator::ContactCreator(Contact *contact) : m_contact(contact)
{
    m_contact->addRef(this, __FILE__, __LINE__);
}

ContactCreator::~ContactCreator()
{
    m_contact->releaseUnderEventsLock(this, __FILE__, __LINE__);
}

void ContactCreator::responseComplete()
{
    WqGuid guid;
    // All three checks must pass: the GUID was read, the status is zero and the GUID is not nil;
    // otherwise the contact is left as it was.
    if (getGuid(&guid) == 0 && status() == 0 && !wq_guid_null(&guid)) {
        m_contact->user()->lockEvents(__FILE__, __LINE__);
        m_contact->setServerGuid(guid);
        m_contact->user()->unlockEvents(__FILE__, __LINE__);
    }
    // Deleting itself runs the destructor, which drops the contact reference; nothing may touch
    // this object afterwards.
    delete this;
}

} // namespace Models
} // namespace ClientCore
