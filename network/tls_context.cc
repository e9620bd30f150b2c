// network/tls_context.cc: the TLS context of a secure endpoint.
#include "network/tls_context.h"

#include <zdicom/errors.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdio>
#include <cstring>

namespace zd::net {
namespace {

// Checks that the file opens for reading, so a bad name is reported as a parameter error before
// the TLS library is asked to load it; null and empty names fail.
bool Readable(const char* path) {
  if (path == nullptr || *path == '\0') return false;
  std::FILE* f = std::fopen(path, "r");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Our option bits mapped onto the library's. Versions below TLS 1.2 are
// never enabled, so the NO_ bits hold whether asked for or not.
uint64_t NativeOptions(uint32_t options) {
  // Versions below TLS 1.2 are switched off on every call; SSL_OP_ALL is added only for the
  // workarounds bit, and no other option bit is mapped.
  uint64_t native = SSL_OP_NO_SSLv2 | SSL_OP_NO_SSLv3 | SSL_OP_NO_TLSv1 | SSL_OP_NO_TLSv1_1;
  if (options & TLS_OPTION_WORKAROUNDS) native |= SSL_OP_ALL;
  return native;
}

}  // namespace

// Takes ownership of ctx, which the destructor frees, so once a TlsContext wraps it every early
// return in Create releases it.
TlsContext::TlsContext(SSL_CTX* ctx, const TlsContextDefaults& defaults)
    : ctx_(ctx), methodType_(defaults.methodType), defaultOptions_(defaults.options) {}

TlsContext::~TlsContext() { SSL_CTX_free(ctx_); }

uint16_t TlsContext::Create(SSL_CTX_CREATE* create, const TlsContextDefaults& defaults,
                            std::unique_ptr<TlsContext>* out) {
  out->reset();
  // A record with the wrong size or unknown flag bits is refused before any library object exists,
  // so nothing needs freeing.
  if (create != nullptr &&
      (create->size != sizeof(SSL_CTX_CREATE) || (create->flags & ~SSL_CTX_CREATE_ALL_FLAGS) != 0))
    return DICOM_ERROR_PARAMETER;
  SSL_CTX* ctx = SSL_CTX_new(TLS_method());
  if (ctx == nullptr) {
    ERR_clear_error();
    return DICOM_ERROR_TLS_LIBRARY;
  }
  std::unique_ptr<TlsContext> context(new TlsContext(ctx, defaults));
  // The method type is only stored for MethodType(); it does not change the method chosen above.
  if (create != nullptr && (create->flags & SSL_CTX_CREATE_METHOD)) context->methodType_ = create->methodType;
  if (!SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) ||
      !SSL_CTX_set_cipher_list(ctx, kTlsDefaultCipherList)) {
    ERR_clear_error();
    return DICOM_ERROR_TLS_LIBRARY;
  }
  SSL_CTX_set_quiet_shutdown(ctx, 0);
  // Partial writes: a non-blocking socket takes what it can; the buffer may
  // move between retries because the send queue hands out fresh spans.
  SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_sess_set_cache_size(ctx, 128);
  SSL_CTX_set_dh_auto(ctx, 1);
  // Verification starts on, with the library's own checks and no callback; Update may replace the
  // mode but keeps whatever callback is set.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Always installed, so an encrypted key never prompts on the terminal.
  SSL_CTX_set_default_passwd_cb(ctx, &TlsContext::PasswordThunk);
  // The user data is this TlsContext, which PasswordThunk casts back; it stays valid after *out
  // takes the unique_ptr because the object itself does not move.
  SSL_CTX_set_default_passwd_cb_userdata(ctx, context.get());
  // The hook runs after the built-in settings, so it can override them, and before the record, so
  // the record overrides it in turn.
  if (defaults.configure) defaults.configure(ctx);
  // Update also applies the default options, so a null record still gets NativeOptions; on a
  // failing record the context is destroyed here together with its SSL_CTX.
  const uint16_t rc = context->Update(create);
  if (rc != DICOM_SUCCESS) return rc;
  *out = std::move(context);
  return DICOM_SUCCESS;
}

uint16_t TlsContext::Update(SSL_CTX_CREATE* create) {
  uint32_t options = defaultOptions_;
  if (create == nullptr) {
    SSL_CTX_set_options(ctx_, NativeOptions(options));
    return DICOM_SUCCESS;
  }
  if (create->size != sizeof(SSL_CTX_CREATE) || (create->flags & ~SSL_CTX_CREATE_ALL_FLAGS) != 0)
    return DICOM_ERROR_PARAMETER;
  uint16_t rc = DICOM_SUCCESS;
  create->result = 0;
  // A replacement option set containing any unknown bit is ignored and the defaults stay.
  if ((create->flags & SSL_CTX_CREATE_OPTIONS) && (create->options & TLS_OPTIONS_UNKNOWN) == 0)
    options = create->options;
  const uint64_t wanted = NativeOptions(options);
  // SSL_CTX_set_options returns the options now in force; a wanted bit missing from them is an
  // error, and the later steps that test rc are skipped.
  if ((SSL_CTX_set_options(ctx_, wanted) & wanted) != wanted) rc = DICOM_ERROR_TLS_OPTIONS;
  // Depths above 9 are ignored without an error.
  if ((create->flags & SSL_CTX_CREATE_VERIFY_DEPTH) && create->verifyDepth <= 9)
    SSL_CTX_set_verify_depth(ctx_, static_cast<int>(create->verifyDepth));
  if (rc == DICOM_SUCCESS && (create->flags & SSL_CTX_CREATE_VERIFY_MODE)) {
    // Only the low three bits are accepted as verify-mode flags.
    if (create->verifyMode & ~0x7u)
      rc = DICOM_ERROR_TLS_VERIFY_MODE;
    else
      SSL_CTX_set_verify(ctx_, static_cast<int>(create->verifyMode), SSL_CTX_get_verify_callback(ctx_));
  }
  if (rc == DICOM_SUCCESS && (create->flags & SSL_CTX_CREATE_CA_FILE)) {
    // A CA file that fails to load is reported only in result; rc stays success, so Create still
    // hands out the context.
    if (!Readable(create->caFile) || SSL_CTX_load_verify_locations(ctx_, create->caFile, nullptr) != 1) {
      ERR_clear_error();
      create->result = DICOM_ERROR_TLS_CA_FILE;
    }
  }
  // Only a failing rc overwrites result, so a CA-file code survives when the rest succeeds.
  if (rc != DICOM_SUCCESS) create->result = rc;
  return rc;
}

uint16_t TlsContext::UseCertificate(const char* certificateFile, uint32_t fileType, const char* keyFile) {
  if (!Readable(certificateFile)) return DICOM_ERROR_PARAMETER;
  if (keyFile != nullptr && !Readable(keyFile)) return DICOM_ERROR_PARAMETER;
  // Without a key file the key is read from the certificate file, e.g. a PEM holding both.
  const char* key = keyFile != nullptr ? keyFile : certificateFile;
  const int type = static_cast<int>(fileType);
  // A PEM file may carry the intermediate certificates after the leaf.
  const int certOk = type == SSL_FILETYPE_PEM ? SSL_CTX_use_certificate_chain_file(ctx_, certificateFile)
                                              : SSL_CTX_use_certificate_file(ctx_, certificateFile, type);
  // The && stops at the first failure; SSL_CTX_check_private_key rejects a key that does not
  // belong to the loaded certificate.
  const bool ok = certOk == 1 && SSL_CTX_use_PrivateKey_file(ctx_, key, type) == 1 &&
                  SSL_CTX_check_private_key(ctx_) == 1;
  // Cleared on success too, so no stale error reaches the next call.
  ERR_clear_error();
  return ok ? DICOM_SUCCESS : DICOM_ERROR_TLS_CERTIFICATE;
}

int TlsContext::PasswordThunk(char* buffer, int size, int writing, void* self) {
  auto* context = static_cast<TlsContext*>(self);
  // Returning 0 tells the library there is no password, which is also the answer when no callback
  // is set.
  if (context == nullptr || !context->password_ || buffer == nullptr || size <= 0) return 0;
  const int length = context->password_(buffer, size, writing != 0);
  // Clamped to 0..size: a callback returning 40 for a 32-byte buffer gives 32, and -1 gives 0.
  return length < 0 ? 0 : (length > size ? size : length);
}

uint16_t TlsContext::CipherAt(uint32_t index, uint32_t* suite) const {
  // An index past Z_CIPHERSUITE_LIST_ENTRIES or a null out-pointer is a parameter error; an entry
  // never set reads 0.
  if (index >= Z_CIPHERSUITE_LIST_ENTRIES || suite == nullptr) return DICOM_ERROR_PARAMETER;
  *suite = suites_[index];
  return DICOM_SUCCESS;
}

uint16_t TlsContext::SetCipherAt(uint32_t index, uint32_t suite) {
  // Only numbers from Z_CIPHERSUITE_OTHER through Z_CIPHERSUITE_EDH_RSA_DES_CBC3_SHA inclusive are
  // stored.
  if (index >= Z_CIPHERSUITE_LIST_ENTRIES || suite < Z_CIPHERSUITE_OTHER ||
      suite > Z_CIPHERSUITE_EDH_RSA_DES_CBC3_SHA)
    return DICOM_ERROR_PARAMETER;
  suites_[index] = suite;
  return DICOM_SUCCESS;
}

// Read from the library each time, so it reflects any mode Update set.
uint32_t TlsContext::VerifyMode() const { return static_cast<uint32_t>(SSL_CTX_get_verify_mode(ctx_)); }

// Exact, case-sensitive match against the library's suite names; any other name, including "",
// gives 0.
uint32_t CipherSuiteFromName(const char* name) {
  if (name == nullptr) return Z_CIPHERSUITE_NONE;
  if (std::strcmp(name, "EDH-RSA-DES-CBC3-SHA") == 0) return Z_CIPHERSUITE_EDH_RSA_DES_CBC3_SHA;
  if (std::strcmp(name, "EDH-RSA-DES-CBC-SHA") == 0) return Z_CIPHERSUITE_EDH_RSA_DES_CBC_SHA;
  return Z_CIPHERSUITE_NONE;
}

namespace {
bool Edh(uint32_t suite) {
  return suite == Z_CIPHERSUITE_EDH_RSA_DES_CBC_SHA || suite == Z_CIPHERSUITE_EDH_RSA_DES_CBC3_SHA;
}
}  // namespace

uint32_t CipherEncryptionAlgorithm(uint32_t suite) {
  return suite == Z_CIPHERSUITE_EDH_RSA_DES_CBC_SHA ? 1 : suite == Z_CIPHERSUITE_EDH_RSA_DES_CBC3_SHA ? 2 : 0;
}
uint32_t CipherEncryptKeyLength(uint32_t suite) {
  return suite == Z_CIPHERSUITE_EDH_RSA_DES_CBC_SHA ? 56 : suite == Z_CIPHERSUITE_EDH_RSA_DES_CBC3_SHA ? 168 : 0;
}
uint32_t CipherAuthenticationAlgorithm(uint32_t suite) { return Edh(suite) ? 32 : 0; }
uint32_t CipherIntegrityAlgorithm(uint32_t suite) { return Edh(suite) ? 16 : 0; }
uint32_t CipherKeyExchangeAlgorithm(uint32_t suite) { return Edh(suite) ? 64 : 0; }
// Unlike the other property functions, this gives 512 for every suite, including none.
uint32_t CipherMutualAuthKeyLength(uint32_t) { return 512; }

// Maps a TLS alert description byte to an error code; an unlisted description gives 0, which the
// session's InfoCallback treats as no alert.
uint16_t TlsAlertCode(int description) {
  switch (description) {
    case 0: return DICOM_ERROR_TLS_ALERT_CLOSE_NOTIFY;
    case 10: return DICOM_ERROR_TLS_ALERT_UNEXPECTED_MESSAGE;
    case 20: return DICOM_ERROR_TLS_ALERT_BAD_RECORD_MAC;
    case 21: return DICOM_ERROR_TLS_ALERT_DECRYPTION_FAILED;
    case 22: return DICOM_ERROR_TLS_ALERT_RECORD_OVERFLOW;
    case 30: return DICOM_ERROR_TLS_ALERT_DECOMPRESSION_FAILURE;
    case 40: return DICOM_ERROR_TLS_ALERT_HANDSHAKE_FAILURE;
    // This description shares the certificate-loading error code instead of having an alert code
    // of its own.
    case 42: return DICOM_ERROR_TLS_CERTIFICATE;
    case 43: return DICOM_ERROR_TLS_ALERT_UNSUPPORTED_CERTIFICATE;
    case 44: return DICOM_ERROR_TLS_ALERT_CERTIFICATE_REVOKED;
    case 45: return DICOM_ERROR_TLS_ALERT_CERTIFICATE_EXPIRED;
    case 46: return DICOM_ERROR_TLS_ALERT_CERTIFICATE_UNKNOWN;
    case 47: return DICOM_ERROR_TLS_ALERT_ILLEGAL_PARAMETER;
    case 48: return DICOM_ERROR_TLS_ALERT_UNKNOWN_CA;
    case 49: return DICOM_ERROR_TLS_ALERT_ACCESS_DENIED;
    case 50: return DICOM_ERROR_TLS_ALERT_DECODE_ERROR;
    case 51: return DICOM_ERROR_TLS_ALERT_DECRYPT_ERROR;
    case 60: return DICOM_ERROR_TLS_ALERT_EXPORT_RESTRICTION;
    case 70: return DICOM_ERROR_TLS_ALERT_PROTOCOL_VERSION;
    case 71: return DICOM_ERROR_TLS_ALERT_INSUFFICIENT_SECURITY;
    case 80: return DICOM_ERROR_TLS_ALERT_INTERNAL_ERROR;
    case 90: return DICOM_ERROR_TLS_ALERT_USER_CANCELED;
    case 100: return DICOM_ERROR_TLS_ALERT_NO_RENEGOTIATION;
    default: return 0;
  }
}

}  // namespace zd::net
