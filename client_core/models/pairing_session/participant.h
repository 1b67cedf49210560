#pragma once

#include <string>

namespace ClientCore {
namespace Models {

class Contact;

// One member of a pairing session. Holds one reference on its contact
// (may be null) from construction to destruction. Events mutex for both.
class PairingParticipant {
public:
    PairingParticipant(const std::string &jid, const std::string &name, Contact *contact);
    ~PairingParticipant();
    PairingParticipant(const PairingParticipant &) = delete;
    PairingParticipant &operator=(const PairingParticipant &) = delete;

    const std::string &getJid() const { return m_jid; }
    const std::string &getName() const { return m_name; }
    Contact *getContact() const { return m_contact; }

private:
    const std::string m_jid;
    const std::string m_name;
    Contact *const m_contact;
};

} // namespace Models
} // namespace ClientCore
