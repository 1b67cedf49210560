// Roomlet list, member list and administration messages: golden writer
// bytes, the entry and request readers and the create answer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/wq_roomlet_messages/roomlet_admin_messages.h"
#include "protocols/wq_roomlet_messages/roomlet_list_messages.h"
#include "protocols/wq_roomlet_messages/roomlet_list_receiver.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqRoomletMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
const char GUID_B[] = "ffeeddcc-bbaa-9988-7766-554433221100";

// Expected output of the list start, fullEntry, bareEntry and the list end. The "&" in the name is
// escaped. The member and administrator flags are left out when false, but message_board_enabled
// is written as "true" or "false" either way. An empty pubsub still gets its attribute. bareEntry
// still gets an empty permissions element.
const char GOLDEN_LIST[] =
    "<roomletList xmlns=\"urn:x-halyard:wq/roomlet\" serverName=\"list.example\">"
    "<roomletListEntry name=\"R &amp; D\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" member=\"true\" "
    "administrator=\"true\" message_board_enabled=\"false\" pubsub=\"pubsub.example\">"
    "<permissions destroy=\"true\" change_uri=\"true\" remove_self=\"true\" delete_all_messages=\"true\"/>"
    "<branding call_branding_id=\"ffeeddcc-bbaa-9988-7766-554433221100\"/></roomletListEntry>"
    "<roomletListEntry guid=\"ffeeddcc-bbaa-9988-7766-554433221100\" message_board_enabled=\"true\" pubsub=\"\">"
    "<permissions/></roomletListEntry></roomletList>";
// Member list golden: "<" and ">" in Ann's name become entities, and bob, set up with only a jid,
// gets no name, member or administrator attribute at all.
const char GOLDEN_MEMBERS[] =
    "<memberList xmlns=\"urn:x-halyard:wq/roomlet\"><memberListEntry name=\"Ann &lt;A&gt;\" jid=\"ann@x\" "
    "member=\"true\" administrator=\"true\"/><memberListEntry jid=\"bob@x\"/></memberList>";
// Create golden: the uri's "&" and the passcode's quote are escaped, and the roomlet element
// closes with a space before "/>", unlike the list entries.
const char GOLDEN_CREATE[] =
    "<roomletCreate xmlns=\"urn:x-halyard:wq/roomlet\"><roomlet name=\"Team\" uri=\"team&amp;co\" uriExact=\"true\" "
    "passcode=\"12&quot;34\" assignDialIn=\"true\" /></roomletCreate>";
// Only hasUri is set, so the uri attribute is written even though it is empty, while the empty
// name and passcode are left out entirely.
const char GOLDEN_CREATE_EMPTY_URI[] =
    "<roomletCreate xmlns=\"urn:x-halyard:wq/roomlet\"><roomlet uri=\"\" /></roomletCreate>";
const char GOLDEN_CREATING[] =
    "<creating xmlns=\"urn:x-halyard:wq/roomlet\" guid=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
// Edit golden from fullEdit: passcode="" appears because hasPasscode is set, and assignDialIn is
// absent because it stays false.
const char GOLDEN_EDIT[] =
    "<roomletEdit xmlns=\"urn:x-halyard:wq/roomlet\"><roomlet guid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "name=\"New\" uri=\"new\" uriExact=\"true\" passcode=\"\" /></roomletEdit>";
// Edit golden where uriExact and a passcode were set without their has-flags, so only guid and
// assignDialIn reach the output.
const char GOLDEN_EDIT_MINIMAL[] =
    "<roomletEdit xmlns=\"urn:x-halyard:wq/roomlet\"><roomlet guid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "assignDialIn=\"true\" /></roomletEdit>";
const char GOLDEN_DESTROY[] =
    "<roomletDestroy xmlns=\"urn:x-halyard:wq/roomlet\" guid=\"00112233-4455-6677-8899-aabbccddeeff\" />";
const char GOLDEN_ADD[] =
    "<addMember xmlns=\"urn:x-halyard:wq/roomlet\" roomletGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "jid=\"ann@x\"/>";
// Remove golden: the quote inside the jid is written as &quot;, and the reader test expects it
// back as a plain quote.
const char GOLDEN_REMOVE[] =
    "<removeMember xmlns=\"urn:x-halyard:wq/roomlet\" roomletGuid=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "jid=\"a&quot;b@x\"/>";

// Parses a GUID text and marks the test failed if it does not parse; the zero-initialised GUID is
// then returned so the test can go on and report further mismatches.
WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// Compares the whole WqGuid byte by byte, so every byte of the two values must match.
bool same(const WqGuid &a, const WqGuid &b)
{
    return memcmp(&a, &b, sizeof(WqGuid)) == 0;
}

// Entry with every optional part set: a name that needs escaping, a pubsub, both flags, four of
// the nine permissions, branding with the second GUID, and the board turned off so the false value
// shows in the output.
RoomletListEntry fullEntry()
{
    RoomletListEntry e{};
    strcpy(e.name, "R & D");
    e.guid = guid(GUID_A);
    strcpy(e.pubsub, "pubsub.example");
    e.member = true;
    e.administrator = true;
    e.hasPermissions = true;
    e.permissions.destroy = true;
    e.permissions.change_uri = true;
    e.permissions.remove_self = true;
    e.permissions.delete_all_messages = true;
    e.hasBranding = true;
    e.callBrandingId = guid(GUID_B);
    e.messageBoardEnabled = false;
    return e;
}

// Minimal entry, holding only a guid and the board flag; its golden shows what the writer still
// emits for it, namely an empty pubsub and an empty permissions element.
RoomletListEntry bareEntry()
{
    RoomletListEntry e{};
    e.guid = guid(GUID_B);
    e.messageBoardEnabled = true;
    return e;
}

// Edit with name, uri and uriExact given, plus a passcode flagged present but left empty; each
// has-flag is exercised.
RoomletEdit fullEdit()
{
    RoomletEdit e{};
    e.guid = guid(GUID_A);
    strcpy(e.name, "New");
    e.hasUri = true;
    e.uriExact = true;
    strcpy(e.uri, "new");
    e.hasPasscode = true; // empty: clears the passcode
    return e;
}

// Runs each writer into its own string, in the same order as GOLDENS; the golden test pairs the
// two by index, so both lists must change together.
std::vector<std::string> goldenWrites()
{
    return {
        written([](TextWriter &w) {
            writeRoomletListStart(w, "list.example");
            writeRoomletListEntry(w, fullEntry());
            writeRoomletListEntry(w, bareEntry());
            writeRoomletListEnd(w);
        }),
        written([](TextWriter &w) {
            // Ann's name needs escaping and both her flags are set; bob has only a jid, to show
            // which attributes the writer drops.
            RoomletMemberListEntry ann{};
            strcpy(ann.name, "Ann <A>");
            strcpy(ann.jid, "ann@x");
            ann.member = ann.administrator = true;
            RoomletMemberListEntry bob{};
            strcpy(bob.jid, "bob@x");
            writeRoomletMemberListStart(w);
            writeRoomletMemberListEntry(w, ann);
            writeRoomletMemberListEntry(w, bob);
            writeRoomletMemberListEnd(w);
        }),
        written([](TextWriter &w) {
            RoomletCreate c{};
            strcpy(c.name, "Team");
            // The chained assignment sets all three flags; the passcode below holds a quote that
            // must be escaped.
            c.hasUri = c.uriExact = c.assignDialIn = true;
            strcpy(c.uri, "team&co");
            strcpy(c.passcode, "12\"34");
            writeRoomletCreate(w, c);
        }),
        written([](TextWriter &w) {
            RoomletCreate c{};
            c.hasUri = true;
            writeRoomletCreate(w, c);
        }),
        written([](TextWriter &w) { writeRoomletCreating(w, guid(GUID_A)); }),
        written([](TextWriter &w) { writeRoomletEdit(w, fullEdit()); }),
        written([](TextWriter &w) {
            RoomletEdit e{};
            e.guid = guid(GUID_A);
            e.uriExact = true; // without hasUri: not written
            strcpy(e.passcode, "x"); // without hasPasscode: not written
            e.assignDialIn = true;
            writeRoomletEdit(w, e);
        }),
        written([](TextWriter &w) { writeRoomletDestroy(w, guid(GUID_A)); }),
        written([](TextWriter &w) {
            // Aggregate initialisation puts the guid first and zero-fills the jid before strcpy
            // writes into it.
            RoomletMemberChange c{guid(GUID_A), {}};
            strcpy(c.jid, "ann@x");
            writeAddRoomletMember(w, c);
        }),
        written([](TextWriter &w) {
            RoomletMemberChange c{guid(GUID_A), {}};
            strcpy(c.jid, "a\"b@x");
            writeRemoveRoomletMember(w, c);
        }),
    };
}

// Must match goldenWrites entry for entry; GoldenBytesAndWellFormed checks that the two counts
// agree before comparing.
const char *const GOLDENS[] = {GOLDEN_LIST,     GOLDEN_MEMBERS, GOLDEN_CREATE,       GOLDEN_CREATE_EMPTY_URI,
                               GOLDEN_CREATING, GOLDEN_EDIT,    GOLDEN_EDIT_MINIMAL, GOLDEN_DESTROY,
                               GOLDEN_ADD,      GOLDEN_REMOVE};

// Turns every field except the GUIDs into one line, so a mismatch prints all of them at once; the
// GUIDs are compared separately with same(). The permission digits follow the order of the
// arguments, so change_name and post_messages alone give p=010000010.
std::string describe(const RoomletListEntry &e)
{
    const RoomletMemberPermissions &p = e.permissions;
    char text[1024];
    snprintf(text, sizeof(text), "name=%s pubsub=%s m=%d a=%d hp=%d p=%d%d%d%d%d%d%d%d%d hb=%d mb=%d", e.name,
             e.pubsub, e.member, e.administrator, e.hasPermissions, p.destroy, p.change_name, p.change_uri,
             p.change_dial_in_number, p.change_passcode, p.add_remove_members, p.remove_self, p.post_messages,
             p.delete_all_messages, e.hasBranding, e.messageBoardEnabled);
    return text;
}

// Feeds one entry element as the list receiver hands it over.
bool readEntry(RoomletListEntryReader &reader, const std::string &xml, RoomletListEntry *out, size_t chunk = 0)
{
    // A chunk of 0 or a small size is passed to feed, letting tests split the input into pieces;
    // the result is whatever the reader then reports.
    feed(reader, xml, chunk);
    return reader.getRoomletListEntry(out);
}

// Its responseComplete does nothing; the tests only query getRoomletGuid after feeding.
class CreateHandler : public RoomletCreateResponseHandler {
public:
    void responseComplete() override {}
};

// Begins with a space, so it can be spliced straight after an element name.
const std::string NS_ATTR = " xmlns=\"urn:x-halyard:wq/roomlet\"";

} // namespace

TEST(RoomletListAdminWriters, GoldenBytesAndWellFormed)
{
    std::vector<std::string> out = goldenWrites();
    // Checked first so the index pairing below never reads past the shorter list.
    ASSERT_EQ(out.size(), sizeof(GOLDENS) / sizeof(GOLDENS[0]));
    std::string all;
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i], GOLDENS[i]);
        // All outputs are concatenated and checked in one wellFormed call, whose diagnostics are
        // printed on failure.
        all += out[i];
    }
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

TEST(RoomletListEntryReader, RoundTripOfWrittenEntries)
{
    // Each entry is written, read back whole and in 5-byte pieces, and compared field by field.
    for (const RoomletListEntry &original : {fullEntry(), bareEntry()}) {
        // Here the entry is wrapped in a list element, used only by the well-formedness check at
        // the end of the loop.
        const std::string xml = "<roomletList" + NS_ATTR + ">" +
                                written([&](TextWriter &w) { writeRoomletListEntry(w, original); }) +
                                "</roomletList>";
        // The entry element alone, in the list's namespace.
        const std::string entry = written([&](TextWriter &w) { writeRoomletListEntry(w, original); });
        // The writer puts the namespace on the list element alone, so for the entry to be read by
        // itself the namespace attribute is inserted directly after its element name.
        const std::string withNs = std::string(entry).insert(strlen("<roomletListEntry"), NS_ATTR);
        // 0 feeds everything at once; 5 splits names and attribute values across feeds.
        for (size_t chunk : {0, 5}) {
            SCOPED_TRACE(chunk);
            RoomletListEntryReader reader;
            RoomletListEntry out{};
            ASSERT_TRUE(readEntry(reader, withNs, &out, chunk));
            RoomletListEntry expected = original;
            expected.hasPermissions = true; // the writer always writes a permissions element
            EXPECT_EQ(describe(out), describe(expected));
            EXPECT_TRUE(same(out.guid, original.guid));
            // bareEntry leaves callBrandingId zeroed, so it is compared only when branding was
            // written.
            if (original.hasBranding) {
                EXPECT_TRUE(same(out.callBrandingId, original.callBrandingId));
            }
        }
        EXPECT_TRUE(PayloadTest::wellFormed(xml));
    }
}

TEST(RoomletListEntryReader, Cases)
{
    // Left unterminated, so each case can append more attributes and then either "/>" or children.
    const std::string open = "<roomletListEntry" + NS_ATTR + " guid=\"" + GUID_A + "\"";
    // The cases show the rules: an absent message_board_enabled means on, and any value other than
    // a case-insensitive "true" means off. Permissions are matched case-insensitively, and "1" or
    // unknown names are not taken. A bad branding GUID leaves the entry valid but without
    // branding. Only a direct child permissions element counts.
    struct Case {
        const char *name;
        std::string xml;
        bool ok;
        const char *expected; // describe() of the result, or null to skip
    } cases[] = {
        {"no message_board_enabled: board on", open + "/>", true,
         "name= pubsub= m=0 a=0 hp=0 p=000000000 hb=0 mb=1"},
        {"message_board_enabled FALSE", open + " message_board_enabled=\"FALSE\"/>", true,
         "name= pubsub= m=0 a=0 hp=0 p=000000000 hb=0 mb=0"},
        {"message_board_enabled other word: off", open + " message_board_enabled=\"yes\"/>", true,
         "name= pubsub= m=0 a=0 hp=0 p=000000000 hb=0 mb=0"},
        {"member TRUE, administrator no", open + " member=\"TRUE\" administrator=\"no\"/>", true,
         "name= pubsub= m=1 a=0 hp=0 p=000000000 hb=0 mb=1"},
        {"permissions in any case, unknown ones ignored",
         open + "><permissions change_name=\"True\" post_messages=\"true\" fly=\"true\" destroy=\"1\"/>"
                "</roomletListEntry>",
         true, "name= pubsub= m=0 a=0 hp=1 p=010000010 hb=0 mb=1"},
        {"permissions in another namespace is not read",
         open + "><permissions xmlns=\"urn:x\" destroy=\"true\"/></roomletListEntry>", true,
         "name= pubsub= m=0 a=0 hp=0 p=000000000 hb=0 mb=1"},
        {"branding with a bad GUID: still valid",
         open + "><branding call_branding_id=\"not-a-guid\"/></roomletListEntry>", true,
         "name= pubsub= m=0 a=0 hp=0 p=000000000 hb=0 mb=1"},
        {"deep permissions are not the entry's",
         open + "><x><permissions destroy=\"true\"/></x></roomletListEntry>", true,
         "name= pubsub= m=0 a=0 hp=0 p=000000000 hb=0 mb=1"},
        {"texts cut to 255", open + " name=\"" + std::string(300, 'n') + "\"/>", true, nullptr},
        {"missing guid", "<roomletListEntry" + NS_ATTR + " name=\"x\"/>", false, nullptr},
        {"malformed guid", "<roomletListEntry" + NS_ATTR + " guid=\"00112233\"/>", false, nullptr},
        {"wrong namespace", "<roomletListEntry xmlns=\"urn:x\" guid=\"" + std::string(GUID_A) + "\"/>", false,
         nullptr},
        {"wrong element", "<roomletList" + NS_ATTR + "><roomletListEntry guid=\"" + GUID_A +
                              "\"/></roomletList>",
         false, nullptr},
    };
    // Reusing one reader checks that values from one entry, such as hasPermissions, do not carry
    // into the next.
    RoomletListEntryReader reader; // reused across entries, as the receiver does
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RoomletListEntry out{};
        EXPECT_EQ(readEntry(reader, c.xml, &out), c.ok);
        if (c.expected != nullptr) {
            EXPECT_EQ(describe(out), c.expected);
        }
    }
    // The 300-character name is read again to check its length: it is cut to
    // ROOMLET_LIST_TEXT_SIZE - 1 characters, which leaves room for the terminator.
    RoomletListEntry out{};
    readEntry(reader, open + " name=\"" + std::string(300, 'n') + "\"/>", &out);
    EXPECT_EQ(strlen(out.name), ROOMLET_LIST_TEXT_SIZE - 1);
}

TEST(RoomletListEntryReader, DiagnosticsForUnknownAttributesAndChildren)
{
    RoomletListEntryReader reader;
    RoomletListEntry out{};
    // The reader prints its notices to stdout, so they are captured and searched rather than
    // compared whole.
    testing::internal::CaptureStdout();
    bool ok = readEntry(reader,
                        "<roomletListEntry" + NS_ATTR + " guid=\"" + GUID_A +
                            "\" colour=\"red\"><extra/><permissions><deeper/></permissions></roomletListEntry>",
                        &out);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(ok);
    // The unknown child inside permissions does not stop the permissions element itself from being
    // taken.
    EXPECT_TRUE(out.hasPermissions);
    EXPECT_NE(printed.find("Ignoring unknown attribute colour in roomlet list entry\n"), std::string::npos);
    EXPECT_NE(printed.find("Ignoring unknown child element extra when parsing RoomletListEntry (depth = 2)\n"),
              std::string::npos);
    EXPECT_NE(printed.find("Ignoring unknown child element deeper when parsing permissions (depth = 2)\n"),
              std::string::npos);
}

// Calls arrive out of order here, and the reader must refuse them rather than stop on an
// assertion.
TEST(RoomletListEntryReader, BrokenStructureIsRefusedWithoutAssertion)
{
    RoomletListEntryReader reader;
    RoomletListEntry out{};
    // Ends without a start, as a confused caller might hand them over.
    reader.elementEnd(nullptr, 0, "roomletListEntry", 16);
    EXPECT_FALSE(reader.getRoomletListEntry(&out));
    // Ends the broken payload before the next one is fed.
    reader.payloadComplete();
    // A payload cut inside permissions: the next entry reads cleanly.
    feed(reader, "<roomletListEntry" + NS_ATTR + " guid=\"" + GUID_A + "\"><permissions destroy=\"true\">");
    ASSERT_TRUE(readEntry(reader, "<roomletListEntry" + NS_ATTR + " guid=\"" + GUID_B + "\"/>", &out));
    EXPECT_FALSE(out.hasPermissions);
    EXPECT_FALSE(out.permissions.destroy);
    EXPECT_TRUE(same(out.guid, guid(GUID_B)));
}

// The reader writes straight into the struct it was given; succeeded() tells whether the last top
// element was accepted.
TEST(RoomletMemberPermissionsReader, TopElementRules)
{
    RoomletMemberPermissions permissions{};
    RoomletMemberPermissionsReader reader(&permissions);
    feed(reader, "<permissions" + NS_ATTR + " add_remove_members=\"TRUE\" change_passcode=\"true\"/>");
    EXPECT_TRUE(reader.succeeded());
    EXPECT_TRUE(permissions.add_remove_members);
    EXPECT_TRUE(permissions.change_passcode);
    EXPECT_FALSE(permissions.destroy);
    // The misspelt element is refused, and the struct's destroy flag stays false.
    feed(reader, "<permission" + NS_ATTR + " destroy=\"true\"/>");
    EXPECT_FALSE(reader.succeeded());
    EXPECT_FALSE(permissions.destroy);
}

TEST(RoomletMemberListEntryReader, Cases)
{
    // Here member and administrator are taken only for an exact lowercase "true", unlike in the
    // list entry reader. A missing jid fails the entry, yet the member flag is still filled in.
    struct Case {
        const char *name;
        std::string xml;
        bool ok;
        const char *jid;
        bool member;
        bool administrator;
    } cases[] = {
        {"full", "<memberListEntry" + NS_ATTR + " name=\"Ann\" jid=\"ann@x\" member=\"true\" administrator=\"true\"/>",
         true, "ann@x", true, true},
        {"flags exact only", "<memberListEntry" + NS_ATTR + " jid=\"b@x\" member=\"TRUE\" administrator=\"yes\"/>",
         true, "b@x", false, false},
        {"without jid", "<memberListEntry" + NS_ATTR + " name=\"Ann\" member=\"true\"/>", false, "", true, false},
        {"wrong element", "<memberList" + NS_ATTR + "><memberListEntry jid=\"a@x\"/></memberList>", false, "", false,
         false},
        {"wrong namespace", "<memberListEntry xmlns=\"urn:x\" jid=\"a@x\"/>", false, "", false, false},
    };
    RoomletMemberListEntryReader reader;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        feed(reader, c.xml);
        RoomletMemberListEntry out{};
        EXPECT_EQ(reader.getRoomletMemberListEntry(&out), c.ok);
        EXPECT_STREQ(out.jid, c.jid);
        EXPECT_EQ(out.member, c.member);
        EXPECT_EQ(out.administrator, c.administrator);
    }
    // Any other top element prints exactly this line.
    testing::internal::CaptureStdout();
    feed(reader, "<other" + NS_ATTR + "/>");
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(printed, "Unexpected element other when parsing RoomletMemberListEntry\n");
}

TEST(RoomletCreateRequestReader, Cases)
{
    RoomletCreateRequestReader reader;
    RoomletCreate out{};
    // Before anything is fed, there is nothing to return.
    EXPECT_FALSE(reader.getRoomletCreate(&out)); // nothing read yet
    feed(reader, GOLDEN_CREATE);
    ASSERT_TRUE(reader.getRoomletCreate(&out));
    EXPECT_STREQ(out.name, "Team");
    EXPECT_TRUE(out.hasUri);
    EXPECT_STREQ(out.uri, "team&co");
    EXPECT_TRUE(out.uriExact);
    EXPECT_STREQ(out.passcode, "12\"34");
    EXPECT_TRUE(out.assignDialIn);

    // 150 characters exceed the admin text size and are cut. "TRUE" and "yes" count as false here,
    // and with no uri attribute hasUri stays false.
    feed(reader, "<roomletCreate" + NS_ATTR + "><roomlet name=\"" + std::string(150, 'x') +
                     "\" uriExact=\"TRUE\" assignDialIn=\"yes\"/></roomletCreate>");
    ASSERT_TRUE(reader.getRoomletCreate(&out));
    EXPECT_EQ(strlen(out.name), ROOMLET_ADMIN_TEXT_SIZE - 1);
    EXPECT_FALSE(out.hasUri);
    EXPECT_FALSE(out.uriExact);
    EXPECT_FALSE(out.assignDialIn);

    // A wrong child element, or the right one in another namespace, leaves no request.
    feed(reader, "<roomletCreate" + NS_ATTR + "><room name=\"x\"/></roomletCreate>");
    EXPECT_FALSE(reader.getRoomletCreate(&out));
    feed(reader, "<roomletCreate xmlns=\"urn:x\"><roomlet name=\"x\"/></roomletCreate>");
    EXPECT_FALSE(reader.getRoomletCreate(&out));
}

TEST(RoomletEditRequestReader, Cases)
{
    RoomletEditRequestReader reader;
    RoomletEdit out{};
    feed(reader, GOLDEN_EDIT);
    ASSERT_TRUE(reader.getRoomletEdit(&out));
    EXPECT_TRUE(same(out.guid, guid(GUID_A)));
    EXPECT_STREQ(out.name, "New");
    EXPECT_TRUE(out.hasUri);
    EXPECT_TRUE(out.uriExact);
    EXPECT_TRUE(out.hasPasscode);
    EXPECT_STREQ(out.passcode, "");
    EXPECT_FALSE(out.assignDialIn);
    // Written back the same, the empty passcode included.
    EXPECT_EQ(written([&](TextWriter &w) { writeRoomletEdit(w, out); }), GOLDEN_EDIT);

    const std::string head = "<roomletEdit" + NS_ATTR + "><roomlet guid=\"" + GUID_A + "\"";
    // A uriExact of "yes" is false, and with no uri or passcode attribute both has-flags stay
    // false; assignDialIn alone is taken.
    feed(reader, head + " uriExact=\"yes\" assignDialIn=\"true\"/></roomletEdit>");
    ASSERT_TRUE(reader.getRoomletEdit(&out));
    EXPECT_FALSE(out.uriExact);
    EXPECT_FALSE(out.hasUri);
    EXPECT_FALSE(out.hasPasscode);
    EXPECT_TRUE(out.assignDialIn);

    feed(reader, "<roomletEdit" + NS_ATTR + "><roomlet guid=\"bad\"/></roomletEdit>");
    EXPECT_FALSE(reader.getRoomletEdit(&out));
    // A second child after roomlet makes the whole edit refused.
    feed(reader, head + "/><other/></roomletEdit>");
    EXPECT_FALSE(reader.getRoomletEdit(&out));
}

TEST(RoomletDestroyAndMemberRequestReaders, Cases)
{
    RoomletDestroyRequestReader destroy;
    WqGuid g{};
    feed(destroy, GOLDEN_DESTROY);
    ASSERT_TRUE(destroy.getRoomletGuid(&g));
    EXPECT_TRUE(same(g, guid(GUID_A)));
    testing::internal::CaptureStdout();
    // An unknown attribute is printed, but the request is still accepted.
    feed(destroy, "<roomletDestroy" + NS_ATTR + " guid=\"" + GUID_A + "\" force=\"1\"/>");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown attribute force in destroy request\n");
    EXPECT_TRUE(destroy.getRoomletGuid(&g));
    // Without a guid, or in another namespace, nothing is returned.
    feed(destroy, "<roomletDestroy" + NS_ATTR + "/>");
    EXPECT_FALSE(destroy.getRoomletGuid(&g));
    feed(destroy, "<roomletDestroy xmlns=\"urn:x\" guid=\"" + std::string(GUID_A) + "\"/>");
    EXPECT_FALSE(destroy.getRoomletGuid(&g));

    AddRoomletMemberRequestReader add;
    RemoveRoomletMemberRequestReader remove;
    RoomletMemberChange change{};
    feed(add, GOLDEN_ADD);
    ASSERT_TRUE(add.getRoomletMemberChange(&change));
    EXPECT_TRUE(same(change.roomletGuid, guid(GUID_A)));
    EXPECT_STREQ(change.jid, "ann@x");
    feed(remove, GOLDEN_REMOVE);
    ASSERT_TRUE(remove.getRoomletMemberChange(&change));
    EXPECT_STREQ(change.jid, "a\"b@x");
    // Each reader takes only its own element; roomletGuid is required.
    feed(add, GOLDEN_REMOVE);
    EXPECT_FALSE(add.getRoomletMemberChange(&change));
    feed(remove, "<removeMember" + NS_ATTR + " jid=\"a@x\"/>");
    EXPECT_FALSE(remove.getRoomletMemberChange(&change));
    testing::internal::CaptureStdout();
    // A 300-character jid is cut to ROOMLET_MEMBER_JID_SIZE - 1, and the unknown role is printed
    // while the request still succeeds.
    feed(add, "<addMember" + NS_ATTR + " roomletGuid=\"" + GUID_A + "\" jid=\"" + std::string(300, 'j') +
                  "\" role=\"x\"/>");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown attribute role in add roomlet member request\n");
    ASSERT_TRUE(add.getRoomletMemberChange(&change));
    EXPECT_EQ(strlen(change.jid), ROOMLET_MEMBER_JID_SIZE - 1);
}

// A status of 0 means success; every failing case shown gives 2.
TEST(RoomletCreateResponseHandler, Cases)
{
    struct Case {
        const char *name;
        std::string xml;
        uint32_t status;
    } cases[] = {
        {"good", GOLDEN_CREATING, 0},
        {"bad guid", "<creating" + NS_ATTR + " guid=\"x\"/>", 2},
        {"no guid", "<creating" + NS_ATTR + "/>", 2},
        {"other element", "<created" + NS_ATTR + " guid=\"" + GUID_A + "\"/>", 2},
        {"other namespace", "<creating xmlns=\"urn:x\" guid=\"" + std::string(GUID_A) + "\"/>", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CreateHandler handler;
        feed(handler, c.xml);
        WqGuid g{};
        EXPECT_EQ(handler.getRoomletGuid(&g), c.status);
        // g is filled only on success, so the comparison with GUID_A holds exactly when the status
        // is 0.
        EXPECT_EQ(same(g, guid(GUID_A)), c.status == 0);
    }
}

namespace {

// Records each entry and counts completed items. item() opens an item with service
// "pubsub.example" (14 characters) and id "current" (7) before feeding the payload.
class ListReceiver : public RoomletListReceiver {
public:
    void entryReceived(const RoomletListEntry &entry) override { m_entries.push_back(entry); }
    void itemComplete() override { ++m_items; }
    void item(const std::string &payload, size_t chunk = 0)
    {
        itemStart(nullptr, "pubsub.example", 14, "current", 7);
        feed(*this, payload, chunk);
    }
    std::vector<RoomletListEntry> m_entries;
    int m_items = 0;
};

} // namespace

TEST(RoomletListReceiver, HandsOnEachGoodEntryOfAnItem)
{
    const std::string list = written([](TextWriter &w) {
        writeRoomletListStart(w, "list.example");
        writeRoomletListEntry(w, fullEntry());
        // Written raw, with a bad guid and no namespace: it must be dropped while the good entries
        // on either side still arrive in order.
        w.writeString("<roomletListEntry guid=\"broken\"/>");
        writeRoomletListEntry(w, bareEntry());
        writeRoomletListEnd(w);
    });
    for (size_t chunk : {0, 9}) {
        SCOPED_TRACE(chunk);
        ListReceiver receiver;
        receiver.item(list, chunk);
        ASSERT_EQ(receiver.m_entries.size(), 2u);
        EXPECT_TRUE(same(receiver.m_entries[0].guid, guid(GUID_A)));
        EXPECT_TRUE(receiver.m_entries[0].permissions.destroy);
        EXPECT_TRUE(same(receiver.m_entries[1].guid, guid(GUID_B)));
        EXPECT_TRUE(receiver.m_entries[1].messageBoardEnabled);
        // The whole list is one item, completed once whether fed whole or in 9-byte pieces.
        EXPECT_EQ(receiver.m_items, 1);
    }
}

TEST(RoomletListReceiver, OutsideItemsAndCutEntriesGiveNothing)
{
    ListReceiver receiver;
    const std::string entry = "<roomletListEntry" + NS_ATTR + " guid=\"" + GUID_A + "\"/>";
    feed(receiver, entry); // no itemStart: not an item
    EXPECT_TRUE(receiver.m_entries.empty());
    EXPECT_EQ(receiver.m_items, 0);
    // An entry cut inside permissions delivers nothing, and the next item still reads cleanly with
    // no permissions carried over.
    receiver.item("<roomletListEntry" + NS_ATTR + " guid=\"" + GUID_A + "\"><permissions destroy=\"true\">");
    EXPECT_TRUE(receiver.m_entries.empty());
    receiver.item(entry);
    ASSERT_EQ(receiver.m_entries.size(), 1u);
    EXPECT_FALSE(receiver.m_entries[0].hasPermissions);
    char node[128];
    // A static call that writes the list's node name into the caller's buffer.
    RoomletListReceiver::nodeName(node, sizeof(node));
    EXPECT_STREQ(node, "urn:x-halyard:wq/roomlet/list");
}
