// The machine and the process: user name, system version, network adapters and network state,
// GUIDs, thread and process ids, the boot id. Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

// Adds `bits` (022: group and other write) to the process's umask, for a program's start while
// it runs one thread: whatever umask it was given, no file or folder that it or a program it
// starts creates has them. The umask before.
VELOTRIX_EXPORT uint32_t AddToUmask(uint32_t bits);

// The name of the effective user of the process (UTF-8).
VELOTRIX_EXPORT Result<std::string> UserName();

struct SystemVersion {
  uint32_t major = 0;  // kernel release numbers: "6.1.0-18-amd64" -> 6, 1
  uint32_t minor = 0;
  std::string release;  // uname's release text
  std::string name;     // uname's system name, "Linux"
};
VELOTRIX_EXPORT Result<SystemVersion> GetSystemVersion();

struct NetworkAdapter {
  std::string name;                  // interface name, "enp3s0"
  std::string description;           // "<bus> network adapter <name>": "PCI network adapter enp3s0"
  std::array<uint8_t, 6> address{};  // the first six bytes of its hardware address
  std::string macText;  // "%02X-%02X-%02X-%02X-%02X-%02X" of the address: "00-1A-2B-3C-4D-5E"
  bool isUp = false;
};
// The adapters with a hardware address of six bytes or more, loopback excluded, in the order of
// their interface index.
VELOTRIX_EXPORT Result<std::vector<NetworkAdapter>> ListNetworkAdapters();

// True when an interface other than loopback is up, or when VELOTRIX_NETWORK_ALIVE=1 (tests that
// run on loopback alone).
VELOTRIX_EXPORT bool IsNetworkAlive();

// A new random GUID, fields as Windows keeps them; its text is the RFC 4122 text.
struct Guid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};
};
VELOTRIX_EXPORT Result<Guid> NewGuid();

// The calling thread's kernel id (never 0).
VELOTRIX_EXPORT uint32_t CurrentThreadId();
VELOTRIX_EXPORT uint32_t CurrentProcessId();

// The kernel's boot id (/proc/sys/kernel/random/boot_id): changes with every start of the system.
VELOTRIX_EXPORT Result<std::string> BootId();

}  // namespace velotrix::platform
