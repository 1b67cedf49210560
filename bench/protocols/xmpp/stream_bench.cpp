// Stream-engine throughput on 100k mixed stanzas against raw expat
// callbacks over the same bytes (MB/s of input).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <expat.h>
#include <string>

#include "common/wq_random/wq_random.h"
#include "protocols/xmpp/timer.h"
#include "tests/protocols/xmpp/test_engine.h"

namespace {

// Stanzas cycle through four kinds by i % 4, so each kind appears 25000 times.
constexpr int kStanzas = 100000;
// Both benchmarks cut the input into the same chunks, so their MB/s compare like for like.
constexpr size_t kChunkBytes = 2048; // one socket read of the transport

const std::string &script()
{
    // Built once, on the first call, through a static initialised by a lambda, so building the
    // text stays outside every timed loop.
    static const std::string text = [] {
        std::string s;
        for (int i = 0; i < kStanzas; ++i) {
            switch (i % 4) {
            case 0:
                s += "<presence from='romeo@example.net/orchard'><show>away</show><status>at the ball</status>"
                     "<c xmlns='http://jabber.org/protocol/caps' hash='sha-1' node='n' ver='v'/></presence>";
                break;
            case 1:
                s += "<message from='juliet@example.com/balcony' to='romeo@example.net' type='chat'><body>"
                     "Wherefore art thou, Romeo?</body><active xmlns='http://jabber.org/protocol/chatstates'/></message>";
                break;
            case 2:
                // The id carries the index, e.g. i = 6 gives id 'q6', so iq ids differ from stanza
                // to stanza.
                s += "<iq type='get' id='q" + std::to_string(i) +
                     "' from='a@b/c'><query xmlns='urn:x:bench'><item a='1'>text</item></query></iq>";
                break;
            default:
                s += "<iq type='result' id='r" + std::to_string(i) + "' from='a@b/c'><query xmlns='urn:x:r'/></iq>";
                break;
            }
        }
        return s;
    }();
    return text;
}

// Receives what the engine dispatches and drops it, so the timing covers parsing and dispatch
// only.
class Sink : public Xmpp::IqRequestHandler, public Xmpp::PresenceEventHandler, public Xmpp::MessageEventHandler {
public:
    void requestStarted() override {}
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override {}
    void payloadComplete() override {}
    void payloadAborted() override {}
    void subscriptionRequest(const char *, uint32_t, const char *, uint32_t) override {}
    void presence(const char *, uint32_t, const char *, uint32_t, const Xmpp::PresenceInfo &,
                  const Xmpp::CapsInfo &) override
    {
    }
    // body and subject arrive as mutable buffers that this handler frees; the other pointers are
    // left alone.
    void message(const char *, uint32_t, const char *, uint32_t, const char *, uint32_t, bool, char *body, uint32_t,
                 char *subject, uint32_t, const char *, uint32_t, int64_t) override
    {
        std::free(body);
        std::free(subject);
    }
    void chatState(const char *, uint32_t, uint32_t) override {}
};

void BM_StreamEngine(benchmark::State &state)
{
    wq_random_initialise();
    Xmpp::xmppTimerSetPaused(true);
    const std::string &text = script();
    for (auto _ : state) {
        // A fresh engine for each iteration, so no parser or session state carries from one pass
        // to the next.
        XmppTest::RecordingEventHandler events;
        Sink sink;
        XmppTest::TestEngine engine(&events, 64);
        engine.setPresenceEventHandler(&sink);
        engine.setMessageEventHandler(&sink);
        // urn:x:bench is the query namespace of the 'get' iqs (i % 4 == 2); the 'result' iqs use
        // urn:x:r.
        engine.registerIqRequestHandler(&sink, "urn:x:bench", __FILE__, __LINE__);
        // goLive comes before the first receiveData, so the stanzas are read on a live stream.
        engine.goLive();
        for (size_t at = 0; at < text.size(); at += kChunkBytes) {
            // min(remaining, kChunkBytes): for example, 5000 bytes would go as 2048, 2048 and 904.
            size_t length = text.size() - at < kChunkBytes ? text.size() - at : kChunkBytes;
            engine.receiveData(text.data() + at, static_cast<uint32_t>(length));
            // The answers the engine writes are drained as the sender would.
            engine.fake().drain();
        }
    }
    // Bytes per iteration times iterations, which Google Benchmark reports as a rate.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_StreamEngine)->Unit(benchmark::kMillisecond);

// Counts start tags through the user-data pointer, the only work the expat callbacks do here.
void XMLCALL rawStart(void *counter, const char *, const char **) { ++*static_cast<long *>(counter); }
void XMLCALL rawEnd(void *, const char *) {}
void XMLCALL rawText(void *, const char *, int) {}

void BM_RawExpat(benchmark::State &state)
{
    // The stream header gives the stanzas one enclosing root, as on an XMPP stream, because expat
    // rejects a second top-level element.
    const std::string text = "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>" +
                             script();
    for (auto _ : state) {
        long elements = 0;
        // With ' ' as the separator, namespaced names reach the callbacks as "uri name".
        XML_Parser parser = XML_ParserCreateNS(nullptr, ' ');
        XML_SetUserData(parser, &elements);
        XML_SetElementHandler(parser, rawStart, rawEnd);
        XML_SetCharacterDataHandler(parser, rawText);
        for (size_t at = 0; at < text.size(); at += kChunkBytes) {
            size_t length = text.size() - at < kChunkBytes ? text.size() - at : kChunkBytes;
            // isFinal stays 0, so the document is never closed, as on a live connection.
            XML_Parse(parser, text.data() + at, static_cast<int>(length), 0);
        }
        XML_ParserFree(parser);
        // Keeps the compiler from dropping the counting.
        benchmark::DoNotOptimize(elements);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_RawExpat)->Unit(benchmark::kMillisecond);

} // namespace
BENCHMARK_MAIN();
