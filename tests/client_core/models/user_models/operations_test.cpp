// The root's operations for the shell over recorded connection parts and a
// recording XMPP connection: lookups, directory search with the brand's
// partial rules, roomlet URI queries and diagnostics sent to the
// management server (with every secret masked), and finding contacts by
// address, URI and directory entry; the mask itself on a table of texts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "client_core/models/user_models/diagnostics_exchange.h"
#include "client_core/branding/config_records.h"
#include "client_core/models/call/call.h"
#include "client_core/models/contacts/contact.h"
#include "client_core/models/contacts/contact_method.h"
#include "client_core/models/user_models/secret_filter.h"
#include "client_core/models/user_models/user_models.h"
#include "common/text_utils/wq_printf/string_writer.h"
#include "common/wq_random/wq_random.h"
#include "protocols/wq_roomlet_messages/uri_query_messages.h"
#include "tests/client_core/models/user_models/fake_parts.h"
#include "tests/kit/xmpp_fake/recording_connection.h"
#include "tools/models_driver/plain_models.h"

using namespace ClientCore::Models;
using UserModelsFake::Parts;

namespace {

// The management server's name: signIn() hands it to the connection parts as the chosen server and
// as the hello's answer, and every request test then expects this value as the address of what was
// sent.
const char MANAGEMENT[] = "management.example.net";

// Counts the lookup's two outcomes, so a test can check that a lost answer ends in exactly one
// notFound() and no found().
struct UriHandler : ClientCore::WqControl::ConferenceUriLookupResponseHandler {
    void found(const WqManagementClientMessages::UriLookupResult &) override { ++founds; }
    void notFound() override { ++notFounds; }
    int founds = 0, notFounds = 0;
};

// Ignores the records and counts only how searches end, so a lost answer shows up as one
// searchFailed().
struct SearchHandler : ClientCore::WqControl::CorporateDirectoryLookupResponseHandler {
    void record(uint32_t, const WqManagementClientMessages::DirectoryRecord &) override {}
    void searchEnded(uint32_t, bool) override { ++ended; }
    void searchFailed(uint32_t) override { ++failed; }
    int ended = 0, failed = 0;
};

// One instance lives in the fixture and is passed to every roomlet URI query; the tests check that
// the sent request carries this very handler and that a refused send never completes it.
struct QueryHandler : WqRoomletMessages::UriQueryResponseHandler {
    void responseComplete() override { ++completed; }
    int completed = 0;
};

struct PlainIqHandler : Xmpp::IqResponseHandler {
    void responseComplete() override { ++completed; }
    int completed = 0;
};

// A root over recorded connection parts and a recording XMPP connection; nothing is sent until
// signIn() chooses a server and answers the hello, so tests that skip it see the root without a
// management server.
class RootOperationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        wq_random_initialise();
        UserModelsConfig config;
        config.eventHandler = &handler;
        config.wrapperFactory = &factory;
        config.xmppClient = &xmpp;
        config.connectionParts = &parts;
        config.dummySource = true;
        std::snprintf(config.localContact, sizeof config.localContact, "Alice");
        // create() can fail and return null; the ASSERT stops SetUp there, and gtest then skips
        // the test body.
        root = UserModels::create(&config);
        ASSERT_NE(nullptr, root);
    }
    // Every TURN request still held by the parts is answered with answerTurn(0), in a loop until
    // none is left. Then the root is disconnected and drained, and it must have no live model
    // before its root models are released. It gets up to ten rounds of collect and drain to pop
    // Destroyed.
    void TearDown() override
    {
        while (!parts.turns.empty())
            parts.answerTurn(0);
        drain();
        root->disconnect(0);
        drain();
        ASSERT_TRUE(root->allModelsDestroyed());
        root->releaseRootModels();
        for (int i = 0; i < 10 && root != nullptr; ++i) {
            factory.collect(root);
            drain();
        }
        EXPECT_EQ(nullptr, root) << "no Destroyed event";
        EXPECT_EQ(0u, factory.live());
    }
    // Pops events until the queue is empty or Destroyed arrives; Destroyed nulls root, which ends
    // the loop, and collect() runs only while the root still exists.
    void drain()
    {
        while (root != nullptr) {
            ModelEvent *event = root->popEvent();
            if (event == nullptr)
                break;
            if (event->type == ModelEvent::EVENT_TYPE_DESTROYED)
                root = nullptr;
            delete event;
            if (root != nullptr)
                factory.collect(root);
        }
    }
    // Connect, the server choice, then the hello's answer, in that order: the hello is only sent
    // once a server is chosen, which the assertion on parts.hellos checks. The ASSERTs return from
    // this helper only, not from the test.
    void signIn()
    {
        root->connect();
        ASSERT_NE(nullptr, parts.current);
        parts.current->handler->serverChosen(MANAGEMENT);
        ASSERT_FALSE(parts.hellos.empty());
        parts.answerHello(MANAGEMENT);
        drain();
    }
    // Scans newest first and matches "<element" anywhere in the payload, so a test gets the latest
    // request of that kind even when earlier traffic holds the same element.
    const XmppFake::SentIq *lastSent(const char *element)
    {
        for (auto it = xmpp.m_sent.rbegin(); it != xmpp.m_sent.rend(); ++it) {
            if (it->payload.find(std::string("<") + element) != std::string::npos)
                return &*it;
        }
        return nullptr;
    }
    // Takes the root's lock around the lookup and names the fixture as holder; the caller must
    // later give the contact back with dropContact().
    Contact *contactFor(const char *jid)
    {
        root->lock();
        Contact *contact = root->findOrCreateContact(this, CONTACT_METHOD_TYPE_XMPP, jid, 0, 2);
        root->unlock();
        return contact;
    }
    // Gives up the fixture's reference under the root's lock; TearDown asserts that every model is
    // gone, so each contactFor() needs a matching drop.
    void dropContact(Contact *contact)
    {
        root->lock();
        contact->release(this, __FILE__, __LINE__);
        root->unlock();
    }

    ModelsDriver::CountingEventHandler handler;
    ModelsDriver::PlainModelFactory factory;
    XmppFake::RecordingConnection xmpp;
    Parts parts;
    QueryHandler query;
    PlainIqHandler diagnostics;
    UserModels *root = nullptr;
};

// ---- The mask ----

TEST(SecretMask, MasksSecretValuesAndLeavesTheRestAlone)
{
    // Each input is masked with its own length and must match the expected text exactly. The first
    // group masks the value of a secret attribute, element, SDP line or key=value pair. The second
    // must come back unchanged, including "password:" with no value and "passcode" not followed by
    // a separator.
    struct Case {
        const char *in;
        const char *out;
    } cases[] = {
        {"<join passcode='4711' uri='meet@x'/>", "<join passcode='***' uri='meet@x'/>"},
        {"<e rdpPassword=\"pw\" host=\"h\"/>", "<e rdpPassword=\"***\" host=\"h\"/>"},
        {"<password>hunter2</password>", "<password>***</password>"},
        {"a=ice-pwd:asd88fgpdd777uzjYhagZg\n", "a=ice-pwd:***\n"},
        {"\ta=ice-pwd:zz\n", "\ta=ice-pwd:***\n"},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20\n",
         "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:***\n"},
        {"k=clear:secretkey\n", "k=***\n"},
        {"<transport ufrag='u1' pwd='p1'/>", "<transport ufrag='u1' pwd='***'/>"},
        {"Passcode: 1234, next", "Passcode: ***, next"},
        {"turn password=abc user=bob", "turn password=*** user=bob"},
        // Nothing secret: unchanged.
        {"Audio mute status: unmuted\n", "Audio mute status: unmuted\n"},
        {"Management server: management.example.net\n", "Management server: management.example.net\n"},
        {"    Change passcode 1\n", "    Change passcode 1\n"},
        {"Model 0x55d0: Contact\n", "Model 0x55d0: Contact\n"},
        {"a=ice-ufrag:F7gI\n", "a=ice-ufrag:F7gI\n"},
        {"password:\n", "password:\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.out, maskSecrets(c.in, static_cast<uint32_t>(std::strlen(c.in)))) << c.in;
}

// The filter sits in its own scope so that it is destroyed before out.text is read. The last line,
// "passcode='34'", has no newline, and the expected text shows it masked once the filter is gone.
TEST(SecretMask, TheFilterMasksASecretSplitBetweenWrites)
{
    StringWriter out;
    {
        SecretFilterWriter filter(out);
        // "a=ice-p" ends this write and "wd:" starts the next, so the secret's name is only whole
        // across writes. The value also runs over two writes, "abcdef" then "ghij", and all of it
        // must be masked.
        filter.writeString("Unprocessed events 0\na=ice-p");
        filter.writeString("wd:abcdef");
        filter.writeString("ghij\nline without end passcode='12");
        filter.writeString("34'");
    }
    EXPECT_EQ("Unprocessed events 0\na=ice-pwd:***\nline without end passcode='***'", out.text);
}

// ---- Requests to the management server ----

TEST_F(RootOperationsTest, NothingIsSentBeforeThereIsAManagementServer)
{
    // Before signIn() no server is known, so each request returns null or false and the recording
    // connection stays empty.
    UriHandler uri;
    SearchHandler search;
    EXPECT_EQ(nullptr, root->lookupConferenceUri("meet@example.net", 0, &uri));
    EXPECT_EQ(nullptr, root->searchDirectory("bob", 1, &search));
    EXPECT_FALSE(root->queryRoomletUri("room@example.net", nullptr, &query));
    EXPECT_EQ(nullptr, root->startDiagnostics(&diagnostics));
    EXPECT_TRUE(xmpp.m_sent.empty());
}

TEST_F(RootOperationsTest, ALookupGoesToTheManagementServer)
{
    signIn();
    UriHandler uri;
    ASSERT_NE(nullptr, root->lookupConferenceUri("meet@example.net", 1, &uri));
    const XmppFake::SentIq *iq = lastSent("uriLookup");
    ASSERT_NE(nullptr, iq);
    EXPECT_EQ(MANAGEMENT, iq->to);
    EXPECT_NE(std::string::npos, iq->payload.find("meet@example.net")) << iq->payload;
    // A lost answer reports not found and frees the lookup.
    iq->handler->noResponse(0);
    EXPECT_EQ(1, uri.notFounds);
}

TEST_F(RootOperationsTest, ADirectorySearchTakesOnlyThePartialRules)
{
    ClientCore::Branding::BrandingData branding;
    branding.forwardRules = {ClientCore::Branding::MangleRule("/^([^@]+)$/$1@corp.example/", false),
                             ClientCore::Branding::MangleRule("/ /./", true)};
    // Branding is set before sign-in, so the rules are in place when the search is built.
    root->setBrandingData(branding);
    signIn();
    SearchHandler search;
    ASSERT_NE(nullptr, root->searchDirectory("ann lee", 7, &search));
    const XmppFake::SentIq *iq = lastSent("directorySearch");
    ASSERT_NE(nullptr, iq);
    EXPECT_EQ(MANAGEMENT, iq->to);
    EXPECT_NE(std::string::npos, iq->payload.find(">ann.lee<")) << iq->payload;
    iq->handler->noResponse(0);
    EXPECT_EQ(1, search.failed);
}

// Both the plain and the hint query are checked. Each must add exactly one request, addressed to
// the management server, carrying &query as its handler and the XML-escaped URI ("<" becomes
// "&lt;"), with a 16-character id.
TEST_F(RootOperationsTest, RoomletUriQueriesCarryTheHintFlagAndASendFailureIsReturned)
{
    signIn();
    struct Case {
        bool hint;
        const char *flag;
    } cases[] = {{false, "uriIsHint=\"false\""}, {true, "uriIsHint=\"true\""}};
    for (const Case &c : cases) {
        const size_t before = xmpp.m_sent.size();
        const bool sent = c.hint ? root->queryRoomletUriHint("team<a>@example.net", nullptr, &query)
                                 : root->queryRoomletUri("team<a>@example.net", nullptr, &query);
        ASSERT_TRUE(sent);
        ASSERT_EQ(before + 1, xmpp.m_sent.size());
        const XmppFake::SentIq &iq = xmpp.m_sent.back();
        EXPECT_EQ(MANAGEMENT, iq.to);
        EXPECT_EQ(&query, iq.handler);
        EXPECT_NE(std::string::npos, iq.payload.find("<uriQuery")) << iq.payload;
        EXPECT_NE(std::string::npos, iq.payload.find(c.flag)) << iq.payload;
        EXPECT_NE(std::string::npos, iq.payload.find("team&lt;a&gt;@example.net")) << iq.payload;
        EXPECT_EQ(16u, iq.id.size());
    }
    // With m_accept false the recording connection refuses the send; the query returns false and
    // its handler is never completed.
    xmpp.m_accept = false;
    EXPECT_FALSE(root->queryRoomletUri("team@example.net", nullptr, &query));
    EXPECT_EQ(0, query.completed);
}

// The writer gets text split in the middle of "a=ice-pwd", as in the filter test, plus a passcode
// attribute and an SRTP inline key. finishDiagnostics() ends the request. The payload must lack
// all three secrets but keep the ufrag line, the masked markers and the text around them.
TEST_F(RootOperationsTest, DiagnosticsReachTheServerWithEverySecretMasked)
{
    signIn();
    DiagnosticsExchange *exchange = root->startDiagnostics(&diagnostics);
    ASSERT_NE(nullptr, exchange);
    TextWriter *writer = exchange;
    writer->writeString("session 1\na=ice-ufrag:F7gI\na=ice-p");
    writer->writeString("wd:x9f0m6x2n2h0n9s7w3b0\n<join passcode='80085'/>\n");
    writer->writeString("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:KEYKEYKEYKEY\nend ]]> done");
    EXPECT_TRUE(root->finishDiagnostics(exchange));
    const XmppFake::SentIq *iq = lastSent("diagnostics");
    ASSERT_NE(nullptr, iq);
    EXPECT_TRUE(iq->ended);
    EXPECT_EQ(MANAGEMENT, iq->to);
    for (const char *secret : {"x9f0m6x2n2h0n9s7w3b0", "80085", "KEYKEYKEYKEY"})
        EXPECT_EQ(std::string::npos, iq->payload.find(secret)) << secret << " in " << iq->payload;
    for (const char *kept : {"session 1", "a=ice-ufrag:F7gI", "a=ice-pwd:***", "passcode='***'", "done"})
        EXPECT_NE(std::string::npos, iq->payload.find(kept)) << kept << " not in " << iq->payload;
}

// A refused send makes startDiagnostics() return null, and no diagnostics request shows up among
// the sent requests.
TEST_F(RootOperationsTest, ARefusedDiagnosticsRequestSendsNothing)
{
    signIn();
    xmpp.m_accept = false;
    EXPECT_EQ(nullptr, root->startDiagnostics(&diagnostics));
    EXPECT_EQ(nullptr, lastSent("diagnostics"));
}

// ---- Finding contacts ----

TEST_F(RootOperationsTest, ContactsByUriTakeTheTypeFromTheScheme)
{
    // bob is made through findOrCreateContact and holds the fixture's reference; each lookup must
    // leave his usage count as it was.
    Contact *bob = contactFor("bob@example.net");
    ASSERT_NE(nullptr, bob);
    struct Case {
        const char *uri;
        uint32_t type;         // asked for
        bool isBob;            // found the existing contact
        uint32_t methodType;   // of the matching method
        // In each row type 0 lets the scheme choose the method. The bare address asks for XMPP
        // explicitly. An unknown scheme ("fax") gives an untyped method whose address keeps the
        // whole text.
        const char *address;   // of the matching method
    } cases[] = {
        {"xmpp:bob@example.net", 0, true, CONTACT_METHOD_TYPE_XMPP, "bob@example.net"},
        {"XMPP:bob@example.net", 0, true, CONTACT_METHOD_TYPE_XMPP, "bob@example.net"},
        {"bob@example.net", CONTACT_METHOD_TYPE_XMPP, true, CONTACT_METHOD_TYPE_XMPP, "bob@example.net"},
        {"xmpp:carol@example.net", 0, false, CONTACT_METHOD_TYPE_XMPP, "carol@example.net"},
        {"sip:dan@sip.example.net", 0, false, CONTACT_METHOD_TYPE_SIP, "dan@sip.example.net"},
        {"phone:+441234", 0, false, CONTACT_METHOD_TYPE_PHONE, "+441234"},
        {"mailto:eve@example.net", 0, false, CONTACT_METHOD_TYPE_MAILTO, "eve@example.net"},
        {"fax:5551234", 0, false, CONTACT_METHOD_TYPE_UNTYPED, "fax:5551234"},
    };
    std::vector<Contact *> made;
    for (const Case &c : cases) {
        ContactMethod *method = nullptr;
        const uint32_t before = bob->usageCount();
        Contact *contact = root->findContactByUri(this, c.uri, &method, c.type);
        ASSERT_NE(nullptr, contact) << c.uri;
        ASSERT_NE(nullptr, method) << c.uri;
        EXPECT_EQ(c.isBob, contact == bob) << c.uri;
        EXPECT_EQ(c.methodType, method->getType()) << c.uri;
        EXPECT_STREQ(c.address, method->getUri().c_str()) << c.uri;
        EXPECT_EQ(before, bob->usageCount()) << c.uri << ": no extra reference";
        // A newly made contact comes back with usage count 0. The test takes a reference under the
        // lock so that the contact survives, and drops it at the end.
        if (!c.isBob) {
            // New, with no reference of the caller's: the caller takes one.
            EXPECT_EQ(0u, contact->usageCount()) << c.uri;
            root->lock();
            contact->addRef(this, __FILE__, __LINE__);
            root->unlock();
            made.push_back(contact);
        }
    }
    // The same URI again finds the contact made for it.
    ContactMethod *method = nullptr;
    // The first contact made, carol's, is found again rather than made twice; "xmpp:" with an
    // empty address gives no contact.
    EXPECT_EQ(made[0], root->findContactByUri(this, "xmpp:carol@example.net", &method, 0));
    EXPECT_EQ(bob, root->findContactByJid("bob@example.net"));
    EXPECT_EQ(nullptr, root->findContactByJid("nobody@example.net"));
    EXPECT_EQ(nullptr, root->findContactByUri(this, "xmpp:", &method, 0));
    for (Contact *contact : made)
        dropContact(contact);
    dropContact(bob);
}

// The first lookup matches by JID because no contact has the key yet. It also copies the entry's
// key and names onto bob. The second lookup gives a different JID and still finds bob by the key
// alone.
TEST_F(RootOperationsTest, ADirectoryEntryFindsItsContactByKeyThenByAddress)
{
    Contact *bob = contactFor("bob@example.net");
    WqManagementClientMessages::DirectoryRecord entry{};
    std::snprintf(entry.key, sizeof entry.key, "dir-42");
    std::snprintf(entry.jid, sizeof entry.jid, "bob@example.net");
    std::snprintf(entry.first, sizeof entry.first, "Bob");
    std::snprintf(entry.last, sizeof entry.last, "Builder");
    std::snprintf(entry.display, sizeof entry.display, "Bob B");
    // By address first (no contact has the key yet); refreshed from the entry.
    EXPECT_EQ(bob, root->findContactByDirectoryEntry(entry));
    EXPECT_EQ("dir-42", bob->getDirectoryKey());
    EXPECT_EQ("Bob", bob->getFirstName());
    // Now by its key, whatever the address says.
    std::snprintf(entry.jid, sizeof entry.jid, "robert@example.net");
    EXPECT_EQ(bob, root->findContactByDirectoryEntry(entry));
    WqManagementClientMessages::DirectoryRecord stranger{};
    std::snprintf(stranger.key, sizeof stranger.key, "dir-7");
    std::snprintf(stranger.jid, sizeof stranger.jid, "zed@example.net");
    EXPECT_EQ(nullptr, root->findContactByDirectoryEntry(stranger));
    // A search result made into a contact stays out of the registry.
    const size_t before = root->contactCount();
    Contact *result = root->createContactFromDirectoryEntry(this, stranger);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ("dir-7", result->getDirectoryKey());
    EXPECT_EQ(before, root->contactCount());
    EXPECT_EQ(nullptr, root->findContactByJid("zed@example.net"));
    dropContact(result);
    dropContact(bob);
}

// ---- The dump ----

// A model whose own dump holds secrets, as a media session's text or a
// payload copy could.
class TalkativeModel : public Model {
public:
    // A plain model made directly over the root, so that the dump test can add model text holding
    // secrets without building a call or session.
    explicit TalkativeModel(UserModelsBase *root) : Model(root, false) {}
    const std::string &getModelName() const override { return m_name; }
    void eventsPending() override {}
    void referenced(const ModelHolder &) override {}
    void released(const ModelHolder &) override {}
    // The base dump comes first, then a passcode attribute, an ICE password, an SRTP key, a TURN
    // username and an RDP password. The secrets test expects each of these values to be masked in
    // the full dump.
    void writeDebug(TextWriter &writer) override
    {
        Model::writeDebug(writer);
        writer.writeString("  <join uri='meet@example.net' passcode='27182818284'/>\n");
        writer.writeString("  a=ice-pwd:Ohb1dyBr7dbwfhk3\n  a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:S3jc4nG3qQ7r2v37w\n");
        writer.writeString("  <turnServer username='turnuser' rdpPassword='Rdp-Pa55'/>\n");
    }

private:
    std::string m_name = "Talkative";
};

// Without sign-in the root still holds two contacts, the local one and the server one, each with
// its own dump, plus two contact lists; the management server line is empty.
TEST_F(RootOperationsTest, TheDumpListsTheSpecialContactsWhenNothingElseExists)
{
    StringWriter out;
    root->writeDebug(out);
    const std::string &dump = out.text;
    for (const char *line : {"Unprocessed events 0\n", "Num contacts: 2\n", "Num calls: 0; in call list 0\n",
                             "Num roomlets: 0; in roomlet list 0\n", "Num endpoints: 0; in sip endpoint list 0\n",
                             "Num resources: 0; in resource list 0\n", "Num recent calls: 0\n",
                             "Canary: 0x12345678\n", "Audio mute status: unmuted\n",
                             "Video mute status: unmuted\n", "Management server: \n", "Currently logged in clients:\n"})
        EXPECT_NE(std::string::npos, dump.find(line)) << line << " not in\n" << dump;
    // Without the generic endpoint list there is one endpoint line only.
    EXPECT_EQ(dump.find("Num endpoints:"), dump.rfind("Num endpoints:"));
    auto models = [&dump](const char *name) {
        size_t n = 0;
        // Each search starts one past the last hit, so the lambda counts every occurrence of the
        // text, overlapping ones included.
        for (size_t at = dump.find(name); at != std::string::npos; at = dump.find(name, at + 1))
            ++n;
        return n;
    };
    // The local and the server contact, with their own dumps; both contact lists.
    EXPECT_EQ(2u, models(": Contact\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("  Display name: Alice\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("  xmpp:alice@example.net from source")) << dump;
    EXPECT_EQ(2u, models(": ContactList\n")) << dump;
}

TEST_F(RootOperationsTest, TheDumpOfEveryRootHoldsNoSecretOfItsModelsOrItsSession)
{
    signIn();
    // A TURN answer with credentials: the session keeps them, the dump not.
    ASSERT_FALSE(parts.turns.empty());
    // The TURN answer's username and password are kept by the session; the dump must show neither.
    WqManagementClientMessages::TurnServerResponse turn{};
    turn.serverCount = 1;
    std::snprintf(turn.servers[0].ip, sizeof turn.servers[0].ip, "127.0.0.1");
    std::snprintf(turn.servers[0].username, sizeof turn.servers[0].username, "turn-user-77");
    std::snprintf(turn.servers[0].password, sizeof turn.servers[0].password, "Turn-Pa55word");
    parts.turns.front()->succeeded(turn);
    // The answered request is erased by hand so that TearDown does not answer it a second time.
    parts.turns.erase(parts.turns.begin());
    drain();
    root->lock();
    // The model is made under the root's lock, and released and deleted under it at the end;
    // between the two it appears in writeDebugAll()'s dump as ": Talkative".
    auto *talkative = new TalkativeModel(root);
    root->unlock();

    StringWriter out;
    UserModels::writeDebugAll(out);
    const std::string &dump = out.text;
    EXPECT_NE(std::string::npos, dump.find("Management server: management.example.net\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find("Server status status@pubsub.example.net\n")) << dump;
    EXPECT_NE(std::string::npos, dump.find(": Talkative\n")) << dump;
    // The join URI sits in the same line as the passcode and must survive, so the mask removes
    // only the secret value and not the whole line.
    EXPECT_NE(std::string::npos, dump.find("meet@example.net")) << dump;
    for (const char *secret : {"27182818284", "Ohb1dyBr7dbwfhk3", "S3jc4nG3qQ7r2v37w", "Rdp-Pa55", "turnuser",
                               "turn-user-77", "Turn-Pa55word"})
        EXPECT_EQ(std::string::npos, dump.find(secret)) << secret << " in\n" << dump;

    root->lock();
    talkative->release(root, __FILE__, __LINE__);
    delete talkative;
    root->unlock();
}

// ---- Joins by link ----

TEST_F(RootOperationsTest, AJoinByLinkTwiceGivesOneCallAndOneJoin)
{
    signIn();
    WqGuid first{}, second{};
    wq_guid_from_string(&first, "20000000-0000-4000-8000-000000000001");
    wq_guid_from_string(&second, "20000000-0000-4000-8000-000000000002");
    // A nil GUID gives no call.
    EXPECT_EQ(nullptr, root->joinConference(WqGuid{}, "meet@example.net", nullptr));

    Call *call = root->joinConference(first, "meet@example.net", "9753186420");
    ASSERT_NE(nullptr, call);
    // Joining again with the same GUID, by link or by numeric id, returns the first call. A
    // different GUID gives a second call, so exactly two join requests are sent.
    EXPECT_EQ(call, root->joinConference(first, "meet@example.net", "9753186420"));
    EXPECT_EQ(call, root->joinConferenceByNumericId(first, "555123", nullptr));
    Call *byNumber = root->joinConferenceByNumericId(second, "555123", nullptr);
    ASSERT_NE(nullptr, byNumber);
    EXPECT_NE(call, byNumber);

    std::vector<XmppFake::SentIq *> joins;
    for (XmppFake::SentIq &iq : xmpp.m_sent) {
        if (iq.payload.find("<callConference") != std::string::npos)
            joins.push_back(&iq);
    }
    ASSERT_EQ(2u, joins.size());
    EXPECT_EQ(MANAGEMENT, joins[0]->to);
    EXPECT_NE(std::string::npos, joins[0]->payload.find("meet@example.net")) << joins[0]->payload;
    EXPECT_NE(std::string::npos, joins[1]->payload.find("555123")) << joins[1]->payload;

    // The passcode the join carried stays out of the dump.
    StringWriter out;
    root->writeDebug(out);
    EXPECT_NE(std::string::npos, out.text.find("Num calls: 2;")) << out.text;
    // The passcode given with the join must not appear anywhere in the root's dump.
    EXPECT_EQ(std::string::npos, out.text.find("9753186420")) << out.text;

    // Unanswered joins fail; nothing holds the calls any longer.
    for (XmppFake::SentIq *iq : joins)
        iq->handler->noResponse(0);
    // The calls go first, their participant lists and boards after them.
    while (factory.collect(root) != 0) {
    }
    drain();
    StringWriter after;
    root->writeDebug(after);
    EXPECT_NE(std::string::npos, after.text.find("Num calls: 0;")) << after.text;
}

} // namespace
