// RTCP receive and SRTCP costs: the session's compound walk and dispatch,
// and its protect and unprotect paths against bare libsrtp calls on the
// same packets.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>
#include <srtp2/srtp.h>

#include "common/ip_address/ip_address.h"
#include "protocols/rtcp/rtcp.h"
#include "protocols/rtcp/parser.h"

namespace {

// Local SSRC is the session's own stream. Remote SSRC is the sender of the benchmark packets.
constexpr uint32_t LOCAL_SSRC = 0x11223344;
constexpr uint32_t REMOTE_SSRC = 0x55667788;
// 65536 pre-protected packets, each with its own SRTCP index.
constexpr size_t PREPARED_PACKETS = 1 << 16;

// Keeps a copy of each outgoing packet and reports success, so the send path completes without a
// network.
class CountingSender : public Rtcp::NetworkSender {
public:
    bool send(const uint8_t *data, uint32_t length) override
    {
        last.assign(data, data + length);
        return true;
    }
    std::vector<uint8_t> last;
};

// The key-salt bytes are i*3 truncated to 8 bits (0, 3, 6, ...). The session and the raw libsrtp
// calls therefore use identical keys.
SrtpCryptoParams benchParams()
{
    SrtpCryptoParams p;
    SrtpCryptoParams::init(&p);
    p.suite = SrtpCryptoParams::SRTP_SUITE_AES_CM_128_HMAC_SHA1_80;
    for (uint32_t i = 0; i < SrtpCryptoParams::KEY_SALT_BYTES; ++i)
        p.keySalt[i] = static_cast<uint8_t>(i * 3);
    return p;
}

// SR with one block + SDES + REMB + NACK, 104 bytes.
std::vector<uint8_t> compound()
{
    // Each writer gets the remaining space, 256 - n, and returns the bytes it wrote. The vector is
    // then shrunk to the total.
    std::vector<uint8_t> b(256);
    uint32_t n = 0;
    Rtcp::TxStreamStatistics info{REMOTE_SSRC, 1, 2, 3, 4, 5};
    Rtcp::ReportBlockSource block{};
    block.ssrc = LOCAL_SSRC;
    // A sender report from REMOTE_SSRC carrying one report block about LOCAL_SSRC.
    n += Rtcp::writeReport(b.data() + n, 256 - n, REMOTE_SSRC, &info, &block, 1, nullptr, 0);
    n += Rtcp::writeSdes(b.data() + n, 256 - n, REMOTE_SSRC, nullptr);
    const uint32_t ssrcs[] = {LOCAL_SSRC};
    n += Rtcp::writeRemb(b.data() + n, 256 - n, REMOTE_SSRC, 2000000, ssrcs, 1);
    const Rtcp::NackItem nack{100, 3};
    n += Rtcp::writeNack(b.data() + n, 256 - n, REMOTE_SSRC, LOCAL_SSRC, &nack, 1);
    b.resize(n);
    return b;
}

// sender and handler are declared before session, so they are constructed before it and destroyed
// after it. The destructor clears the session while they still exist. The session is wired to one
// tx stream and one rx stream, both owned by owner, with remote port 5005.
struct Fixture {
    Fixture() : session(&sender, &handler)
    {
        ipAddressParse(&remote, "127.0.0.1", 9);
        session.setRemoteAddress(&remote, 5005);
        session.setSsrc(0, LOCAL_SSRC);
        session.addTxStream(&owner, 0);
        session.addRxStream(&owner, 0);
    }
    ~Fixture() { session.clear(); }
    CountingSender sender;
    Rtcp::EventHandler handler;
    Rtcp::Session session;
    IpAddress remote;
    int owner = 0;
};

// Each iteration hands the same plain compound to receive, from the fixture's remote address. This
// times the walk and dispatch of its four packets.
void BM_ReceiveCompound(benchmark::State &state)
{
    Fixture f;
    std::vector<uint8_t> packet = compound();
    for (auto _ : state)
        f.session.receive(packet.data(), static_cast<uint32_t>(packet.size()), 0, &f.remote, 5005);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveCompound);

// Protects the compound through the session's send path (sendApp with the
// compound as data keeps the build cost small and fixed).
void BM_SessionProtect(benchmark::State &state)
{
    Fixture f;
    SrtpCryptoParams params = benchParams();
    f.session.setTxSrtcpPolicy(&params);
    f.session.setReducedSize(true);
    std::vector<uint8_t> data = compound();
    data.resize(92); // APP header 12 + 92 = the 104-byte compound's size
    for (auto _ : state)
        f.session.sendApp(0, 0x41424344, 0, data.data(), static_cast<uint32_t>(data.size()));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionProtect);

// params is static, so policy.key points to storage that outlives every session created here. The
// SSRC type makes the session accept any SSRC, in the inbound or outbound direction.
srtp_t rawSession(bool inbound)
{
    static SrtpCryptoParams params = benchParams();
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof policy);
    policy.ssrc.type = inbound ? ssrc_any_inbound : ssrc_any_outbound;
    policy.key = params.keySalt;
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    srtp_t session = nullptr;
    srtp_create(&session, &policy);
    return session;
}

// srtp_protect_rtcp encrypts in place and appends a trailer, so the plain compound is copied back
// into buffer every iteration. The buffer has room for the trailer plus 4 more bytes.
void BM_RawProtect(benchmark::State &state)
{
    srtp_init();
    srtp_t session = rawSession(false);
    std::vector<uint8_t> packet = compound();
    uint8_t buffer[256 + SRTP_MAX_TRAILER_LEN + 4];
    for (auto _ : state) {
        std::memcpy(buffer, packet.data(), packet.size());
        int len = static_cast<int>(packet.size());
        srtp_protect_rtcp(session, buffer, &len);
        benchmark::DoNotOptimize(len);
    }
    srtp_dealloc(session);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawProtect);

// Protected copies of the compound, one per SRTCP index, so that no
// unprotect below is a replay.
std::vector<std::vector<uint8_t>> preparePackets()
{
    // A single outbound session protects every copy, so consecutive copies carry increasing SRTCP
    // indexes.
    srtp_init();
    srtp_t session = rawSession(false);
    std::vector<uint8_t> packet = compound();
    std::vector<std::vector<uint8_t>> out(PREPARED_PACKETS);
    for (auto &p : out) {
        // Space for the trailer is reserved before protecting; the vector is then trimmed to the
        // protected length.
        p.resize(packet.size() + SRTP_MAX_TRAILER_LEN + 4);
        std::memcpy(p.data(), packet.data(), packet.size());
        int len = static_cast<int>(packet.size());
        srtp_protect_rtcp(session, p.data(), &len);
        p.resize(static_cast<size_t>(len));
    }
    srtp_dealloc(session);
    return out;
}

void BM_SessionUnprotectAndDispatch(benchmark::State &state)
{
    // The packets are built once on first call and shared with BM_RawUnprotect. That work happens
    // before the timed loop.
    static const std::vector<std::vector<uint8_t>> packets = preparePackets();
    Fixture *f = new Fixture;
    SrtpCryptoParams params = benchParams();
    f->session.setRxSrtcpPolicy(&params);
    size_t i = 0;
    for (auto _ : state) {
        // Once all 65536 packets are used, any further one would repeat an index. The fixture is
        // therefore rebuilt with fresh SRTCP state while timing is paused, and i restarts at 0.
        if (i == packets.size()) {
            state.PauseTiming();
            delete f;
            f = new Fixture;
            f->session.setRxSrtcpPolicy(&params);
            i = 0;
            state.ResumeTiming();
        }
        const auto &p = packets[i++];
        f->session.receive(p.data(), static_cast<uint32_t>(p.size()), 0, nullptr, 0);
    }
    uint32_t auth = 0, replay = 0, other = 0;
    f->session.getUnprotectFailureCounts(&auth, &replay, &other);
    // Total of authentication, replay and other unprotect failures in the last fixture. A nonzero
    // value means some packets were rejected rather than dispatched.
    state.counters["failures"] = auth + replay + other;
    delete f;
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SessionUnprotectAndDispatch);

// Same scheme on a bare inbound libsrtp session, which is recreated when the packets run out.
void BM_RawUnprotect(benchmark::State &state)
{
    static const std::vector<std::vector<uint8_t>> packets = preparePackets();
    srtp_t session = rawSession(true);
    uint8_t buffer[1600];
    size_t i = 0;
    uint32_t failures = 0;
    for (auto _ : state) {
        if (i == packets.size()) {
            state.PauseTiming();
            srtp_dealloc(session);
            session = rawSession(true);
            i = 0;
            state.ResumeTiming();
        }
        const auto &p = packets[i++];
        // Unprotect works in place, so each prepared packet is copied to a scratch buffer first.
        std::memcpy(buffer, p.data(), p.size());
        int len = static_cast<int>(p.size());
        failures += srtp_unprotect_rtcp(session, buffer, &len) != srtp_err_status_ok;
    }
    state.counters["failures"] = failures;
    srtp_dealloc(session);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawUnprotect);

} // namespace

BENCHMARK_MAIN();
