/*
 * Tests how a contact merges incoming favourites, roster and directory records into its methods,
 * and how its changes are written back. The fake root records each outgoing request (favourite
 * adds, modifies and removes, roster adds and removes, subscription answers) and keeps the
 * ContactCreator objects that saving hands out. Updates run under root.lock(), and root.drain and
 * drainList then deliver the queued contact and list events. Contacts are made through the
 * fixture, so TearDown can delete leftover creators before destroying the contacts.
 */
#include <gtest/gtest.h>

#include <string>

#include "common/text_utils/wq_printf/string_writer.h"
#include "protocols/xmpp/xml/parser.h"

#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

class ContactWritebackTest : public testing::Test {
public:
    // Creators go first: after save a contact's usage count is one higher until its creator is
    // finished.
    void TearDown() override
    {
        for (ContactCreator *creator : root.creators)
            delete creator;
        root.creators.clear();
        for (TestContact *c : made)
            root.destroy(c);
    }
    TestContact *make(const ContactCreation &creation = ContactCreation())
    {
        TestContact *c = root.make(creation);
        made.push_back(c);
        return c;
    }
    // Delivers a favourites entry the way the list receiver does.
    void receive(TestContact *c, const FavouriteRecord &record)
    {
        root.lock();
        c->favouriteAdded(record);
        root.unlock();
        root.drain(c);
        root.drainList(root.list);
    }
    // Gives 0 when no method matches both type and URI.
    uint32_t flagsOf(TestContact *c, uint32_t type, const char *uri)
    {
        ContactMethod *m = c->findMethod(type, uri);
        return m != nullptr ? m->getSourceFlags() : 0;
    }

    FakeContactRoot root;
    std::vector<TestContact *> made;
};

} // namespace

TEST_F(ContactWritebackTest, FavouritesRecordDropsMethodsOnlyItReported)
{
    TestContact *c = make();
    receive(c, favourite(1, "Ann", "Lee", "", {{1, "Zelto", "ann@x"}, {3, "Phone", "555"}, {2, "Sip", "ann@pbx"}}));
    EXPECT_TRUE(root.list->contains(c));
    EXPECT_EQ("Ann", c->getFirstName());
    EXPECT_EQ(1u, c->getFavouriteGuids().size());
    root.lock();
    // The roster address differs in case ("ANN@x") but must land on the favourites method, which
    // then carries both source flags.
    c->updateFromRosterEntry("ANN@x", 4, 7);
    root.unlock();
    EXPECT_EQ(CONTACT_SOURCE_FAVOURITES | CONTACT_SOURCE_ROSTER, flagsOf(c, 1, "ann@x"));

    // The next version lists neither the XMPP address nor the phone: the
    // phone goes, the roster's address stays with the roster's flag only,
    // and a relabelled SIP address keeps its flags.
    receive(c, favourite(1, "Ann", "Lee", "A. Lee", {{2, "Desk", "ANN@PBX"}, {9, "Other", "misc"}}));
    EXPECT_EQ(CONTACT_SOURCE_ROSTER, flagsOf(c, 1, "ann@x"));
    EXPECT_EQ(nullptr, c->findMethodOfType(CONTACT_METHOD_TYPE_PHONE));
    // Found by "ann@pbx" although the record spelled it "ANN@PBX", so the relabelled SIP method is
    // matched regardless of case.
    ASSERT_NE(nullptr, c->findMethod(2, "ann@pbx"));
    EXPECT_EQ("Desk", c->findMethod(2, "ann@pbx")->getLabel());
    EXPECT_EQ(CONTACT_SOURCE_FAVOURITES, flagsOf(c, 0, "misc")); // unknown protocol types are untyped
    EXPECT_EQ("A. Lee", c->getDisplayNameString());
    // Three methods remain: the roster's address, the SIP address and the untyped "misc".
    EXPECT_EQ(3u, c->enumerateMethods(nullptr));

    // Removal of the entry: still on the roster, so still listed.
    root.lock();
    c->queueFavouriteRemoved(guidOf(1));
    root.unlock();
    root.drain(c);
    root.drainList(root.list);
    EXPECT_TRUE(c->getFavouriteGuids().empty());
    EXPECT_TRUE(root.list->contains(c));
    // The roster removal then takes the XMPP method (its last source) and the
    // contact off the list.
    root.lock();
    c->queueRosterRemoved("ann@x");
    root.unlock();
    // The roster removal must queue exactly one INFO_CHANGED event.
    EXPECT_EQ(std::vector<int32_t>{ContactEvent::EVENT_TYPE_INFO_CHANGED}, root.drain(c));
    root.drainList(root.list);
    EXPECT_FALSE(c->isOnRoster());
    EXPECT_EQ(nullptr, c->findMethodOfType(CONTACT_METHOD_TYPE_XMPP));
    EXPECT_FALSE(root.list->contains(c));
}

TEST_F(ContactWritebackTest, PresenceEventsThatChangeNothingAreDroppedAndEmptyRosterRemovalsIgnored)
{
    TestContact *c = make();
    root.lock();
    c->updateFromRosterEntry("a@x", 4, 2);
    c->updateFromRosterEntry("a@x", 5, 2); // same mapped presence
    c->updateFromRosterEntry("a@x", 3, 2);
    c->updateFromRosterEntry("a@x", 9, 2);
    c->queueRosterRemoved("");
    root.unlock();
    // Four presence updates give three events, since the second maps to the same presence as the
    // first; the removal with an empty address adds none.
    EXPECT_EQ(3u, root.drain(c).size());
    // The last value, 9, must leave the presence unknown, while the client type 2 is kept.
    EXPECT_EQ(CONTACT_PRESENCE_UNKNOWN, c->getPresence());
    EXPECT_EQ(2u, c->getClientType());
    EXPECT_TRUE(c->isOnRoster()); // the empty removal changed nothing
}

TEST_F(ContactWritebackTest, SaveWritesAtMostEightMethodsAndFoldsExtraEntries)
{
    TestContact *c = make();
    c->beginEdit();
    c->setNames("Ann", "Lee", "Ann Lee");
    // Nine phone numbers plus a meeting and an XMPP address: more methods than one favourites
    // record takes.
    for (int i = 0; i < 9; ++i)
        c->addMethod("Phone", CONTACT_METHOD_TYPE_PHONE, CONTACT_SOURCE_FAVOURITES, std::to_string(i).c_str(), 0);
    WqGuid meeting = guidOf(77);
    c->addMeetingMethod("Meeting", CONTACT_METHOD_TYPE_MEETING, CONTACT_SOURCE_DIRECTORY, meeting, "room", 0);
    c->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_FAVOURITES, "ann@x", 0);
    EXPECT_TRUE(root.favouriteAdds.empty()); // nothing while editing
    EXPECT_TRUE(root.rosterAdds.empty());

    c->endEdit(); // on no list: not written
    EXPECT_TRUE(root.favouriteAdds.empty());
    // Joining the contact list triggers the write that endEdit skipped.
    c->setOnContactList(true);
    ASSERT_EQ(1u, root.favouriteAdds.size());
    const FavouriteRecord &added = root.favouriteAdds[0];
    // Eight methods are written, and methods[7] holding "7" shows the slots went to the first
    // eight phone numbers in the order they were added.
    EXPECT_EQ(8u, added.contact.methodCount);
    EXPECT_STREQ("7", added.contact.methods[7].value);
    EXPECT_EQ(3u, added.contact.methods[0].type);
    EXPECT_STREQ("Ann Lee", added.contact.display);
    // The roster add pairs the XMPP address with the display name, recorded by the fake as
    // "address|name".
    EXPECT_EQ(std::vector<std::string>{"ann@x|Ann Lee"}, root.rosterAdds);

    // The answer gives the server's GUID.
    ASSERT_EQ(1u, root.creators.size());
    root.creators[0]->responseComplete(); // a success without a payload gives no GUID
    root.creators.clear();
    WqGuid stored;
    c->getServerGuid(&stored);
    EXPECT_TRUE(wq_guid_null(&stored));

    // Three entries describe the contact: the first is modified, the others removed.
    for (uint8_t g : {3, 1, 2})
        receive(c, favourite(g, "Ann", "Lee", "Ann Lee", {{1, "Zelto", "ann@x"}}));
    // After three entries with GUIDs 3, 1 and 2 arrive, a name change must modify only the first
    // entry in getFavouriteGuids and ask to remove the other two.
    c->setNames("Ann", "Lee", "Ann L.");
    ASSERT_EQ(1u, root.favouriteModifies.size());
    EXPECT_TRUE(wq_guid_equal(&root.favouriteModifies[0].guid, &*c->getFavouriteGuids().begin()));
    EXPECT_EQ(2u, root.favouriteRemoves.size());

    // Removing it from the contact list asks the roster and every entry.
    root.favouriteRemoves.clear();
    root.lock();
    // Putting the contact on the roster first makes the removal also ask the roster.
    c->updateFromRosterEntry("ann@x", 4, 0);
    root.unlock();
    root.drain(c);
    c->removeFromContactList();
    EXPECT_EQ(std::vector<std::string>{"ann@x"}, root.rosterRemoves);
    // favouriteRemoves was cleared above, so all three entries are asked for again.
    EXPECT_EQ(3u, root.favouriteRemoves.size());
}

TEST_F(ContactWritebackTest, FailedAddRequestFreesItsCreator)
{
    // addWorks false makes the fake refuse the add request; it is still recorded in favouriteAdds.
    root.addWorks = false;
    TestContact *c = make();
    uint32_t before = c->usageCount();
    c->addMethod("Sip", CONTACT_METHOD_TYPE_SIP, CONTACT_SOURCE_FAVOURITES, "s@pbx", 0);
    c->save(true);
    EXPECT_EQ(1u, root.favouriteAdds.size());
    // The count is back where it started, so the refused request left no reference held.
    EXPECT_EQ(before, c->usageCount());
}

TEST_F(ContactWritebackTest, SpecialContactsAreNeverWrittenAndCarryTheOwnAddress)
{
    // ContactCreation takes a display name and a flag; the flag set gives the server contact,
    // which carries the bare domain as its address.
    TestContact *local = make(ContactCreation{"Me Myself", false});
    TestContact *server = make(ContactCreation{nullptr, true});
    EXPECT_TRUE(local->isLocalContact());
    EXPECT_EQ("Me Myself", local->getDisplayNameString());
    ASSERT_NE(nullptr, local->findMethod(CONTACT_METHOD_TYPE_XMPP, "me@example.net"));
    EXPECT_EQ(CONTACT_SOURCE_OWN_ACCOUNT, flagsOf(local, 1, "me@example.net"));
    EXPECT_NE(nullptr, server->findMethod(CONTACT_METHOD_TYPE_XMPP, "example.net"));
    EXPECT_TRUE(local->hasXmppMethod());
    // The server contact has a method of XMPP type, yet hasXmppMethod must report false.
    EXPECT_FALSE(server->hasXmppMethod());
    EXPECT_FALSE(local->canChat());
    // Neither joining the list nor adding a method may write anything for the local contact.
    local->setOnContactList(true);
    local->addMethod("Sip", CONTACT_METHOD_TYPE_SIP, CONTACT_SOURCE_FAVOURITES, "me@pbx", 0);
    EXPECT_TRUE(root.favouriteAdds.empty());
    EXPECT_TRUE(root.rosterAdds.empty());
    // After reconnecting as someone else the method follows.
    root.own = "other@example.org";
    root.lock();
    // refreshSpecialContact rereads root.own, leaving the single method with the new address.
    local->refreshSpecialContact();
    root.unlock();
    EXPECT_EQ(1u, local->enumerateMethods(nullptr));
    EXPECT_NE(nullptr, local->findMethod(CONTACT_METHOD_TYPE_XMPP, "other@example.org"));
}

TEST_F(ContactWritebackTest, SubscriptionRequestsOfStrangersStayPending)
{
    TestContact *stranger = make();
    stranger->beginEdit();
    stranger->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_FAVOURITES, "who@x", 0);
    root.lock();
    // A stranger's request becomes a SUBSCRIPTION_REQUEST event for the user, and no answer goes
    // out yet.
    stranger->queueSubscriptionRequest();
    root.unlock();
    EXPECT_EQ(std::vector<int32_t>{ContactEvent::EVENT_TYPE_SUBSCRIPTION_REQUEST}, root.drain(stranger));
    EXPECT_TRUE(stranger->isSubscriptionRequested());
    EXPECT_TRUE(root.answers.empty());
    // The user decides.
    stranger->answerSubscriptionRequest(false);
    ASSERT_EQ(1u, root.answers.size());
    EXPECT_EQ("who@x", root.answers[0].jid);
    EXPECT_FALSE(root.answers[0].accept);
    // The answer carries a 16-character request id.
    EXPECT_EQ(16u, root.answers[0].id.size());
    EXPECT_FALSE(stranger->isSubscriptionRequested());
    // The request was already answered, so this call sends nothing.
    stranger->answerSubscriptionRequest(true); // nothing pending any more
    EXPECT_EQ(1u, root.answers.size());

    // A contact on the user's roster is answered at once.
    TestContact *known = make();
    known->beginEdit();
    known->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, "friend@x", 0);
    root.lock();
    // The roster entry arrives first, so the request that follows is accepted on drain without
    // waiting for the user.
    known->updateFromRosterEntry("friend@x", 4, 0);
    known->queueSubscriptionRequest();
    root.unlock();
    root.drain(known);
    ASSERT_EQ(2u, root.answers.size());
    EXPECT_EQ("friend@x", root.answers[1].jid);
    EXPECT_TRUE(root.answers[1].accept);
}

TEST_F(ContactWritebackTest, DirectoryEntryMergesWithExistingMethods)
{
    TestContact *c = make();
    c->beginEdit();
    c->addMethod("Zelto", CONTACT_METHOD_TYPE_XMPP, CONTACT_SOURCE_ROSTER, "JD@x", 0);
    c->addMethod("Old", CONTACT_METHOD_TYPE_PHONE, CONTACT_SOURCE_DIRECTORY, "999", 0);
    WqManagementClientMessages::DirectoryRecord entry{};
    wq_string_copy(entry.key, sizeof entry.key, "key-1");
    wq_string_copy(entry.jid, sizeof entry.jid, "jd@x");
    wq_string_copy(entry.first, sizeof entry.first, "Jane");
    wq_string_copy(entry.last, sizeof entry.last, "Doe");
    wq_string_copy(entry.mobile, sizeof entry.mobile, "0700");
    wq_string_copy(entry.sip, sizeof entry.sip, "jd@pbx");
    entry.conferenceCount = 1;
    entry.conferences[0].guid = guidOf(5);
    wq_string_copy(entry.conferences[0].uri, sizeof entry.conferences[0].uri, "jane.room");
    root.lock();
    c->setFromDirectoryEntry(entry);
    // Applying the same entry twice must leave four methods, not eight.
    c->setFromDirectoryEntry(entry); // again: nothing doubles
    root.unlock();
    EXPECT_TRUE(c->matchesDirectoryEntry(entry));
    EXPECT_EQ("key-1", c->getDirectoryKey());
    // The directory's "jd@x" merges with the roster's "JD@x", and that method carries both flags.
    EXPECT_EQ(CONTACT_SOURCE_ROSTER | CONTACT_SOURCE_DIRECTORY, flagsOf(c, 1, "jd@x"));
    // The old directory phone is absent from the new entry, so it goes, and the mobile number
    // arrives labelled "Mobile".
    EXPECT_EQ(nullptr, c->findMethod(CONTACT_METHOD_TYPE_PHONE, "999"));
    ASSERT_NE(nullptr, c->findMethod(CONTACT_METHOD_TYPE_PHONE, "0700"));
    EXPECT_EQ("Mobile", c->findMethod(CONTACT_METHOD_TYPE_PHONE, "0700")->getLabel());
    ContactMethod *meeting = c->findMeetingMethod(CONTACT_METHOD_TYPE_MEETING, guidOf(5));
    ASSERT_NE(nullptr, meeting);
    EXPECT_EQ("meeting:jane.room", meeting->formatUri());
    // The four methods are the XMPP, mobile, SIP and meeting methods; enumerateDialableMethods
    // must count only three of them.
    EXPECT_EQ(4u, c->enumerateMethods(nullptr));
    EXPECT_EQ(3u, c->enumerateDialableMethods(nullptr));
    EXPECT_STREQ("JD", c->getInitials().initials);
}

TEST_F(ContactWritebackTest, AddAnswerGivesTheContactItsServerGuidAndTheCreatorLetsGo)
{
    TestContact *c = make();
    uint32_t before = c->usageCount();
    c->addMethod("Sip", CONTACT_METHOD_TYPE_SIP, CONTACT_SOURCE_FAVOURITES, "s@pbx", 0);
    c->save(true);
    ASSERT_EQ(1u, root.creators.size());
    ContactCreator *creator = root.creators[0];
    root.creators.clear();
    // save took one reference, held by the creator until the request completes.
    EXPECT_EQ(before + 1, c->usageCount());

    // The answer as the server writes it, through the parser the IQ layer
    // uses; its end completes the request, and the creator deletes itself.
    StringWriter answer;
    WqManagementClientMessages::writeAddingContact(answer, guidOf(42));
    Xml::XmlParser parser;
    // The creator is the parser's client, so parsing the written answer drives it the way a real
    // response would. Once the parse ends, the creator has deleted itself and must not be touched.
    parser.setClient(creator);
    ASSERT_TRUE(parser.parse(answer.text.data(), static_cast<uint32_t>(answer.text.size()), true, nullptr, nullptr))
        << answer.text;
    WqGuid stored;
    c->getServerGuid(&stored);
    WqGuid expected = guidOf(42);
    EXPECT_TRUE(wq_guid_equal(&expected, &stored)) << answer.text;
    // The creator's reference is given back once the answer completes.
    EXPECT_EQ(before, c->usageCount());
    ASSERT_FALSE(c->heldAtRelease.empty());
    EXPECT_TRUE(c->heldAtRelease.back()) << "the creator's reference goes under the events mutex";

    // The entry's arrival on the list clears it again.
    receive(c, favourite(42, "", "", "", {{2, "Sip", "s@pbx"}}));
    c->getServerGuid(&stored);
    EXPECT_TRUE(wq_guid_null(&stored));
}
