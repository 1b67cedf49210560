/*
 * Runs two ICE agents on loopback for interop tests. NicePeer drives a libnice agent whose GLib
 * main loop runs on its own thread; the signal callbacks record gathering, component state, the
 * selected pair and received datagrams in a shared State under a mutex and condition variable, and
 * the wait methods block on that. OurPeer drives our agent over one UDP socket: a receive thread
 * sorts incoming datagrams into ChannelData, STUN and media, and the agent calls back into send,
 * candidatesGathered, iceComplete and relayedDataReceived. When a TURN port is given, OurPeer
 * passes only traffic to and from that loopback port, as a firewall would. Tests gather, swap
 * credentials and candidates through setRemote, then wait for completion before sending media.
 */
#include "tests/protocols/ice/nice/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <agent.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/memory_allocator/provider_basic.h"
#include "common/wq_environment/time.h"
#include "common/wq_random/wq_random.h"
#include "common/wq_timer/wq_timer.h"
#include "protocols/ice/timer_system.h"
#include "protocols/demux/packet_demux.h"
#include "protocols/ice/stun/message.h"

namespace IceNiceKit {

namespace {

constexpr uint32_t kGatherTimeoutMs = 5000;
// The receive loop's poll timeout, so the loop checks m_stop at least this often; OurPeer's
// destructor can wait up to this long in join.
constexpr int kPollMs = 50;
constexpr uint32_t kReadyState = NICE_COMPONENT_STATE_READY;

IpAddress loopback()
{
    IpAddress a;
    ipAddressParse(&a, "127.0.0.1", 9);
    return a;
}

}  // namespace

// Runs the set-up at most once per process, however many OurPeer objects are created. The timer
// system given to Ice::initialise sits in a function-local static and is never deleted, so it
// outlives every agent created afterwards.
void startIceStack()
{
    static std::once_flag once;
    std::call_once(once, [] {
        wq_time_initialise();
        wq_random_initialise();
        MemoryAllocatorProviderBasic *provider = MemoryAllocatorProviderBasic::create(16);
        WqTimerSystem *system = WqTimerSystem::Create(provider);
        static Ice::IceTimerSystem *timers = new Ice::IceTimerSystem(system);
        Ice::initialise(nullptr, timers, nullptr);
    });
}

// ----- libnice ----------------------------------------------------------

struct NicePeer::State {
    // The agent gets its own GMainContext, so its sources and signals are dispatched only by this
    // peer's loop thread.
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    NiceAgent *agent = nullptr;
    guint stream = 0;
    std::thread thread;
    // Guards gathered, state, selectedRemotePort and media, which the loop thread writes and the
    // test thread reads.
    std::mutex mutex;
    std::condition_variable signal;
    bool gathered = false;
    // The last state reported by component-state-changed; it stays 0 until the first change.
    uint32_t state = 0;
    // Stays 0 until a pair is selected, and waitReady reads 0 as "not yet".
    uint16_t selectedRemotePort = 0;
    // Each received datagram is kept as a separate entry, in arrival order.
    std::vector<std::vector<uint8_t>> media;
};

namespace {

// Runs on the loop thread. It sets the flag under the lock before notifying, so the predicate in
// gather sees it.
void onGatheringDone(NiceAgent *, guint, gpointer data)
{
    NicePeer::State *s = static_cast<NicePeer::State *>(data);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->gathered = true;
    s->signal.notify_all();
}

// Stream and component ids are ignored because the peer has one stream with one component; each
// call overwrites the previous state.
void onStateChanged(NiceAgent *, guint, guint, guint state, gpointer data)
{
    NicePeer::State *s = static_cast<NicePeer::State *>(data);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->state = state;
    s->signal.notify_all();
}

void onSelectedPair(NiceAgent *, guint, guint, NiceCandidate *, NiceCandidate *remote, gpointer data)
{
    NicePeer::State *s = static_cast<NicePeer::State *>(data);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->selectedRemotePort = static_cast<uint16_t>(nice_address_get_port(&remote->addr));
    s->signal.notify_all();
}

// Copies the bytes before returning, so the entry does not depend on libnice's buffer.
void onReceive(NiceAgent *, guint, guint, guint length, gchar *buffer, gpointer data)
{
    NicePeer::State *s = static_cast<NicePeer::State *>(data);
    std::lock_guard<std::mutex> lock(s->mutex);
    s->media.emplace_back(reinterpret_cast<uint8_t *>(buffer), reinterpret_cast<uint8_t *>(buffer) + length);
    s->signal.notify_all();
}

// The address goes through its text form, and the port is set separately. Any candidate type other
// than host, server-reflexive or peer-reflexive becomes relay. The related address is invalidated,
// and the transport is always UDP.
IceCandidate fromNice(const NiceCandidate *c)
{
    IceCandidate out;
    std::memset(&out, 0, sizeof out);
    char text[NICE_ADDRESS_STRING_LEN];
    nice_address_to_string(&c->addr, text);
    ipAddressParse(&out.address, text, static_cast<uint32_t>(std::strlen(text)));
    out.port = static_cast<uint16_t>(nice_address_get_port(&c->addr));
    out.priority = c->priority;
    out.type = c->type == NICE_CANDIDATE_TYPE_HOST ? IceCandidate::ICE_CANDIDATE_TYPE_HOST
               : c->type == NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE ? IceCandidate::ICE_CANDIDATE_TYPE_SRFLX
               : c->type == NICE_CANDIDATE_TYPE_PEER_REFLEXIVE ? IceCandidate::ICE_CANDIDATE_TYPE_PRFLX
                                                                : IceCandidate::ICE_CANDIDATE_TYPE_RELAY;
    out.transport = IceCandidate::ICE_CANDIDATE_TRANSPORT_UDP;
    // snprintf cuts the foundation to fit the field and always ends it with a zero.
    std::snprintf(out.foundation, sizeof out.foundation, "%s", c->foundation);
    ipAddressInvalidate(&out.relatedAddress);
    return out;
}

// The reverse mapping, fixed to component 1 and UDP. The caller owns the returned candidate and
// must free it with nice_candidate_free.
NiceCandidate *toNice(const IceCandidate &c, guint stream)
{
    NiceCandidateType type = c.type == IceCandidate::ICE_CANDIDATE_TYPE_HOST    ? NICE_CANDIDATE_TYPE_HOST
                             : c.type == IceCandidate::ICE_CANDIDATE_TYPE_SRFLX ? NICE_CANDIDATE_TYPE_SERVER_REFLEXIVE
                             : c.type == IceCandidate::ICE_CANDIDATE_TYPE_PRFLX ? NICE_CANDIDATE_TYPE_PEER_REFLEXIVE
                                                                                : NICE_CANDIDATE_TYPE_RELAYED;
    NiceCandidate *n = nice_candidate_new(type);
    n->stream_id = stream;
    n->component_id = 1;
    n->transport = NICE_CANDIDATE_TRANSPORT_UDP;
    n->priority = c.priority;
    char text[64] = {};
    // Passing one byte less than the buffer keeps the zero from the initialiser, so the text stays
    // terminated even if the buffer is filled.
    ipAddressToString(text, sizeof text - 1, &c.address);
    nice_address_set_from_string(&n->addr, text);
    nice_address_set_port(&n->addr, c.port);
    std::snprintf(n->foundation, sizeof n->foundation, "%s", c.foundation);
    return n;
}

}  // namespace

NicePeer::NicePeer(bool controlling) : m_state(new State())
{
    State *s = m_state;
    s->context = g_main_context_new();
    s->loop = g_main_loop_new(s->context, FALSE);
    s->agent = nice_agent_new(s->context, NICE_COMPATIBILITY_RFC5245);
    // Turning off UPnP and ICE-TCP limits gathering to UDP candidates.
    g_object_set(s->agent, "controlling-mode", controlling ? TRUE : FALSE, "upnp", FALSE, "ice-tcp", FALSE, NULL);
    NiceAddress address;
    nice_address_init(&address);
    nice_address_set_from_string(&address, "127.0.0.1");
    nice_agent_add_local_address(s->agent, &address);
    s->stream = nice_agent_add_stream(s->agent, 1);
    g_signal_connect(s->agent, "candidate-gathering-done", G_CALLBACK(onGatheringDone), s);
    g_signal_connect(s->agent, "component-state-changed", G_CALLBACK(onStateChanged), s);
    g_signal_connect(s->agent, "new-selected-pair-full", G_CALLBACK(onSelectedPair), s);
    nice_agent_attach_recv(s->agent, s->stream, 1, s->context, onReceive, s);
    s->thread = std::thread([s] { g_main_loop_run(s->loop); });
}

// Detaches the receive callback first, then quits and joins the loop thread before releasing
// anything, so no callback can touch State while it is being freed. The agent is released before
// the loop and context it was created on.
NicePeer::~NicePeer()
{
    State *s = m_state;
    nice_agent_attach_recv(s->agent, s->stream, 1, s->context, nullptr, nullptr);
    g_main_loop_quit(s->loop);
    s->thread.join();
    g_object_unref(s->agent);
    g_main_loop_unref(s->loop);
    g_main_context_unref(s->context);
    delete s;
}

// Returns false if libnice refuses to start gathering, or if candidate-gathering-done does not
// arrive within kGatherTimeoutMs.
bool NicePeer::gather()
{
    State *s = m_state;
    if (!nice_agent_gather_candidates(s->agent, s->stream))
        return false;
    std::unique_lock<std::mutex> lock(s->mutex);
    return s->signal.wait_for(lock, std::chrono::milliseconds(kGatherTimeoutMs), [s] { return s->gathered; });
}

// An absent credential becomes an empty string, and both libnice strings are freed after copying.
void NicePeer::credentials(std::string *ufrag, std::string *pwd)
{
    gchar *u = nullptr, *p = nullptr;
    nice_agent_get_local_credentials(m_state->agent, m_state->stream, &u, &p);
    *ufrag = u != nullptr ? u : "";
    *pwd = p != nullptr ? p : "";
    g_free(u);
    g_free(p);
}

// Keeps only the UDP candidates but frees every candidate and the list itself.
std::vector<IceCandidate> NicePeer::localCandidates()
{
    std::vector<IceCandidate> out;
    GSList *list = nice_agent_get_local_candidates(m_state->agent, m_state->stream, 1);
    for (GSList *i = list; i != nullptr; i = i->next) {
        NiceCandidate *c = static_cast<NiceCandidate *>(i->data);
        if (c->transport == NICE_CANDIDATE_TRANSPORT_UDP)
            out.push_back(fromNice(c));
        nice_candidate_free(c);
    }
    g_slist_free(list);
    return out;
}

// Remote credentials are set before the candidates. Every candidate built here is freed after the
// libnice call.
void NicePeer::setRemote(const std::string &ufrag, const std::string &pwd, const std::vector<IceCandidate> &candidates)
{
    nice_agent_set_remote_credentials(m_state->agent, m_state->stream, ufrag.c_str(), pwd.c_str());
    GSList *list = nullptr;
    for (const IceCandidate &c : candidates)
        list = g_slist_append(list, toNice(c, m_state->stream));
    nice_agent_set_remote_candidates(m_state->agent, m_state->stream, 1, list);
    g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

// Waits for both READY and a recorded selected-pair port, so it does not return on READY before
// the port is known.
bool NicePeer::waitReady(uint32_t timeoutMs)
{
    State *s = m_state;
    std::unique_lock<std::mutex> lock(s->mutex);
    return s->signal.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [s] { return s->state == kReadyState && s->selectedRemotePort != 0; });
}

// Reports success only when libnice says the whole length was sent; an error or a partial count
// gives false.
bool NicePeer::send(const uint8_t *data, uint32_t length)
{
    return nice_agent_send(m_state->agent, m_state->stream, 1, length, reinterpret_cast<const gchar *>(data)) ==
           static_cast<gint>(length);
}

// Counts every datagram received since construction, not only those since the previous call.
bool NicePeer::waitMedia(size_t count, uint32_t timeoutMs)
{
    State *s = m_state;
    std::unique_lock<std::mutex> lock(s->mutex);
    return s->signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [s, count] { return s->media.size() >= count; });
}

// Reads the property each time, so it shows the agent's current role rather than the one it was
// constructed with.
bool NicePeer::isControlling()
{
    gboolean controlling = FALSE;
    g_object_get(m_state->agent, "controlling-mode", &controlling, NULL);
    return controlling != FALSE;
}

uint16_t NicePeer::selectedRemotePort()
{
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->selectedRemotePort;
}

// ----- ours -------------------------------------------------------------

OurPeer::OurPeer(bool controlling) { start(controlling); }

// m_turnPort is set before start runs, so start configures the TURN server and both firewall
// checks are active.
OurPeer::OurPeer(bool controlling, uint16_t turnPort) : m_turnPort(turnPort) { start(controlling); }

bool OurPeer::fromTurn(const IpAddress &address, uint16_t port) const
{
    const IpAddress lo = loopback();
    return m_turnPort != 0 && port == m_turnPort && ipAddressEqual(&address, &lo);
}

// Wakes waiters on every batch, but only the final batch sets m_gathered.
void OurPeer::candidatesGathered(bool final)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (final)
        m_gathered = true;
    m_signal.notify_all();
}

bool OurPeer::waitGathered(uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_gathered; });
}

// Relayed payloads count as received media, the same as direct ones; the peer address is ignored.
void OurPeer::relayedDataReceived(const uint8_t *data, uint32_t length, const IpAddress &, uint16_t)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_media.emplace_back(data, data + length);
    m_signal.notify_all();
}

// Binds to loopback with port 0, so the kernel chooses the port, which getsockname reads back into
// m_port. That port is the component's only base and the address that send uses.
void OurPeer::start(bool controlling)
{
    startIceStack();
    // Any value of ICE_TEST_VERBOSE turns on logging.
    m_verbose = std::getenv("ICE_TEST_VERBOSE") != nullptr;
    m_socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_socket, reinterpret_cast<sockaddr *>(&sa), sizeof sa);
    socklen_t length = sizeof sa;
    ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&sa), &length);
    m_port = ntohs(sa.sin_port);

    Ice::AgentConfiguration c = Ice::defaultAgentConfiguration();
    c.controlling = controlling ? 1 : 0;
    std::snprintf(c.name, sizeof c.name, "ours");
    m_agent = Ice::Agent::create(c, this);
    Ice::ComponentConfiguration *cc = new Ice::ComponentConfiguration();
    std::memset(cc, 0, sizeof *cc);
    cc->componentId = 1;
    cc->baseCount = 1;
    cc->bases[0].address = loopback();
    cc->bases[0].port = m_port;
    // The TURN server address stays invalid unless a TURN port was given.
    ipAddressInvalidate(&cc->bases[0].turnServerAddress);
    if (m_turnPort != 0) {
        Ice::LocalBase &b = cc->bases[0];
        b.turnServerAddress = loopback();
        b.turnServerPort = m_turnPort;
        std::snprintf(b.turnUserName, sizeof b.turnUserName, "alice");
        // Each length matches the number of characters snprintf wrote just above.
        b.turnUserNameLength = 5;
        std::snprintf(b.turnPassword, sizeof b.turnPassword, "secret");
        b.turnPasswordLength = 6;
    }
    m_component = m_agent->createComponent(*cc, this);
    delete cc;
    m_thread = std::thread([this] { receiveLoop(); });
    m_agent->activate();
}

OurPeer::~OurPeer()
{
    // Stops and joins the receive thread first, so no datagram reaches the component while it is
    // destroyed. The component is destroyed before the agent, and the socket is closed last.
    m_stop = true;
    m_thread.join();
    m_component->destroy();
    m_agent->destroy();
    ::close(m_socket);
}

void OurPeer::log(const char *line)
{
    if (m_verbose)
        std::printf("%s\n", line);
}

void OurPeer::credentials(std::string *ufrag, std::string *pwd)
{
    char u[Ice::ICE_CREDENTIAL_BYTES], p[Ice::ICE_CREDENTIAL_BYTES];
    m_agent->getLocalCredentials(u, p);
    *ufrag = u;
    *pwd = p;
}

// Returns at most 32 candidates.
std::vector<IceCandidate> OurPeer::localCandidates()
{
    IceCandidate out[32];
    const uint32_t n = m_component->getLocalCandidates(out, 32);
    return std::vector<IceCandidate>(out, out + n);
}

void OurPeer::setRemote(const std::string &ufrag, const std::string &pwd, const std::vector<IceCandidate> &candidates)
{
    m_agent->setRemoteCredentials(ufrag.c_str(), pwd.c_str());
    m_component->configureRemoteCandidates(candidates.data(), static_cast<uint32_t>(candidates.size()));
}

// Stores a copy of the record under the lock before waking waitComplete.
void OurPeer::iceComplete(const Ice::SignalledCandidates &record)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_record = record;
    m_complete = true;
    m_signal.notify_all();
}

// On timeout, returns false and leaves *record untouched.
bool OurPeer::waitComplete(uint32_t timeoutMs, Ice::SignalledCandidates *record)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_complete; }))
        return false;
    *record = m_record;
    return true;
}

bool OurPeer::waitMedia(size_t count, uint32_t timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_signal.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, count] { return m_media.size() >= count; });
}

// All traffic uses the one bound socket, so the local address and port are ignored. With TURN
// configured, datagrams to anything but the TURN server are dropped but reported as sent.
bool OurPeer::send(const uint8_t *data, uint32_t length, const IpAddress &, uint16_t, const IpAddress &toAddress,
                   uint16_t toPort)
{
    if (m_turnPort != 0 && !fromTurn(toAddress, toPort))
        return true;  // the firewall drops it
    sockaddr_storage sa;
    const uint32_t size = ipAddressToSockaddr(&sa, &toAddress, toPort);
    // A size of 0 from ipAddressToSockaddr means the address could not be converted.
    if (size == 0)
        return false;
    return ::sendto(m_socket, data, length, 0, reinterpret_cast<sockaddr *>(&sa), size) == static_cast<ssize_t>(length);
}

// Uses only the first selected entry, sending the payload either directly or inside a ChannelData
// frame. For example, channel 0x4000 with a 14-byte payload gives the header 40 00 00 0E followed
// by the 14 bytes, 18 in all.
bool OurPeer::sendMedia(const Ice::SignalledCandidates &record, const uint8_t *data, uint32_t length)
{
    const Ice::SignalledCandidate &e = record.entries[0];
    if (!e.isChannel)
        return send(data, length, e.localAddress, e.localPort, e.remoteAddress, e.remotePort);
    // ChannelData: 16-bit channel, 16-bit length, the data.
    std::vector<uint8_t> frame(4 + length);
    frame[0] = static_cast<uint8_t>(e.channelNumber >> 8);
    frame[1] = static_cast<uint8_t>(e.channelNumber);
    frame[2] = static_cast<uint8_t>(length >> 8);
    frame[3] = static_cast<uint8_t>(length);
    std::memcpy(frame.data() + 4, data, length);
    return send(frame.data(), static_cast<uint32_t>(frame.size()), e.localAddress, e.localPort, e.remoteAddress,
                e.remotePort);
}

// Reflects the most recent STUN request that carried ICE-CONTROLLING (1) or ICE-CONTROLLED (0).
int OurPeer::peerClaimedRole()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_peerRole;
}

void OurPeer::receiveLoop()
{
    // A datagram longer than this buffer is cut to 2048 bytes by recvfrom.
    uint8_t buffer[2048];
    const IpAddress base = loopback();
    while (!m_stop) {
        pollfd p = {m_socket, POLLIN, 0};
        // Timeouts and poll errors both loop back, so m_stop is checked at least every kPollMs.
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        sockaddr_storage from;
        socklen_t fromLength = sizeof from;
        const ssize_t n = ::recvfrom(m_socket, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
        if (n <= 0)
            continue;
        IpAddress source;
        uint16_t sourcePort = 0;
        ipAddressFromSockaddr(&source, &sourcePort, reinterpret_cast<sockaddr *>(&from));
        if (m_turnPort != 0 && !fromTurn(source, sourcePort))
            continue;  // the firewall drops it
        TurnChannelDataFrame frame;
        // ChannelData is tried only when TURN is configured, so a direct datagram is never read as
        // a channel frame.
        if (m_turnPort != 0 && packetParseTurnChannelData(buffer, static_cast<uint32_t>(n), &frame)) {
            if (frame.truncated)
                continue;
            const uint8_t *inner = buffer + frame.headerLength;
            if (packetIsStun(inner, frame.dataLength)) {
                // STUN inside a channel goes to the component along with its channel number; any
                // other channel payload is media.
                m_component->channelDataReceived(inner, frame.dataLength, base, m_port, source, sourcePort,
                                                 frame.channel);
            } else {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_media.emplace_back(inner, inner + frame.dataLength);
                m_signal.notify_all();
            }
            continue;
        }
        if (packetIsStun(buffer, static_cast<uint32_t>(n))) {
            Ice::StunMessage m;
            // Only requests are inspected for the peer's claimed role, and the role is recorded
            // before the component sees the message.
            if (m.parse(buffer, static_cast<uint32_t>(n)) && m.getClass() == Ice::STUN_CLASS_REQUEST) {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m.has(Ice::STUN_ATTR_ICE_CONTROLLING))
                    m_peerRole = 1;
                else if (m.has(Ice::STUN_ATTR_ICE_CONTROLLED))
                    m_peerRole = 0;
            }
            // Called after m_mutex is released; iceComplete and the other callbacks lock that
            // mutex themselves.
            m_component->dataReceived(buffer, static_cast<uint32_t>(n), base, m_port, source, sourcePort);
        } else {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_media.emplace_back(buffer, buffer + n);
            m_signal.notify_all();
        }
    }
}

}  // namespace IceNiceKit
