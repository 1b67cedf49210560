#pragma once

#include "protocols/wq_management_client_messages/conference/contact.h"

namespace ClientCore {
namespace Models {

class Contact;

// The answer handler of one addContact request: a successful answer gives
// the contact the GUID of its new favourites entry. Holds one reference on
// the contact from creation until it deletes itself, which it does after
// its one answer (success, error or none). XMPP receive thread.
class ContactCreator : public WqManagementClientMessages::AddContactResponseHandler {
public:
    explicit ContactCreator(Contact *contact);
    ~ContactCreator() override;

    void responseComplete() override;

private:
    Contact *m_contact;
};

} // namespace Models
} // namespace ClientCore
