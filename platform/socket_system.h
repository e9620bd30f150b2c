// platform/socket_system.h: the system's socket headers and what the two
// socket layers (BSD sockets, Winsock) share. Private to platform/.
#ifndef ZDICOM_PLATFORM_SOCKET_SYSTEM_H
#define ZDICOM_PLATFORM_SOCKET_SYSTEM_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

#include "platform/sockets.h"

namespace zd::platform::detail {

int SystemFamily(Family family);
Family FamilyOf(int family);
// A getaddrinfo failure to a library code (each socket layer has its own).
uint16_t MapResolverError(int code);

}  // namespace zd::platform::detail

#endif
