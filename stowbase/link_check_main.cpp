// An empty program that a layer of the data manager is linked into whole: it builds only when
// nothing in the layer calls code above it. Run, it only answers --help.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  const char* slash = std::strrchr(argv[0], '/');
  const char* name = slash != nullptr ? slash + 1 : argv[0];
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::printf(
        "usage: %s\n"
        "A build check: a layer of the data manager linked whole into an empty program, which\n"
        "builds only when nothing in the layer calls code above it. Running it does nothing.\n",
        name);
    return 0;
  }
  if (argc > 1) {
    std::fprintf(stderr, "%s: takes no argument, not \"%s\" (--help shows the usage)\n", name,
                 argv[1]);
    return 2;
  }
  return 0;
}
