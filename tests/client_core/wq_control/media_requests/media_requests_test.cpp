/*
 * Tests the media and resource requesters that send IQ sets and report their outcome to a handler.
 * A table of payload cases checks that each requester sends one well-formed IQ to the server, with
 * required text present and forbidden text absent, and then reports "ok" once on a result. Other
 * tests cover notices without handlers, refused sends, error and time-out outcomes, an oversized
 * offer, an empty server address and the resource requesters' answers and logs. Outcome implements
 * every handler interface and turns each report into a string for comparison.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client_core/wq_control/media_requests/media_requests.h"
#include "client_core/wq_control/media_requests/resource_requests.h"
#include "common/session_description/session_description.h"
#include "common/wq_random/wq_guid.h"
#include "protocols/control_payload_values/namespaces.h"
#include "tests/client_core/wq_control/control_fake.h"

using namespace ClientCore::WqControl;
using ControlFake::Connection;

namespace {

// Address all media requests here are sent to; each case checks the IQ goes there.
const char MEDIA_SERVER[] = "control.example.net";
const char GUID_A[] = "0a1b2c3d-0000-4000-8000-00000000000a";
const char GUID_B[] = "0a1b2c3d-0000-4000-8000-00000000000b";

// Parses GUID text and fails the test if the text is not a valid GUID.
WqGuid guid(const char *text)
{
    WqGuid out{};
    EXPECT_TRUE(wq_guid_from_string(&out, text));
    return out;
}

std::string ns(WqNamespacePath path)
{
    return wq_namespace(path);
}

bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// One object serving as every response handler these requesters take; the reports of all of them
// land in one list in call order.
struct Outcome : SessionOfferResponseHandler,
                 AdvertiseMediaResponseHandler,
                 RequestMediaResponseHandler,
                 ConfigureMediaResponseHandler,
                 SipEndpointCreateResponseHandler {
    std::vector<std::string> reports;
    void succeeded() override { reports.push_back("ok"); }
    // Success carrying a GUID, recorded with the GUID's text, as a create does with its configured
    // GUID.
    void succeeded(const WqGuid &value) override
    {
        char text[WQ_GUID_TEXT_BUFFER_SIZE];
        WQ_GUID_TO_STRING(text, &value);
        reports.push_back(std::string("ok ") + text);
    }
    void failed(uint32_t status) override { reports.push_back("failed " + std::to_string(status)); }
};

// The outcome as the plain handler the resource requests take.
RequestOutcomeHandler *plain(Outcome &outcome)
{
    // Converts through SessionOfferResponseHandler to pick which base the plain-handler requesters
    // receive.
    return static_cast<SessionOfferResponseHandler *>(&outcome);
}

// An offer for GUID_A whose client name holds '&', so the payload must escape it; the description
// may be null.
WqMediaMessages::SessionOffer offer(SessionDescription *description)
{
    WqMediaMessages::SessionOffer out;
    WqMediaMessages::clearSessionOffer(&out);
    out.resource = guid(GUID_A);
    std::snprintf(out.clientName, sizeof(out.clientName), "%s", "Halyard & co");
    std::snprintf(out.clientVersion, sizeof(out.clientVersion), "%s", "1.0");
    out.sessionDescription = description;
    return out;
}

// A requester call plus substrings its payload must contain and must not contain.
struct PayloadCase {
    const char *name;
    std::function<bool(Outcome &, Connection &)> send;
    std::vector<std::string> present;
    std::vector<std::string> absent;
};

TEST(MediaRequests, PayloadsAreWellFormedAndCarryTheirParts)
{
    SessionDescription *description = SessionDescription::create();
    ASSERT_NE(description, nullptr);
    // xmlns attributes as the writer emits them, with double quotes, for telling v1 payloads from
    // v2.
    const std::string v1 = "xmlns=\"" + ns(WQ_NAMESPACE_MEDIA) + "\"";
    const std::string v2 = "xmlns=\"" + ns(WQ_NAMESPACE_MEDIA_V2) + "\"";
    std::vector<PayloadCase> cases = {
        {"offer v1 without description",
         [&](Outcome &o, Connection &x) { return SessionOfferer::send(offer(nullptr), 1, &o, &x, MEDIA_SERVER); },
         {"<sessionOffer " + v1, "resource=\"" + std::string(GUID_A) + "\"", "name=\"Halyard &amp; co\"", "<turn />"},
         {"sessionDescription", "latchVideoStreams", "disableDtlsAes"}},
        {"offer v2 with description",
         [&](Outcome &o, Connection &x) {
             // A v2 offer carries the Jingle description and no v1 namespace.
             return SessionOfferer::send(offer(description), 2, &o, &x, MEDIA_SERVER);
         },
         {"<sessionOffer " + v2, "<sessionDescription"},
         {v1}},
        // A newer server's number is spoken as the highest known version.
        {"offer protocol 7 clamped",
         [&](Outcome &o, Connection &x) { return SessionOfferer::send(offer(nullptr), 7, &o, &x, MEDIA_SERVER); },
         {"<sessionOffer " + v2},
         {}},
        {"advertisement v1",
         [&](Outcome &o, Connection &x) {
             // Only main audio is set, so the payload names mainAudio and no mainVideo.
             WqMediaMessages::ClientStreamAdvertisement a{};
             a.destination = guid(GUID_A);
             a.mainAudio.guid = guid(GUID_B);
             return StreamAdvertiseRequester::send(a, &o, &x, MEDIA_SERVER);
         },
         {"<streamAdvertisement " + v1, "destination=\"" + std::string(GUID_A), "type=\"mainAudio\""},
         {"mainVideo", "controlMuxId"}},
        {"advertisement v2 skips a nil entry",
         [&](Outcome &o, Connection &x) {
             WqMediaMessagesV2::StreamAdvertisement a;
             a.call = guid(GUID_A);
             a.count = 2;
             a.streams[0].video = true;  // nil GUID
             a.streams[1].guid = guid(GUID_B);
             a.streams[1].audio = true;
             // The first entry has no GUID, so only the audio entry reaches the payload.
             return StreamAdvertiseRequester::sendV2(a, &o, &x, MEDIA_SERVER);
         },
         {"<streamAdvertisement " + v2, "guid=\"" + std::string(GUID_B), "<audio"},
         {"<video"}},
        {"back-channel advertisement",
         [&](Outcome &o, Connection &x) {
             WqMediaMessagesV2::BackChannelStreamAdvertisement a;
             a.call = guid(GUID_A);
             a.count = 1;
             a.streams[0].referred = guid(GUID_B);
             a.streams[0].annotation = true;
             // One annotation entry referring to GUID_B; no control element is expected.
             return StreamAdvertiseRequester::sendBackChannel(a, &o, &x, MEDIA_SERVER);
         },
         {"<backChannelStreamAdvertisement " + v2, "referred=\"" + std::string(GUID_B), "<annotation"},
         {"<control"}},
        {"selection v1",
         [&](Outcome &o, Connection &x) {
             WqMediaMessages::StreamSelection s;
             s.source = guid(GUID_A);
             s.count = 1;
             s.streams[0].guid = guid(GUID_B);
             s.streams[0].multiplexId = 1;
             // v1 selection keeps the multiplex id as an attribute of the stream.
             return StreamSelectionRequester::send(s, &o, &x, MEDIA_SERVER);
         },
         {"<streamSelection " + v1, "source=\"" + std::string(GUID_A), "multiplexId=\"1\""},
         {}},
        {"selection v2",
         [&](Outcome &o, Connection &x) {
             WqMediaMessagesV2::StreamSelection s;
             s.call = guid(GUID_A);
             s.count = 1;
             s.streams[0].guid = guid(GUID_B);
             // Video selected with multiplex id 2 and audio left unselected, so no audio element
             // appears.
             s.streams[0].video = {true, 2};
             return StreamSelectionRequester::sendV2(s, &o, &x, MEDIA_SERVER);
         },
         {"<streamSelection " + v2, "<video multiplexId=\"2\""},
         {"<audio"}},
        // Layout 0 and no display size: an empty configuration element.
        {"configuration",
         [&](Outcome &o, Connection &x) {
             WqMediaMessages::StreamConfiguration c;
             c.source = guid(GUID_A);
             c.count = 1;
             c.streams[0].guid = guid(GUID_B);
             return StreamConfigurationRequester::send(c, &o, &x, MEDIA_SERVER);
         },
         {"<streamConfiguration " + v1, "<configuration></configuration>"},
         {"displaySize", "layout"}},
    };
    for (const PayloadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection each case, so m_sent holds only this case's IQ.
        Connection xmpp;
        Outcome outcome;
        ASSERT_TRUE(c.send(outcome, xmpp));
        ASSERT_EQ(xmpp.m_sent.size(), 1u);
        const XmppFake::SentIq &iq = xmpp.m_sent[0];
        EXPECT_EQ(iq.to, MEDIA_SERVER);
        EXPECT_EQ(iq.type, Xmpp::IQ_TYPE_SET);
        // Every request id has the length REQUEST_ID_LENGTH.
        EXPECT_EQ(iq.id.size(), REQUEST_ID_LENGTH);
        std::string why;
        EXPECT_TRUE(ControlFake::wellFormed(iq.payload, &why)) << iq.payload << "\n" << why;
        for (const std::string &part : c.present)
            EXPECT_TRUE(contains(iq.payload, part)) << part << " missing in " << iq.payload;
        for (const std::string &part : c.absent)
            EXPECT_FALSE(contains(iq.payload, part)) << part << " unexpected in " << iq.payload;
        // Every requester reports exactly once and then frees itself.
        ControlFake::result(iq.handler, "");
        // A result with an empty payload is reported as plain "ok" for every requester here.
        EXPECT_EQ(outcome.reports, std::vector<std::string>{"ok"});
    }
    SessionDescription::destroy(description);
}

// Session status and DTMF are sent without a response handler; their text is escaped, so "12#<"
// goes out as "12#&lt;".
TEST(MediaRequests, NoticesAndRefusedSends)
{
    Connection xmpp;
    WqMediaMessages::SessionStatus status{};
    status.guid = guid(GUID_A);
    status.type = WqMediaMessages::SESSION_STATUS_SCREENSHARE;
    status.audioMuted = true;
    EXPECT_TRUE(sendSessionStatus(status, &xmpp, MEDIA_SERVER));
    WqMediaMessages::DtmfData dtmf{};
    dtmf.guid = guid(GUID_A);
    std::snprintf(dtmf.digits, sizeof(dtmf.digits), "%s", "12#<");
    EXPECT_TRUE(sendDtmfData(dtmf, &xmpp, MEDIA_SERVER));
    ASSERT_EQ(xmpp.m_sent.size(), 2u);
    EXPECT_TRUE(contains(xmpp.m_sent[0].payload, "screenshare"));
    EXPECT_TRUE(contains(xmpp.m_sent[0].payload, "<audioMuted"));
    EXPECT_EQ(xmpp.m_sent[0].handler, nullptr);
    EXPECT_TRUE(contains(xmpp.m_sent[1].payload, "12#&lt;"));
    for (const XmppFake::SentIq &iq : xmpp.m_sent)
        EXPECT_TRUE(ControlFake::wellFormed(iq.payload)) << iq.payload;

    // A refused send returns false, calls nobody and leaks nothing.
    xmpp.m_accept = false;
    Outcome outcome;
    // The refused offer reports nothing to its handler; the status notice fails the same way.
    EXPECT_FALSE(SessionOfferer::send(offer(nullptr), 0, &outcome, &xmpp, MEDIA_SERVER));
    EXPECT_FALSE(sendSessionStatus(status, &xmpp, MEDIA_SERVER));
    EXPECT_TRUE(outcome.reports.empty());
}

// A result reports "ok", an error stanza reports its own number (24 here) and no response reports
// failed 1.
TEST(MediaRequests, OutcomesReachTheHandler)
{
    struct Case {
        const char *name;
        std::function<void(Xmpp::IqResponseHandler *)> answer;
        std::string report;
    };
    const std::vector<Case> cases = {
        {"result", [](Xmpp::IqResponseHandler *h) { ControlFake::result(h, ""); }, "ok"},
        {"unexpected-request", [](Xmpp::IqResponseHandler *h) { ControlFake::error(h, 24); }, "failed 24"},
        {"time-out", [](Xmpp::IqResponseHandler *h) { h->noResponse(0); }, "failed 1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Connection xmpp;
        Outcome outcome;
        WqMediaMessagesV2::StreamSelection s;
        s.call = guid(GUID_A);
        ASSERT_TRUE(StreamSelectionRequester::sendV2(s, &outcome, &xmpp, MEDIA_SERVER));
        c.answer(xmpp.m_sent[0].handler);
        EXPECT_EQ(outcome.reports, std::vector<std::string>{c.report});
    }
    // Without a handler the outcome is only logged.
    Connection xmpp;
    // With no handler the requester still sends, and its error answer is only logged.
    ASSERT_TRUE(SessionOfferer::send(offer(nullptr), 1, nullptr, &xmpp, MEDIA_SERVER));
    ControlFake::error(xmpp.m_sent[0].handler, 3);
}

TEST(MediaRequests, AnOfferLongerThanItsBufferIsSentWhole)
{
    // Enough media descriptions that the Jingle text passes the offer's
    // nominal 16384 characters: the payload grows instead of being cut.
    SessionDescription *description = SessionDescription::create();
    ASSERT_NE(description, nullptr);
    // 200 descriptions with long labels and mids push the Jingle text past that size.
    for (int i = 0; i < 200; ++i) {
        MediaDescription *media = MediaDescription::create();
        ASSERT_NE(media, nullptr);
        std::snprintf(media->m_label, sizeof(media->m_label), "label-%d-abcdefghijklmnopq", i);
        std::snprintf(media->m_mid, sizeof(media->m_mid), "mid-%d-abcdefghijklmnopqrstu", i);
        SessionDescription::addMediaDescription(description, media);
    }
    Connection xmpp;
    ASSERT_TRUE(SessionOfferer::send(offer(description), 2, nullptr, &xmpp, MEDIA_SERVER));
    ASSERT_EQ(xmpp.m_sent.size(), 1u);
    const std::string &payload = xmpp.m_sent[0].payload;
    EXPECT_GT(payload.size(), 16384u);
    // The closing tag at the very end shows the payload was not cut short.
    EXPECT_EQ(payload.substr(payload.size() - 15), "</sessionOffer>");
    EXPECT_TRUE(ControlFake::wellFormed(payload));
    // Answering lets the requester report and free itself before the description is destroyed.
    ControlFake::result(xmpp.m_sent[0].handler, "");
    SessionDescription::destroy(description);
}

// With an empty or null server address every resource requester returns false, sends nothing,
// reports nothing and logs why.
TEST(ResourceRequests, EmptyServerAddressSendsNothing)
{
    Connection xmpp;
    Outcome outcome;
    WqManagementClientMessages::ResourceCreate create{};
    WqManagementClientMessages::ResourceModify modify{};
    WqManagementClientMessages::ConnectionCreate connect{};
    WqManagementClientMessages::ConnectionConfigure configure{};
    testing::internal::CaptureStdout();
    EXPECT_FALSE(CreateRequester::send(create, &outcome, &xmpp, ""));
    EXPECT_FALSE(ModifyRequester::send(modify, plain(outcome), &xmpp, ""));
    // A null address is refused the same way as an empty one.
    EXPECT_FALSE(DestroyRequester::send(guid(GUID_A), plain(outcome), &xmpp, nullptr));
    EXPECT_FALSE(ConnectRequester::send(connect, &outcome, &xmpp, ""));
    EXPECT_FALSE(DisconnectRequester::send(guid(GUID_A), plain(outcome), &xmpp, ""));
    EXPECT_FALSE(ConfigureRequester::send(configure, plain(outcome), &xmpp, ""));
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(xmpp.m_sent.empty());
    EXPECT_TRUE(outcome.reports.empty());
    EXPECT_TRUE(contains(log, "WQ Server address unknown; can't send resource create message\n"));
    // The destroy requester logs its sending line before the refusal.
    EXPECT_TRUE(contains(log, "Sending resource destroy\nWQ Server address unknown; can't send resource destroy"));
}

TEST(ResourceRequests, AnswersAndPayloads)
{
    const char SERVER[] = "management.example.net";
    const std::string mc = ns(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    Connection xmpp;
    Outcome outcome;
    WqManagementClientMessages::ResourceCreate create{};
    create.type = 0;
    std::snprintf(create.name, sizeof(create.name), "%s", "Room <1>");
    ASSERT_TRUE(CreateRequester::send(create, &outcome, &xmpp, SERVER));
    // Connect from GUID_A to GUID_B with default settings.
    ASSERT_TRUE(ConnectRequester::send({guid(GUID_A), guid(GUID_B), {}}, &outcome, &xmpp, SERVER));
    ASSERT_TRUE(DestroyRequester::send(guid(GUID_A), plain(outcome), &xmpp, SERVER));
    ASSERT_TRUE(DisconnectRequester::send(guid(GUID_B), plain(outcome), &xmpp, SERVER));
    ASSERT_TRUE(ConfigureRequester::send({guid(GUID_B), {}}, plain(outcome), &xmpp, SERVER));
    ASSERT_EQ(xmpp.m_sent.size(), 5u);
    for (const XmppFake::SentIq &iq : xmpp.m_sent) {
        EXPECT_EQ(iq.to, SERVER);
        EXPECT_TRUE(ControlFake::wellFormed(iq.payload)) << iq.payload;
    }
    // The resource name's angle brackets are escaped in the create payload.
    EXPECT_TRUE(contains(xmpp.m_sent[0].payload, "name=\"Room &lt;1&gt;\""));
    EXPECT_TRUE(contains(xmpp.m_sent[2].payload, "<resourceDestroy"));

    testing::internal::CaptureStdout();
    // A creating answer with configuredGuid reports success with that GUID and logs it.
    ControlFake::result(xmpp.m_sent[0].handler,
                        "<creating xmlns='" + mc + "' configuredGuid='" + std::string(GUID_B) + "'/>");
    // A result without the connection's GUID created nothing.
    ControlFake::result(xmpp.m_sent[1].handler, "");
    // An error stanza's number, 9, is passed through as the failure status.
    ControlFake::error(xmpp.m_sent[2].handler, 9);
    ControlFake::result(xmpp.m_sent[3].handler, "");
    ControlFake::result(xmpp.m_sent[4].handler, "");
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome.reports,
              (std::vector<std::string>{"ok " + std::string(GUID_B), "failed 2", "failed 9", "ok", "ok"}));
    EXPECT_TRUE(contains(log, "Create resource succeeded with configured GUID " + std::string(GUID_B) + "\n"));
    EXPECT_TRUE(contains(log, "Connect resource failed\n"));
    EXPECT_TRUE(contains(log, "Destroy resource failed\n"));
}

} // namespace
