// The roomlet wall's readers over arbitrary input. Byte 0 is the chunk
// size; the rest is handed, in chunks, as the server's messages request
// to the roomlet handler while a wall waits for the history session
// SESSION (so pages reach the wall), then as an item of the wall's board,
// then as the answer to a second getMessages, and once more as a messages
// request cut short and aborted.
#include <cstddef>
#include <cstdint>
#include <string>

#include "client_core/wq_control/walls/roomlet_message_handler.h"
#include "client_core/wq_control/walls/roomlet_wall.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

namespace
{

using namespace ClientCore::WqControl;

const char SERVER[] = "pubsub.example.net";
const char TARGET[] = "management.example.net";
const char SESSION[] = "5a5b5c5d-5e5f-4061-8263-646566676869";

// Plays the server's side of a request: its sender and the answers.
struct Connection : XmppFake::RecordingConnection {
    void currentIq(const char **from, uint32_t *fromLength, const char **to, uint32_t *toLength, uint32_t *type,
                   const char **id, uint32_t *idLength) override
    {
        static const char ID[] = "s1";
        static const char ME[] = "alice@example.net/desk";
        if (from != nullptr)
            *from = TARGET;
        if (fromLength != nullptr)
            *fromLength = sizeof(TARGET) - 1;
        if (to != nullptr)
            *to = ME;
        if (toLength != nullptr)
            *toLength = sizeof(ME) - 1;
        if (type != nullptr)
            *type = Xmpp::IQ_TYPE_SET;
        if (id != nullptr)
            *id = ID;
        if (idLength != nullptr)
            *idLength = sizeof(ID) - 1;
    }
    bool sendIqFromTo(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t, const char *,
                      uint32_t, Xmpp::IqResponseHandler *, uint32_t) override
    {
        ++answers;
        return true;
    }
    bool sendIqError(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, uint32_t) override
    {
        ++answers;
        return true;
    }
    int answers = 0;
};

// Reads everything it is handed, so the sanitizers see bad records.
struct Touching : RoomletWallEventHandler {
    void messageReceived(const WqRoomletMessages::RoomletMessage &m, const std::string &text) override
    {
        volatile size_t sum = text.size() + std::string(m.from).size() + std::string(m.displayName).size() +
                              m.type + m.senderType + static_cast<size_t>(m.index);
        (void)sum;
    }
    void oldMessageRequestComplete() override {}
};

void feed(Xml::XmlParserClient *client, const uint8_t *data, size_t size, size_t chunk, bool cut)
{
    Xml::XmlParser parser;
    parser.setClient(client);
    size_t end = cut ? size / 2 : size;
    size_t offset = 0;
    do {
        size_t length = end - offset < chunk ? end - offset : chunk;
        bool last = !cut && offset + length >= end;
        parser.parse(reinterpret_cast<const char *>(data) + offset, static_cast<uint32_t>(length), last, nullptr,
                     nullptr);
        offset += length;
    } while (offset < end);
    if (cut)
        client->payloadAborted();
}

void answerFetching(Xmpp::IqResponseHandler *handler)
{
    const std::string fetching = "<fetching xmlns='" + std::string(wq_namespace(WQ_NAMESPACE_ROOMLET)) +
                                 "' sessionId='" + SESSION + "'/>";
    handler->reset(0);
    feed(handler, reinterpret_cast<const uint8_t *>(fetching.data()), fetching.size(), fetching.size(), false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const size_t chunk = 1 + data[0] % 64;
    ++data;
    --size;
    Connection xmpp;
    Touching events;
    RoomletMessageHandler handler(&xmpp);
    WqGuid roomlet{};
    auto *wall = static_cast<RoomletWall *>(
        RoomletWallInterface::create(&events, roomlet, &xmpp, TARGET, SERVER, false, false));

    if (wall->getMessages(nullptr, 20))
        answerFetching(xmpp.m_sent.back().handler);
    handler.requestStarted();
    feed(&handler, data, size, chunk, false);

    wall->receiver()->itemStart(nullptr, SERVER, sizeof(SERVER) - 1, SESSION, sizeof(SESSION) - 1);
    feed(wall->receiver(), data, size, chunk, false);

    if (wall->getMessages(nullptr, 20)) {
        Xmpp::IqResponseHandler *answer = xmpp.m_sent.back().handler;
        answer->reset(0);
        feed(answer, data, size, chunk, false);
    }
    handler.requestStarted();
    feed(&handler, data, size, chunk, true);
    wall->close();
    if (RoomletWall::waitingSessions() != 0)
        __builtin_trap();
    return 0;
}
