/*
 * Ties a participant's contact reference to the participant's lifetime: taken in the constructor
 * and released in the destructor, both skipped for a null contact.
 */
#include "client_core/models/pairing_session/participant.h"

#include "client_core/models/contacts/contact.h"

namespace ClientCore {
namespace Models {

PairingParticipant::PairingParticipant(const std::string &jid, const std::string &name, Contact *contact)
    : m_jid(jid), m_name(name), m_contact(contact)
{
    if (m_contact)
        m_contact->addRef(this, __FILE__, __LINE__);
}

PairingParticipant::~PairingParticipant()
{
    if (m_contact)
        m_contact->release(this, __FILE__, __LINE__);
}

} // namespace Models
} // namespace ClientCore
