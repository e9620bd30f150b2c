// platform/sockets.h: non-blocking TCP sockets for the network endpoints.
//
// Thin wrappers over BSD sockets (Winsock 2 on Windows) with getaddrinfo
// (IPv4 and IPv6), whose failures come back as the library's network error
// codes through one table (errno, or the WSA codes on Windows, and resolver
// errors mapped the way the socket error table of the original platform maps
// its errors). No system socket header leaks out of here: on Windows those
// bring the windows.h macros that would rename the event loop's functions.
#ifndef ZDICOM_PLATFORM_SOCKETS_H
#define ZDICOM_PLATFORM_SOCKETS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace zd::platform {

// A socket descriptor: an int on POSIX systems, a SOCKET (UINT_PTR) on
// Windows. Window slots and socket messages carry it as an intptr_t.
#if defined(_WIN32)
using SocketHandle = uintptr_t;
inline constexpr SocketHandle kNoSocket = ~uintptr_t{0};  // INVALID_SOCKET
#else
using SocketHandle = int;
inline constexpr SocketHandle kNoSocket = -1;
#endif

inline SocketHandle SocketFromSlot(intptr_t value) { return static_cast<SocketHandle>(value); }
inline intptr_t SlotFromSocket(SocketHandle socket) { return static_cast<intptr_t>(socket); }

// Address families as the callers name them (the system's values differ).
enum class Family { kAny, kIPv4, kIPv6 };

struct SocketAddress {
  alignas(8) unsigned char storage[128] = {};  // a sockaddr_storage
  uint32_t length = 0;
  Family family = Family::kAny;
};

// Socket start-up and shut-down (WSAStartup/WSACleanup on Windows, nothing
// elsewhere); 0 or a library code. Calls nest.
uint16_t StartSockets();
void StopSockets();

// errno (WSA code on Windows) of a socket call to a library code (DICOM_ERROR_NET_…).
uint16_t MapSocketError(int err);
// The error of the last failed socket call of this thread (errno or WSAGetLastError).
int LastSocketError();
// The pending error of a socket (SO_ERROR), 0 when none.
int SocketError(SocketHandle fd);

// Resolves `host` (numeric or a name; null or empty: the wildcard address
// when `passive`, else the loopback address) and `port`. Returns 0 or a
// library code.
uint16_t ResolveAddress(const char* host, uint16_t port, Family family, bool passive, SocketAddress* out);

// A non-blocking TCP socket, or kNoSocket (LastSocketError set).
SocketHandle OpenTcpSocket(Family family);
// Stops any event selection and closes the descriptor.
void CloseSocket(SocketHandle fd);

// Each returns 0 or a library code. ConnectSocket returns 0 when the
// connection is under way (its outcome arrives as a connect event).
uint16_t BindSocket(SocketHandle fd, const SocketAddress& address);
uint16_t ListenSocket(SocketHandle fd, int backlog);
uint16_t ConnectSocket(SocketHandle fd, const SocketAddress& address);
// The next pending connection, non-blocking, or kNoSocket with *error set.
SocketHandle AcceptSocket(SocketHandle listener, uint16_t* error);

// Bytes moved, 0 when the call would block (*wouldBlock set), or -1 with
// *error set. A receive of 0 bytes with no error and no block is the peer's
// orderly close.
ptrdiff_t SendSome(SocketHandle fd, const void* data, size_t length, bool* wouldBlock, uint16_t* error);
ptrdiff_t ReceiveSome(SocketHandle fd, void* data, size_t length, bool* wouldBlock, uint16_t* error);
// Bytes waiting to be received, or -1 with *error set.
int BytesAvailable(SocketHandle fd, uint16_t* error);

enum class SocketOption {
  kKeepAlive,         // SO_KEEPALIVE
  kNoDelay,           // TCP_NODELAY
  kBindAddressNoPort, // IP_BIND_ADDRESS_NO_PORT; accepted and ignored where the system has none
};
uint16_t SetSocketOption(SocketHandle fd, SocketOption option, int value);

// Local or remote address as text and port; 0 or a library code.
uint16_t LocalAddress(SocketHandle fd, std::string* address, uint16_t* port);
uint16_t PeerAddress(SocketHandle fd, std::string* address, uint16_t* port);

}  // namespace zd::platform

#endif
