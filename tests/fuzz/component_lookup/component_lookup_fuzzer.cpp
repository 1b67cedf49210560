// component_lookup_fuzzer: the search for server components over discovery
// answers from the network. One lookup filters by feature (publish-subscribe
// services), one by identity (text conference rooms); their queries go out
// interleaved: "$1" and "$2" are the server's disco#info for each, later
// numbers the disco#items and item queries the answers lead to. Whatever the
// answers, each lookup reports finished exactly once, at the latest when the
// connection drops, and every reported JID is readable over its length.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocols/xmpp/services/component_lookup.h"
#include "tests/fuzz/scripted_answers.h"

namespace {

class Checker : public Xmpp::ComponentLookupResponseHandler {
public:
    void found(const char *jid, uint32_t length) override
    {
        if (jid == nullptr || length == 0)
            std::abort();
        for (uint32_t i = 0; i < length; ++i)
            m_sum += static_cast<uint8_t>(jid[i]);
    }
    void finished() override
    {
        if (++m_finished > 1)
            std::abort();
    }
    void failed() override {}
    int finishedCount() const { return m_finished; }

private:
    int m_finished = 0;
    uint32_t m_sum = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzScript::initialiseOnce();
    XmppTest::RecordingEventHandler events;
    FuzzScript::QuietLogger quiet;
    XmppTest::TestEngine engine(&events, 16);
    engine.setLogger(&quiet);
    Xmpp::ServiceDiscovery disco(&engine, "https://halyard.example/caps");
    disco.addIdentity("client", "pc", "Halyard");
    engine.goLive();
    Checker byFeature;
    Checker byIdentity;
    {
        Xmpp::ComponentLookup pubsub(&engine, &disco, &byFeature, "pubsub", "service",
                                     "http://jabber.org/protocol/pubsub", nullptr);
        Xmpp::ComponentLookup rooms(&engine, &disco, &byIdentity, "conference", "text", nullptr, "im.example.com");
        const bool pubsubStarted = pubsub.start();
        const bool roomsStarted = rooms.start();
        FuzzScript::Script script(engine);
        script.feed(data, size);
        engine.notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
        if (byFeature.finishedCount() != (pubsubStarted ? 1 : 0) ||
            byIdentity.finishedCount() != (roomsStarted ? 1 : 0))
            std::abort();
    }
    return 0;
}
