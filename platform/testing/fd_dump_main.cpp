// Test helper: a program that a starter under test starts (as the updater, the messenger, the
// opener). It writes one line per descriptor it holds, "<fd> <what it is>", to the file named by
// VELOTRIX_FD_DUMP (written beside and renamed, so a reader never sees half of it). With
// VELOTRIX_FD_HOLD naming a file, it then runs on while that file exists (at most two minutes),
// as an updater that outlives the messenger does. Exit code 0, or 2 on failure.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::fputs(
        "usage: platform_fd_dump [ANYTHING...]\n"
        "Test helper, started in place of another program: writes a line \"<fd> <what it is>\"\n"
        "per descriptor it holds to the file VELOTRIX_FD_DUMP names; with VELOTRIX_FD_HOLD\n"
        "naming a file, runs on while that file exists (two minutes at most). exit status: 0, or\n"
        "2 on failure\n",
        stdout);
    return 0;
  }
  const char* dumpPath = std::getenv("VELOTRIX_FD_DUMP");
  if (dumpPath == nullptr || dumpPath[0] == '\0') return 2;
  std::string lines;
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 2;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string name = entry->d_name;
    if (name == "." || name == ".." || std::stoi(name) == ::dirfd(folder)) continue;
    char target[4096];
    const ssize_t length = ::readlink(("/proc/self/fd/" + name).c_str(), target, sizeof(target));
    lines +=
        name + " " + (length > 0 ? std::string(target, static_cast<size_t>(length)) : "?") + "\n";
  }
  ::closedir(folder);
  const std::string partial = std::string(dumpPath) + ".part";
  std::FILE* out = std::fopen(partial.c_str(), "wb");
  if (out == nullptr) return 2;
  const bool written = std::fputs(lines.c_str(), out) >= 0;
  if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), dumpPath) != 0) return 2;
  if (const char* hold = std::getenv("VELOTRIX_FD_HOLD"); hold != nullptr && hold[0] != '\0') {
    for (int waited = 0; waited < 12000 && ::access(hold, F_OK) == 0; ++waited) ::usleep(10000);
  }
  return 0;
}
