// The connection sequence's readers over arbitrary XML, each through the
// part that uses it: the base-domain answer and two pre-hello answers
// through a discovery run to the call-bridge choice (on a chooser that
// measures every address, the manual clock past the probe wait and a
// fixed random source), the hello answer through a hello run, the
// keepalive answer, a user-profile item and a server-status item through
// their receivers. Byte 0 picks the answers' statuses and publishers,
// byte 1 the chunk size; the rest is the payload.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/wq_control/discovery/component_finder.h"
#include "client_core/wq_control/discovery/pre_hello_sender.h"
#include "client_core/wq_control/hello/hello_sender.h"
#include "client_core/wq_control/keepalive/keepalive_sender.h"
#include "client_core/wq_control/profile/user_profile_receiver.h"
#include "client_core/wq_control/server_chooser/probe_targets.h"
#include "client_core/wq_control/server_status/server_status_monitor.h"
#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/server_chooser/fake_chooser.h"
#include "tests/client_core/wq_control/timers/manual_control_timers.h"

namespace {

using namespace ClientCore::WqControl;

const char SERVICE[] = "pubsub.example.net";

struct Quiet : PreHelloResponseEventHandler, HelloResponseEventHandler, KeepaliveEventHandler,
               UserProfileEventHandler, ServerStatusEventHandler {
    void serverChosen(const char *) override {}
    void failed(uint32_t) override {}
    void response(const char *, uint32_t, const WqManagementClientMessages::ClientHelloResponse &) override {}
    void failed() override {}
    void profileReceived(const WqManagementClientMessages::UserProfile &) override {}
    void serverUp() override {}
    void serverDown(uint32_t) override {}
};

class Lookup : public Xmpp::ComponentLookupInterface {
public:
    bool start() override { return true; }
};

class Finder : public ComponentFinder {
public:
    Xmpp::ComponentLookupInterface *lookupComponent(Xmpp::ComponentLookupResponseHandler *, const char *) override
    {
        return new Lookup();
    }
};

// Measures every address the answers name, so that the choice reads them.
class MeasuringChooser : public ChooserFake::FakeChooser {
public:
    uint32_t getServers(const WqGuid &identifier, uint32_t *count, Ice::TurnServerSummary *summaries,
                        uint32_t max) override
    {
        for (const Ice::TurnChooserServerConfig &s : m_servers)
            rtts[key(s.hostName, s.port)] = static_cast<int>(s.port % 50);
        return FakeChooser::getServers(identifier, count, summaries, max);
    }
};

void feed(Xml::XmlParserClient *client, const uint8_t *data, size_t size, size_t chunk)
{
    Xml::XmlParser parser;
    parser.setClient(client);
    size_t offset = 0;
    do {
        size_t length = size - offset < chunk ? size - offset : chunk;
        bool last = offset + length >= size;
        parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last, nullptr,
                     nullptr);
        offset += length;
    } while (offset < size);
}

// The answer to the request at index: a result with the bytes, or (when
// the flag bit is set) an error first, then the bytes as its payload.
void answer(ControlFake::Connection &xmpp, size_t index, bool asError, const uint8_t *data, size_t size,
            size_t chunk)
{
    if (index >= xmpp.m_sent.size())
        return;
    Xmpp::IqResponseHandler *handler = xmpp.m_sent[index].handler;
    handler->reset(0);
    if (asError)
        handler->errorResponse(0, Xmpp::STANZA_ERROR_TYPE_CANCEL, Xmpp::STANZA_ERROR_FEATURE_NOT_IMPLEMENTED, "");
    feed(handler, data, size, chunk);
}

uint32_t fixedRandom()
{
    static uint32_t n = 0;
    return ++n * 2654435761u;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool initialised = [] {
        wq_random_initialise();
        return true;
    }();
    (void)initialised;
    if (size < 2)
        return 0;
    const uint8_t flags = data[0];
    const size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    Quiet quiet;
    ControlFake::Connection xmpp;
    ControlTimersFake::ManualTimers timers;
    MeasuringChooser chooser;
    ClientCore::Media::ProbeTargetTable table(&chooser);
    Finder finder;

    // Discovery: the base-domain answer, then two servers' pre-hellos.
    {
        PreHelloSender *sender = new PreHelloSender(&timers, &xmpp, &finder, &quiet, &table, fixedRandom);
        if (sender->start()) {
            answer(xmpp, 0, flags & 1, data, size, chunk);
            sender->found("a.example.net", 13);
            sender->found("b.example.net", 13);
            xmpp.m_from = "a.example.net";
            answer(xmpp, 1, flags & 2, data, size, chunk);
            xmpp.m_from = "b.example.net";
            answer(xmpp, 2, flags & 4, data, size, chunk);
            sender->finished();
            timers.advance(PRE_HELLO_PROBE_WAIT_MS);
        }
        sender->destroy();
    }

    // The hello answer.
    xmpp.m_sent.clear();
    {
        HelloSender *hello = new HelloSender(&xmpp, &quiet, "a.example.net", 30);
        if (hello->send())
            answer(xmpp, 0, flags & 8, data, size, chunk);
        else
            delete hello;
    }

    // The keepalive answer.
    xmpp.m_sent.clear();
    {
        KeepaliveSender *keepalive = new KeepaliveSender(&quiet, &timers, &xmpp);
        keepalive->setServer("a.example.net");
        keepalive->setInterval(30);
        answer(xmpp, 0, flags & 16, data, size, chunk);
        keepalive->destroy();
    }

    // A user-profile item and a server-status item.
    {
        WqUserProfileReceiver profile(&quiet, &xmpp);
        const std::string publisher = flags & 32 ? "mallory@example.net" : xmpp.m_jid;
        profile.itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), "current", 7);
        feed(&profile, data, size, chunk);
        profile.suspend(true);
    }
    {
        ServerStatusMonitor status(&xmpp, SERVICE, "status", &quiet);
        const std::string publisher = flags & 64 ? "mallory@example.net" : SERVICE;
        status.itemStart(nullptr, publisher.data(), static_cast<uint32_t>(publisher.size()), "1", 1);
        feed(&status, data, size, chunk);
        status.unsubscribe();
    }
    return 0;
}
