#include <arpa/inet.h>

#include "sockyard/sockyard.h"

uint32_t GetIpAddr(const std::string& host) {
  // inet_pton takes exactly four decimal parts, unlike inet_addr, which also reads "1.2" or hex.
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return 0;
  return ntohl(address.s_addr);
}

std::string GetIpAddr(uint32_t address) {
  in_addr value{};
  value.s_addr = htonl(address);
  char text[INET_ADDRSTRLEN] = {};
  if (inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr) return {};
  return text;
}
