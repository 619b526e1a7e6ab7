// Test helper that stands in for a program another one starts: writes the count of its arguments
// after the program's name, then each as "<length>:<bytes>" on a line of its own, to the file
// named by VELOTRIX_ARGV_RECORD (whole or not at all: written beside it, then renamed).
// Exit code 0, or 2 on failure.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: webpeg_argv_record [ARGUMENT...]\n"
        "Test helper, started in place of another program: writes the count of the ARGUMENTs,\n"
        "then each as <length>:<bytes> on a line of its own, to the file VELOTRIX_ARGV_RECORD\n"
        "names. exit status: 0, or 2 on failure\n",
        stdout);
    return 0;
  }
  const char* target = std::getenv("VELOTRIX_ARGV_RECORD");
  if (target == nullptr || target[0] == '\0') return 2;
  const std::string partial = std::string(target) + ".partial";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (out == nullptr) return 2;
  std::fprintf(out, "%d\n", argc - 1);
  for (int i = 1; i < argc; ++i) std::fprintf(out, "%zu:%s\n", std::strlen(argv[i]), argv[i]);
  if (std::fclose(out) != 0) return 2;
  return std::rename(partial.c_str(), target) == 0 ? 0 : 2;
}
