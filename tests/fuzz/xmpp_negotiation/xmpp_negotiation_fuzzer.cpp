// xmpp_negotiation_fuzzer: the client's stream negotiation over arbitrary
// server text, fed after a connect through a fake transport.
#include <cstddef>
#include <cstdint>

#include "common/wq_environment/wq_environment.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/client/xmpp_client.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

Xmpp::Network *makeFake(Xmpp::NetworkOwner *owner, MemoryAllocator *provider, void *)
{
    return new XmppTest::FakeNetwork(owner, provider);
}

class QuietLogger : public LoggingInterface {
public:
    void log(int32_t, int32_t, const char *, va_list) override {}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = [] {
        wq_environment_initialise_multithreading(nullptr);
        wq_time_initialise();
        wq_random_initialise();
        Xmpp::xmppTimerSetPaused(true);
        return true;
    }();
    (void)initialised;
    static QuietLogger logger;
    XmppTest::RecordingEventHandler events;
    Xmpp::Client *client = new Xmpp::Client(&events, nullptr, 8, &makeFake, nullptr);
    client->setLogger(&logger);
    client->setJid("juliet@im.example.com");
    client->setPassword("secret");
    client->connect(true, true);
    client->notifyConnecting();
    client->notifyConnect();
    XmppTest::FakeNetwork *fake = static_cast<XmppTest::FakeNetwork *>(client->network());
    // Split the input at the first NUL: before it the first stream, after it
    // the stream after a STARTTLS switch.
    size_t split = 0;
    while (split < size && data[split] != 0)
        ++split;
    client->receiveData(reinterpret_cast<const char *>(data), static_cast<uint32_t>(split));
    fake->drain();
    if (split < size && client->threadState() == Xmpp::THREAD_STATE_STARTING_TLS) {
        client->notifyConnect();
        client->receiveData(reinterpret_cast<const char *>(data) + split + 1, static_cast<uint32_t>(size - split - 1));
        fake->drain();
    }
    client->destroy();
    return 0;
}
