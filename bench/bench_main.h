// The command line of every benchmark: Google Benchmark's flags (--help lists them after a usage
// line), and one line naming any other argument, before anything runs or is made.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velotrix::bench {

// The program's name for the usage line; set by InitializeOrExit before --help prints it.
inline const char* usageName = "";

inline void PrintUsage() {
  std::printf("usage: %s [--benchmark_filter=REGEX] [--benchmark_...]\n", usageName);
  benchmark::PrintDefaultHelp();
}

// Takes Google Benchmark's flags out of argv. --help prints the usage and ends the program with
// status 0; an argument left over ends it with one line on the standard error and status 2.
inline void InitializeOrExit(int* argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  usageName = slash != nullptr ? slash + 1 : argv[0];
  benchmark::Initialize(argc, argv, PrintUsage);
  if (*argc > 1) {
    std::fprintf(stderr, "%s: unknown argument \"%s\" (--help shows the usage)\n", usageName,
                 argv[1]);
    std::exit(2);
  }
}

}  // namespace velotrix::bench

// BENCHMARK_MAIN with InitializeOrExit's command line.
#define VELOTRIX_BENCHMARK_MAIN()                     \
  int main(int argc, char** argv) {                   \
    ::velotrix::bench::InitializeOrExit(&argc, argv); \
    ::benchmark::RunSpecifiedBenchmarks();            \
    ::benchmark::Shutdown();                          \
    return 0;                                         \
  }                                                   \
  int main(int, char**)
