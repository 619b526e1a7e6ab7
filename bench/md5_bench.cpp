// MD5 of a 64 MiB buffer: ours beside libcrypto's in the same run. Bytes per second are the
// figure to compare; ours should reach at least 0.8 of libcrypto's.
#include <benchmark/benchmark.h>
#include <openssl/md5.h>

#include <random>
#include <vector>

#include "bench_main.h"
#include "public/md5_checksum.h"

namespace {

const std::vector<unsigned char>& Buffer() {
  static const std::vector<unsigned char> buffer = [] {
    std::vector<unsigned char> bytes(64u << 20);
    std::mt19937 rng(1);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
  }();
  return buffer;
}

void BM_Md5Ours(benchmark::State& state) {
  const auto& buffer = Buffer();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velotrix::GetBufferMD5(buffer.data(), buffer.size()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK(BM_Md5Ours)->Unit(benchmark::kMillisecond);

// MD5() is deprecated in OpenSSL 3 but still the plainest one-shot form of the same algorithm.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void BM_Md5Libcrypto(benchmark::State& state) {
  const auto& buffer = Buffer();
  unsigned char digest[MD5_DIGEST_LENGTH];
  for (auto _ : state) {
    MD5(buffer.data(), buffer.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buffer.size()));
}
#pragma GCC diagnostic pop
BENCHMARK(BM_Md5Libcrypto)->Unit(benchmark::kMillisecond);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
