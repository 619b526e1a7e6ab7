/*
 * Answers questions about the user, the system, its network and the running process from the
 * passwd database, uname, the interface list, sysfs, /proc and the environment. The public
 * functions do not depend on each other; ListNetworkAdapters draws on the two local helpers to
 * describe an adapter. A failed lookup is mostly returned as an error, but IsNetworkAlive answers
 * false. AddToUmask differs from the rest in that it changes state, the umask of the whole
 * process.
 */
#include "platform/system_info.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

// "pci" for an adapter on the PCI bus, from the sysfs link of its device; "virtual" without one.
std::string BusOf(const std::string& interfaceName) {
  std::string link = "/sys/class/net/" + interfaceName + "/device/subsystem";
  char target[4096];
  // readlink writes no terminating zero, so the string is built from the returned length.
  ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  if (length <= 0) return "virtual";
  std::string path(target, static_cast<size_t>(length));
  size_t slash = path.find_last_of('/');
  // A target of "../../../../bus/pci" gives "pci".
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MacText(const std::array<uint8_t, 6>& address) {
  // Six pairs of digits, five dashes and the terminating zero: 12 + 5 + 1 = 18.
  char text[18];
  std::snprintf(text, sizeof text, "%02X-%02X-%02X-%02X-%02X-%02X", address[0], address[1],
                address[2], address[3], address[4], address[5]);
  return text;
}

}  // namespace

// Bits are added and none are cleared: with 022 in force, adding 077 leaves 077 and returns 022.
// The umask can be read through this call only by setting it, hence the two calls.
uint32_t AddToUmask(uint32_t bits) {
  const mode_t previous = ::umask(0);
  ::umask(previous | static_cast<mode_t>(bits & 0777));
  return previous;
}

Result<std::string> UserName() {
  // The strings of `entry` lie in this buffer, so the name is copied out before it goes.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
  // A user without an entry is not an error to getpwuid_r: it returns 0 and leaves `found` null.
  if (error == 0 && found != nullptr && found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return std::string(found->pw_name);
  }
  // Containers often run as a uid without a passwd entry.
  const char* user = std::getenv("USER");
  if (user != nullptr && user[0] != '\0') return std::string(user);
  return Status::Error("cannot find the name of user " + std::to_string(geteuid()));
}

Result<SystemVersion> GetSystemVersion() {
  struct utsname names {};
  if (uname(&names) != 0) return detail::ErrnoStatus("uname", errno);
  SystemVersion version;
  version.name = names.sysname;
  version.release = names.release;
  unsigned major = 0;
  unsigned minor = 0;
  // One number is enough: "6.1.0-13" gives 6 and 1, while a plain "6" gives 6 and 0. Without a
  // leading number both fields stay as SystemVersion sets them up.
  if (std::sscanf(names.release, "%u.%u", &major, &minor) >= 1) {
    version.major = major;
    version.minor = minor;
  }
  return version;
}

// getifaddrs gives an interface one entry for each of its addresses. The AF_PACKET entry is the
// one that carries the hardware address, so keeping just that kind also keeps IPv4 and IPv6
// entries from listing an adapter again.
Result<std::vector<NetworkAdapter>> ListNetworkAdapters() {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    return detail::ErrnoStatus("cannot list network interfaces", errno);
  }
  std::vector<std::pair<int, NetworkAdapter>> found;
  for (struct ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if ((entry->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
    // Six bytes are copied below, so a shorter hardware address is skipped; a longer one is cut to
    // its first six.
    if (link->sll_halen < 6) continue;
    NetworkAdapter adapter;
    adapter.name = entry->ifa_name;
    std::copy(link->sll_addr, link->sll_addr + 6, adapter.address.begin());
    adapter.macText = MacText(adapter.address);
    std::string bus = BusOf(adapter.name);
    // "pci" becomes "PCI", for a description such as "PCI network adapter eth0". The unsigned char
    // parameter matters, as toupper is not defined for negative values.
    std::transform(bus.begin(), bus.end(), bus.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    adapter.description = bus + " network adapter " + adapter.name;
    adapter.isUp = (entry->ifa_flags & IFF_UP) != 0;
    // The interface index is carried along just for the sort below, which makes the order
    // independent of the list's.
    found.emplace_back(link->sll_ifindex, std::move(adapter));
  }
  freeifaddrs(list);
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<NetworkAdapter> adapters;
  for (auto& [index, adapter] : found) adapters.push_back(std::move(adapter));
  return adapters;
}

// Exactly "1" in the variable forces true; with another value the interfaces decide. IFF_UP says
// that an interface is switched on, not that a cable or a route is there.
bool IsNetworkAlive() {
  const char* forced = std::getenv("VELOTRIX_NETWORK_ALIVE");
  if (forced != nullptr && std::strcmp(forced, "1") == 0) return true;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool alive = false;
  for (struct ifaddrs* entry = list; entry != nullptr && !alive; entry = entry->ifa_next) {
    alive = (entry->ifa_flags & IFF_UP) != 0 && (entry->ifa_flags & IFF_LOOPBACK) == 0;
  }
  freeifaddrs(list);
  return alive;
}

Result<Guid> NewGuid() {
  uuid_t bytes;
  uuid_generate_random(bytes);
  // Windows keeps the first three fields as numbers; read big-endian so that the usual text of
  // the fields equals the RFC 4122 text of the bytes.
  Guid guid;
  // Bytes 12 34 56 78 (hex) give 0x12345678. The first byte is widened to unsigned before the
  // shift, since 0x80 or more shifted by 24 would not fit an int.
  guid.data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
               bytes[3];
  guid.data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  guid.data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  std::copy(bytes + 8, bytes + 16, guid.data4.begin());
  return guid;
}

// This is the kernel's thread id, which in the main thread equals the process id.
uint32_t CurrentThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

uint32_t CurrentProcessId() { return static_cast<uint32_t>(::getpid()); }

Result<std::string> BootId() {
  Result<std::string> text =
      ReadWholeFile(PathText::FromNative("/proc/sys/kernel/random/boot_id"), 256);
  if (!text.ok()) return text;
  std::string id = *text;
  while (!id.empty() && std::isspace(static_cast<unsigned char>(id.back()))) id.pop_back();
  if (id.empty()) return Status::Error("boot id is empty");
  return id;
}

}  // namespace velotrix::platform
