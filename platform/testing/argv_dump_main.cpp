// Test helper: writes the count of its arguments after the first, then each as "<length>:<bytes>"
// on a line of its own, to the file named by the first argument. Exit code 0, or 2 on failure.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: platform_argv_dump FILE [ARGUMENT...]\n"
        "Test helper: writes the count of the ARGUMENTs, then each as <length>:<bytes> on a line\n"
        "of its own, to FILE. exit status: 0, or 2 on failure\n",
        stdout);
    return 0;
  }
  if (argc < 2) {
    std::fputs("platform_argv_dump: no FILE (--help shows the usage)\n", stderr);
    return 2;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) return 2;
  std::fprintf(out, "%d\n", argc - 2);
  for (int i = 2; i < argc; ++i) {
    std::fprintf(out, "%zu:%s\n", std::strlen(argv[i]), argv[i]);
  }
  return std::fclose(out) == 0 ? 0 : 2;
}
