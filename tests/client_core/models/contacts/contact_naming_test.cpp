#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/client_core/models/contacts/fake_contact_root.h"

using namespace ClientCore::Models;
using namespace ContactsFake;

namespace {

struct Method {
    uint32_t type;
    const char *uri;
};

class ContactNamingTest : public testing::Test {
public:
    TestContact *contact(const char *first, const char *last, const char *display, std::vector<Method> methods)
    {
        TestContact *c = root.make();
        c->beginEdit(); // edits below are not written back
        c->setNames(first, last, display);
        for (const Method &m : methods)
            c->addMethod("label", m.type, CONTACT_SOURCE_FAVOURITES, m.uri, 0);
        made.push_back(c);
        return c;
    }
    void TearDown() override
    {
        for (TestContact *c : made)
            root.destroy(c);
    }

    FakeContactRoot root;
    std::vector<TestContact *> made;
};

} // namespace

TEST_F(ContactNamingTest, DisplayNameChain)
{
    root.branding.reverseRules = {ClientCore::Branding::MangleRule("/@example\\.net$//", false)};
    struct Case {
        const char *first, *last, *display;
        std::vector<Method> methods;
        const char *shown;
    } cases[] = {
        {"", "", "Shown Name", {{CONTACT_METHOD_TYPE_XMPP, "x@example.net"}}, "Shown Name"},
        {"Ann", "Lee", "", {}, "Ann Lee"},
        {"Ann", "", "", {}, "Ann "},
        {"", "Lee", "", {}, " Lee"},
        {"", "", "", {{CONTACT_METHOD_TYPE_SIP, "desk@pbx"}, {CONTACT_METHOD_TYPE_PHONE, "123"}}, "desk@pbx"},
        {"", "", "", {{CONTACT_METHOD_TYPE_PHONE, "123"}, {CONTACT_METHOD_TYPE_SIP, "desk@pbx"}}, "desk@pbx"},
        // The node is unescaped and the address rewritten for display.
        {"", "", "", {{CONTACT_METHOD_TYPE_SIP, "s@x"}, {CONTACT_METHOD_TYPE_XMPP, "jane\\20doe@example.net"}},
         "jane doe"},
        {"", "", "", {}, "Contact"},
    };
    for (const Case &c : cases) {
        TestContact *made = contact(c.first, c.last, c.display, c.methods);
        EXPECT_EQ(c.shown, made->getDisplayName());
        char small[5];
        made->getDisplayName(small, sizeof small);
        EXPECT_EQ(std::string(c.shown).substr(0, 4), small);
    }
}

TEST_F(ContactNamingTest, PreferredMethod)
{
    struct Case {
        std::vector<uint32_t> types;
        int preferred; // index, -1 none
    } cases[] = {
        {{0, 4, 2, 2}, 2}, {{0, 0, 0}, 0}, {{5, 4, 3, 2, 1}, 4}, {{3, 0, 3}, 0}, {{}, -1}, {{1, 1}, 0},
    };
    for (const Case &c : cases) {
        std::vector<Method> methods;
        std::vector<std::string> uris;
        for (size_t i = 0; i < c.types.size(); ++i)
            uris.push_back("m" + std::to_string(i));
        for (size_t i = 0; i < c.types.size(); ++i)
            methods.push_back({c.types[i], uris[i].c_str()});
        TestContact *made = contact("", "", "", methods);
        ContactMethod *preferred = made->getPreferredMethod();
        if (c.preferred < 0) {
            EXPECT_EQ(nullptr, preferred);
            continue;
        }
        ASSERT_NE(nullptr, preferred) << c.preferred;
        EXPECT_EQ(uris[c.preferred], preferred->getUri());
    }
}

TEST_F(ContactNamingTest, SearchMatches)
{
    // Typed "jo doe" reaches the service as "jo.doe" by the partial rule;
    // the other rule would never apply to search text.
    root.branding.forwardRules = {ClientCore::Branding::MangleRule("/ /./", true),
                                  ClientCore::Branding::MangleRule("/^/zz/", false)};
    TestContact *mary = contact("", "", "Mary Jones", {});
    TestContact *john = contact("John", "", "", {});
    TestContact *address = contact("", "", "", {{CONTACT_METHOD_TYPE_XMPP, "jo.doe@example.net"}});
    TestContact *shortFirst = contact("Jo", "", "", {{CONTACT_METHOD_TYPE_SIP, "xdoe@pbx"}});
    TestContact *sipOnly = contact("", "", "", {{CONTACT_METHOD_TYPE_SIP, "Jo doe@pbx"}});
    struct Case {
        TestContact *contact;
        const char *text;
        bool matches;
    } cases[] = {
        {mary, "jo", true},     {mary, "JONES", true},  {mary, "ary", false},  {mary, "", true},
        {john, "jo", true},     {john, "johnny", false}, {address, "jo", true}, {address, "jo doe", true},
        {address, "doe", false}, {shortFirst, "doe", false}, {shortFirst, "jo", true},
        {sipOnly, "jo doe", true}, // SIP addresses are compared with the text as typed
        {sipOnly, "jo.doe", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.matches, c.contact->matchesSearchString(c.text))
            << c.contact->getDisplayName() << " / " << c.text;
}

TEST(ContactInitialsTest, ComputeInitials)
{
    struct Case {
        const char *address, *first, *last;
        const char *initials;
    } cases[] = {
        {nullptr, "ann", "lee", "al"},               // both names: first characters, case kept
        {nullptr, "grace (guest) hopper", nullptr, "G"},
        {"jane.doe@example.net", nullptr, nullptr, "JD"},
        {"a.b.c.d@x", nullptr, nullptr, "ABC"},      // at most three
        {"x@y.z", nullptr, nullptr, "X"},            // no words start after the at sign
        {nullptr, "(guest) bob", nullptr, "GB"},     // a leading "(" is skipped
        {nullptr, "\xC3\xA9mile zola", nullptr, "\xC3\xA9Z"},
        {nullptr, "\xC3\xA9mile", "zola", "\xC3\xA9z"},
        {nullptr, "a  b", nullptr, "A "},            // a second blank is taken as a word start
        {"", nullptr, nullptr, ""},
    };
    for (const Case &c : cases) {
        PictureRecord record{};
        Contact::computeInitials(&record, c.address, c.first, c.last);
        EXPECT_STREQ(c.initials, record.initials) << (c.first ? c.first : c.address);
        EXPECT_EQ(-1, record.lastWord);
        EXPECT_FALSE(record.phoneIcon);
    }
    // Colour: the exclusive-or of the address bytes modulo 8 picks the entry.
    const uint32_t table[8] = {0x04C9EF, 0x30D557, 0xD541D8, 0xFF7133, 0x00D6A2, 0xFFC300, 0xA866FF, 0xFF3D67};
    for (const char *address : {"", "a", "ab", "jane.doe@example.net", "\xff"}) {
        uint8_t hash = 0;
        for (const char *p = address; *p; ++p)
            hash ^= static_cast<uint8_t>(*p);
        PictureRecord record{};
        Contact::computeInitials(&record, address, "first", "last");
        EXPECT_EQ(0xFF000000u | table[hash % 8], record.colour) << address;
    }
    // Without an address the names give the colour.
    PictureRecord record{};
    Contact::computeInitials(&record, nullptr, "a", "b"); // 'a' ^ 'b' = 3
    EXPECT_EQ(0xFF000000u | table[3], record.colour);
}

TEST_F(ContactNamingTest, PictureFollowsNamesAndPhoneNumbers)
{
    TestContact *number = contact("", "", "", {{CONTACT_METHOD_TYPE_PHONE, "5551234"}});
    root.lock();
    number->updateInitials();
    root.unlock();
    EXPECT_TRUE(number->getInitials().phoneIcon);
    int resets = number->pictureResets;

    // A display name equal to the number keeps the phone icon; another name
    // drops it, also when initials and colour stay the same ("5").
    root.lock();
    number->queueDisplayName("5551234");
    root.unlock();
    root.drain(number);
    EXPECT_TRUE(number->getInitials().phoneIcon);
    root.lock();
    number->queueDisplayName("5551234 ");
    root.unlock();
    root.drain(number);
    EXPECT_FALSE(number->getInitials().phoneIcon);
    EXPECT_GT(number->pictureResets, resets);

    // An untyped all-digit address counts as a number; with an XMPP method
    // the address is that one and no phone icon is drawn.
    TestContact *untyped = contact("", "", "", {{CONTACT_METHOD_TYPE_UNTYPED, "12#*"}});
    TestContact *xmpp = contact("", "", "", {{CONTACT_METHOD_TYPE_PHONE, "1"}, {CONTACT_METHOD_TYPE_XMPP, "q@x"}});
    TestContact *empty = contact("", "", "", {});
    root.lock();
    untyped->updateInitials();
    xmpp->updateInitials();
    empty->updateInitials();
    root.unlock();
    EXPECT_TRUE(untyped->getInitials().phoneIcon);
    EXPECT_FALSE(xmpp->getInitials().phoneIcon);
    EXPECT_STREQ("Q", xmpp->getInitials().initials);
    EXPECT_EQ(0xFF04C9EFu, empty->getInitials().colour);
    EXPECT_EQ(1, empty->pictureResets); // the first update always stores
    root.lock();
    empty->updateInitials();
    root.unlock();
    EXPECT_EQ(1, empty->pictureResets); // an unchanged picture is not reset
}

TEST(ContactInitialsTest, DirectoryEntryPicture)
{
    WqManagementClientMessages::DirectoryRecord entry{};
    wq_string_copy(entry.phone, sizeof entry.phone, "555");
    wq_string_copy(entry.display, sizeof entry.display, "Desk phone");
    PictureRecord record{};
    Contact::getDirectoryEntryInitials(&record, entry);
    EXPECT_STREQ("DP", record.initials);
    EXPECT_TRUE(record.phoneIcon);
    wq_string_copy(entry.email, sizeof entry.email, "d.p@x");
    Contact::getDirectoryEntryInitials(&record, entry);
    EXPECT_FALSE(record.phoneIcon);
}
