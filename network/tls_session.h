// network/tls_session.h: one TLS session over a connected non-blocking
// socket, driven step by step by the endpoint's socket events.
//
//   TlsSession s(context, fd, TlsSession::Role::kClient);
//   // on each readable/writable event until Done or Failed:
//   TlsIo io = s.Step();
//   // then Read/Write, each reporting what it waits for.
#ifndef ZDICOM_NETWORK_TLS_SESSION_H
#define ZDICOM_NETWORK_TLS_SESSION_H

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "network/tls_context.h"

typedef struct ssl_st SSL;

namespace zd::net {

// kDone: the call finished. kWantRead / kWantWrite: call again when the
// socket is readable / writable. kClosed: the peer closed the session
// cleanly. kFailed: see TlsSession::Error().
enum class TlsIo { kDone, kWantRead, kWantWrite, kClosed, kFailed };

class TlsSession {
 public:
  enum class Role { kClient, kServer };

  // The context must outlive the session; the socket stays the caller's.
  TlsSession(const TlsContext& context, int fd, Role role);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // Advances the handshake without blocking.
  TlsIo Step();
  // `*done` gets the bytes read or written when kDone.
  TlsIo Read(void* buffer, size_t size, size_t* done);
  TlsIo Write(const void* data, size_t size, size_t* done);
  // Sends our close_notify. kDone once both sides' are exchanged; kWantRead
  // when ours is out and the peer's is awaited (calling again waits for it;
  // a caller that closes the socket now has still closed cleanly).
  TlsIo Shutdown();

  // TLS_STATUS_...: 1 or 2 while the handshake runs, 3 when established,
  // 0 when it failed or the session was shut down.
  uint32_t Status() const { return status_; }
  // Why the last call failed: the code of the alert received from the peer,
  // else of the alert we sent, else DICOM_ERROR_NET_SECURE_LINK; 0 before.
  uint16_t Error() const { return error_; }
  // The codes of the last alerts received and sent (close_notify gives none).
  uint16_t PeerAlert() const { return peerAlert_; }
  uint16_t SentAlert() const { return sentAlert_; }
  // The codes of the alerts received or sent since the last call, in order
  // (close_notify and alerts without a code left out).
  std::vector<uint16_t> TakeAlerts() { return std::move(alerts_); }
  // The TLS library's error code (ERR_get_error form) behind the last
  // failure, 0 when it gave none; its queue is left empty after each call.
  unsigned long LibraryError() const { return libraryError_; }
  // The negotiated suite as Z_CIPHERSUITE_...; 0 when none or another one.
  uint32_t CipherSuite() const;
  // The negotiated suite's name, "" before the handshake ends.
  const char* CipherName() const;
  SSL* Native() const { return ssl_; }

 private:
  static void InfoCallback(const SSL* ssl, int where, int ret);
  TlsIo Outcome(int result, bool handshake);

  SSL* ssl_;
  uint32_t status_ = TLS_STATUS_NONE;
  uint16_t error_ = 0;
  uint16_t peerAlert_ = 0;
  uint16_t sentAlert_ = 0;
  unsigned long libraryError_ = 0;
  std::vector<uint16_t> alerts_;
};

}  // namespace zd::net

#endif
