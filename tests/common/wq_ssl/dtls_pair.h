#pragma once

// Two DTLS-SRTP sessions joined in memory, as the tests and the benchmark
// drive them: the test thread moves datagrams between the sessions, and
// the retransmit thread's resends wake it up.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "common/wq_ssl/dtls_srtp.h"

namespace SslTest {

class DtlsEndpoint : public Ssl::DtlsSrtpEventHandler {
public:
    void onDtlsDataToSend() override;
    void onDtlsComplete() override;

    std::unique_ptr<Ssl::DtlsSrtpInterface> session;
    uint32_t dataReadyCalls = 0; // guarded by the pair's mutex
    bool complete = false;       // guarded by the pair's mutex
    class DtlsPair *pair = nullptr;
};

class DtlsPair {
public:
    // Creates both sessions with the hash function; ok() tells whether they exist.
    explicit DtlsPair(uint32_t hashFunction = Ssl::DTLS_HASH_SHA256);
    bool ok() const { return client.session && server.session; }

    // Moves waiting datagrams both ways until both sides completed or the
    // guard time ran out; drops the first dropFromClient datagrams the
    // client sends. True when both completed.
    bool run(int dropFromClient = 0, int guardSeconds = 20);

    // Moves what waits now, once in each direction; the count moved.
    int pumpOnce();

    DtlsEndpoint client;
    DtlsEndpoint server;
    std::mutex mutex;
    std::condition_variable wake;
    int toDrop = 0;
    // Drop what the server sends when it completes (its last flight), once.
    bool dropServerFinalFlight = false;
};

} // namespace SslTest
