/*
 * Tests the three management lookups (conference URI, corporate directory, branding) and the
 * handler registration, driving each through a fake connection and a ManagementMessageHandler
 * bound to it. Each lookup is first in flight, then moves to the waiting registry once the
 * server's first answer returns a session id. It completes only when a later server request with
 * that id is fed to the handler from SERVER. The tests check what each outcome handler records,
 * the condition the handler answers with, and the in-flight and waiting counts, which must return
 * to zero after every report or cancel.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_core/wq_control/lookups/branding_uri_lookup.h"
#include "client_core/wq_control/lookups/conference_uri_lookup.h"
#include "client_core/wq_control/lookups/corporate_directory_lookup.h"
#include "client_core/wq_control/server_requests/management_message_handler.h"
#include "client_core/wq_control/server_requests/message_handlers.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;
using ControlFake::Connection;

namespace {

// Address every lookup is sent to and the default sender of server requests; requests from any
// other sender are refused as forbidden.
const char SERVER[] = "management.example.net";
// Session id the first answers hand back and every later server result carries; it is what ties a
// result to its waiting lookup.
const char SESSION[] = "5e55104e-0000-4000-8000-000000000001";
// Valid GUID text used as a URI result's configuredGuid and as a branding resource id.
const char CONFERENCE[] = "c0cfe4e0-0000-4000-8000-000000000002";

// Management client namespace text, put as xmlns on every payload these tests build.
std::string ns()
{
    return wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
}

// Records each report as a string so a test can compare the whole sequence; the name in found
// arrives unescaped, so the payload's R&amp;D is recorded as "found R&D".
struct UriOutcome : ClientCore::WqControl::ConferenceUriLookupResponseHandler {
    void found(const WqManagementClientMessages::UriLookupResult &result) override
    {
        events.push_back(std::string("found ") + result.name);
    }
    void notFound() override { events.push_back("not found"); }
    std::vector<std::string> events;
};

// Prefixes each event with the value given to send, so a search sent with 7 reports "7 record
// Ann", "7 batch" and so on.
struct DirectoryOutcome : CorporateDirectoryLookupResponseHandler {
    void record(uint32_t value, const WqManagementClientMessages::DirectoryRecord &record) override
    {
        events.push_back(std::to_string(value) + " record " + record.name);
        // When set, the first record delivered cancels the search from inside the callback; the
        // test then expects no later record from the same batch.
        if (cancelOnRecord != nullptr)
            CorporateDirectoryLookup::cancel(cancelOnRecord);
    }
    void batchEnded(uint32_t value) override { events.push_back(std::to_string(value) + " batch"); }
    void searchEnded(uint32_t value, bool more) override
    {
        events.push_back(std::to_string(value) + (more ? " ended more" : " ended"));
    }
    void searchFailed(uint32_t value) override { events.push_back(std::to_string(value) + " failed"); }
    std::vector<std::string> events;
    // Null by default, so record only logs.
    CorporateDirectoryLookup *cancelOnRecord = nullptr;
};

// Records a found location, unescaped, or a not-found report.
struct BrandingOutcome : BrandingUriRequestResponseHandler {
    void found(const char *location) override { events.push_back(std::string("found ") + location); }
    void notFound() override { events.push_back("not found"); }
    std::vector<std::string> events;
};

// One fake connection and one ManagementMessageHandler built on it; lookups sent through xmpp
// leave their response handler in m_sent, and server requests are fed to handler.
class LookupTest : public testing::Test {
protected:
    // The server's request with payload, from sender; the answer's condition.
    uint32_t serverRequest(const std::string &payload, const std::string &sender = SERVER)
    {
        // The sender is set before feeding because the handler compares the request's from address
        // with the lookup's server.
        xmpp.m_from = sender;
        // Each request is opened with requestStarted before its payload is fed, the same order the
        // abort test follows by hand.
        handler.requestStarted();
        ControlFake::feed(&handler, payload);
        // Condition of the answer just sent for this request; 0 means a plain result.
        return xmpp.lastAnswer();
    }
    // Response handler of the IQ sent last, which is the lookup the test has just sent.
    Xmpp::IqResponseHandler *lastSentHandler() { return xmpp.m_sent.back().handler; }
    // Stands in for the server's immediate answer carrying SESSION; element and attribute differ
    // by lookup: lookingUp and sessionId for URI, searching for directory,
    // brandingResourceLookupResponse and session for branding.
    void firstAnswer(const char *element, const char *attribute = "sessionId")
    {
        ControlFake::result(lastSentHandler(),
                            "<" + std::string(element) + " xmlns='" + ns() + "' " + attribute + "='" + SESSION + "'/>");
    }
    // A URI result for SESSION; extra supplies the attributes that decide found or not found.
    std::string uriResult(const std::string &extra) const
    {
        return "<uriLookupResult xmlns='" + ns() + "' sessionId='" + SESSION + "' " + extra + "/>";
    }
    // A directory batch for SESSION; attributes carry sessionComplete, moreRecords or failure, and
    // records the record elements.
    std::string directoryResults(const std::string &attributes, const std::string &records) const
    {
        return "<directoryResults xmlns='" + ns() + "' sessionId='" + SESSION + "' " + attributes + ">" + records +
               "</directoryResults>";
    }
    static std::string record(const std::string &name) { return "<record><name>" + name + "</name></record>"; }

    // xmpp is declared first so it is constructed before the handler that is given its address.
    Connection xmpp;
    ManagementMessageHandler handler{&xmpp};
};

// Follows one URI lookup through in flight, waiting, a refused forged result, the accepted result
// and a repeat.
TEST_F(LookupTest, UriLookupCompletesOnceFromItsServer)
{
    UriOutcome outcome;
    ASSERT_NE(nullptr, ConferenceUriLookup::send("room", 0, &outcome, &xmpp, SERVER));
    // Until the first answer the lookup is only in flight and cannot be matched to a server
    // result.
    EXPECT_EQ(1u, uriLookups().inFlightCount());
    firstAnswer("lookingUp");
    // The first answer moves it from in flight to waiting without reporting anything.
    EXPECT_EQ(0u, uriLookups().inFlightCount());
    EXPECT_EQ(1u, uriLookups().waitingCount());
    EXPECT_TRUE(outcome.events.empty());

    const std::string found = uriResult(std::string("configuredGuid='") + CONFERENCE + "' name='R&amp;D'");
    // Another account cannot complete it: refused, nothing delivered.
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN, serverRequest(found, "mallory@example.net/x"));
    EXPECT_TRUE(outcome.events.empty());
    EXPECT_EQ(1u, uriLookups().waitingCount());

    // From SERVER the same result is accepted with a plain result and reported exactly once.
    EXPECT_EQ(0u, serverRequest(found));
    EXPECT_EQ(std::vector<std::string>{"found R&D"}, outcome.events);
    const ControlFake::Answer &answer = xmpp.m_answers.back();
    // The answer goes back to the server under the request's id; the from and id values are the
    // fake connection's own.
    EXPECT_EQ("alice@example.net/desk", answer.from);
    EXPECT_EQ(SERVER, answer.to);
    EXPECT_EQ("server1", answer.id);
    // A repeat finds nothing waiting.
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, serverRequest(found));
    EXPECT_EQ(1u, outcome.events.size());
    // Completion removed the lookup from the waiting registry.
    EXPECT_EQ(0u, uriLookups().waitingCount());
}

// Both a failed='true' result and one with a name but no configuredGuid report not found.
TEST_F(LookupTest, UriLookupResultsThatFindNothingReportNotFound)
{
    const std::string results[] = {uriResult("failed='true'"), uriResult("name='nobody'")};
    for (const std::string &result : results) {
        UriOutcome outcome;
        // Each pass sends a new lookup so the previous one's completion cannot interfere.
        ASSERT_NE(nullptr, ConferenceUriLookup::send("room", 2, &outcome, &xmpp, SERVER));
        firstAnswer("lookingUp");
        EXPECT_EQ(0u, serverRequest(result));
        EXPECT_EQ(std::vector<std::string>{"not found"}, outcome.events);
    }
    // A result that cannot be read leaves nothing changed.
    EXPECT_EQ(Xmpp::STANZA_ERROR_BAD_REQUEST,
              serverRequest("<uriLookupResult xmlns='" + ns() + "' sessionId='not-a-guid'/>"));
}

// Four kinds of failed first answer: an error stanza, no response, a result without a session id
// and an empty result. Each of the three lookup kinds must report failure once and free itself, so
// every registry count ends at zero.
TEST_F(LookupTest, FirstAnswersThatFailReportAndFree)
{
    struct Row {
        const char *name;
        std::function<void(Xmpp::IqResponseHandler *)> answer;
    };
    const Row rows[] = {
        {"error", [](Xmpp::IqResponseHandler *h) { ControlFake::error(h, 9); }},
        {"no answer", [](Xmpp::IqResponseHandler *h) { h->noResponse(0); }},
        {"no session", [](Xmpp::IqResponseHandler *h) { ControlFake::result(h, "<lookingUp xmlns='" + ns() + "'/>"); }},
        {"empty result", [](Xmpp::IqResponseHandler *h) { ControlFake::result(h, ""); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UriOutcome uri;
        DirectoryOutcome directory;
        BrandingOutcome branding;
        ASSERT_NE(nullptr, ConferenceUriLookup::send("room", 0, &uri, &xmpp, SERVER));
        // Each lookup is answered right after it is sent, since lastSentHandler only reaches the
        // most recent send.
        row.answer(lastSentHandler());
        ASSERT_NE(nullptr, CorporateDirectoryLookup::send("smith", 3, &directory, &xmpp, SERVER));
        row.answer(lastSentHandler());
        ASSERT_NE(nullptr, BrandingUriLookup::send(WqGuid{}, &branding, &xmpp, SERVER));
        row.answer(lastSentHandler());
        EXPECT_EQ(std::vector<std::string>{"not found"}, uri.events);
        // A directory failure carries the value 3 given to send.
        EXPECT_EQ(std::vector<std::string>{"3 failed"}, directory.events);
        EXPECT_EQ(std::vector<std::string>{"not found"}, branding.events);
    }
    EXPECT_EQ(0u, uriLookups().inFlightCount() + uriLookups().waitingCount());
    EXPECT_EQ(0u, directoryLookups().inFlightCount() + directoryLookups().waitingCount());
    EXPECT_EQ(0u, brandingLookups().inFlightCount() + brandingLookups().waitingCount());
}

// Cancelling before the first answer and after it both suppress every report.
TEST_F(LookupTest, CancelledLookupsAreNeverReported)
{
    UriOutcome early;
    ConferenceUriLookup *inFlight = ConferenceUriLookup::send("room", 0, &early, &xmpp, SERVER);
    ConferenceUriLookup::cancel(inFlight);
    // The first answer still arrives for the cancelled lookup; it must not enter the waiting
    // registry.
    firstAnswer("lookingUp"); // frees it without a report
    EXPECT_EQ(0u, uriLookups().waitingCount());

    UriOutcome late;
    ConferenceUriLookup *waiting = ConferenceUriLookup::send("room", 0, &late, &xmpp, SERVER);
    firstAnswer("lookingUp");
    ConferenceUriLookup::cancel(waiting);
    ConferenceUriLookup::cancel(waiting); // a second cancel finds nothing
    // The cancelled waiting lookup is gone, so its result finds nothing.
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              serverRequest(uriResult(std::string("configuredGuid='") + CONFERENCE + "'")));

    // A branding lookup whose owner goes away is withdrawn the same way.
    BrandingOutcome owner;
    BrandingUriLookup *branding = BrandingUriLookup::send(WqGuid{}, &owner, &xmpp, SERVER);
    firstAnswer("brandingResourceLookupResponse", "session");
    BrandingUriLookup::cancel(branding);
    EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND,
              serverRequest("<brandingResourceLookupResult xmlns='" + ns() + "' session='" + SESSION +
                            "'><resource id='" + CONFERENCE + "'>https://cdn.example.net/b.png</resource>"
                            "</brandingResourceLookupResult>"));
    EXPECT_TRUE(early.events.empty());
    EXPECT_TRUE(late.events.empty());
    EXPECT_TRUE(owner.events.empty());
}

// A branding result either delivers its resource text, unescaped, or reports not found on a
// failure element; either way the lookup is then removed, so repeating the same request finds
// nothing.
TEST_F(LookupTest, BrandingResultsDeliverTheLocationOrNotFound)
{
    struct Row {
        std::string body;
        std::string event;
    };
    const Row rows[] = {
        {std::string("<resource id='") + CONFERENCE + "'>https://cdn.example.net/b.png?a=1&amp;b=2</resource>",
         "found https://cdn.example.net/b.png?a=1&b=2"},
        {"<failure/>", "not found"},
    };
    for (const Row &row : rows) {
        BrandingOutcome outcome;
        ASSERT_NE(nullptr, BrandingUriLookup::send(WqGuid{}, &outcome, &xmpp, SERVER));
        firstAnswer("brandingResourceLookupResponse", "session");
        const std::string request = "<brandingResourceLookupResult xmlns='" + ns() + "' session='" + SESSION + "'>" +
                                    row.body + "</brandingResourceLookupResult>";
        EXPECT_EQ(0u, serverRequest(request));
        EXPECT_EQ(std::vector<std::string>{row.event}, outcome.events);
        EXPECT_EQ(Xmpp::STANZA_ERROR_ITEM_NOT_FOUND, serverRequest(request));
    }
}

// Directory batches: without sessionComplete a batch ends with a batch event; sessionComplete with
// moreRecords ends the search with "ended more"; an empty complete batch gives only "ended"; and a
// failure batch reports failed without delivering its record.
TEST_F(LookupTest, DirectoryBatchesEndAndFailApart)
{
    DirectoryOutcome outcome;
    ASSERT_NE(nullptr, CorporateDirectoryLookup::send("smith", 7, &outcome, &xmpp, SERVER));
    firstAnswer("searching");
    EXPECT_EQ(0u, serverRequest(directoryResults("", record("Ann") + record("Bob"))));
    EXPECT_EQ(0u, serverRequest(directoryResults("sessionComplete='true' moreRecords='true'", record("Cy"))));
    EXPECT_EQ((std::vector<std::string>{"7 record Ann", "7 record Bob", "7 batch", "7 record Cy", "7 ended more"}),
              outcome.events);
    // Results for a finished session are taken and dropped.
    EXPECT_EQ(0u, serverRequest(directoryResults("sessionComplete='true'", record("Dee"))));
    EXPECT_EQ(5u, outcome.events.size());

    DirectoryOutcome empty;
    ASSERT_NE(nullptr, CorporateDirectoryLookup::send("nobody", 8, &empty, &xmpp, SERVER));
    firstAnswer("searching");
    EXPECT_EQ(0u, serverRequest(directoryResults("sessionComplete='true'", "")));
    EXPECT_EQ(std::vector<std::string>{"8 ended"}, empty.events);

    DirectoryOutcome failed;
    ASSERT_NE(nullptr, CorporateDirectoryLookup::send("smith", 9, &failed, &xmpp, SERVER));
    firstAnswer("searching");
    // A forged batch is refused and leaves the search waiting for the real one.
    EXPECT_EQ(Xmpp::STANZA_ERROR_FORBIDDEN,
              serverRequest(directoryResults("", record("Forged")), "mallory@example.net/x"));
    // The record inside a failure batch is never delivered, only the failure.
    EXPECT_EQ(0u, serverRequest(directoryResults("failure='true'", record("Eve"))));
    EXPECT_EQ(std::vector<std::string>{"9 failed"}, failed.events);
    EXPECT_EQ(0u, directoryLookups().waitingCount());
}

// Cancelling from inside a record callback stops the rest of the batch: Bob is never delivered,
// the request is still answered with a result, and nothing stays waiting.
TEST_F(LookupTest, CancelFromInsideARecordStopsTheDeliverySafely)
{
    DirectoryOutcome outcome;
    CorporateDirectoryLookup *search = CorporateDirectoryLookup::send("smith", 4, &outcome, &xmpp, SERVER);
    firstAnswer("searching");
    outcome.cancelOnRecord = search;
    EXPECT_EQ(0u, serverRequest(directoryResults("sessionComplete='true'", record("Ann") + record("Bob"))));
    EXPECT_EQ(std::vector<std::string>{"4 record Ann"}, outcome.events);
    EXPECT_EQ(0u, directoryLookups().waitingCount());

    // An abandoned batch fails its search.
    DirectoryOutcome aborted;
    ASSERT_NE(nullptr, CorporateDirectoryLookup::send("smith", 5, &aborted, &xmpp, SERVER));
    firstAnswer("searching");
    // Cleared so the check below can show an aborted payload gets no answer.
    xmpp.m_answers.clear();
    handler.requestStarted();
    // A parser is fed an unterminated payload by hand, so the directoryResults element never
    // closes and the first record is delivered before the abort.
    Xml::XmlParser parser;
    parser.setClient(&handler);
    const std::string part = "<directoryResults xmlns='" + ns() + "' sessionId='" + SESSION + "'>" + record("Ann");
    parser.parse(part.data(), static_cast<uint32_t>(part.size()), false, nullptr, nullptr);
    // Aborting mid-payload fails the search after the record already delivered.
    handler.payloadAborted();
    EXPECT_EQ((std::vector<std::string>{"5 record Ann", "5 failed"}), aborted.events);
    EXPECT_TRUE(xmpp.m_answers.empty());
    EXPECT_EQ(0u, directoryLookups().waitingCount());
}

// An element in the namespace with no parser is answered as not implemented, and the handler logs
// one line to stdout.
TEST_F(LookupTest, UnknownElementsAreNotImplemented)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED, serverRequest("<somethingNew xmlns='" + ns() + "'/>"));
    EXPECT_EQ("No parser available to handle message\n", testing::internal::GetCapturedStdout());
}

// Registration takes four namespaces in this order and advertises only the v1 media feature;
// unregistering removes them all, and a null connection gets no handlers.
TEST(MessageHandlersTest, RegistrationAnnouncesMediaAndTakesTheManagementRoomletAndMediaNamespaces)
{
    // After initialise with true, controlVerbose reports true.
    initialise(true, 1, 1);
    EXPECT_TRUE(controlVerbose());
    Connection xmpp;
    MessageHandlers *handlers = registerMessageHandlers(&xmpp);
    ASSERT_NE(nullptr, handlers);
    EXPECT_EQ((std::vector<std::string>{wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT), wq_namespace(WQ_NAMESPACE_MEDIA),
                                        wq_namespace(WQ_NAMESPACE_MEDIA_V2), wq_namespace(WQ_NAMESPACE_ROOMLET)}),
              xmpp.m_registeredNamespaces);
    EXPECT_EQ(std::vector<std::string>{wq_namespace(WQ_NAMESPACE_MEDIA)}, xmpp.features());
    unregisterMessageHandlers(handlers);
    EXPECT_TRUE(xmpp.m_registeredNamespaces.empty());
    EXPECT_TRUE(xmpp.features().empty());
    EXPECT_EQ(nullptr, registerMessageHandlers(nullptr));
}

} // namespace
