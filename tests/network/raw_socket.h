// tests/network/raw_socket.h: plain sockets for the network tests, on BSD
// sockets or Winsock: a peer that talks raw TCP to an endpoint (the caller
// has started the network, which on Windows starts Winsock), and a connected
// pair for the TLS sessions.
#ifndef ZDICOM_TESTS_NETWORK_RAW_SOCKET_H
#define ZDICOM_TESTS_NETWORK_RAW_SOCKET_H

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cstddef>
#include <cstdint>

namespace zd_test {

#if defined(_WIN32)
using RawSocket = SOCKET;
inline const RawSocket kNoRawSocket = INVALID_SOCKET;
inline void RawClose(RawSocket s) { ::closesocket(s); }
inline void RawNonBlocking(RawSocket s) {
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
}
// 1 when `s` has something to read (or was closed) within `ms`, 0 if not.
inline int RawWaitReadable(RawSocket s, int ms) {
  WSAPOLLFD p{s, POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, ms);
}
#else
using RawSocket = int;
inline const RawSocket kNoRawSocket = -1;
inline void RawClose(RawSocket s) { ::close(s); }
inline void RawNonBlocking(RawSocket s) { ::fcntl(s, F_SETFL, ::fcntl(s, F_GETFL) | O_NONBLOCK); }
inline int RawWaitReadable(RawSocket s, int ms) {
  pollfd p{s, POLLIN, 0};
  return ::poll(&p, 1, ms);
}
#endif

inline ptrdiff_t RawSend(RawSocket s, const void* data, size_t length) {
  return ::send(s, static_cast<const char*>(data), static_cast<int>(length), 0);
}
inline ptrdiff_t RawReceive(RawSocket s, void* data, size_t length) {
  return ::recv(s, static_cast<char*>(data), static_cast<int>(length), 0);
}

inline sockaddr_in Loopback(uint32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// A blocking connection to a loopback port, or kNoRawSocket.
inline RawSocket RawConnect(uint32_t port) {
  RawSocket s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s == kNoRawSocket) return s;
  const sockaddr_in a = Loopback(port);
  if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    RawClose(s);
    return kNoRawSocket;
  }
  return s;
}

// Two connected non-blocking sockets: a socket pair, or on Windows, which
// has none, a loopback TCP connection.
struct LoopbackPair {
  RawSocket fd[2] = {kNoRawSocket, kNoRawSocket};
#if defined(_WIN32)
  LoopbackPair() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);  // counted: the destructor's cleanup ends only this one
    RawSocket listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = Loopback(0);
    int length = sizeof a;
    if (listener == kNoRawSocket || ::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
      if (listener != kNoRawSocket) RawClose(listener);
      return;
    }
    fd[0] = RawConnect(ntohs(a.sin_port));
    fd[1] = ::accept(listener, nullptr, nullptr);
    RawClose(listener);
    for (RawSocket s : fd) {
      if (s != kNoRawSocket) RawNonBlocking(s);
    }
  }
#else
  LoopbackPair() {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return;
    for (int i = 0; i < 2; ++i) {
      fd[i] = pair[i];
      RawNonBlocking(pair[i]);
    }
  }
#endif
  ~LoopbackPair() {
    for (RawSocket s : fd) {
      if (s != kNoRawSocket) RawClose(s);
    }
#if defined(_WIN32)
    ::WSACleanup();
#endif
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;
  bool ok() const { return fd[0] != kNoRawSocket && fd[1] != kNoRawSocket; }
};

}  // namespace zd_test

#endif
