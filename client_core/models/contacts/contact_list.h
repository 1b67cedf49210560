#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "client_core/models/base/model.h"
#include "client_core/models/base/model_event_base.h"

class TextWriter;

namespace ClientCore {
namespace Models {

class Contact;
class ContactRootInterface;

// One change of a contact list; holds a reference on its contact.
class ContactListEvent : public ModelEventBase {
public:
    enum EVENT_TYPE : int32_t {
        EVENT_TYPE_ADDED = 0,
        EVENT_TYPE_REMOVED = 1,
    };
    ContactListEvent(EVENT_TYPE type, Contact *contact);
    ~ContactListEvent() override;

    int32_t getType() const { return type; }
    Contact *getContact() const { return m_contact; }

private:
    Contact *const m_contact;
};

class ContactListEnumerator {
public:
    virtual ~ContactListEnumerator() = default;
    virtual void contact(Contact *contact) = 0;
};

// A set of contacts the GUI shows: the "Contact list" (favourites and
// roster) and the "Recent contacts list". Contacts decide when they join
// or leave and queue the change here with the events mutex held; the pop
// on the GUI thread changes the set. Each member is held with one
// reference, and the contact knows the list (its m_lists).
class ContactList : public Model {
public:
    // name is the shell's; the core does not keep it.
    ContactList(ContactRootInterface *root, const char *name);
    // Releases every member that is still held and takes this list out of
    // its m_lists. The caller holds the events mutex.
    ~ContactList() override;

    const std::string &getModelName() const override;
    void writeDebug(TextWriter &writer) override;

    // Events mutex held.
    void add(Contact *contact);
    void remove(Contact *contact);
    // GUI thread. Members in set order; returns the count either way.
    uint32_t enumerate(ContactListEnumerator *enumerator) const;
    bool contains(Contact *contact) const { return m_contacts.count(contact) != 0; }
    // Takes queued events until one changes the set and returns it (the
    // caller deletes it); absorbed duplicates never reach the GUI.
    ContactListEvent *popEvent();

private:
    std::set<Contact *> m_contacts;
};

} // namespace Models
} // namespace ClientCore
