#pragma once

// "Chunk BIO": an OpenSSL BIO pair that keeps datagram boundaries, so that
// DTLS can run over a transport it does not own.
//
// Whatever is written into one end is queued, as one chunk per write, for
// reading at the other end. A read returns bytes of one chunk only: a chunk
// larger than the buffer comes out over several reads, and a read never
// continues into the next chunk. An empty read answers 0 with the retry flag
// set (not end of file). Both ends may be used from different threads; every
// queue operation runs under the pair's mutex.
//
// Control commands: reset discards what waits to be read at this end; flush
// answers 1 and discards nothing (OpenSSL flushes its write side after every
// flight, and the datagrams queued for reading must survive that); setting
// the next datagram time-out answers 1; the fall-back MTU is 548; every other
// command answers 0.

#include <openssl/bio.h>

// Fall-back MTU answered to the DTLS layer, in bytes.
constexpr long WQ_CHUNK_BIO_FALLBACK_MTU = 548;

// Makes two connected ends; true on success (*first and *second set, each
// owned by the caller, e.g. handed to an SSL object). The shared state is
// freed when both ends are freed; writing into an end whose peer is gone
// discards the data.
bool wq_chunk_bio_pair_new(BIO **first, BIO **second);

// The BIO method (made once, process-wide); null when OpenSSL cannot make it.
const BIO_METHOD *wq_chunk_bio_method();
