/*
 * Ties the add event's own contact reference to the event's lifetime, so the contact lives as long
 * as the queued event.
 */
#include "client_core/models/pairing_session/events.h"

#include "client_core/models/contacts/contact.h"

namespace ClientCore {
namespace Models {

PairingSessionEventAdd::PairingSessionEventAdd(const std::string &jid, const std::string &name, Contact *contact)
    : PairingSessionEvent(EVENT_TYPE_ADD), jid(jid), name(name), m_contact(contact)
{
    referenceModel(m_contact, __FILE__, __LINE__);
}

PairingSessionEventAdd::~PairingSessionEventAdd()
{
    releaseModel(m_contact, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
