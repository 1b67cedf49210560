// Contact record: method type words, golden writer bytes, reader states,
// cut lengths and the addingContact answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "protocols/wq_management_client_messages/conference/contact.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqManagementClientMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// Checks the contact record messages against fixed texts and by reading them back. The writers run
// through PayloadTest::written and are compared byte for byte with golden strings. Those strings
// are then checked together for well-formedness. AddContactRequestReader and
// AddContactResponseHandler are fed XML through PayloadTest::feed, whole or in small chunks, and
// then asked for their record. The tests share the namespace, one GUID text and the fullContact
// builder. Its fields hold each character that XML escapes, so escaping is exercised in both the
// writer and the reader.
const std::string NS = "urn:x-halyard:wq/management_client";
// Parsed with wq_guid_from_string in GoldenBytes and AddingContactAnswer, and it also appears
// verbatim inside GOLDEN_ADDING so the written attribute can be compared.
const char GUID_TEXT[] = "00112233-4455-6677-8899-aabbccddeeff";

// A zero-initialised Contact with the false flag gives the namespaced addContact wrapper. All five
// text elements are present even when empty, and no method element is written because methodCount
// is 0.
const char GOLDEN_EMPTY_ADD[] = "<addContact xmlns=\"urn:x-halyard:wq/management_client\"><name><first></first><last>"
                                "</last><display></display></name><organisation></organisation><jobTitle></jobTitle>"
                                "</addContact>";
// With the true flag the record is a bare contact element with no namespace. Apostrophe, quote,
// ampersand and angle brackets become entities in text and in attribute values, and the second
// method has no label but still gets label="".
const char GOLDEN_FULL_ENTRY[] =
    "<contact><name><first>Ann</first><last>O&apos;Neil</last><display>Ann &quot;A&quot; &amp; Co</display></name>"
    "<organisation>R&amp;D</organisation><jobTitle>&lt;Lead&gt;</jobTitle>"
    "<method type=\"phone\" label=\"work &quot;desk&quot;\">+1 555 0100</method>"
    "<method type=\"xmpp\" label=\"\">ann@example.net</method></contact>";
// Unlike the other goldens here, this one is self-closing with a space before the slash.
const char GOLDEN_ADDING[] =
    "<addingContact xmlns=\"urn:x-halyard:wq/management_client\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";

// Copies literals into fixed arrays with strcpy, so each literal must fit its field. Methods past
// methodCount, and the label of method 1, stay zero from the = {} initialisation.
Contact fullContact()
{
    Contact contact = {};
    std::strcpy(contact.first, "Ann");
    std::strcpy(contact.last, "O'Neil");
    std::strcpy(contact.display, "Ann \"A\" & Co");
    std::strcpy(contact.organisation, "R&D");
    std::strcpy(contact.jobTitle, "<Lead>");
    contact.methods[0].type = CONTACT_METHOD_PHONE;
    std::strcpy(contact.methods[0].label, "work \"desk\"");
    std::strcpy(contact.methods[0].value, "+1 555 0100");
    contact.methods[1].type = CONTACT_METHOD_XMPP;
    std::strcpy(contact.methods[1].value, "ann@example.net");
    contact.methodCount = 2;
    return contact;
}

// Gives AddContactResponseHandler an empty responseComplete so the test can create one on the
// stack and read the GUID afterwards.
class CompletingAddingHandler : public AddContactResponseHandler {
public:
    void responseComplete() override {}
};

TEST(ContactTest, MethodTypeWords)
{
    struct Case {
        const char *text;
        uint32_t type;
    };
    // Matching ignores case ("Phone", "SIP", "eMail") but needs the whole word. "phones" and the
    // empty string give 0, like "unknown" or an unlisted word such as "fax".
    const Case cases[] = {{"phone", 3}, {"Phone", 3}, {"SIP", 2}, {"xmpp", 1}, {"eMail", 4},
                          {"unknown", 0}, {"fax", 0}, {"phones", 0}, {"", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.type, parseContactMethodType(c.text, static_cast<uint32_t>(std::strlen(c.text))));
    }
    // The reverse lookup gives lower-case names, for example 4 gives "email", and 5, the first
    // number past the named types, gives nullptr.
    EXPECT_STREQ("unknown", contactMethodTypeName(0));
    EXPECT_STREQ("email", contactMethodTypeName(4));
    EXPECT_EQ(nullptr, contactMethodTypeName(5));
}

TEST(ContactTest, GoldenBytes)
{
    Contact empty = {};
    std::string all;
    // all gathers every output so the single well-formedness check at the end parses the three
    // messages together.
    all += written([&](TextWriter &w) { writeContact(w, empty, false); });
    EXPECT_EQ(GOLDEN_EMPTY_ADD, all);
    std::string entry = written([&](TextWriter &w) { writeContact(w, fullContact(), true); });
    EXPECT_EQ(GOLDEN_FULL_ENTRY, entry);
    WqGuid guid;
    ASSERT_TRUE(wq_guid_from_string(&guid, GUID_TEXT));
    std::string adding = written([&](TextWriter &w) { writeAddingContact(w, guid); });
    EXPECT_EQ(GOLDEN_ADDING, adding);
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all + entry + adding, &diagnostics)) << diagnostics;
}

TEST(ContactTest, ReadsBackWhatWasWritten)
{
    // Both shapes, the namespaced addContact request and the bare contact entry, must read back to
    // the same record.
    const std::string asRequest = written([](TextWriter &w) { writeContact(w, fullContact(), false); });
    for (const std::string &xml : {std::string(GOLDEN_FULL_ENTRY), asRequest}) {
        // A 3-byte chunk splits tags and entities such as &quot; across feed calls, so the reader
        // has to carry partial input between calls.
        for (size_t chunk : {size_t(0), size_t(3)}) {
            SCOPED_TRACE(xml.substr(0, 20) + " chunk " + std::to_string(chunk));
            AddContactRequestReader reader;
            feed(reader, xml, chunk);
            Contact contact;
            ASSERT_TRUE(reader.getContact(&contact));
            Contact expected = fullContact();
            EXPECT_STREQ(expected.last, contact.last);
            EXPECT_STREQ(expected.display, contact.display);
            EXPECT_STREQ(expected.jobTitle, contact.jobTitle);
            ASSERT_EQ(2u, contact.methodCount);
            // 3 is what "phone" parses to in MethodTypeWords.
            EXPECT_EQ(3u, contact.methods[0].type);
            EXPECT_STREQ(expected.methods[0].label, contact.methods[0].label);
            EXPECT_STREQ(expected.methods[0].value, contact.methods[0].value);
            EXPECT_STREQ("ann@example.net", contact.methods[1].value);
        }
    }
}

TEST(ContactTest, LimitsAndUnknownElements)
{
    // Oversized text is truncated, not refused: the 300 'd' keep 255 and the 200 'f' keep 127. The
    // unknown middle and hobby elements are skipped without failing the read.
    std::string xml = "<contact><name><display>" + std::string(300, 'd') + "</display><first>" +
                      std::string(200, 'f') + "</first><middle>m</middle></name><hobby>x</hobby>";
    // Nine methods are sent against a limit of eight. They use single-quoted attributes, the
    // mixed-case word 'Phone' and 40-character labels.
    for (int i = 0; i < 9; ++i)
        xml += "<method type='Phone' label='" + std::string(40, 'l') + "'>v" + std::to_string(i) + "</method>";
    xml += "</contact>";
    AddContactRequestReader reader;
    feed(reader, xml);
    Contact contact;
    ASSERT_TRUE(reader.getContact(&contact));
    EXPECT_EQ(std::string(255, 'd'), contact.display);
    EXPECT_EQ(std::string(127, 'f'), contact.first);
    EXPECT_EQ(8u, contact.methodCount);
    // Index 7 holding "v7" shows the first eight methods are kept, the ninth dropped, and each
    // label cut to 31 characters.
    EXPECT_STREQ("v7", contact.methods[7].value);
    EXPECT_EQ(std::string(31, 'l'), contact.methods[7].label);
    EXPECT_EQ(3u, contact.methods[7].type);
}

TEST(ContactTest, CutPayloadLeavesTheReaderReady)
{
    std::string golden = GOLDEN_FULL_ENTRY;
    AddContactRequestReader reader;
    // Half the golden leaves the reader inside an element. The next document must still parse from
    // its start.
    feed(reader, golden.substr(0, golden.size() / 2));
    feed(reader, "<contact><name><first>Bo</first></name></contact>");
    Contact contact;
    reader.getContact(&contact);
    EXPECT_STREQ("Bo", contact.first);
    // A method count of 0 and first "Bo" show that nothing from the cut text carried into this
    // record.
    EXPECT_EQ(0u, contact.methodCount);
}

TEST(ContactTest, AddingContactAnswer)
{
    CompletingAddingHandler handler;
    feed(handler, GOLDEN_ADDING);
    WqGuid guid;
    // Status 0 is returned for a well-formed addingContact answer.
    EXPECT_EQ(0u, handler.getGuid(&guid));
    WqGuid expected;
    ASSERT_TRUE(wq_guid_from_string(&expected, GUID_TEXT));
    EXPECT_TRUE(wq_guid_equal(&expected, &guid));

    CompletingAddingHandler other;
    // A guid that does not parse still gives status 0 but leaves the GUID null, so the status
    // alone does not tell whether a GUID arrived.
    feed(other, "<addingContact xmlns='" + NS + "' guid='x'/>");
    EXPECT_EQ(0u, other.getGuid(&guid));
    EXPECT_TRUE(wq_guid_null(&guid));
}

} // namespace
