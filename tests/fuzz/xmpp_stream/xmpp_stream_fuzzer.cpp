// The stream engine of a live session fed arbitrary bytes after a valid
// stream header: stanzas, answers to a pending request, requests for a
// registered handler, presence and messages, publish-subscribe events for
// two registrations (own PEP node and a service's node), in two chunks.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/pubsub.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

// One sink serves as the IQ request, IQ response, presence and message handler. It ignores every
// callback except that it frees a message's body and subject.
class Sink : public Xmpp::IqRequestHandler, public Xmpp::IqResponseHandler, public Xmpp::PresenceEventHandler,
             public Xmpp::MessageEventHandler {
public:
    void requestStarted() override {}
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override {}
    void payloadComplete() override {}
    void payloadAborted() override {}
    void responseComplete() override {}
    void subscriptionRequest(const char *, uint32_t, const char *, uint32_t) override {}
    void presence(const char *, uint32_t, const char *, uint32_t, const Xmpp::PresenceInfo &,
                  const Xmpp::CapsInfo &) override
    {
    }
    void message(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, bool, char *body, uint32_t,
                 char *subject, uint32_t, const char *, uint32_t, int64_t) override
    {
        // The handler frees body and subject here, so the buffers passed to message() are treated
        // as handed over to it; without this the fuzzer would report leaks.
        std::free(body);
        std::free(subject);
    }
    void chatState(const char *, uint32_t, uint32_t) override {}
};

// Checks the order of the item callbacks the router promises.
class PubSubSink : public Xmpp::PubSubReceiverHandler {
public:
    // Checks the item order: itemStart must not come while an item is open, elementStart only
    // inside one, and payloadComplete must close an open one. Any violation aborts.
    void itemStart(Xmpp::PubSubReceiverRegistration *, const char *, uint32_t, const char *, uint32_t) override
    {
        if (m_inItem)
            std::abort();
        m_inItem = true;
    }
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override
    {
        if (!m_inItem)
            std::abort();
    }
    void payloadComplete() override { endItem(); }
    // An aborted payload closes the item without the open-item check that payloadComplete makes.
    void payloadAborted() override { m_inItem = false; }

private:
    void endItem()
    {
        if (!m_inItem)
            std::abort();
        m_inItem = false;
    }
    bool m_inItem = false;
};

class QuietLogger : public LoggingInterface {
public:
    void log(int32_t, int32_t, const char *, va_list) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // One-time setup: the random source is initialised and the XMPP timers are set paused before
    // the first engine is built.
    static bool initialised = false;
    if (!initialised) {
        wq_random_initialise();
        Xmpp::xmppTimerSetPaused(true);
        initialised = true;
    }
    XmppTest::RecordingEventHandler events;
    QuietLogger quiet;
    Sink sink;
    // Handlers and both pubsub registrations, own node "n" with no service and node "m" on "ps.b",
    // are set before goLive. Two IQs ("f1" to a@b, "f2" with no address) are then left pending, so
    // that results in the input can match them.
    XmppTest::TestEngine engine(&events, 4);
    engine.setLogger(&quiet);
    engine.setPresenceEventHandler(&sink);
    engine.setMessageEventHandler(&sink);
    Xmpp::IqHandlerRegistration *registration =
        engine.registerIqRequestHandler(&sink, "urn:x:fuzz", __FILE__, __LINE__);
    PubSubSink pubsub;
    Xmpp::PubSubReceiverRegistration *own =
        engine.createPubSubReceiverRegistration(&pubsub, "n", nullptr, 0, __FILE__, __LINE__);
    Xmpp::PubSubReceiverRegistration *service =
        engine.createPubSubReceiverRegistration(&pubsub, "m", "ps.b", 0, __FILE__, __LINE__);
    engine.goLive();
    engine.sendIqTo("a@b", 3, "f1", 2, Xmpp::IQ_TYPE_GET, nullptr, 0, &sink, 0);
    engine.sendIq("f2", 2, Xmpp::IQ_TYPE_SET, nullptr, 0, &sink, 0);
    const char *text = reinterpret_cast<const char *>(data);
    uint32_t length = static_cast<uint32_t>(size);
    // The input is fed in two halves, e.g. 9 bytes as 4 then 5; the second half is fed only if the
    // first receiveData returns true.
    uint32_t half = length / 2;
    if (engine.receiveData(text, half))
        engine.receiveData(text + half, length - half);
    engine.fake().drain();
    // Teardown runs after the connection drop: the IQ handler is unregistered and both pubsub
    // registrations are released.
    engine.notifyConnectionDropped(Xmpp::DISCONNECT_REASON_CONNECTION_LOST);
    engine.unregisterIqRequestHandler(registration);
    engine.releasePubSubReceiverRegistration(own, false);
    engine.releasePubSubReceiverRegistration(service, false);
    return 0;
}
