// velotrix_test_pch: built for the precompiled header of GoogleTest and GoogleMock that every test
// target reuses (cmake/velotrix.cmake). Run, it only answers --help.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: velotrix_test_pch\n"
        "A build step: compiled for the precompiled header of GoogleTest and GoogleMock that "
        "every\n"
        "test target of the build reuses. Running it does nothing.\n",
        stdout);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr,
                 "velotrix_test_pch: takes no argument, not \"%s\" (--help shows the usage)\n",
                 argv[1]);
    return 2;
  }
  return 0;
}
