// platform/sockets_win.cc: the socket layer on Winsock 2.
//
// Winsock re-arms the asynchronous select events itself inside recv, send
// and accept, so the calls that tell the Linux loop about them are not made
// here.
#include <zdicom/errors.h>

#include <mutex>

#include "platform/event_loop.h"
#include "platform/socket_system.h"

namespace zd::platform {

// This lets OpenTcpSocket and AcceptSocket return raw SOCKET values as SocketHandle, with
// INVALID_SOCKET already equal to kNoSocket.
static_assert(sizeof(SOCKET) == sizeof(SocketHandle) && INVALID_SOCKET == kNoSocket);

namespace {

std::mutex g_startLock;
// Counts StartSockets calls not yet matched by StopSockets, under g_startLock. WSAStartup runs
// only when the count goes from 0 to 1, and WSACleanup only when it goes from 1 to 0.
int g_starts = 0;

}  // namespace

// WSAStartup returns its error code instead of setting the last error, so rc is mapped directly.
// On failure the count stays 0 and the next call tries again.
uint16_t StartSockets() {
  std::lock_guard<std::mutex> guard(g_startLock);
  if (g_starts == 0) {
    WSADATA data;
    const int rc = ::WSAStartup(MAKEWORD(2, 2), &data);
    if (rc != 0) return MapSocketError(rc);
  }
  ++g_starts;
  return DICOM_SUCCESS;
}

// Calls beyond the number of successful starts do nothing, so an extra stop cannot drive the count
// below zero.
void StopSockets() {
  std::lock_guard<std::mutex> guard(g_startLock);
  if (g_starts > 0 && --g_starts == 0) ::WSACleanup();
}

// The one table from Winsock codes to the library's network codes.
uint16_t MapSocketError(int err) {
  // Code 0 maps to success, so callers can map any result unconditionally. Any code not listed
  // becomes DICOM_ERROR_NET_FAILURE.
  switch (err) {
    case 0: return DICOM_SUCCESS;
    case WSAEACCES: return DICOM_ERROR_NET_ACCESS_DENIED;
    case WSAEADDRINUSE: return DICOM_ERROR_NET_ADDRESS_IN_USE;
    case WSAEADDRNOTAVAIL: return DICOM_ERROR_NET_ADDRESS_NOT_AVAILABLE;
    case WSAEAFNOSUPPORT: case WSAEPFNOSUPPORT: return DICOM_ERROR_NET_FAMILY_NOT_SUPPORTED;
    case WSAECONNABORTED: return DICOM_ERROR_NET_CONNECTION_ABORTED;
    case WSAECONNREFUSED: return DICOM_ERROR_NET_CONNECTION_REFUSED;
    case WSAECONNRESET: return DICOM_ERROR_NET_CONNECTION_RESET;
    case WSAEDESTADDRREQ: return DICOM_ERROR_NET_DESTINATION_REQUIRED;
    case WSAEFAULT: return DICOM_ERROR_NET_BAD_ADDRESS;
    case WSAEINPROGRESS: case WSAEALREADY: return DICOM_ERROR_NET_IN_PROGRESS;
    case WSAEINTR: return DICOM_ERROR_NET_INTERRUPTED;
    case WSAEINVAL: return DICOM_ERROR_NET_INVALID_ARGUMENT;
    case WSAEISCONN: return DICOM_ERROR_NET_IS_CONNECTED;
    case WSAEMFILE: return DICOM_ERROR_NET_TOO_MANY_SOCKETS;
    case WSAEMSGSIZE: return DICOM_ERROR_NET_MESSAGE_SIZE;
    case WSAENETDOWN: return DICOM_ERROR_NET_NETWORK_DOWN;
    case WSAENETRESET: return DICOM_ERROR_NET_NETWORK_RESET;
    case WSAENETUNREACH: return DICOM_ERROR_NET_NETWORK_UNREACHABLE;
    case WSAENOBUFS: case WSA_NOT_ENOUGH_MEMORY: return DICOM_ERROR_NET_NO_BUFFERS;
    case WSAENOTCONN: return DICOM_ERROR_NET_NOT_CONNECTED;
    case WSAENOTSOCK: case WSAEBADF: return DICOM_ERROR_NET_NOT_SOCKET;
    case WSAEOPNOTSUPP: return DICOM_ERROR_NET_OPERATION_NOT_SUPPORTED;
    case WSAEPROTONOSUPPORT: return DICOM_ERROR_NET_PROTOCOL_NOT_SUPPORTED;
    case WSAEPROTOTYPE: return DICOM_ERROR_NET_WRONG_PROTOCOL_TYPE;
    case WSAESHUTDOWN: return DICOM_ERROR_NET_SHUT_DOWN;
    case WSAESOCKTNOSUPPORT: return DICOM_ERROR_NET_SOCKET_TYPE_NOT_SUPPORTED;
    case WSAETIMEDOUT: return DICOM_ERROR_NET_TIMED_OUT;
    case WSAEWOULDBLOCK: return DICOM_ERROR_NET_WOULD_BLOCK;
    case WSAEHOSTUNREACH: case WSAEHOSTDOWN: return DICOM_ERROR_NET_HOST_UNREACHABLE;
    case WSANOTINITIALISED: return DICOM_ERROR_NET_NOT_INITIALISED;
    case WSAHOST_NOT_FOUND: return DICOM_ERROR_NET_HOST_NOT_FOUND;
    case WSANO_DATA: return DICOM_ERROR_NET_NO_ADDRESS;
    case WSANO_RECOVERY: return DICOM_ERROR_NET_NO_RECOVERY;
    case WSATRY_AGAIN: return DICOM_ERROR_NET_TRY_AGAIN;
    default: return DICOM_ERROR_NET_FAILURE;
  }
}

int LastSocketError() { return ::WSAGetLastError(); }

namespace detail {

// getaddrinfo fails with WSA codes, which the table above holds.
uint16_t MapResolverError(int code) { return MapSocketError(code); }

}  // namespace detail

// Returns the socket's pending error as a raw Winsock code (0 for none), for example the outcome
// of a non-blocking connect. If getsockopt itself fails, that failure's code is returned instead.
int SocketError(SocketHandle fd) {
  int err = 0;
  int len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &len) != 0) return ::WSAGetLastError();
  return err;
}

// Returns a non-blocking TCP socket, or kNoSocket with the last error left for LastSocketError to
// read.
SocketHandle OpenTcpSocket(Family family) {
  // No inheritance into child processes, like SOCK_CLOEXEC.
  SOCKET s = ::WSASocketW(detail::SystemFamily(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  // The call is retried without the flag only when it was rejected with WSAEINVAL; other failures
  // fall through to kNoSocket.
  if (s == INVALID_SOCKET && ::WSAGetLastError() == WSAEINVAL) {
    // Older systems know no WSA_FLAG_NO_HANDLE_INHERIT.
    s = ::WSASocketW(detail::SystemFamily(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0, 0);
  }
  if (s == INVALID_SOCKET) return kNoSocket;
  u_long on = 1;
  // The error is saved before closesocket, which may overwrite it, and restored so the caller sees
  // why FIONBIO failed.
  if (::ioctlsocket(s, FIONBIO, &on) != 0) {
    const int err = ::WSAGetLastError();
    ::closesocket(s);
    ::WSASetLastError(err);
    return kNoSocket;
  }
  // Turning V6ONLY off lets an IPv6 socket also carry IPv4 peers, which Describe prints as dotted
  // text; the setsockopt result is not checked.
  if (family == Family::kIPv6) {
    DWORD off = 0;
    ::setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
  }
  return s;
}

// kNoSocket is ignored. The socket's slot is deselected with zero values before closesocket, while
// the handle still names this socket.
void CloseSocket(SocketHandle fd) {
  if (fd == kNoSocket) return;
  SelectSocketEvents(SlotFromSocket(fd), 0, 0);
  ::closesocket(fd);
}

uint16_t BindSocket(SocketHandle fd, const SocketAddress& address) {
  // No SO_REUSEADDR: on Windows it would let a second server take a port
  // in use, and connections in TIME_WAIT do not block a restarted server.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.storage), static_cast<int>(address.length)) != 0) {
    return MapSocketError(::WSAGetLastError());
  }
  return DICOM_SUCCESS;
}

uint16_t ListenSocket(SocketHandle fd, int backlog) {
  return ::listen(fd, backlog) == 0 ? uint16_t{DICOM_SUCCESS} : MapSocketError(::WSAGetLastError());
}

// For a non-blocking socket, WSAEWOULDBLOCK means the connect is under way, so it counts as
// success. The final outcome is read later through SocketError.
uint16_t ConnectSocket(SocketHandle fd, const SocketAddress& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.storage), static_cast<int>(address.length)) == 0) {
    return DICOM_SUCCESS;
  }
  const int err = ::WSAGetLastError();
  return err == WSAEWOULDBLOCK ? uint16_t{DICOM_SUCCESS} : MapSocketError(err);
}

// `error` may be null; it is written only when accept fails, and kNoSocket is returned then.
SocketHandle AcceptSocket(SocketHandle listener, uint16_t* error) {
  const SOCKET s = ::accept(listener, nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    if (error != nullptr) *error = MapSocketError(::WSAGetLastError());
    return kNoSocket;
  }
  // The accepted socket inherits the listener's selection; the caller
  // selects its own events for it.
  ::WSAAsyncSelect(s, nullptr, 0, 0);
  ::SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  // The accepted socket is put in non-blocking mode explicitly after its inherited selection is
  // cleared.
  u_long on = 1;
  ::ioctlsocket(s, FIONBIO, &on);
  return s;
}

// Returns the bytes sent, which may be fewer than `length`. Returns 0 with *wouldBlock set when
// nothing fits, or -1 with *error set. send takes an int, so a 3 GiB buffer goes out at most
// 2147483647 bytes per call.
ptrdiff_t SendSome(SocketHandle fd, const void* data, size_t length, bool* wouldBlock, uint16_t* error) {
  *wouldBlock = false;
  const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
  const int n = ::send(fd, static_cast<const char*>(data), chunk, 0);
  if (n != SOCKET_ERROR) return n;
  const int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK) {
    *wouldBlock = true;
    // Only the would-block case is reported to the loop, through the socket's slot.
    SocketWouldBlock(SlotFromSocket(fd));
    return 0;
  }
  *error = MapSocketError(err);
  return -1;
}

ptrdiff_t ReceiveSome(SocketHandle fd, void* data, size_t length, bool* wouldBlock, uint16_t* error) {
  *wouldBlock = false;
  const int chunk = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
  const int n = ::recv(fd, static_cast<char*>(data), chunk, 0);
  // The loop is told of every recv, whether it succeeded, failed or would block, before the result
  // is looked at.
  SocketReceived(SlotFromSocket(fd));
  if (n != SOCKET_ERROR) return n;
  const int err = ::WSAGetLastError();
  if (err == WSAEWOULDBLOCK) {
    *wouldBlock = true;
    // This 0 comes with *wouldBlock set. A 0 returned above with it clear is recv's own 0, the
    // peer's orderly close.
    return 0;
  }
  *error = MapSocketError(err);
  return -1;
}

int BytesAvailable(SocketHandle fd, uint16_t* error) {
  u_long n = 0;
  if (::ioctlsocket(fd, FIONREAD, &n) != 0) {
    *error = MapSocketError(::WSAGetLastError());
    return -1;
  }
  // FIONREAD reports an unsigned count; values above INT_MAX are clamped so that -1 stays free to
  // mean failure.
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(n);
}

}  // namespace zd::platform
