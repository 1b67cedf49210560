// STUN parse plus integrity (and fingerprint) check of Binding requests:
// our codec against libnice's STUN usage library on the same bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "protocols/ice/stun/message.h"
#include "bench/protocols/stun/nice_validator.h"
#include "tests/protocols/ice/stun_vectors.h"

namespace {

// Both validators use these bytes without the terminating NUL, as sizeof kPassword - 1.
constexpr char kPassword[] = "VOgYmcXo6WrTqBz/QlBxDz";

// A connectivity check as our builder writes it, keyed with the same
// password as the RFC 5769 sample.
std::vector<uint8_t> ourCheck()
{
    Ice::StunMessage m;
    uint8_t id[16];
    // A fresh random transaction id is used, so the bytes differ between process runs. Each
    // benchmark builds the message once, before timing.
    Ice::stunNewTransactionId(id);
    m.begin(Ice::STUN_CLASS_REQUEST, Ice::STUN_METHOD_BINDING, id);
    m.addUint32(Ice::STUN_ATTR_PRIORITY, 0x6e0001ff);
    m.addUint64(Ice::STUN_ATTR_ICE_CONTROLLING, 0x932ff9b151263b36ull);
    m.addString(Ice::STUN_ATTR_USERNAME, "evtj:h6vY");
    m.addString(Ice::STUN_ATTR_SOFTWARE, "Wavequillon1");
    m.addMessageIntegrity(reinterpret_cast<const uint8_t *>(kPassword), sizeof kPassword - 1);
    m.addFingerprint();
    m.finish();
    return std::vector<uint8_t>(m.getData(), m.getData() + m.getSize());
}

// Argument 0 selects the RFC 5769 sample; any other value selects a check from our builder.
std::vector<uint8_t> message(int which)
{
    if (which == 0)
        return std::vector<uint8_t>(StunVectors::kSampleRequest,
                                    StunVectors::kSampleRequest + sizeof StunVectors::kSampleRequest);
    return ourCheck();
}

// Each iteration resets the message, parses the bytes and verifies MESSAGE-INTEGRITY. It then
// recomputes the fingerprint as CRC-32 over all but the last 8 bytes (the FINGERPRINT attribute's
// 4-byte header and 4-byte value), XORed with STUN_FINGERPRINT_XOR, and compares it with the
// stored value.
void BM_OurParseAndVerify(benchmark::State &state)
{
    const std::vector<uint8_t> bytes = message(static_cast<int>(state.range(0)));
    Ice::StunMessage m;
    for (auto _ : state) {
        m.reset();
        bool ok = m.parse(bytes.data(), static_cast<uint32_t>(bytes.size())) &&
                  m.verifyMessageIntegrity(reinterpret_cast<const uint8_t *>(kPassword), sizeof kPassword - 1,
                                           Ice::STUN_INTEGRITY_RFC5389);
        uint32_t fingerprint = 0;
        ok = ok && m.getUint32(Ice::STUN_ATTR_FINGERPRINT, &fingerprint) &&
             fingerprint == (Ice::stunCrc32(bytes.data(), bytes.size() - 8) ^ Ice::STUN_FINGERPRINT_XOR);
        // A failed check skips the benchmark, so a short failing path is never reported as a
        // result.
        if (!ok)
            state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(ok);
    }
    state.SetItemsProcessed(state.iterations());
}

// The same bytes go through libnice's agent; one validator is created and reused across
// iterations.
void BM_LibniceValidate(benchmark::State &state)
{
    const std::vector<uint8_t> bytes = message(static_cast<int>(state.range(0)));
    NiceValidator *validator = niceValidatorCreate(kPassword);
    for (auto _ : state) {
        const bool ok = niceValidatorCheck(validator, bytes.data(), bytes.size());
        if (!ok)
            state.SkipWithError("validation failed");
        benchmark::DoNotOptimize(ok);
    }
    niceValidatorDestroy(validator);
    state.SetItemsProcessed(state.iterations());
}

// Argument 0: the RFC 5769 sample request; 1: a check from our builder.
BENCHMARK(BM_OurParseAndVerify)->Arg(0)->Arg(1);
BENCHMARK(BM_LibniceValidate)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
