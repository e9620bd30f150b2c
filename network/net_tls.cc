// ZDicomNet in TLS mode: the context, the session of each connection, its
// handshake on the socket events, its data, alerts and failures.
//
// A connection's PDUs wait in the queue until the handshake has completed,
// and nothing received is taken as a PDU before it: a peer that fails
// authentication is disconnected without a PDU read or sent.
#include <zdicom/errors.h>
#include <zdicom/net.h>
#include <zdicom/tls.h>

#include <openssl/ssl.h>

#include "network/net_state.h"
#include "platform/event_loop.h"

namespace zp = zd::platform;
using zd::net::TlsIo;
using zd::net::TlsSession;

namespace {

// Lets each cipher query return DICOM_ERROR_NET_SECURITY_MODE in place of its value outside TLS
// mode.
uint32_t IfTls(bool tls, uint32_t value) { return tls ? value : uint32_t{DICOM_ERROR_NET_SECURITY_MODE}; }

// A failure the session could not name is a failed secure link.
int32_t SecureLinkError(int32_t error) { return error != 0 ? error : int32_t{DICOM_ERROR_NET_SECURE_LINK}; }

}  // namespace

// Rebuilds the context from tlsOptions plus the stored methodType and defaultOptions, with
// OnCreateCTX as a hook on the new SSL_CTX. The session is reset before the context it was made
// from. On a failure other than a parameter error, the code is also written to create->result. On
// success the method type the context actually uses is stored back.
int32_t ZDicomNet::InitializeTls(const void* tlsOptions) {
  auto* create = static_cast<SSL_CTX_CREATE*>(const_cast<void*>(tlsOptions));
  state_->session.reset();
  state_->tls.reset();
  state_->tlsStatus = TLS_STATUS_NONE;
  state_->secure = false;
  zd::net::TlsContextDefaults defaults;
  defaults.methodType = state_->methodType;
  defaults.options = state_->defaultOptions;
  defaults.configure = [this](SSL_CTX* ctx) { OnCreateCTX(ctx); };
  const uint16_t rc = zd::net::TlsContext::Create(create, defaults, &state_->tls);
  if (rc != DICOM_SUCCESS) {
    if (create != nullptr && rc != DICOM_ERROR_PARAMETER) create->result = rc;
    return rc;
  }
  state_->methodType = state_->tls->MethodType();
  state_->tls->SetPasswordCallback(
      [this](char* buffer, int size, bool writing) { return OnPrivateKeyPassword(buffer, size, writing ? 1 : 0); });
  return DICOM_SUCCESS;
}

// Needs a context from InitializeTls. It creates this connection's session on fd as server or
// client and mirrors its status. secure stays false until StepTls completes the handshake. A
// status of TLS_STATUS_NONE counts as failure, and the session object is kept.
int32_t ZDicomNet::StartTls(intptr_t fd, bool server) {
  state_->secure = false;
  if (!state_->tls) {
    state_->tlsStatus = TLS_STATUS_NONE;
    return DICOM_ERROR_NET_SECURE_LINK;
  }
  state_->session = std::make_unique<TlsSession>(*state_->tls, fd,
                                                 server ? TlsSession::Role::kServer : TlsSession::Role::kClient);
  state_->tlsStatus = state_->session->Status();
  if (state_->tlsStatus == TLS_STATUS_NONE) return DICOM_ERROR_NET_SECURE_LINK;
  return DICOM_SUCCESS;
}

// Reports each alert the session collected through OnReceive with pduType 0. Returns false when a
// callback destroyed the endpoint or its session, so callers stop at once. With no session it only
// reports whether the window still exists.
bool ZDicomNet::RaiseTlsAlerts(uint32_t window) {
  if (!state_->session) return zp::WindowExists(window);
  for (uint16_t code : state_->session->TakeAlerts()) {
    OnReceive(code, 0, nullptr, 0);
    if (!zp::WindowExists(window) || !state_->session) return false;
  }
  return true;
}

// Advances the handshake one step. Wanting to read or write waits for the next socket event. kDone
// marks the link secure, notifies, flushes the PDUs queued meanwhile, and reads data already
// buffered. Any other result fails the link.
void ZDicomNet::StepTls(intptr_t fd) {
  const uint32_t window = window_;
  TlsSession& session = *state_->session;
  const TlsIo io = session.Step();
  zp::SocketReceived(fd);  // the handshake reads the socket itself: re-arm its read event
  if (io == TlsIo::kWantWrite) zp::SocketWouldBlock(fd);
  state_->tlsStatus = session.Status();
  // Status and error are read before alerts are raised, because an alert callback may reset the
  // session.
  const uint16_t error = session.Error();
  if (!RaiseTlsAlerts(window)) return;
  if (io == TlsIo::kWantRead || io == TlsIo::kWantWrite) return;
  if (io != TlsIo::kDone) {
    FailTls(fd, error);
    return;
  }
  state_->secure = true;
  OnSecureLinkReady(0);
  if (!zp::WindowExists(window) || !state_->session) return;
  // What the application queued meanwhile goes out now, and what the peer
  // sent behind its last handshake message is read.
  WriteQueued(fd);
  if (zp::WindowExists(window) && state_->session) ReadTls(fd);
}

// Marks the link down, keeping the library error for GetErrorSecure, and notifies with a nonzero
// error. If the endpoint survived, it drops the session and closes as a peer close with that
// error.
void ZDicomNet::FailTls(intptr_t fd, int32_t error) {
  const uint32_t window = window_;
  state_->SecureLinkDown();
  OnSecureLinkReady(SecureLinkError(error));
  if (!zp::WindowExists(window)) return;
  state_->session.reset();
  PeerClosed(fd, SecureLinkError(error));
}

// Reads decrypted bytes in 64 KiB chunks and hands each to TakeBytes, whose false return stops
// reading. It returns when the session wants more input, or when the window or session disappears
// during a callback.
void ZDicomNet::ReadTls(intptr_t fd) {
  const uint32_t window = window_;
  uint8_t chunk[64 * 1024];
  while (zp::WindowExists(window) && state_->session) {
    size_t n = 0;
    const TlsIo io = state_->session->Read(chunk, sizeof chunk, &n);
    zp::SocketReceived(fd);
    const uint16_t error = state_->session->Error();
    if (!RaiseTlsAlerts(window)) return;
    switch (io) {
      case TlsIo::kDone:
        if (!TakeBytes(window, chunk, static_cast<uint32_t>(n))) return;
        break;
      case TlsIo::kWantRead:
        return;
      case TlsIo::kWantWrite:
        zp::SocketWouldBlock(fd);
        return;
      case TlsIo::kClosed:
        // The peer's close_notify: the connection ends as if closed.
        state_->SecureLinkDown();
        PeerClosed(fd, 0);
        return;
      // The failure is reported through OnReceive before the session is dropped and the connection
      // closed.
      case TlsIo::kFailed:
        state_->SecureLinkDown();
        OnReceive(SecureLinkError(error), 0, nullptr, 0);
        if (zp::WindowExists(window)) {
          state_->session.reset();
          PeerClosed(fd, SecureLinkError(error));
        }
        return;
    }
  }
}

// Returns the bytes written, or 0 with *wouldBlock set when the write must wait, or -1 when the
// link ended or a callback destroyed the endpoint. A peer close is reported as a send failure, and
// a library failure through OnReceiveAbort.
ptrdiff_t ZDicomNet::WriteTls(intptr_t fd, const uint8_t* data, uint32_t length, bool* wouldBlock) {
  const uint32_t window = window_;
  *wouldBlock = false;
  size_t n = 0;
  const TlsIo io = state_->session->Write(data, length, &n);
  if (!RaiseTlsAlerts(window)) return -1;
  switch (io) {
    case TlsIo::kDone:
      return static_cast<ptrdiff_t>(n);
    case TlsIo::kWantWrite:
      zp::SocketWouldBlock(fd);
      *wouldBlock = true;
      return 0;
    case TlsIo::kWantRead:
      // The session reads before it writes again: the read event resumes writing.
      zp::SocketReceived(fd);
      *wouldBlock = true;
      return 0;
    case TlsIo::kClosed:
    case TlsIo::kFailed: {
      state_->SecureLinkDown();
      if (io == TlsIo::kClosed) {
        NotifySend(DICOM_ERROR_NET_CONNECTION_ABORTED, 0, 0, nullptr);
      } else {
        OnReceiveAbort(0, 65);
      }
      if (zp::WindowExists(window)) {
        state_->session.reset();
        Close();
      }
      return -1;
    }
  }
  // Reached only for a TlsIo value the switch does not list.
  return -1;
}

// --- the application's view

int32_t ZDicomNet::SetClientCertificateTLS(const char* certificateFile, uint32_t fileType, const char* keyFile) {
  // Needs TLS mode, a non-empty certificate path and a context. The certificate and key go to the
  // shared context, which is why SetServerCertificateTLS is the same call.
  if (!TlsMode()) return DICOM_ERROR_NET_SECURITY_MODE;
  if (certificateFile == nullptr || *certificateFile == '\0') return DICOM_ERROR_PARAMETER;
  if (!state_->tls) return DICOM_ERROR_NET_SECURE_LINK;
  return state_->tls->UseCertificate(certificateFile, fileType, keyFile);
}

int32_t ZDicomNet::SetServerCertificateTLS(const char* certificateFile, uint32_t fileType, const char* keyFile) {
  return SetClientCertificateTLS(certificateFile, fileType, keyFile);
}

uint32_t ZDicomNet::GetCiphersuiteTLS() const {
  if (!TlsMode()) return DICOM_ERROR_NET_SECURITY_MODE;
  // With no session, as between connections, Z_CIPHERSUITE_NONE is returned.
  return state_->session ? state_->session->CipherSuite() : Z_CIPHERSUITE_NONE;
}

uint32_t ZDicomNet::GetCipherFromIndexTLS(uint32_t index) const {
  if (!TlsMode()) return DICOM_ERROR_NET_SECURITY_MODE;
  if (!state_->tls) return DICOM_ERROR_NET_SECURE_LINK;
  uint32_t suite = 0;
  const uint16_t rc = state_->tls->CipherAt(index, &suite);
  // When the lookup fails, the error code is returned in place of the suite.
  return rc != DICOM_SUCCESS ? rc : suite;
}

int32_t ZDicomNet::SetCipherToIndexTLS(uint32_t index, uint32_t suite) {
  if (!TlsMode()) return DICOM_ERROR_NET_SECURITY_MODE;
  if (!state_->tls) return DICOM_ERROR_NET_SECURE_LINK;
  return state_->tls->SetCipherAt(index, suite);
}

uint32_t ZDicomNet::GetEncryptionAlgorithmTLS(uint32_t suite) const {
  return IfTls(TlsMode(), zd::net::CipherEncryptionAlgorithm(suite));
}
uint32_t ZDicomNet::GetEncryptKeyLengthTLS(uint32_t suite) const {
  return IfTls(TlsMode(), zd::net::CipherEncryptKeyLength(suite));
}
uint32_t ZDicomNet::GetAuthenticationAlgorithmTLS(uint32_t suite) const {
  return IfTls(TlsMode(), zd::net::CipherAuthenticationAlgorithm(suite));
}
uint32_t ZDicomNet::GetIntegrityAlgorithmTLS(uint32_t suite) const {
  return IfTls(TlsMode(), zd::net::CipherIntegrityAlgorithm(suite));
}
uint32_t ZDicomNet::GetKeyExchangeAlgorithmTLS(uint32_t suite) const {
  return IfTls(TlsMode(), zd::net::CipherKeyExchangeAlgorithm(suite));
}
uint32_t ZDicomNet::GetMutualAuthKeyLengthTLS(uint32_t suite) const {
  return IfTls(TlsMode(), zd::net::CipherMutualAuthKeyLength(suite));
}

uint32_t ZDicomNet::GetTLSStatus() const {
  return IfTls(TlsMode(), state_->tlsStatus);
}
// The setters store the value with no mode check, while GetTLSStatus hides the status outside TLS
// mode.
void ZDicomNet::SetTLSStatus(uint32_t status) { state_->tlsStatus = status; }
bool ZDicomNet::GetIsSecureConnected() const { return state_->secure; }
void ZDicomNet::SetIsSecureConnected(bool secure) { state_->secure = secure; }

// In ISCL mode this reports the link's last error, or 0 without a link. In TLS mode it returns the
// library error that SecureLinkDown kept and then clears it, so a second call returns 0 until the
// link fails again.
uint32_t ZDicomNet::GetErrorSecure() {
  if (IsclMode()) return state_->iscl ? static_cast<uint32_t>(state_->iscl->GetLastError()) : 0u;
  if (!TlsMode()) return 0;
  if (!state_->tls) return DICOM_ERROR_TLS_LIBRARY;
  const unsigned long error = state_->lastLibraryError;
  state_->lastLibraryError = 0;
  return static_cast<uint32_t>(error);
}

void* ZDicomNet::GetCTX() const { return state_->tls ? state_->tls->Native() : nullptr; }

// Both setters return the value stored. They take effect at the next InitializeTls, which reads
// them.
uint32_t ZDicomNet::CTXSetOptions(uint32_t options) { return state_->defaultOptions = options; }

uint32_t ZDicomNet::SetSLLMethodType(uint32_t type) { return state_->methodType = type; }

int32_t ZDicomNet::SetVerifyTLS(uint32_t /*mode*/, void* /*callback*/) {
  if (!TlsMode()) return DICOM_ERROR_NET_SECURITY_MODE;
  if (!state_->tls) return DICOM_ERROR_NET_SECURE_LINK;
  // Peer verification with the library's own check, in the context's mode;
  // the mode and callback given do not weaken it.
  SSL_CTX* ctx = state_->tls->Native();
  // The context's current mode gains SSL_VERIFY_PEER. The same mode is applied to a live session,
  // so it also holds for the connection in progress.
  const int mode = SSL_CTX_get_verify_mode(ctx) | SSL_VERIFY_PEER;
  SSL_CTX_set_verify(ctx, mode, nullptr);
  if (state_->session && state_->session->Native() != nullptr) SSL_set_verify(state_->session->Native(), mode, nullptr);
  return DICOM_SUCCESS;
}
