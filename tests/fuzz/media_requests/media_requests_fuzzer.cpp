// The media server's requests over arbitrary XML, through the "/media" and
// "/mediav2" handlers into a live media session on a fake media bridge, and
// the changes thread's application of whatever was taken. Byte 0 picks the
// handler (bit 0: "/mediav2") and whether the request comes from the
// session's media server (bit 1 clear) or elsewhere; byte 1 the chunk
// size; the rest is the payload. The session's GUID is fixed so that seeds
// reach the delivery.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/wq_control/media_messages/media_message_handlers.h"
#include "client_core/wq_control/media_session/media_session.h"
#include "client_core/wq_control/media_session/registry.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/client_core/wq_control/control_fake.h"
#include "tests/client_core/wq_control/media_session/fake_media_factory.h"

namespace {

using namespace ClientCore::WqControl;

const char MEDIA_SERVER[] = "control.example.net";
const char SESSION[] = "5e55104e-0000-4000-8000-000000000001";

struct Quiet : MediaSessionEventHandler {
    void sessionConnected() override {}
    void serverAdvertisedStreams(const WqMediaMessagesV2::StreamAdvertisement &) override {}
    bool serverRequestedStreams(bool, bool, bool, int, int) override { return true; }
    void serverRequestedBackchannelStreams(const WqMediaMessagesV2::BackChannelSelectedStream &, bool, bool) override
    {
    }
    void sessionFailed(int) override {}
    void mediaFailed(int) override {}
};

struct Rig {
    FakeMedia::Factory factory;
    ControlFake::Connection xmpp;
    Quiet owner;
    MediaSession *session = nullptr;
    MediaMessageHandler media{&xmpp};
    MediaMessageV2Handler mediaV2{&xmpp};

    Rig()
    {
        initMediaSessions(true, true, nullptr);
        WqGuid guid{};
        wq_guid_from_string(&guid, SESSION);
        MediaSessionSettings settings{1000000, 2000000, false, "Halyard", "1", true, true};
        factory.whiteboards = true;
        session = MediaSession::findOrCreate(settings, guid, &xmpp, MEDIA_SERVER, nullptr, &owner, &factory, 0, 2);
        // Gathered, offered and acknowledged, streams advertised and asked
        // for, so that the far end's records meet a session with state.
        factory.rtp[0]->owner->candidateGatheringCompleted(factory.rtp[0].get());
        waitForMediaSessionChanges();
        endRequests();
        session->advertiseStreams(true, true, true);
        BackChannelRequest backChannel{};
        wq_guid_from_string(&backChannel.guid, "5e55104e-0000-4000-8000-0000000000b1");
        backChannel.annotation = true;
        backChannel.control = true;
        session->advertiseBackChannel(backChannel);
    }

    // Answers every request the session sent, so none stays with the fake
    // connection.
    void endRequests()
    {
        for (size_t i = 0; i < xmpp.m_sent.size(); ++i)
            if (xmpp.m_sent[i].handler != nullptr)
                ControlFake::result(xmpp.m_sent[i].handler, "");
        xmpp.m_sent.clear();
        waitForMediaSessionChanges();
    }
};

Rig &rig()
{
    static Rig *instance = new Rig;
    return *instance;
}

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    Rig &r = rig();
    const uint8_t mode = data[0];
    const size_t chunk = data[1] == 0 ? size : data[1];
    r.xmpp.m_from = (mode & 2) == 0 ? MEDIA_SERVER : "mallory@example.net/desk";
    Xmpp::IqRequestHandler *handler = (mode & 1) != 0 ? static_cast<Xmpp::IqRequestHandler *>(&r.mediaV2)
                                                      : static_cast<Xmpp::IqRequestHandler *>(&r.media);
    handler->requestStarted();
    feed(handler, data + 2, size - 2, chunk);
    r.xmpp.m_answers.clear();
    waitForMediaSessionChanges();
    r.endRequests();
    return 0;
}
