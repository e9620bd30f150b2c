// What BSD sockets and Winsock do alike: resolving names, describing the
// ends of a connection, socket options.
#include <zdicom/errors.h>

#include <cstdio>
#include <cstring>

#include "platform/socket_system.h"

namespace zd::platform {

// ResolveAddress copies up to ai_addrlen bytes, at most one sockaddr_storage, into
// SocketAddress::storage; this check makes that copy fit for every family.
static_assert(sizeof(sockaddr_storage) <= sizeof(SocketAddress::storage));

namespace detail {

// Family::kAny, and any value the switch does not list, becomes AF_UNSPEC, which lets getaddrinfo
// return addresses of either family.
int SystemFamily(Family family) {
  switch (family) {
    case Family::kIPv4: return AF_INET;
    case Family::kIPv6: return AF_INET6;
    case Family::kAny: break;
  }
  return AF_UNSPEC;
}

// The inverse of SystemFamily: any system family other than AF_INET or AF_INET6 maps to kAny.
Family FamilyOf(int family) {
  return family == AF_INET ? Family::kIPv4 : family == AF_INET6 ? Family::kIPv6 : Family::kAny;
}

}  // namespace detail

namespace {

// Formats an IPv4 or IPv6 address as text and its port in host order; for example, network bytes
// 00 68 give port 104. Either output may be null. Other families fail without touching the
// outputs.
uint16_t Describe(const sockaddr_storage& a, std::string* address, uint16_t* port) {
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t p = 0;
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    p = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    // A mapped address ::ffff:a.b.c.d keeps the IPv4 address in bytes 12 to 15, which is why the
    // branch below prints from s6_addr[12].
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    // An IPv4 peer of a dual-stack socket reads as plain dotted text.
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
    } else {
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    }
    p = ntohs(v6.sin6_port);
  } else {
    return DICOM_ERROR_NET_FAMILY_NOT_SUPPORTED;
  }
  if (address != nullptr) *address = text;
  if (port != nullptr) *port = p;
  return DICOM_SUCCESS;
}

}  // namespace

// Writes the first getaddrinfo result into `out`, which must not be null. AI_NUMERICSERV takes the
// port as digits without a service lookup. With `passive` and no host, the result is a wildcard
// address for bind.
uint16_t ResolveAddress(const char* host, uint16_t port, Family family, bool passive, SocketAddress* out) {
  addrinfo hints{};
  hints.ai_family = detail::SystemFamily(family);
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (passive ? AI_PASSIVE : 0);
  // A null host and an empty one are treated alike and passed to getaddrinfo as null.
  const bool empty = host == nullptr || *host == '\0';
  if (empty && passive && family == Family::kAny) hints.ai_family = AF_INET6;  // dual stack: both families
  // Holds up to "65535" and its terminator.
  char service[8];
  std::snprintf(service, sizeof service, "%u", port);
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(empty ? nullptr : host, service, &hints, &found);
  // Only the empty, passive, kAny case retries, and it asks for the IPv4 wildcard instead.
  if (rc != 0 && empty && passive && family == Family::kAny) {
    hints.ai_family = AF_INET;  // a host without IPv6
    if (::getaddrinfo(nullptr, service, &hints, &found) != 0) return detail::MapResolverError(rc);
  } else if (rc != 0) {
    return detail::MapResolverError(rc);
  }
  std::memcpy(out->storage, found->ai_addr, found->ai_addrlen);
  out->length = static_cast<uint32_t>(found->ai_addrlen);
  // The family is taken from the result, so a kAny request reports the family actually found.
  out->family = detail::FamilyOf(found->ai_family);
  ::freeaddrinfo(found);
  return DICOM_SUCCESS;
}

uint16_t LocalAddress(SocketHandle fd, std::string* address, uint16_t* port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return MapSocketError(LastSocketError());
  return Describe(a, address, port);
}

// Works like LocalAddress for the remote end; getpeername fails on a socket that has no peer.
uint16_t PeerAddress(SocketHandle fd, std::string* address, uint16_t* port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return MapSocketError(LastSocketError());
  return Describe(a, address, port);
}

// The value goes to setsockopt as an int; for example, 1 turns the option on and 0 turns it off.
// Where IP_BIND_ADDRESS_NO_PORT is not defined, kBindAddressNoPort makes no call and reports
// success.
uint16_t SetSocketOption(SocketHandle fd, SocketOption which, int value) {
  int level = SOL_SOCKET;
  int option = SO_KEEPALIVE;
  switch (which) {
    case SocketOption::kKeepAlive: break;
    case SocketOption::kNoDelay: level = IPPROTO_TCP; option = TCP_NODELAY; break;
    case SocketOption::kBindAddressNoPort:
#if defined(IP_BIND_ADDRESS_NO_PORT)
      level = IPPROTO_IP;
      option = IP_BIND_ADDRESS_NO_PORT;
      break;
#else
      return DICOM_SUCCESS;  // the system picks the port at connect anyway
#endif
  }
  return ::setsockopt(fd, level, option, reinterpret_cast<const char*>(&value), sizeof value) == 0
             ? uint16_t{DICOM_SUCCESS}
             : MapSocketError(LastSocketError());
}

}  // namespace zd::platform
