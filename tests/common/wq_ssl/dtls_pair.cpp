/*
 * Runs two in-memory DTLS-SRTP sessions to handshake completion on the calling thread. The
 * endpoint callbacks, which the retransmit thread may call, record under the pair's mutex and
 * notify the condition variable. run repeats pumpOnce, checks both completion flags under the
 * mutex, and sleeps on the condition variable up to 50 ms when nothing moved, so a resend wakes it
 * early. pumpOnce can discard the client's first toDrop datagrams and, once, the server's output
 * right after the server completes.
 */
#include "tests/common/wq_ssl/dtls_pair.h"

#include <chrono>

namespace SslTest {

namespace {
// Each readOutgoing call yields at most one datagram of this size.
constexpr uint32_t DATAGRAM_BUFFER_BYTES = 1516;
constexpr auto IDLE_WAIT = std::chrono::milliseconds(50);
} // namespace

void DtlsEndpoint::onDtlsDataToSend()
{
    std::lock_guard<std::mutex> lock(pair->mutex);
    ++dataReadyCalls;
    pair->wake.notify_all();
}

void DtlsEndpoint::onDtlsComplete()
{
    std::lock_guard<std::mutex> lock(pair->mutex);
    complete = true;
    pair->wake.notify_all();
}

DtlsPair::DtlsPair(uint32_t hashFunction)
{
    client.pair = this;
    server.pair = this;
    client.session.reset(Ssl::createDtlsSrtp(&client, hashFunction, nullptr));
    server.session.reset(Ssl::createDtlsSrtp(&server, hashFunction, nullptr));
}

int DtlsPair::pumpOnce()
{
    uint8_t buffer[DATAGRAM_BUFFER_BYTES];
    int moved = 0;
    uint32_t length;
    // readOutgoing returns 0 when nothing waits; a dropped datagram still counts as moved.
    while ((length = client.session->readOutgoing(buffer, sizeof buffer)) > 0) {
        ++moved;
        if (toDrop > 0) {
            --toDrop;
            continue;
        }
        server.session->handleIncoming(buffer, length);
        // Checked after every client datagram the server takes in, so the first datagram that
        // completes the server triggers the drop.
        if (dropServerFinalFlight) {
            bool serverComplete;
            {
                std::lock_guard<std::mutex> lock(mutex);
                serverComplete = server.complete;
            }
            if (serverComplete) {
                // Drains the server's final flight and discards it, which makes the client rely on
                // a retransmission.
                uint8_t lost[DATAGRAM_BUFFER_BYTES];
                while (server.session->readOutgoing(lost, sizeof lost) > 0)
                    ++moved;
                dropServerFinalFlight = false;
            }
        }
    }
    while ((length = server.session->readOutgoing(buffer, sizeof buffer)) > 0) {
        ++moved;
        client.session->handleIncoming(buffer, length);
    }
    return moved;
}

bool DtlsPair::run(int dropFromClient, int guardSeconds)
{
    toDrop = dropFromClient;
    // Completion is checked before the deadline, so a handshake finishing on the last pump still
    // counts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    for (;;) {
        int moved = pumpOnce();
        std::unique_lock<std::mutex> lock(mutex);
        if (client.complete && server.complete)
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        // Waits only when idle; either a callback's notify or the 50 ms timeout ends the wait.
        if (moved == 0)
            wake.wait_for(lock, IDLE_WAIT);
    }
}

} // namespace SslTest
