// platform/sockets.h: non-blocking TCP sockets for the network endpoints.
//
// Thin wrappers over BSD sockets with getaddrinfo (IPv4 and IPv6), whose
// failures come back as the library's network error codes through one table
// (errno and resolver errors mapped the way the socket error table of the
// original platform maps its errors).
#ifndef ZDICOM_PLATFORM_SOCKETS_H
#define ZDICOM_PLATFORM_SOCKETS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/socket.h>

namespace zd::platform {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
  int family() const { return storage.ss_family; }
};

// errno of a socket call to a library code (DICOM_ERROR_NET_…).
uint16_t MapSocketError(int err);
// The pending error of a socket (SO_ERROR), 0 when none.
int SocketError(int fd);

// Resolves `host` (numeric or a name; null or empty: the wildcard address
// when `passive`, else the loopback address) and `port`. `family` may be
// AF_UNSPEC. Returns 0 or a library code.
uint16_t ResolveAddress(const char* host, uint16_t port, int family, bool passive, SocketAddress* out);

// A non-blocking TCP socket, or -1 (errno set).
int OpenTcpSocket(int family);
// Stops any event selection and closes the descriptor.
void CloseSocket(int fd);

// Each returns 0 or a library code. ConnectSocket returns 0 when the
// connection is under way (its outcome arrives as a connect event).
uint16_t BindSocket(int fd, const SocketAddress& address);
uint16_t ListenSocket(int fd, int backlog);
uint16_t ConnectSocket(int fd, const SocketAddress& address);
// The next pending connection, non-blocking, or -1 with *error set.
int AcceptSocket(int listener, uint16_t* error);

// Bytes moved, 0 when the call would block (*wouldBlock set), or -1 with
// *error set. A receive of 0 bytes with no error and no block is the peer's
// orderly close.
ptrdiff_t SendSome(int fd, const void* data, size_t length, bool* wouldBlock, uint16_t* error);
ptrdiff_t ReceiveSome(int fd, void* data, size_t length, bool* wouldBlock, uint16_t* error);
// Bytes waiting to be received, or -1 with *error set.
int BytesAvailable(int fd, uint16_t* error);

uint16_t SetSocketOption(int fd, int level, int option, int value);

// Local or remote address as text and port; 0 or a library code.
uint16_t LocalAddress(int fd, std::string* address, uint16_t* port);
uint16_t PeerAddress(int fd, std::string* address, uint16_t* port);

}  // namespace zd::platform

#endif
