// Roomlet message board: golden writer bytes, the post/delete/get readers,
// the history reader and the board item receiver.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/control_payload_values/control_payload_values.h"
#include "protocols/wq_roomlet_messages/message_board_messages.h"
#include "tests/protocols/wq_management_client_messages/payload_test_support.h"

using namespace WqRoomletMessages;
using PayloadTest::feed;
using PayloadTest::written;

namespace {

// GUID_B is GUID_A's characters in reverse order, so the goldens change if the writer swaps two
// GUID fields, such as roomlet and responseTo.
const char GUID_A[] = "00112233-4455-6677-8899-aabbccddeeff";
const char GUID_B[] = "ffeeddcc-bbaa-9988-7766-554433221100";

// The post writer leaves the element open for text that the caller supplies. The text's `<`, `>`
// and `&` appear as entities.
const char GOLDEN_POST[] =
    "<postRequest xmlns=\"urn:x-halyard:wq/roomlet\" roomlet=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "responseTo=\"ffeeddcc-bbaa-9988-7766-554433221100\">a &lt;b&gt; &amp; c</postRequest>";
// The goldens pin exact bytes, including the space before "/>" here, which the delete writers do
// not emit.
const char GOLDEN_POST_RESPONSE[] =
    "<postRequestResponse xmlns=\"urn:x-halyard:wq/roomlet\" id=\"00112233-4455-6677-8899-aabbccddeeff\" />";
// deleteAll is written only when true; GOLDEN_DELETE_ONE is the same request with deleteAll false,
// and it has no such attribute.
const char GOLDEN_DELETE_ALL[] =
    "<deleteMessageRequest xmlns=\"urn:x-halyard:wq/roomlet\" roomlet=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "deleteAll=\"true\"/>";
const char GOLDEN_DELETE_ONE[] =
    "<deleteMessageRequest xmlns=\"urn:x-halyard:wq/roomlet\" roomlet=\"00112233-4455-6677-8899-aabbccddeeff\"/>";
const char GOLDEN_DELETE_RESPONSE[] = "<deleteMessageResponse xmlns=\"urn:x-halyard:wq/roomlet\"/>";
// With a null lastMessage (WqGuid{}), as in GOLDEN_GET_NEWEST, the attribute is dropped, but
// maxMessages is still written even when it is 0.
const char GOLDEN_GET[] =
    "<getMessages xmlns=\"urn:x-halyard:wq/roomlet\" roomlet=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "lastMessage=\"ffeeddcc-bbaa-9988-7766-554433221100\" maxMessages=\"50\" />";
const char GOLDEN_GET_NEWEST[] =
    "<getMessages xmlns=\"urn:x-halyard:wq/roomlet\" roomlet=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "maxMessages=\"0\" />";
const char GOLDEN_FETCHING[] =
    "<fetching xmlns=\"urn:x-halyard:wq/roomlet\" sessionId=\"ffeeddcc-bbaa-9988-7766-554433221100\"/>";
// The header {GUID_B, false, true} is written with both failure and sessionComplete. The header
// {GUID_B, false, false} below is written with neither.
const char GOLDEN_MESSAGES_FAILED[] =
    "<messages xmlns=\"urn:x-halyard:wq/roomlet\" sessionId=\"ffeeddcc-bbaa-9988-7766-554433221100\" "
    "failure=\"true\" sessionComplete=\"true\"></messages>";
const char GOLDEN_MESSAGES_OPEN[] =
    "<messages xmlns=\"urn:x-halyard:wq/roomlet\" sessionId=\"ffeeddcc-bbaa-9988-7766-554433221100\"></messages>";
// historyMessage() written out: from and displayName are attribute-escaped, the timestamp -12
// keeps its sign, and the edited type, the API sender type and firstMessage appear as the words
// shown.
const char GOLDEN_HISTORY_MESSAGE[] =
    "<message from=\"a&amp;b@x\" type=\"edited\" id=\"00112233-4455-6677-8899-aabbccddeeff\" "
    "timestamp=\"-12\" firstMessage=\"true\" displayName=\"A &quot;B&quot;\" senderType=\"api\" "
    "index=\"7\">hi &amp; bye</message>";
// rangeMessage() has a null GUID, so no id attribute appears. Its index of UINT64_MAX must come
// out as all 20 digits, and with no text the element still closes with "></message>".
const char GOLDEN_WALL_RANGE[] =
    "<message from=\"u@x\" type=\"deleteRange\" timestamp=\"1700000000000\" rangeStart=\"5\" rangeEnd=\"9\" "
    "index=\"18446744073709551615\"></message>";

// Parses a GUID literal. If the text does not parse, it records a test failure and returns the
// zero-initialised GUID.
WqGuid guid(const char *text)
{
    WqGuid g{};
    EXPECT_TRUE(wq_guid_from_string(&g, text));
    return g;
}

// Compares every byte of the two structs; two GUIDs count as equal only when all bytes match.
bool same(const WqGuid &a, const WqGuid &b)
{
    return memcmp(&a, &b, sizeof(WqGuid)) == 0;
}

// Sets each field a history message writes, using characters that need escaping and a negative
// timestamp. It serves both as the writer's input and as the expected value after reading.
RoomletMessage historyMessage()
{
    RoomletMessage m{};
    m.guid = guid(GUID_A);
    m.firstMessage = true;
    m.type = ROOMLET_MESSAGE_TYPE_EDITED;
    strcpy(m.from, "a&b@x");
    strcpy(m.displayName, "A \"B\"");
    m.timestamp = -12;
    m.index = 7;
    m.senderType = ROOMLET_SENDER_TYPE_API;
    return m;
}

// A deleteRange message with no GUID and the largest index, covering the unsigned 64-bit path and
// both range ends.
RoomletMessage rangeMessage()
{
    RoomletMessage m{};
    m.type = ROOMLET_MESSAGE_TYPE_DELETE_RANGE;
    strcpy(m.from, "u@x");
    m.timestamp = 1700000000000;
    m.index = UINT64_MAX;
    m.rangeStart = 5;
    m.rangeEnd = 9;
    return m;
}

// Each lambda yields one payload. The order must match GOLDENS entry by entry, because the test
// compares the two by position.
std::vector<std::string> goldenWrites()
{
    return {
        written([](TextWriter &w) {
            RoomletMessagePost post{};
            post.roomlet = guid(GUID_A);
            post.responseTo = guid(GUID_B);
            writeRoomletMessagePostStart(w, post);
            // The text body goes between the start and end writers and is escaped by the caller's
            // TextWriter.
            w.writeXmlEscaped("a <b> & c");
            writeRoomletMessagePostEnd(w);
        }),
        written([](TextWriter &w) { writeRoomletMessagePostResponse(w, guid(GUID_A)); }),
        written([](TextWriter &w) { writeRoomletMessageDelete(w, RoomletMessageDelete{guid(GUID_A), true}); }),
        written([](TextWriter &w) { writeRoomletMessageDelete(w, RoomletMessageDelete{guid(GUID_A), false}); }),
        written([](TextWriter &w) { writeRoomletMessageDeleteResponse(w); }),
        written([](TextWriter &w) { writeRoomletMessageGet(w, RoomletMessageGet{guid(GUID_A), guid(GUID_B), 50}); }),
        written([](TextWriter &w) { writeRoomletMessageGet(w, RoomletMessageGet{guid(GUID_A), WqGuid{}, 0}); }),
        written([](TextWriter &w) { writeRoomletMessageFetching(w, guid(GUID_B)); }),
        written([](TextWriter &w) {
            writeRoomletMessagesStart(w, RoomletMessagesHeader{guid(GUID_B), false, true});
            writeRoomletMessagesEnd(w);
        }),
        written([](TextWriter &w) {
            writeRoomletMessagesStart(w, RoomletMessagesHeader{guid(GUID_B), false, false});
            writeRoomletMessagesEnd(w);
        }),
        written([](TextWriter &w) {
            writeRoomletHistoryMessageStart(w, historyMessage());
            w.writeXmlEscaped("hi & bye");
            writeRoomletMessageEnd(w);
        }),
        written([](TextWriter &w) {
            writeRoomletWallMessageStart(w, rangeMessage());
            writeRoomletMessageEnd(w);
        }),
    };
}

// Same order as goldenWrites(). Adding a payload there needs a golden in the same slot here.
const char *const GOLDENS[] = {GOLDEN_POST,          GOLDEN_POST_RESPONSE,   GOLDEN_DELETE_ALL,
                               GOLDEN_DELETE_ONE,    GOLDEN_DELETE_RESPONSE, GOLDEN_GET,
                               GOLDEN_GET_NEWEST,    GOLDEN_FETCHING,        GOLDEN_MESSAGES_FAILED,
                               GOLDEN_MESSAGES_OPEN, GOLDEN_HISTORY_MESSAGE, GOLDEN_WALL_RANGE};

// Records every call of the abstract readers as one line.
struct Log {
    // Kept in call order, so the tests can assert the exact callback sequence and not only the
    // final state.
    std::vector<std::string> lines;
    void add(const std::string &line) { lines.push_back(line); }
};

// Flattens every compared field except the GUID into one string, so a single EXPECT_EQ shows all
// field differences at once. GUIDs are checked separately with same().
std::string describe(const RoomletMessage &m)
{
    char text[512];
    snprintf(text, sizeof(text), "from=%s name=%s type=%u ts=%lld idx=%llu st=%u rs=%llu re=%llu first=%d",
             m.from, m.displayName, m.type, static_cast<long long>(m.timestamp),
             static_cast<unsigned long long>(m.index), m.senderType, static_cast<unsigned long long>(m.rangeStart),
             static_cast<unsigned long long>(m.rangeEnd), m.firstMessage ? 1 : 0);
    return text;
}

// Keeps the last post header and joins text across messageText calls. The log lets tests check
// that the message starts once and how it ended.
class PostReader : public RoomletMessagePostRequestReader {
public:
    void messageStart(const RoomletMessagePost &post) override
    {
        m_post = post;
        m_log.add("start");
    }
    void messageText(const char *text, uint32_t length) override { m_text.append(text, length); }
    void messageEnd(bool complete) override { m_log.add(complete ? "end complete" : "end aborted"); }
    RoomletMessagePost m_post{};
    std::string m_text;
    Log m_log;
};

// Logs each text callback as its own line, so tests see exactly where nested markup split the
// text.
class HistoryReader : public RoomletMessageGetResponseReader {
public:
    void messagesStart(const RoomletMessagesHeader &header) override
    {
        m_header = header;
        m_log.add("messages");
    }
    void messageStart(const RoomletMessage &message) override
    {
        m_messages.push_back(message);
        m_log.add("message " + describe(message));
    }
    void messageText(const char *text, uint32_t length) override { m_log.add("text " + std::string(text, length)); }
    void messageEnd() override { m_log.add("end"); }
    RoomletMessagesHeader m_header{};
    std::vector<RoomletMessage> m_messages;
    Log m_log;
};

// Board for roomlet GUID_A on "pubsub.example". messageStart clears m_text, so m_text always holds
// only the latest message's text. itemComplete only counts.
class Wall : public RoomletWallReceiver {
public:
    Wall() : RoomletWallReceiver(guid(GUID_A), "pubsub.example", false) {}
    void messageStart(const RoomletMessage &message) override
    {
        m_messages.push_back(message);
        m_text.clear();
    }
    void messageText(const char *text, uint32_t length) override { m_text.append(text, length); }
    void itemComplete() override { ++m_items; }
    // Delivers one item the way the publish-subscribe layer does.
    void item(const char *itemId, const std::string &payload, size_t chunk = 0)
    {
        // The 14 is the length of "pubsub.example", the same server given to the constructor. The
        // item id is what becomes the message GUID, as the wall tests check.
        itemStart(nullptr, "pubsub.example", 14, itemId, static_cast<uint32_t>(strlen(itemId)));
        feed(*this, payload, chunk);
    }
    std::vector<RoomletMessage> m_messages;
    std::string m_text;
    int m_items = 0;
};

// Only responseComplete must be provided; the tests read results through the getters.
class PostHandler : public RoomletMessagePostResponseHandler {
public:
    void responseComplete() override {}
};
class FetchHandler : public RoomletMessageGetRequestResponseHandler {
public:
    void responseComplete() override {}
};

} // namespace

TEST(RoomletBoardWriters, GoldenBytesAndWellFormed)
{
    std::vector<std::string> out = goldenWrites();
    // Guards the index into GOLDENS, in case a write is added without a matching golden.
    ASSERT_EQ(out.size(), sizeof(GOLDENS) / sizeof(GOLDENS[0]));
    std::string all;
    for (size_t i = 0; i < out.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i], GOLDENS[i]);
        all += out[i];
    }
    std::string diagnostics;
    // The concatenation of all payloads is checked as well, not only each one against its bytes.
    EXPECT_TRUE(PayloadTest::wellFormed(all, &diagnostics)) << diagnostics;
}

TEST(RoomletBoardWriters, HostileTextsStayInsideTheirAttributes)
{
    RoomletMessage m = rangeMessage();
    // The quote in from must be escaped; otherwise the text after it would read as a separate evil
    // attribute.
    strcpy(m.from, "x\" evil=\"1");
    strcpy(m.displayName, "<a>&'\"");
    m.type = 99;       // unknown: written as normal
    m.senderType = 9;  // unknown: not written
    // The text contains "]]>" and a closing tag. After escaping, neither may end the element
    // early, as the well-formedness check confirms.
    std::string out = written([&](TextWriter &w) {
        writeRoomletWallMessageStart(w, m);
        w.writeXmlEscaped("]]></message><x>");
        writeRoomletMessageEnd(w);
    });
    EXPECT_EQ(out.find("evil=\"1\""), std::string::npos);
    EXPECT_NE(out.find(" type=\"normal\""), std::string::npos);
    EXPECT_EQ(out.find("senderType"), std::string::npos);
    std::string diagnostics;
    EXPECT_TRUE(PayloadTest::wellFormed(out, &diagnostics)) << diagnostics;
}

TEST(RoomletMessagePostRequestReader, ReadsTextInChunksAndEndsAtPayloadEnd)
{
    // The same payload is fed with each chunk setting. Text and header must come out the same
    // however the input is split.
    for (size_t chunk : {0, 1, 7}) {
        SCOPED_TRACE(chunk);
        PostReader reader;
        EXPECT_TRUE(feed(reader, GOLDEN_POST, chunk));
        EXPECT_EQ(reader.m_text, "a <b> & c");
        EXPECT_TRUE(same(reader.m_post.roomlet, guid(GUID_A)));
        // The golden post carries no id attribute, so messageId stays null.
        EXPECT_TRUE(wq_guid_null(&reader.m_post.messageId));
        EXPECT_TRUE(same(reader.m_post.responseTo, guid(GUID_B)));
        EXPECT_EQ(reader.m_log.lines, (std::vector<std::string>{"start", "end complete"}));
    }
}

TEST(RoomletMessagePostRequestReader, Cases)
{
    const std::string open = "<postRequest xmlns=\"urn:x-halyard:wq/roomlet\"";
    struct Case {
        const char *name;
        std::string xml;
        std::vector<std::string> log;
        const char *text;
    } cases[] = {
        {"no roomlet attribute opens nothing", open + ">text</postRequest>", {}, ""},
        {"bad roomlet GUID still opens, roomlet nil", open + " roomlet=\"zz\">t</postRequest>",
         {"start", "end complete"}, "t"},
        {"other namespace", "<postRequest xmlns=\"urn:other\" roomlet=\"" + std::string(GUID_A) + "\">t</postRequest>",
         {}, ""},
        {"name compared whole", open + "x roomlet=\"" + GUID_A + "\">t</postRequestx>", {}, ""},
        {"nested postRequest neither restarts nor ends",
         open + " roomlet=\"" + GUID_A + "\">a" + open + " roomlet=\"" + GUID_B + "\">b</postRequest>c</postRequest>",
         {"start", "end complete"}, "abc"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PostReader reader;
        feed(reader, c.xml);
        EXPECT_EQ(reader.m_log.lines, c.log);
        EXPECT_EQ(reader.m_text, c.text);
        // Only the nested case contains GUID_B. The roomlet must still be the outer element's
        // GUID_A.
        if (!c.log.empty() && c.xml.find(GUID_B) != std::string::npos) {
            EXPECT_TRUE(same(reader.m_post.roomlet, guid(GUID_A)));
        }
    }
}

TEST(RoomletMessagePostRequestReader, AbortEndsIncompleteAndTextIsCapped)
{
    PostReader reader;
    // Drives the reader's parser callbacks directly. 7 and 11 are the lengths of "roomlet" and
    // "postRequest".
    Xml::XmlAttribute roomlet{nullptr, 0, "roomlet", 7, GUID_A, static_cast<uint32_t>(strlen(GUID_A))};
    const std::string &ns = wq_namespace(WQ_NAMESPACE_ROOMLET);
    reader.elementStart(ns.data(), static_cast<uint32_t>(ns.size()), "postRequest", 11, &roomlet, 1);
    // Three 40000-byte chunks total 120000 bytes. Only WQ_GROWING_TEXT_MAX_BYTES of them may reach
    // messageText.
    std::string chunk(40000, 'x');
    reader.characters(chunk.data(), static_cast<uint32_t>(chunk.size()));
    reader.characters(chunk.data(), static_cast<uint32_t>(chunk.size()));
    reader.characters(chunk.data(), static_cast<uint32_t>(chunk.size()));
    // Aborting the payload still ends the started message, but with messageEnd(false).
    reader.payloadAborted();
    EXPECT_EQ(reader.m_text.size(), WQ_GROWING_TEXT_MAX_BYTES);
    EXPECT_EQ(reader.m_log.lines, (std::vector<std::string>{"start", "end aborted"}));
    // The next payload is a fresh message with its own budget.
    reader.m_text.clear();
    feed(reader, GOLDEN_POST);
    EXPECT_EQ(reader.m_text, "a <b> & c");
}

TEST(RoomletMessagePostResponseHandler, ReadsIdAndKeepsStatus)
{
    PostHandler handler;
    feed(handler, GOLDEN_POST_RESPONSE);
    WqGuid id{};
    // A return of 0 is what the test expects after the well-formed response.
    EXPECT_EQ(handler.getMessageId(&id), 0u);
    EXPECT_TRUE(same(id, guid(GUID_A)));
    // The second response's id does not parse. The id then reads as null and does not keep the
    // first response's GUID; the return value is not checked here.
    feed(handler, "<postRequestResponse xmlns=\"urn:x-halyard:wq/roomlet\" id=\"bad\" />");
    handler.getMessageId(&id);
    EXPECT_TRUE(wq_guid_null(&id));
}

TEST(RoomletMessageDeleteRequestReader, Cases)
{
    const std::string head = "<deleteMessageRequest xmlns=\"urn:x-halyard:wq/roomlet\" roomlet=\"";
    struct Case {
        const char *name;
        std::string xml;
        bool ok;
        bool deleteAll;
    } cases[] = {
        {"delete all in capitals", head + GUID_A + "\" deleteAll=\"TRUE\"/>", true, true},
        {"deleteAll other word", head + GUID_A + "\" deleteAll=\"yes\"/>", true, false},
        {"one message", head + GUID_A + "\"/>", true, false},
        {"bad roomlet", head + "nope\" deleteAll=\"true\"/>", false, false},
        {"wrong namespace", "<deleteMessageRequest xmlns=\"urn:x\" roomlet=\"" + std::string(GUID_A) + "\"/>", false,
         false},
        {"wrong element", "<deleteMessage xmlns=\"urn:x-halyard:wq/roomlet\"/>", false, false},
        {"child element ignored", head + GUID_A + "\" deleteAll=\"true\"><deleteMessageRequest "
                                                  "xmlns=\"urn:x\"/></deleteMessageRequest>",
         true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RoomletMessageDeleteRequestReader reader;
        feed(reader, c.xml);
        RoomletMessageDelete out{};
        ASSERT_EQ(reader.getRoomletMessageDelete(&out), c.ok);
        if (c.ok) {
            EXPECT_TRUE(same(out.roomlet, guid(GUID_A)));
            EXPECT_EQ(out.deleteAll, c.deleteAll);
        }
    }
    // A reader that was never fed reports no request.
    RoomletMessageDeleteRequestReader fresh;
    RoomletMessageDelete out{};
    EXPECT_FALSE(fresh.getRoomletMessageDelete(&out));
}

TEST(RoomletMessageGetRequestReader, Cases)
{
    RoomletMessageGetRequestReader reader;
    RoomletMessageGet out{};
    feed(reader, GOLDEN_GET);
    EXPECT_TRUE(reader.getRoomletMessageGet(&out));
    EXPECT_TRUE(same(out.roomlet, guid(GUID_A)));
    EXPECT_TRUE(same(out.lastMessage, guid(GUID_B)));
    EXPECT_EQ(out.maxMessages, 50u);
    // A second request clears what the first left.
    feed(reader, "<getMessages xmlns=\"urn:x-halyard:wq/roomlet\" roomlet=\"x\" maxMessages=\"4294967296\" />");
    EXPECT_TRUE(reader.getRoomletMessageGet(&out));
    EXPECT_TRUE(wq_guid_null(&out.roomlet));
    EXPECT_TRUE(wq_guid_null(&out.lastMessage));
    EXPECT_EQ(out.maxMessages, 0u);
}

TEST(RoomletMessageGetRequestResponseHandler, ReadsSessionId)
{
    FetchHandler handler;
    feed(handler, GOLDEN_FETCHING);
    WqGuid id{};
    // The fetching payload's sessionId is returned, with a status of 0.
    EXPECT_EQ(handler.getSessionId(&id), 0u);
    EXPECT_TRUE(same(id, guid(GUID_B)));
}

TEST(RoomletMessageGetResponseReader, HistoryRoundTrip)
{
    // Writer output fed back through the reader, one message with text and one without, checks
    // that every field survives.
    const std::string xml = written([](TextWriter &w) {
        writeRoomletMessagesStart(w, RoomletMessagesHeader{guid(GUID_B), false, true});
        writeRoomletHistoryMessageStart(w, historyMessage());
        w.writeXmlEscaped("hi");
        writeRoomletMessageEnd(w);
        writeRoomletHistoryMessageStart(w, rangeMessage());
        writeRoomletMessageEnd(w);
        writeRoomletMessagesEnd(w);
    });
    for (size_t chunk : {0, 3}) {
        SCOPED_TRACE(chunk);
        HistoryReader reader;
        feed(reader, xml, chunk);
        EXPECT_TRUE(reader.m_header.failure);
        EXPECT_TRUE(reader.m_header.sessionComplete);
        EXPECT_TRUE(same(reader.m_header.sessionId, guid(GUID_B)));
        ASSERT_EQ(reader.m_messages.size(), 2u);
        EXPECT_EQ(describe(reader.m_messages[0]), describe(historyMessage()));
        EXPECT_TRUE(same(reader.m_messages[0].guid, guid(GUID_A)));
        EXPECT_EQ(describe(reader.m_messages[1]), describe(rangeMessage()));
        // rangeMessage() has no GUID, so no id is written and the read GUID stays null.
        EXPECT_TRUE(wq_guid_null(&reader.m_messages[1].guid));
        std::string joined;
        for (const std::string &line : reader.m_log.lines)
            if (line.compare(0, 4, "text") == 0)
                joined += line.substr(5);
        EXPECT_EQ(joined, "hi");
        // There is no callback for the closing messages element, so the second message's end is
        // the last entry.
        EXPECT_EQ(reader.m_log.lines.back(), "end");
    }
}

TEST(RoomletMessageGetResponseReader, StatesAndAttributeRules)
{
    HistoryReader reader;
    // A message outside messages, and messages in another namespace, start nothing.
    feed(reader, "<message from=\"a@x\">t</message>");
    feed(reader, "<messages xmlns=\"urn:x\"><message from=\"a@x\">t</message></messages>");
    EXPECT_TRUE(reader.m_log.lines.empty());
    // The header gets sessionComplete="no" and an unparsable sessionId. The first message has one
    // attribute that can be parsed for each rule, a nested message element inside its text, and an
    // unknown colour attribute. The second is self-closing.
    feed(reader, "<messages xmlns=\"urn:x-halyard:wq/roomlet\" sessionComplete=\"no\" sessionId=\"bad\">"
                 "<message from=\"a@x\" id=\"bad\" type=\"Edited\" senderType=\"Participant\" firstMessage=\"TRUE\" "
                 "timestamp=\"x\" index=\"-1\" rangeStart=\"3\" colour=\"red\">t<message>u</message>v</message>"
                 "<message type=\"deleted\" senderType=\"robot\"/></messages>");
    EXPECT_TRUE(reader.m_header.sessionComplete);
    EXPECT_FALSE(reader.m_header.failure);
    EXPECT_TRUE(wq_guid_null(&reader.m_header.sessionId));
    ASSERT_EQ(reader.m_messages.size(), 2u);
    // Each case follows from the expected string. type "Edited" and firstMessage "TRUE" are not
    // accepted in capitals, but senderType is read without regard to case. The timestamp "x" and
    // the index "-1" read as 0, and rangeStart 3 is kept.
    EXPECT_EQ(describe(reader.m_messages[0]), "from=a@x name= type=0 ts=0 idx=0 st=2 rs=3 re=0 first=0");
    EXPECT_TRUE(wq_guid_null(&reader.m_messages[0].guid));
    // The unknown senderType "robot" gives 0. The fields of the first message do not carry over.
    EXPECT_EQ(describe(reader.m_messages[1]), "from= name= type=2 ts=0 idx=0 st=0 rs=0 re=0 first=0");
    // The nested message splits the text into t, u and v under a single start and end.
    EXPECT_EQ(reader.m_log.lines,
              (std::vector<std::string>{"messages", "message " + describe(reader.m_messages[0]), "text t", "text u",
                                        "text v", "end", "message " + describe(reader.m_messages[1]), "end"}));
}

TEST(RoomletWallReceiver, ItemsRangesCaseRulesAndSender)
{
    Wall wall;
    // The payload has no id, so the message GUID comes from the item id GUID_B. Each callback here
    // gets at most 2 bytes of input.
    wall.item(GUID_B, GOLDEN_WALL_RANGE, 2);
    ASSERT_EQ(wall.m_messages.size(), 1u);
    EXPECT_EQ(wall.m_items, 1);
    EXPECT_TRUE(same(wall.m_messages[0].guid, guid(GUID_B)));
    RoomletMessage expected = rangeMessage();
    EXPECT_EQ(describe(wall.m_messages[0]), describe(expected));
    // Written back with both range ends.
    RoomletMessage back = wall.m_messages[0];
    EXPECT_EQ(written([&](TextWriter &w) {
                  writeRoomletWallMessageStart(w, back);
                  writeRoomletMessageEnd(w);
              }),
              GOLDEN_WALL_RANGE);

    // The next item's sender is its own: an over-long or missing from gives
    // no sender rather than a cut JID or the previous sender's.
    const std::string longFrom(ROOMLET_MESSAGE_FROM_SIZE, 'a');
    wall.item("not-a-guid", "<message from=\"" + longFrom + "\" senderType=\"API\" index=\"3\">x</message>");
    ASSERT_EQ(wall.m_messages.size(), 2u);
    EXPECT_EQ(wall.m_messages[1].from[0], '\0');
    EXPECT_EQ(wall.m_messages[1].senderType, static_cast<uint32_t>(ROOMLET_SENDER_TYPE_API));
    // An item id that is not a GUID leaves the message GUID null.
    EXPECT_TRUE(wq_guid_null(&wall.m_messages[1].guid));
    EXPECT_EQ(wall.m_text, "x");
    wall.item(GUID_A, "<message index=\"4\">y</message>");
    ASSERT_EQ(wall.m_messages.size(), 3u);
    EXPECT_EQ(wall.m_messages[2].from[0], '\0');
    // The previous item's "API" must not linger: a message with no senderType gets 0.
    EXPECT_EQ(wall.m_messages[2].senderType, 0u);
    // One character fewer than the field size fits with its terminator and is kept whole.
    const std::string fits(ROOMLET_MESSAGE_FROM_SIZE - 1, 'b');
    wall.item(GUID_A, "<message from=\"" + fits + "\"/>");
    EXPECT_EQ(std::string(wall.m_messages[3].from), fits);
    EXPECT_EQ(wall.m_items, 4);
    // Markup inside the text neither ends the message early nor loses text.
    wall.item(GUID_A, "<message from=\"a@x\">a<message>b</message>c</message>");
    ASSERT_EQ(wall.m_messages.size(), 5u);
    EXPECT_EQ(wall.m_text, "abc");
    EXPECT_EQ(wall.m_items, 5);
}

TEST(RoomletWallReceiver, IncompleteItemsCompleteNothing)
{
    Wall wall;
    // Payload without an item: nothing starts.
    feed(wall, "<message from=\"a@x\">t</message>");
    EXPECT_TRUE(wall.m_messages.empty());
    EXPECT_EQ(wall.m_items, 0);
    // Cut inside the message element: started, not completed.
    wall.item(GUID_A, "<message from=\"a@x\">t");
    EXPECT_EQ(wall.m_messages.size(), 1u);
    EXPECT_EQ(wall.m_items, 0);
    // Aborted after the message: not completed either.
    wall.itemStart(nullptr, "", 0, GUID_A, static_cast<uint32_t>(strlen(GUID_A)));
    Xml::XmlParser parser;
    parser.setClient(&wall);
    const std::string xml = "<message from=\"a@x\">t</message>";
    // The whole message element is parsed. Completion is still withheld, because the payload is
    // aborted next, not ended.
    parser.parse(xml.data(), static_cast<uint32_t>(xml.size()), false, nullptr, nullptr);
    wall.payloadAborted();
    EXPECT_EQ(wall.m_items, 0);
    // The receiver is idle afterwards: text outside an item goes nowhere.
    wall.m_text.clear();
    // After the abort, characters must reach no message.
    wall.characters("zz", 2);
    EXPECT_TRUE(wall.m_text.empty());
}

TEST(RoomletWallReceiver, NodeNameAndSubscriptionSize)
{
    Wall wall;
    char node[300];
    uint32_t length = wall.nodeName(node, sizeof(node));
    // The node is the roomlet namespace, the roomlet GUID and "messageBoard", joined by slashes.
    // The returned length excludes the terminator.
    EXPECT_EQ(std::string(node), "urn:x-halyard:wq/roomlet/00112233-4455-6677-8899-aabbccddeeff/messageBoard");
    EXPECT_EQ(length, strlen(node));
    EXPECT_EQ(wall.maxItems(), ROOMLET_WALL_HISTORY_ITEMS);
    EXPECT_STREQ(wall.serverJid(), "pubsub.example");

    struct Quiet : RoomletWallReceiver {
        // A null roomlet is accepted. The 400-character server name exceeds the field.
        Quiet() : RoomletWallReceiver(WqGuid{}, std::string(400, 's').c_str(), true) {}
        void messageStart(const RoomletMessage &) override {}
        void messageText(const char *, uint32_t) override {}
        void itemComplete() override {}
    } quiet;
    // With the third constructor argument true, maxItems is 0; with false it is
    // ROOMLET_WALL_HISTORY_ITEMS.
    EXPECT_EQ(quiet.maxItems(), 0u);
    // The over-long server name is cut to the field size less its terminator.
    EXPECT_EQ(strlen(quiet.serverJid()), ROOMLET_PUBSUB_SERVER_JID_SIZE - 1);
}
