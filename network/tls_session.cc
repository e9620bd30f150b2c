// network/tls_session.cc: one TLS session over a non-blocking socket.
#include "network/tls_session.h"

#include <zdicom/errors.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace zd::net {
namespace {

// One ex_data slot serves all sessions; the static is initialised once, on first use, even when
// several threads call this.
int SessionIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

// On any failure below, error_ is set and status_ stays TLS_STATUS_NONE, so Step, Read and Write
// report kFailed.
TlsSession::TlsSession(const TlsContext& context, int fd, Role role) : ssl_(SSL_new(context.Native())) {
  if (ssl_ == nullptr) {
    ERR_clear_error();
    error_ = DICOM_ERROR_NET_SECURE_LINK;
    return;
  }
  // Every session gets the same id context, so sessions cached by the shared context can be
  // resumed by any of them.
  static const unsigned char kSessionIdContext[4] = {1, 0, 0, 0};
  SSL_set_session_id_context(ssl_, kSessionIdContext, sizeof kSessionIdContext);
  // Lets the static InfoCallback find this object from the SSL handle.
  SSL_set_ex_data(ssl_, SessionIndex(), this);
  SSL_set_info_callback(ssl_, &TlsSession::InfoCallback);
  if (SSL_set_fd(ssl_, fd) != 1) {
    ERR_clear_error();
    error_ = DICOM_ERROR_NET_SECURE_LINK;
    return;
  }
  if (role == Role::kClient) {
    SSL_set_connect_state(ssl_);
    status_ = TLS_STATUS_CLIENT_HANDSHAKE;
  } else {
    SSL_set_accept_state(ssl_);
    status_ = TLS_STATUS_SERVER_HANDSHAKE;
  }
}

TlsSession::~TlsSession() { SSL_free(ssl_); }

// Keeps only alerts with a code other than close_notify; SSL_CB_READ marks one received from the
// peer, anything else one we sent.
void TlsSession::InfoCallback(const SSL* ssl, int where, int ret) {
  if ((where & SSL_CB_ALERT) == 0) return;
  auto* self = static_cast<TlsSession*>(SSL_get_ex_data(ssl, SessionIndex()));
  if (self == nullptr) return;
  // `ret` holds the alert level in its high byte, the description in its low one.
  const uint16_t code = TlsAlertCode(ret & 0xFF);
  if (code == 0 || code == DICOM_ERROR_TLS_ALERT_CLOSE_NOTIFY) return;
  self->alerts_.push_back(code);
  if (where & SSL_CB_READ)
    self->peerAlert_ = code;
  else
    self->sentAlert_ = code;
}

TlsIo TlsSession::Outcome(int result, bool handshake) {
  if (result > 0) return TlsIo::kDone;
  const int err = SSL_get_error(ssl_, result);
  switch (err) {
    case SSL_ERROR_WANT_READ: return TlsIo::kWantRead;
    case SSL_ERROR_WANT_WRITE: return TlsIo::kWantWrite;
    // A close_notify outside the handshake is a clean kClosed; during the handshake it falls
    // through as a failure.
    case SSL_ERROR_ZERO_RETURN:
      if (!handshake) {
        status_ = TLS_STATUS_NONE;
        return TlsIo::kClosed;
      }
      break;
    default: break;
  }
  // Keeps the last queued error and empties the queue, so a later call on this thread cannot
  // misread it.
  libraryError_ = ERR_peek_last_error();
  ERR_clear_error();
  status_ = TLS_STATUS_NONE;
  // A received alert outranks one we sent; with neither, the generic secure-link code is used.
  error_ = peerAlert_ != 0 ? peerAlert_ : sentAlert_ != 0 ? sentAlert_ : uint16_t{DICOM_ERROR_NET_SECURE_LINK};
  return TlsIo::kFailed;
}

TlsIo TlsSession::Step() {
  if (ssl_ == nullptr) return TlsIo::kFailed;
  if (status_ == TLS_STATUS_ESTABLISHED) return TlsIo::kDone;
  if (status_ == TLS_STATUS_NONE) return TlsIo::kFailed;
  const TlsIo io = Outcome(SSL_do_handshake(ssl_), true);
  if (io == TlsIo::kDone) status_ = TLS_STATUS_ESTABLISHED;
  return io;
}

TlsIo TlsSession::Read(void* buffer, size_t size, size_t* done) {
  *done = 0;
  if (ssl_ == nullptr || status_ != TLS_STATUS_ESTABLISHED) return TlsIo::kFailed;
  // A zero size returns kDone with *done 0 without calling the library; Write does the same.
  if (size == 0) return TlsIo::kDone;
  return Outcome(SSL_read_ex(ssl_, buffer, size, done), false);
}

TlsIo TlsSession::Write(const void* data, size_t size, size_t* done) {
  *done = 0;
  if (ssl_ == nullptr || status_ != TLS_STATUS_ESTABLISHED) return TlsIo::kFailed;
  if (size == 0) return TlsIo::kDone;
  return Outcome(SSL_write_ex(ssl_, data, size, done), false);
}

TlsIo TlsSession::Shutdown() {
  if (ssl_ == nullptr) return TlsIo::kFailed;
  // Nothing to close before the handshake has ended.
  if (!SSL_is_init_finished(ssl_)) {
    status_ = TLS_STATUS_NONE;
    return TlsIo::kDone;
  }
  const int result = SSL_shutdown(ssl_);
  if (result == 1) {
    status_ = TLS_STATUS_NONE;
    return TlsIo::kDone;
  }
  // Our close_notify is out; status_ already drops to NONE, so Read and Write fail while the
  // peer's reply is awaited.
  if (result == 0) {
    status_ = TLS_STATUS_NONE;
    return TlsIo::kWantRead;
  }
  const TlsIo io = Outcome(result, false);
  // A close seen while shutting down counts as finished; would-block and failures come back as
  // Outcome gives them.
  return io == TlsIo::kClosed ? TlsIo::kDone : io;
}

uint32_t TlsSession::CipherSuite() const { return CipherSuiteFromName(CipherName()); }

const char* TlsSession::CipherName() const {
  // Returns a static "" rather than null, so CipherSuite maps it to 0.
  if (ssl_ == nullptr || !SSL_is_init_finished(ssl_)) return "";
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl_);
  return cipher != nullptr ? SSL_CIPHER_get_name(cipher) : "";
}

}  // namespace zd::net
