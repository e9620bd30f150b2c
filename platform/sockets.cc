/*
 * POSIX side of the socket layer. It maps errno and getaddrinfo codes to library codes and opens
 * TCP sockets that are non-blocking and close-on-exec. Its accept, send and receive wrappers retry
 * on EINTR and notify the event loop through SocketReceived and SocketWouldBlock. Start-up and
 * shut-down do nothing here.
 */
#include "platform/sockets.h"

#include <zdicom/errors.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/event_loop.h"
#include "platform/socket_system.h"

namespace zd::platform {

uint16_t StartSockets() { return DICOM_SUCCESS; }
void StopSockets() {}

int LastSocketError() { return errno; }

// Table-driven: several errno values can share one code (EMFILE and ENFILE both mean too many
// sockets), and any value without an entry becomes DICOM_ERROR_NET_FAILURE.
uint16_t MapSocketError(int err) {
  switch (err) {
    case 0: return DICOM_SUCCESS;
    case EACCES: case EPERM: return DICOM_ERROR_NET_ACCESS_DENIED;
    case EADDRINUSE: return DICOM_ERROR_NET_ADDRESS_IN_USE;
    case EADDRNOTAVAIL: return DICOM_ERROR_NET_ADDRESS_NOT_AVAILABLE;
    case EAFNOSUPPORT: return DICOM_ERROR_NET_FAMILY_NOT_SUPPORTED;
    case ECONNABORTED: return DICOM_ERROR_NET_CONNECTION_ABORTED;
    case ECONNREFUSED: return DICOM_ERROR_NET_CONNECTION_REFUSED;
    case ECONNRESET: return DICOM_ERROR_NET_CONNECTION_RESET;
    case EDESTADDRREQ: return DICOM_ERROR_NET_DESTINATION_REQUIRED;
    case EFAULT: return DICOM_ERROR_NET_BAD_ADDRESS;
    case EINPROGRESS: case EALREADY: return DICOM_ERROR_NET_IN_PROGRESS;
    case EINTR: return DICOM_ERROR_NET_INTERRUPTED;
    case EINVAL: return DICOM_ERROR_NET_INVALID_ARGUMENT;
    case EISCONN: return DICOM_ERROR_NET_IS_CONNECTED;
    case EMFILE: case ENFILE: return DICOM_ERROR_NET_TOO_MANY_SOCKETS;
    case EMSGSIZE: return DICOM_ERROR_NET_MESSAGE_SIZE;
    case ENETDOWN: return DICOM_ERROR_NET_NETWORK_DOWN;
    case ENETRESET: return DICOM_ERROR_NET_NETWORK_RESET;
    case ENETUNREACH: return DICOM_ERROR_NET_NETWORK_UNREACHABLE;
    case ENOBUFS: case ENOMEM: return DICOM_ERROR_NET_NO_BUFFERS;
    case ENOTCONN: return DICOM_ERROR_NET_NOT_CONNECTED;
    case ENOTSOCK: case EBADF: return DICOM_ERROR_NET_NOT_SOCKET;
    case EOPNOTSUPP: return DICOM_ERROR_NET_OPERATION_NOT_SUPPORTED;
    case EPROTONOSUPPORT: return DICOM_ERROR_NET_PROTOCOL_NOT_SUPPORTED;
    case EPROTOTYPE: return DICOM_ERROR_NET_WRONG_PROTOCOL_TYPE;
    case ESHUTDOWN: case EPIPE: return DICOM_ERROR_NET_SHUT_DOWN;
    case ESOCKTNOSUPPORT: return DICOM_ERROR_NET_SOCKET_TYPE_NOT_SUPPORTED;
    case ETIMEDOUT: return DICOM_ERROR_NET_TIMED_OUT;
    case EAGAIN: return DICOM_ERROR_NET_WOULD_BLOCK;
    case EHOSTUNREACH: case EHOSTDOWN: return DICOM_ERROR_NET_HOST_UNREACHABLE;
    default: return DICOM_ERROR_NET_FAILURE;
  }
}

namespace detail {

uint16_t MapResolverError(int eai) {
  switch (eai) {
    case EAI_NONAME: return DICOM_ERROR_NET_HOST_NOT_FOUND;
#ifdef EAI_NODATA
    case EAI_NODATA: return DICOM_ERROR_NET_NO_ADDRESS;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return DICOM_ERROR_NET_NO_ADDRESS;
#endif
    case EAI_FAIL: return DICOM_ERROR_NET_NO_RECOVERY;
    case EAI_AGAIN: return DICOM_ERROR_NET_TRY_AGAIN;
    case EAI_FAMILY: return DICOM_ERROR_NET_FAMILY_NOT_SUPPORTED;
    case EAI_MEMORY: return DICOM_ERROR_NET_NO_BUFFERS;
    // EAI_SYSTEM leaves the real cause in errno, so it goes through the socket table.
    case EAI_SYSTEM: return MapSocketError(errno);
    default: return DICOM_ERROR_NET_FAILURE;
  }
}

}  // namespace detail

int SocketError(SocketHandle fd) {
  int err = 0;
  socklen_t len = sizeof err;
  // If getsockopt itself fails, its errno is returned in place of the socket's pending error.
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return errno;
  return err;
}

SocketHandle OpenTcpSocket(Family family) {
  int fd = ::socket(detail::SystemFamily(family), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // With IPV6_V6ONLY off, an IPv6 socket also carries IPv4-mapped traffic, so one listener serves
  // both families.
  if (fd >= 0 && family == Family::kIPv6) {
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  }
  return fd;
}

void CloseSocket(SocketHandle fd) {
  if (fd < 0) return;
  // The socket is deselected before close, since the system may hand out the same descriptor
  // number again.
  SelectSocketEvents(fd, 0, 0);
  ::close(fd);
}

uint16_t BindSocket(SocketHandle fd, const SocketAddress& address) {
  // SO_REUSEADDR must be set before bind. It lets a restarted server bind a port whose old
  // connections still linger.
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);  // restartable servers
  if (::bind(fd, reinterpret_cast<const sockaddr*>(address.storage), address.length) != 0) {
    return MapSocketError(errno);
  }
  return DICOM_SUCCESS;
}

uint16_t ListenSocket(SocketHandle fd, int backlog) {
  return ::listen(fd, backlog) == 0 ? uint16_t{DICOM_SUCCESS} : MapSocketError(errno);
}

uint16_t ConnectSocket(SocketHandle fd, const SocketAddress& address) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(address.storage), address.length) == 0) {
    return DICOM_SUCCESS;
  }
  // A non-blocking connect normally fails with EINPROGRESS. That counts as success; the real
  // outcome is read later with SocketError.
  return errno == EINPROGRESS ? uint16_t{DICOM_SUCCESS} : MapSocketError(errno);
}

SocketHandle AcceptSocket(SocketHandle listener, uint16_t* error) {
  int fd;
  do {
    // accept4 makes the new socket non-blocking and close-on-exec in one call, matching
    // OpenTcpSocket.
    fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  // This runs whether or not accept succeeded.
  SocketReceived(listener);  // the next pending connection is reported again
  // error may be null. The returned -1 equals kNoSocket.
  if (fd < 0 && error != nullptr) *error = MapSocketError(errno);
  return fd;
}

ptrdiff_t SendSome(SocketHandle fd, const void* data, size_t length, bool* wouldBlock, uint16_t* error) {
  *wouldBlock = false;
  ssize_t n;
  do {
    // MSG_NOSIGNAL turns a send to a closed peer into EPIPE, mapped to DICOM_ERROR_NET_SHUT_DOWN,
    // instead of a SIGPIPE that would end the process.
    n = ::send(fd, data, length, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    *wouldBlock = true;
    // Only the would-block path informs the event loop. A partial send just returns its count.
    SocketWouldBlock(fd);
    return 0;
  }
  *error = MapSocketError(errno);
  return -1;
}

ptrdiff_t ReceiveSome(SocketHandle fd, void* data, size_t length, bool* wouldBlock, uint16_t* error) {
  *wouldBlock = false;
  ssize_t n;
  do {
    n = ::recv(fd, data, length, 0);
  } while (n < 0 && errno == EINTR);
  // This runs on every outcome, including errors and the peer's close.
  SocketReceived(fd);  // reading re-arms the read event
  // n == 0 with wouldBlock false is the peer's orderly close, which callers tell apart from a
  // would-block 0 by the flag.
  if (n >= 0) return n;
  if (errno == EAGAIN || errno == EWOULDBLOCK) {
    *wouldBlock = true;
    return 0;
  }
  *error = MapSocketError(errno);
  return -1;
}

int BytesAvailable(SocketHandle fd, uint16_t* error) {
  int n = 0;
  // FIONREAD stores the count of bytes already queued for reading; it does not wait for more.
  if (::ioctl(fd, FIONREAD, &n) != 0) {
    *error = MapSocketError(errno);
    return -1;
  }
  return n;
}

}  // namespace zd::platform
