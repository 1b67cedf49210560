// Parse-and-diff time of whole-list publications: a 2000-entry roomlet list
// and a 500-resource endpoint list (SIP parameters and active calls per
// entry, the shape of a device list), each republished with one entry
// changed, through the list's receiver as the XMPP client feeds it. The
// same documents through the XML parser with a client that does nothing
// give the parser's own share. With --dump-documents=DIR the documents are
// written there (for xmllint --stream, see run_list_publication_bench.sh)
// and nothing is measured.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "client_core/wq_control/lists/roomlet_list.h"
#include "client_core/wq_control/lists/sip_endpoint_list.h"
#include "protocols/control_payload_values/namespaces.h"
#include "protocols/xmpp/xml/parser.h"
#include "tests/kit/xmpp_fake/recording_connection.h"

using namespace ClientCore::WqControl;

namespace {

// Passed to the fake connection and to itemStart; sizeof minus one is the length without the
// terminator, 17 characters.
const char OWN[] = "alice@example.net";
constexpr int kRoomlets = 2000;
constexpr int kResources = 500;
// Three active elements per resource; the changed resource gets four.
constexpr int kActivePerResource = 3;

// Formats the prefix as eight hex digits and n as a zero-padded decimal: guid(0x10000000, 5) gives
// "10000000-0000-4000-8000-000000000005".
std::string guid(uint32_t prefix, int n)
{
    char text[WQ_GUID_TEXT_BUFFER_SIZE];
    std::snprintf(text, sizeof(text), "%08x-0000-4000-8000-%012d", prefix, n);
    return text;
}

// The roomlet list; the entry changed gets another name.
std::string roomletDocument(int changed)
{
    const std::string ns = wq_namespace(WQ_NAMESPACE_ROOMLET);
    std::string doc = "<roomletList xmlns='" + ns + "' serverName='pubsub.example.net'>";
    for (int n = 0; n < kRoomlets; ++n) {
        // With changed = -1 no entry matches, giving the unchanged document; with 1000, "Roomlet
        // 1000" becomes "Roomlet 1000 (renamed)" and all other entries stay byte for byte the
        // same.
        doc += "<roomletListEntry guid='" + guid(0x10000000, n) + "' name='Roomlet " + std::to_string(n) +
               (n == changed ? " (renamed)" : "") +
               "' member='true' administrator='false' pubsub='pubsub.example.net' message_board_enabled='true'>"
               "<permissions destroy='false' change_name='true' remove_self='true' post_messages='true'/>"
               "</roomletListEntry>";
    }
    return doc + "</roomletList>";
}

// The resource list; the entry changed is in one call more.
std::string resourceDocument(int changed)
{
    const std::string ns = wq_namespace(WQ_NAMESPACE_MANAGEMENT_CLIENT);
    std::string doc = "<resourceList xmlns='" + ns + "' serverName='res.example.net'>";
    for (int n = 0; n < kResources; ++n) {
        doc += "<resourceListEntry configuredGuid='" + guid(0x20000000, n) + "' name='Room " + std::to_string(n) +
               "' type='sip' lastUsed='1700000000'>";
        // For changed = 250, resource 250 carries four active elements and every other resource
        // carries three.
        const int active = kActivePerResource + (n == changed ? 1 : 0);
        for (int a = 0; a < active; ++a)
            doc += "<active guid='" + guid(0x30000000 + static_cast<uint32_t>(a), n) + "'/>";
        doc += "<sip uri='sip:room" + std::to_string(n) + "@example.net' numScreens='2'/></resourceListEntry>";
    }
    return doc + "</resourceList>";
}

// Counts every add, remove and modify event from either list; server-name changes are ignored.
struct Counting : RoomletListEventHandler, SipEndpointListEventHandler {
    void roomletListServerChanged(const char *) override {}
    void roomletAdded(RoomletListEntryInterface *) override { ++events; }
    void roomletRemoved(RoomletListEntryInterface *) override { ++events; }
    void roomletModified(RoomletListEntryInterface *) override { ++events; }
    void sipEndpointListServerChanged(const char *) override {}
    void sipEndpointAdded(SipEndpointListEntryInterface *) override { ++events; }
    void sipEndpointRemoved(SipEndpointListEntryInterface *) override { ++events; }
    void sipEndpointModified(SipEndpointListEntryInterface *) override { ++events; }
    uint64_t events = 0;
};

void publish(Xmpp::PubSubReceiverHandler *receiver, const std::string &document)
{
    // Each publication opens an item with id "current" (7 characters) on the receiver before its
    // payload is parsed, with a null first argument.
    receiver->itemStart(nullptr, OWN, sizeof(OWN) - 1, "current", 7);
    // A new parser per publication, fed the whole document in one call, so parser setup is part of
    // every timed publish.
    Xml::XmlParser parser;
    parser.setClient(receiver);
    parser.parse(document.data(), static_cast<uint32_t>(document.size()), true, nullptr, nullptr);
}

// Publishes the two documents in turn, so that each publication differs
// from the list's state in one entry.
template <typename List> void republish(benchmark::State &state, const std::string &a, const std::string &b)
{
    XmppFake::RecordingConnection xmpp(OWN);
    Counting counting;
    List list(&counting, &xmpp);
    // The first publication of a fills the empty list; the events it raises are then discarded so
    // only republications are counted.
    publish(list.receiver(), a);
    counting.events = 0;
    bool second = true;
    // Iteration one publishes b, which differs from the list's state (a) in one entry; iteration
    // two publishes a, differing from b in that same entry, and so on.
    for (auto _ : state) {
        publish(list.receiver(), second ? b : a);
        second = !second;
    }
    // Bytes are counted with a's size for every publication, including those of the slightly
    // longer b.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(a.size()));
    // Average events per publication over the timed loop; one modified event per publication would
    // read 1.0.
    state.counters["events/publication"] =
        benchmark::Counter(static_cast<double>(counting.events) / static_cast<double>(state.iterations()));
    // Records how many entries the list holds after the last publication.
    state.counters["entries"] = static_cast<double>(list.entries().size());
}

void BM_RoomletList2000RepublishedWithOneChange(benchmark::State &state)
{
    // -1 leaves every roomlet unchanged; kRoomlets / 2 = 1000 renames one roomlet in the middle.
    republish<RoomletList>(state, roomletDocument(-1), roomletDocument(kRoomlets / 2));
}
BENCHMARK(BM_RoomletList2000RepublishedWithOneChange)->Unit(benchmark::kMillisecond);

void BM_ResourceList500RepublishedWithOneChange(benchmark::State &state)
{
    republish<SipEndpointList>(state, resourceDocument(-1), resourceDocument(kResources / 2));
}
BENCHMARK(BM_ResourceList500RepublishedWithOneChange)->Unit(benchmark::kMillisecond);

// The parser alone: what every reader of the document costs at least.
class Nothing : public Xml::XmlParserClient {
public:
    // Every callback is empty, so the time measured is the parser's own.
    void elementStart(const char *, uint32_t, const char *, uint32_t, const Xml::XmlAttribute *, uint32_t) override {}
    void payloadComplete() override {}
    void payloadAborted() override {}
};

void parseOnly(benchmark::State &state, const std::string &document)
{
    Nothing nothing;
    for (auto _ : state) {
        // The parser is built inside the loop, as publish does, so both measurements include its
        // construction.
        Xml::XmlParser parser;
        parser.setClient(&nothing);
        benchmark::DoNotOptimize(
            parser.parse(document.data(), static_cast<uint32_t>(document.size()), true, nullptr, nullptr));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(document.size()));
}

void BM_ParseOnlyRoomletList2000(benchmark::State &state)
{
    parseOnly(state, roomletDocument(-1));
}
BENCHMARK(BM_ParseOnlyRoomletList2000)->Unit(benchmark::kMillisecond);

void BM_ParseOnlyResourceList500(benchmark::State &state)
{
    parseOnly(state, resourceDocument(-1));
}
BENCHMARK(BM_ParseOnlyResourceList500)->Unit(benchmark::kMillisecond);

// Writes the two unchanged documents into folder, printing path and size for each; returns false
// at the first file that cannot be opened, fully written or closed.
bool dumpDocuments(const char *folder)
{
    const struct {
        const char *name;
        std::string text;
    } documents[] = {{"roomlet_list_2000.xml", roomletDocument(-1)}, {"resource_list_500.xml", resourceDocument(-1)}};
    for (const auto &document : documents) {
        const std::string path = std::string(folder) + "/" + document.name;
        FILE *file = std::fopen(path.c_str(), "wb");
        if (file == nullptr)
            return false;
        bool written = std::fwrite(document.text.data(), 1, document.text.size(), file) == document.text.size();
        // fclose runs even after a short write, so the file is closed on every path; its result is
        // checked because buffered writes can fail only at close.
        if (std::fclose(file) != 0 || !written)
            return false;
        std::printf("%s %zu bytes\n", path.c_str(), document.text.size());
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    // Matched with strncmp over 17 characters, the option without its terminator:
    // "--dump-documents=out" makes folder "out".
    const char option[] = "--dump-documents=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], option, sizeof(option) - 1) == 0)
            return dumpDocuments(argv[i] + sizeof(option) - 1) ? 0 : 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
