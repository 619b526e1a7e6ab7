// Code-page conversion of 16 MiB of GBK text to UTF-16 and to UTF-8, beside one direct iconv
// call doing the same conversion. Bytes per second count GBK input bytes.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "bench_main.h"
#include "public/string_conversion.h"

namespace {

// Mixed Chinese and ASCII, as chat text is.
const std::string& GbkText() {
  static const std::string text = [] {
    const std::string piece = "\xC4\xE3\xBA\xC3, velotrix! \xD6\xD0\xB9\xFA\xC8\xCB 12345 ";
    std::string bytes;
    bytes.reserve((16u << 20) + piece.size());
    while (bytes.size() < (16u << 20)) bytes += piece;
    return bytes;
  }();
  return text;
}

// One iconv call into a buffer large enough for the whole result.
size_t DirectIconv(const char* toCode, const std::string& input, std::string& output) {
  iconv_t cd = iconv_open(toCode, "CP936");
  char* in = const_cast<char*>(input.data());
  size_t inLeft = input.size();
  char* out = output.data();
  size_t outLeft = output.size();
  iconv(cd, &in, &inLeft, &out, &outLeft);
  iconv_close(cd);
  return output.size() - outLeft;
}

// GBK to UTF-16 as the system's code does it (ANSI code page 936, the default).
void BM_GbkToUtf16Ours(benchmark::State& state) {
  const std::string& text = GbkText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velotrix::GbkToUnicode(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GbkToUtf16Ours)->Unit(benchmark::kMillisecond);

void BM_GbkToUtf16DirectIconv(benchmark::State& state) {
  const std::string& text = GbkText();
  for (auto _ : state) {
    std::string output(text.size() * 2, '\0');
    benchmark::DoNotOptimize(DirectIconv("UTF-16LE", text, output));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GbkToUtf16DirectIconv)->Unit(benchmark::kMillisecond);

void BM_GbkToUtf8Ours(benchmark::State& state) {
  const std::string& text = GbkText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(velotrix::CStringConversion::ConvertCodePage(
        velotrix::kCodePageGbk, velotrix::kCodePageUtf8, text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GbkToUtf8Ours)->Unit(benchmark::kMillisecond);

void BM_GbkToUtf8DirectIconv(benchmark::State& state) {
  const std::string& text = GbkText();
  for (auto _ : state) {
    std::string output(text.size() * 2, '\0');
    benchmark::DoNotOptimize(DirectIconv("UTF-8", text, output));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_GbkToUtf8DirectIconv)->Unit(benchmark::kMillisecond);

}  // namespace

VELOTRIX_BENCHMARK_MAIN();
