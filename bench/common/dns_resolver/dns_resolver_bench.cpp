// 1000 A lookups against a local dnsmasq: the program's resolver against
// glibc's getaddrinfo_a, both with 100 lookups in flight. Reports lookups
// per second and the p50 / p99 latency of one lookup.
//
// Both must reach the same server on port 53, and glibc reads only
// /etc/resolv.conf, so run it in private mount and network namespaces:
//   bench/common/dns_resolver/run_dns_resolver_bench.sh <binary>
#include <benchmark/benchmark.h>

#include <netdb.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/dns_resolver/async.h"
#include "common/network_socket/network_socket.h"
#include "common/wq_environment/wq_environment.h"

namespace {

// Each timed iteration makes this many lookups, every one for a different name.
constexpr int LOOKUPS = 1000;
// Run::begin blocks once this many lookups are outstanding, so both resolvers face the same
// concurrency.
constexpr int IN_FLIGHT = 100;
using Clock = std::chrono::steady_clock;

// Unique per round and index: round 2, i = 7 gives "n2-7.bench.test". Because the round advances
// on every timed iteration of either benchmark, no name is asked twice, so no answer can come from
// a cache.
std::string name_of(int round, int i)
{
    return "n" + std::to_string(round) + "-" + std::to_string(i) + ".bench.test";
}

// Latencies in microseconds, filled by whichever thread finishes a lookup.
struct Run {
    std::mutex mutex;
    std::condition_variable changed;
    // Lookups begun but not yet ended; begin raises it, end lowers it.
    int inFlight = 0;
    int failures = 0;
    std::vector<double> latencies;

    // Waits until fewer than IN_FLIGHT lookups are outstanding, then claims a slot; the issuing
    // loop therefore stalls at 100.
    void begin()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return inFlight < IN_FLIGHT; });
        inFlight++;
    }
    // The latency is taken before the mutex is locked, so waiting for the lock does not count
    // toward the lookup.
    void end(Clock::time_point started, bool ok)
    {
        double us = std::chrono::duration<double, std::micro>(Clock::now() - started).count();
        std::lock_guard<std::mutex> lock(mutex);
        latencies.push_back(us);
        failures += ok ? 0 : 1;
        inFlight--;
        // notify_all because two kinds of waiter share the variable: begin waiting for a slot and
        // waitAll waiting for zero.
        changed.notify_all();
    }
    // Returns once every begun lookup has ended; called only after the last begin, so the count
    // cannot rise again.
    void waitAll()
    {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return inFlight == 0; });
    }
};

// Percentiles are taken by index into the sorted latencies: with 1000 entries p50 is sorted[500]
// and p99 is sorted[990]; with none, both report 0.
void report(benchmark::State &state, Run &run, double seconds)
{
    std::vector<double> sorted = run.latencies;
    std::sort(sorted.begin(), sorted.end());
    // Failed lookups are included, since every end records a latency.
    state.counters["lookups_per_s"] = sorted.size() / seconds;
    state.counters["p50_us"] = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    state.counters["p99_us"] = sorted.empty() ? 0 : sorted[(sorted.size() * 99) / 100];
    state.counters["failures"] = run.failures;
}

// One per lookup: m_found is set by any returned address, and completion reports success only if
// one arrived; a timeout always reports failure.
class BenchClient : public Dns::DnsClient {
public:
    BenchClient(Run *run) : m_run(run) {}
    void start() { m_started = Clock::now(); }
    void onAddress(const IpAddress &) override { m_found = true; }
    void onLookupComplete() override { m_run->end(m_started, m_found); }
    void onLookupTimeout() override { m_run->end(m_started, false); }

private:
    Run *m_run;
    Clock::time_point m_started;
    bool m_found = false;
};

Dns::AsyncDnsResolver *g_resolver = nullptr;
int g_round = 0;

void BM_AsyncDnsResolver(benchmark::State &state)
{
    for (auto _ : state) {
        Run run;
        // All 1000 copies share the same Run; the vector is sized once and never grows, so the
        // pointers handed to the resolver stay valid.
        std::vector<BenchClient> clients(LOOKUPS, BenchClient(&run));
        int round = g_round++;
        Clock::time_point begin = Clock::now();
        for (int i = 0; i < LOOKUPS; i++) {
            run.begin();
            // Timing starts after begin, so time spent waiting for a free slot is not counted as
            // latency.
            clients[i].start();
            if (g_resolver->lookupAddress(&clients[i], name_of(round, i).c_str(), Dns::DNS_LOOKUP_IPV4, 3000) ==
                nullptr)
                run.end(Clock::now(), false);
        }
        // Must precede report and the end of the iteration: callbacks hold pointers into run and
        // clients.
        run.waitAll();
        report(state, run, std::chrono::duration<double>(Clock::now() - begin).count());
    }
}

// Holds everything glibc reads after getaddrinfo_a returns, the gaicb, hints and name text, so
// each must outlive its lookup; the vector is sized once for that reason.
struct GaiRequest {
    struct gaicb request;
    struct addrinfo hints;
    std::string name;
    Clock::time_point started;
    Run *run;
};

// Runs on a thread glibc starts for each completion; the result list is freed only on success, the
// only case in which one exists.
void gai_done(union sigval value)
{
    GaiRequest *request = static_cast<GaiRequest *>(value.sival_ptr);
    bool ok = gai_error(&request->request) == 0;
    if (ok)
        freeaddrinfo(request->request.ar_result);
    request->run->end(request->started, ok);
}

void BM_GetaddrinfoA(benchmark::State &state)
{
    for (auto _ : state) {
        Run run;
        std::vector<GaiRequest> requests(LOOKUPS);
        int round = g_round++;
        Clock::time_point begin = Clock::now();
        for (int i = 0; i < LOOKUPS; i++) {
            GaiRequest &r = requests[i];
            r.name = name_of(round, i);
            std::memset(&r.hints, 0, sizeof r.hints);
            r.hints.ai_family = AF_INET;
            // SOCK_DGRAM limits the answer to one entry per address instead of one per socket
            // type.
            r.hints.ai_socktype = SOCK_DGRAM;
            std::memset(&r.request, 0, sizeof r.request);
            r.request.ar_name = r.name.c_str();
            r.request.ar_request = &r.hints;
            r.run = &run;
            struct sigevent event;
            std::memset(&event, 0, sizeof event);
            // SIGEV_THREAD makes glibc call gai_done on a new thread with sival_ptr set to this
            // request.
            event.sigev_notify = SIGEV_THREAD;
            event.sigev_notify_function = gai_done;
            event.sigev_value.sival_ptr = &r;
            struct gaicb *list[1] = {&r.request};
            run.begin();
            r.started = Clock::now();
            // GAI_NOWAIT returns right after queuing; a nonzero result means nothing was queued,
            // so the slot is released as a failure here.
            if (getaddrinfo_a(GAI_NOWAIT, list, 1, &event) != 0)
                run.end(r.started, false);
        }
        run.waitAll();
        report(state, run, std::chrono::duration<double>(Clock::now() - begin).count());
    }
}

// One iteration is one full set of 1000 lookups, repeated five times; wall time is used because
// the lookups finish on other threads.
BENCHMARK(BM_AsyncDnsResolver)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetaddrinfoA)->Iterations(1)->Repetitions(5)->UseRealTime()->Unit(benchmark::kMillisecond);

// Only the first nameserver entry decides; a file with none, or one that cannot be read, gives
// false.
bool first_server_is_loopback()
{
    std::ifstream in("/etc/resolv.conf");
    std::string word, value;
    while (in >> word)
        if (word == "nameserver" && in >> value)
            return value == "127.0.0.1";
    return false;
}

} // namespace

int main(int argc, char **argv)
{
    if (!first_server_is_loopback()) {
        std::fprintf(stderr, "run through run_dns_resolver_bench.sh: /etc/resolv.conf must name 127.0.0.1\n");
        return 2;
    }
    pid_t dnsmasq = fork();
    if (dnsmasq == 0) {
        // The child gets SIGKILL if the benchmark process dies, so dnsmasq does not outlive it.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // dnsmasq answers every name under bench.test with one fixed address, keeps no cache and
        // asks no upstream server.
        execlp("dnsmasq", "dnsmasq", "--no-daemon", "--port=53", "--listen-address=127.0.0.1", "--bind-interfaces",
               "--no-resolv", "--no-hosts", "--pid-file=", "--conf-file=/dev/null", "--user=root",
               "--log-facility=/dev/null", "--cache-size=0", "--address=/bench.test/192.0.2.1",
               static_cast<char *>(nullptr));
        // Reached only if exec failed; _exit skips the parent's atexit handlers and stream
        // flushes, which the child shares.
        _exit(127);
    }
    // A fixed wait for dnsmasq to bind port 53 before any lookup is sent.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    wq_environment_initialise_multithreading(nullptr);
    wq_environment_winsock_startup();
    wq_time_initialise();
    network_socket_initialise(nullptr, nullptr);
    // Created after the environment, time and socket setup above; a null result ends the program
    // with status 1.
    g_resolver = Dns::AsyncDnsResolver::create();
    if (g_resolver == nullptr)
        return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The resolver is deleted before dnsmasq is stopped; waitpid then reaps the child.
    delete g_resolver;
    kill(dnsmasq, SIGTERM);
    waitpid(dnsmasq, nullptr, 0);
    return 0;
}
