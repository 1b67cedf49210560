// Base64 encode/decode and MD5 against OpenSSL (EVP_EncodeBlock /
// EVP_DecodeBlock and EVP MD5) on 1 KiB and 1 MiB inputs. Throughput is
// reported as bytes of input per second.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/data_structures/wq_md5.h"
#include "common/text_utils/wq_base64.h"

namespace {

constexpr int64_t KIB = 1024;
constexpr int64_t MIB = 1024 * 1024;

// Fixed seed 42, so every run and every benchmark works on identical bytes; each byte is the low 8
// bits of one generator output.
std::vector<uint8_t> randomBytes(size_t n)
{
    std::mt19937 random(42);
    std::vector<uint8_t> bytes(n);
    for (uint8_t &b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

void BM_Base64Encode(benchmark::State &state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    // Four characters per started group of three bytes: 1024 bytes need (1024 + 2) / 3 * 4 = 1368.
    std::vector<char> out((data.size() + 2) / 3 * 4);
    for (auto _ : state) {
        uint32_t n = writeBase64ByteArray(out.data(), static_cast<uint32_t>(out.size()), data.data(),
                                          static_cast<uint32_t>(data.size()), false);
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64EncodeString(benchmark::State &state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        // This overload returns a new string, so building and freeing it are part of each
        // iteration.
        std::string text = writeBase64ByteArray(data.data(), static_cast<uint32_t>(data.size()), false);
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslEncodeBlock(benchmark::State &state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    // One byte more than the text, for the terminating NUL that EVP_EncodeBlock writes: 1369 for 1
    // KiB.
    std::vector<unsigned char> out((data.size() + 2) / 3 * 4 + 1);
    for (auto _ : state) {
        int n = EVP_EncodeBlock(out.data(), data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Base64Decode(benchmark::State &state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    // The text is built once by this code's own encoder and fed to both decoders, so they decode
    // identical input.
    const std::string text = writeBase64ByteArray(data.data(), static_cast<uint32_t>(data.size()), false);
    // EVP_DecodeBlock does not strip padding: 1368 characters decode to 1026 bytes, so the extra 3
    // bytes keep either decoder inside the buffer.
    std::vector<uint8_t> out(data.size() + 3);
    for (auto _ : state) {
        uint32_t count = 0;
        bool ok = readBase64ByteArray(out.data(), static_cast<uint32_t>(out.size()), &count, text.data(),
                                      static_cast<uint32_t>(text.size()), false);
        benchmark::DoNotOptimize(ok);
    }
    // Counted in decoded bytes, not in characters of text, so decode and encode rates compare
    // directly.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslDecodeBlock(benchmark::State &state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    const std::string text = writeBase64ByteArray(data.data(), static_cast<uint32_t>(data.size()), false);
    std::vector<unsigned char> out(data.size() + 3);
    for (auto _ : state) {
        int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                static_cast<int>(text.size()));
        benchmark::DoNotOptimize(n);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Md5(benchmark::State &state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    uint8_t digest[WQ_MD5_DIGEST_BYTES];
    for (auto _ : state) {
        // A fresh context per iteration, so init, update and final are all timed.
        md5_context context;
        md5_init(&context);
        md5_update(&context, data.data(), data.size());
        md5_final(digest, &context);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_OpenSslMd5(benchmark::State &state)
{
    const auto data = randomBytes(static_cast<size_t>(state.range(0)));
    uint8_t digest[EVP_MAX_MD_SIZE];
    // Allocated once outside the loop and reset by EVP_DigestInit_ex each time, so only the digest
    // work is timed.
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    const EVP_MD *md5 = EVP_md5();
    for (auto _ : state) {
        unsigned int length = 0;
        EVP_DigestInit_ex(context, md5, nullptr);
        EVP_DigestUpdate(context, data.data(), data.size());
        EVP_DigestFinal_ex(context, digest, &length);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(context);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

} // namespace

BENCHMARK(BM_Base64Encode)->Arg(KIB)->Arg(MIB);
BENCHMARK(BM_Base64EncodeString)->Arg(KIB)->Arg(MIB);
BENCHMARK(BM_OpenSslEncodeBlock)->Arg(KIB)->Arg(MIB);
BENCHMARK(BM_Base64Decode)->Arg(KIB)->Arg(MIB);
BENCHMARK(BM_OpenSslDecodeBlock)->Arg(KIB)->Arg(MIB);
BENCHMARK(BM_Md5)->Arg(KIB)->Arg(MIB);
BENCHMARK(BM_OpenSslMd5)->Arg(KIB)->Arg(MIB);

BENCHMARK_MAIN();
