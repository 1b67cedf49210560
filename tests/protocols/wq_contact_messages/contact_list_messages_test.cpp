// Contact list: golden writer bytes, the modify and remove readers, and the
// item reader's rules (own publisher only, one xmpp method, eight methods,
// cut texts).
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_contact_messages/contact_list_item_reader.h"
#include "protocols/wq_contact_messages/contact_list_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Contact elements are read and written in this namespace.
const std::string NS = "urn:x-halyard:wq/management_client";
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
// The account the item reader treats as its own; publishers are compared against it.
const std::string OWN = "ann@example.net";

// Golden writer output for sampleEntry. Text escapes the apostrophe and ampersand, the label
// attribute escapes angle brackets, and the empty organisation is not written.
const char GOLDEN_ITEM[] =
    "<contact xmlns=\"urn:x-halyard:wq/management_client\" guid=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<name><first>Bo</first><last>O&apos;Neil</last><display>Bo &amp; Co</display></name>"
    "<jobTitle>CTO</jobTitle><method type=\"xmpp\" label=\"work\">bo@example.net</method>"
    "<method type=\"phone\" label=\"&lt;m&gt;\">+1 555</method></contact>";
// With everything empty, the name element and its three children are still written, while jobTitle
// and methods are left out.
const char GOLDEN_ITEM_EMPTY[] =
    "<contact xmlns=\"urn:x-halyard:wq/management_client\" guid=\"00112233-4455-6677-8899-aabbccddeeff\">"
    "<name><first></first><last></last><display></display></name></contact>";
// A self-closing element with a space before "/>".
const char GOLDEN_REMOVE[] =
    "<removeContact xmlns=\"urn:x-halyard:wq/management_client\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";

// Fails the calling test when the text does not parse, and returns the zeroed GUID in that case.
WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

ContactEntry sampleEntry()
{
    ContactEntry e{};
    e.guid = guid(GUID_A);
    strcpy(e.contact.first, "Bo");
    strcpy(e.contact.last, "O'Neil");
    strcpy(e.contact.display, "Bo & Co");
    strcpy(e.contact.jobTitle, "CTO");
    // Method entries are type, label and value, in that order.
    e.contact.methods[0] = ContactMethodEntry{CONTACT_METHOD_XMPP, "work", "bo@example.net"};
    e.contact.methods[1] = ContactMethodEntry{CONTACT_METHOD_PHONE, "<m>", "+1 555"};
    e.contact.methodCount = 2;
    return e;
}

// One item through the reader as the receiver drives it.
bool readItem(ContactListItemReader &reader, const std::string &publisher, const std::string &xml,
              ContactEntry *out, size_t chunk = 0)
{
    // The reader gets the own JID, the publisher and the item id, and decides from these whether
    // the item counts.
    reader.itemStart(OWN.data(), OWN.size(), publisher.data(), publisher.size(), GUID_A, strlen(GUID_A));
    feed(reader, xml, chunk);
    // True only when a whole item in the family namespace was read for the own account.
    return reader.takeContact(out);
}

std::string item(const std::string &body)
{
    // No guid attribute is written here, and the GUID still read back equals GUID_A, so it comes
    // from the item id given to itemStart.
    return "<contact xmlns='" + NS + "'>" + body + "</contact>";
}

} // namespace

TEST(ContactListWriters, GoldenBytes)
{
    EXPECT_EQ(GOLDEN_ITEM, written([](TextWriter &w) { writeContactItem(w, sampleEntry()); }));
    ContactEntry empty{};
    empty.guid = guid(GUID_A);
    EXPECT_EQ(GOLDEN_ITEM_EMPTY, written([&](TextWriter &w) { writeContactItem(w, empty); }));
    EXPECT_EQ(GOLDEN_REMOVE, written([](TextWriter &w) { writeRemoveContact(w, guid(GUID_A)); }));
    std::string modify = written([](TextWriter &w) { writeModifyContact(w, sampleEntry()); });
    // The guid sits on modifyContact, and the inner contact element carries no namespace or guid
    // of its own.
    EXPECT_EQ(0u, modify.find("<modifyContact xmlns=\"urn:x-halyard:wq/management_client\" "
                              "guid=\"00112233-4455-6677-8899-aabbccddeeff\"><contact>"));
    EXPECT_NE(std::string::npos, modify.find("</contact></modifyContact>"));
}

TEST(ContactListWriters, OutputIsWellFormed)
{
    std::string all = written([](TextWriter &w) {
        writeContactItem(w, sampleEntry());
        writeModifyContact(w, sampleEntry());
        writeRemoveContact(w, guid(GUID_A));
    });
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

TEST(ContactListRequests, ModifyAndRemoveReadBack)
{
    AddContactRequestReader body;
    // The modify reader hands the inner contact element to the add-contact reader given as its
    // body.
    ModifyContactRequestReader modify(&body);
    // Read in 5-byte chunks, so element and attribute boundaries fall inside chunks.
    feed(modify, written([](TextWriter &w) { writeModifyContact(w, sampleEntry()); }), 5);
    ContactEntry out{};
    EXPECT_TRUE(modify.getContactEntry(&out));
    ContactEntry expected = sampleEntry();
    EXPECT_TRUE(wq_guid_equal(&expected.guid, &out.guid));
    EXPECT_STREQ("Bo & Co", out.contact.display);
    EXPECT_EQ(2u, out.contact.methodCount);
    EXPECT_STREQ("+1 555", out.contact.methods[1].value);

    RemoveContactRequestReader remove;
    feed(remove, GOLDEN_REMOVE);
    WqGuid removed{};
    EXPECT_TRUE(remove.getGuid(&removed));
    EXPECT_TRUE(wq_guid_equal(&expected.guid, &removed));
    // A malformed guid attribute still makes getGuid return true, but the GUID it gives is null.
    feed(remove, "<removeContact xmlns='" + NS + "' guid='bad'/>");
    EXPECT_TRUE(remove.getGuid(&removed));
    EXPECT_TRUE(wq_guid_null(&removed));
}

TEST(ContactListItemReader, WrittenItemReadsBack)
{
    ContactListItemReader reader;
    ContactEntry out{};
    // Read in 3-byte chunks.
    ASSERT_TRUE(readItem(reader, OWN, GOLDEN_ITEM, &out, 3));
    ContactEntry expected = sampleEntry();
    // Byte-for-byte equality with a zero-initialised sampleEntry means the reader leaves every
    // field it did not read zeroed.
    EXPECT_EQ(0, memcmp(&expected, &out, sizeof(out)));
    // Once per item.
    EXPECT_FALSE(reader.takeContact(&out));
}

TEST(ContactListItemReader, OnlyTheOwnAccountsItemsCount)
{
    ContactListItemReader reader;
    ContactEntry out{};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(readItem(reader, "mallory@example.net", GOLDEN_ITEM, &out));
    // The publisher compare ignores case; a resource-qualified JID and an empty publisher are both
    // refused.
    EXPECT_TRUE(readItem(reader, "ANN@example.net", GOLDEN_ITEM, &out));
    // Right after an own item, another account's is still ignored.
    EXPECT_FALSE(readItem(reader, "mallory@example.net", GOLDEN_ITEM, &out));
    EXPECT_FALSE(readItem(reader, OWN + "/desk", GOLDEN_ITEM, &out));
    EXPECT_FALSE(readItem(reader, "", GOLDEN_ITEM, &out));
    std::string output = testing::internal::GetCapturedStdout();
    // Only another account's item prints this message.
    EXPECT_NE(std::string::npos,
              output.find("Received mallory@example.net's contact list; todo: make sure this doesn't happen\n"));
    // An item without a contact element in the family namespace is not reported.
    EXPECT_FALSE(readItem(reader, OWN, "<contact xmlns='urn:other'/>", &out));
}

TEST(ContactListItemReader, MethodRules)
{
    // Ten methods in all. The first xmpp method is kept at index 0, matched regardless of case,
    // and the second is dropped. sip goes to index 1, and emails e0 to e5 fill indexes 2 to 7,
    // reaching CONTACT_METHODS_MAX, so e6 is dropped.
    std::string methods = "<method type='XMPP' label='a'>first@x</method><method type='xmpp' label='b'>second@x</method>"
                          "<method type='sip' label='c'>sip:c</method>";
    for (int i = 0; i < 7; ++i)
        methods += "<method type='email' label='e'>e" + std::to_string(i) + "@x</method>";
    ContactListItemReader reader;
    ContactEntry out{};
    ASSERT_TRUE(readItem(reader, OWN, item(methods), &out));
    EXPECT_EQ(CONTACT_METHODS_MAX, out.contact.methodCount);
    EXPECT_STREQ("first@x", out.contact.methods[0].value);
    EXPECT_EQ(static_cast<uint32_t>(CONTACT_METHOD_XMPP), out.contact.methods[0].type);
    EXPECT_STREQ("sip:c", out.contact.methods[1].value);
    EXPECT_STREQ("e5@x", out.contact.methods[7].value);
}

TEST(ContactListItemReader, TextsAreCut)
{
    std::string organisation(150, 'o');
    ContactListItemReader reader;
    ContactEntry out{};
    ASSERT_TRUE(readItem(reader, OWN,
                         item("<organisation>" + organisation + "</organisation><name><display>" +
                              std::string(300, 'd') + "</display></name><method label='" + std::string(40, 'l') +
                              "'>v</method>"),
                         &out, 7));
    // 150 characters are cut to 127, the 300-character display to 255, and the 40-character label
    // to 31.
    EXPECT_EQ(std::string(127, 'o'), out.contact.organisation);
    EXPECT_EQ(std::string(255, 'd'), out.contact.display);
    EXPECT_EQ(std::string(31, 'l'), out.contact.methods[0].label);
    const WqGuid expected = guid(GUID_A);
    // The GUID comes from the item id, since the wrapped body has no guid attribute.
    EXPECT_TRUE(wq_guid_equal(&out.guid, &expected));
}
