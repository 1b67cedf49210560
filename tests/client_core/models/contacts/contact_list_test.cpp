/*
 * Tests the contact list's event queue and reference counting through the fake contact root.
 * Changes are made under root.lock(), and drainList returns the event types that would reach the
 * GUI. Each test records a contact's usageCount first and compares it, with listCount, after each
 * round, so the list must take one reference per membership and give it back on removal or
 * release.
 */
#include <gtest/gtest.h>

#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

class Collect : public ContactListEnumerator {
public:
    void contact(Contact *c) override { seen.push_back(c); }
    std::vector<Contact *> seen;
};

} // namespace

TEST(ContactListTest, DuplicatesAndUnknownRemovalsNeverReachTheGui)
{
    FakeContactRoot root;
    TestContact *contact = root.make();
    // Baseline count, checked after each round to show the list keeps no reference once the
    // contact is out.
    uint32_t start = contact->usageCount();

    root.lock();
    root.list->add(contact);
    // A second add of a member must queue no second ADDED event, so only ADDED then REMOVED come
    // out.
    root.list->add(contact);
    root.list->remove(contact);
    root.unlock();
    EXPECT_EQ((std::vector<int32_t>{ContactListEvent::EVENT_TYPE_ADDED, ContactListEvent::EVENT_TYPE_REMOVED}),
              root.drainList(root.list));
    EXPECT_FALSE(root.list->contains(contact));
    EXPECT_EQ(0u, contact->listCount());
    EXPECT_EQ(start, contact->usageCount());

    // A removal of a contact never added: nothing, and no count changes.
    root.lock();
    root.list->remove(contact);
    root.unlock();
    EXPECT_TRUE(root.drainList(root.list).empty());
    EXPECT_EQ(start, contact->usageCount());

    // add, remove, add: the contact ends in the list and knows it.
    root.lock();
    root.list->add(contact);
    root.list->remove(contact);
    root.list->add(contact);
    root.unlock();
    // Here each change really alters membership, so all three queue an event.
    EXPECT_EQ(3u, root.drainList(root.list).size());
    EXPECT_TRUE(root.list->contains(contact));
    EXPECT_EQ(1u, contact->listCount());
    // With a null enumerator, enumerate only returns the member count.
    EXPECT_EQ(1u, root.list->enumerate(nullptr));
    Collect collect;
    root.list->enumerate(&collect);
    EXPECT_EQ(std::vector<Contact *>{contact}, collect.seen);
    root.destroy(contact);
}

TEST(ContactListTest, DestroyingAListReleasesItsMembers)
{
    FakeContactRoot root;
    TestContact *contact = root.make();
    uint32_t start = contact->usageCount();
    root.lock();
    // A list made apart from root.list. Its add takes one reference, seen as start + 1 after the
    // drain.
    auto *extra = new TestContactList(&root, "extra");
    extra->add(contact);
    root.unlock();
    root.drainList(extra);
    EXPECT_EQ(start + 1, contact->usageCount());
    root.lock();
    // release gives back the member references before the list is deleted, with the root still
    // locked; afterwards both counts must be back to their starting values.
    extra->release(&root, __FILE__, __LINE__);
    delete extra;
    root.unlock();
    EXPECT_EQ(start, contact->usageCount());
    EXPECT_EQ(0u, contact->listCount());
    root.destroy(contact);
}
