#pragma once

// Shared set-up of the media session tests: the module started once, a
// fake bridge, a recording connection, an owner that records its events,
// and helpers that play the bridge's threads and the server's side.
// Header only; include it by path.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/media_session/registry.h"
#include "client_core/wq_control/media_session/session_changes.h"
#include "platform/threads/platform_thread.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/media_session/fake_media_factory.h"

namespace SessionTest {

using namespace ClientCore::WqControl;

constexpr const char MEDIA_SERVER[] = "control.example.net";

struct Owner : MediaSessionEventHandler {
    std::vector<std::string> events;
    bool acceptRequests = true;
    void sessionConnected() override { events.push_back("connected"); }
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &a) override
    {
        events.push_back("advertised " + std::to_string(a.count));
    }
    bool serverRequestedStreams(bool audio, bool mainVideo, bool extendedVideo, int, int) override
    {
        events.push_back(std::string("requested ") + (audio ? "a" : "-") + (mainVideo ? "v" : "-") +
                         (extendedVideo ? "e" : "-"));
        return acceptRequests;
    }
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &,
                                           bool annotation, bool control) override
    {
        events.push_back(std::string("backchannel ") + (annotation ? "a" : "-") + (control ? "c" : "-"));
    }
    void sessionFailed(int status) override { events.push_back("failed " + std::to_string(status)); }
    void mediaFailed(int reason) override { events.push_back("media failed " + std::to_string(reason)); }
};

inline WqGuid guid(uint8_t n)
{
    WqGuid out{};
    reinterpret_cast<uint8_t *>(&out)[0] = 0x5e;
    reinterpret_cast<uint8_t *>(&out)[15] = n;
    return out;
}

inline MediaSessionSettings settings(bool bundle = true, bool noExtendedVideo = false)
{
    return {1000000, 2000000, noExtendedVideo, "Halyard", "1.2.3", true, bundle};
}

// Runs body on a thread of its own (the bridge's or the XMPP client's) and
// waits for it.
template <typename Body> void onOtherThread(Body body)
{
    PlatformJoinableThread *thread = platform_thread_start_joinable(body);
    ASSERT_NE(thread, nullptr);
    platform_thread_join(thread);
}

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

class SessionFixture : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(initMediaSessions(true, true, nullptr)); }
    void TearDown() override
    {
        for (MediaSession *session : m_open)
            session->destroy(false);
        // Requests never answered end as the XMPP client ends them at a
        // disconnect: each requester reports and frees itself, and the
        // orphaned companions with it.
        for (size_t i = 0; i < xmpp.m_sent.size(); ++i)
            if (xmpp.m_sent[i].handler != nullptr && m_answered.count(i) == 0)
                xmpp.m_sent[i].handler->noResponse(0);
        waitForMediaSessionChanges();
        EXPECT_EQ(factory.openLookups(), 0);
    }

    MediaSession *create(uint8_t n, const MediaSessionSettings &s = settings(), unsigned version = 2,
                         DeviceResourceLookup *devices = nullptr)
    {
        MediaSession *session =
            MediaSession::findOrCreate(s, guid(n), &xmpp, MEDIA_SERVER, devices, &owner, &factory, 7, version);
        if (session != nullptr)
            m_open.push_back(session);
        return session;
    }
    void forget(MediaSession *session)
    {
        for (auto it = m_open.begin(); it != m_open.end(); ++it)
            if (*it == session) {
                m_open.erase(it);
                return;
            }
    }

    // The bridge reports gathering complete on every RTP session made since
    // index first, from a thread of its own, and the changes thread runs.
    void gather(size_t first = 0)
    {
        onOtherThread([&] {
            for (size_t i = first; i < factory.rtp.size(); ++i)
                factory.rtp[i]->owner->candidateGatheringCompleted(factory.rtp[i].get());
        });
        waitForMediaSessionChanges();
    }

    // The answer to the IQ sent at index, as the XMPP client delivers it.
    void answer(size_t index, uint32_t condition = 0)
    {
        ASSERT_LT(index, xmpp.m_sent.size());
        Xmpp::IqResponseHandler *handler = xmpp.m_sent[index].handler;
        ASSERT_NE(handler, nullptr);
        ASSERT_EQ(m_answered.count(index), 0u);
        m_answered.insert(index);
        onOtherThread([&] {
            if (condition == 0)
                ControlFake::result(handler, "");
            else
                ControlFake::error(handler, condition);
        });
        waitForMediaSessionChanges();
    }

    // The server's sessionAnswer for session n.
    DeliveryResult serverAnswer(uint8_t n, const char *from = MEDIA_SERVER)
    {
        DeliveryResult result = DELIVERY_NO_SESSION;
        onOtherThread([&] { result = deliverSessionAnswer(guid(n), &xmpp, from, SessionDescription::create()); });
        waitForMediaSessionChanges();
        return result;
    }

    // Payloads sent since index from, in order.
    std::vector<std::string> sentSince(size_t from) const
    {
        std::vector<std::string> out;
        for (size_t i = from; i < xmpp.m_sent.size(); ++i)
            out.push_back(xmpp.m_sent[i].payload);
        return out;
    }
    size_t countSent(const std::string &element) const
    {
        size_t n = 0;
        for (const XmppFake::SentIq &iq : xmpp.m_sent)
            n += contains(iq.payload, "<" + element + " ") ? 1 : 0;
        return n;
    }

    FakeMedia::Factory factory;
    ControlFake::Connection xmpp;
    Owner owner;
    std::vector<MediaSession *> m_open;
    std::set<size_t> m_answered;
};

} // namespace SessionTest
