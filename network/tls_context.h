// network/tls_context.h: the TLS context of a secure endpoint, built from an
// SSL_CTX_CREATE record, with its certificates, its password callback and
// the cipher-suite reporting data.
//
// Safe forms throughout: every method type gives a version-flexible context
// with TLS 1.2 as the floor, a strong cipher list, OpenSSL's automatic DH
// parameters and peer verification on.
#ifndef ZDICOM_NETWORK_TLS_CONTEXT_H
#define ZDICOM_NETWORK_TLS_CONTEXT_H

#include <zdicom/tls.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

typedef struct ssl_ctx_st SSL_CTX;

namespace zd::net {

// Fills `buffer` (`size` bytes) with the private key's password and returns
// its length; 0 (or less) means no password. `writing` is true when a key is
// being encrypted rather than read.
using TlsPasswordCallback = std::function<int(char* buffer, int size, bool writing)>;

// What the endpoint holds before its context exists.
struct TlsContextDefaults {
  uint32_t methodType = TLS_METHOD_DEFAULT;
  uint32_t options = TLS_OPTIONS_DEFAULT;
  // Called once the context is configured and before the record is applied.
  std::function<void(SSL_CTX*)> configure;
};

inline constexpr char kTlsDefaultCipherList[] =
    "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20:!aNULL:!eNULL";

class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // Builds a context; `create` may be null (defaults only). On success
  // `create->result` is 0 or DICOM_ERROR_TLS_CA_FILE; on a failure of the
  // record it holds the code returned, and `*out` is left empty.
  static uint16_t Create(SSL_CTX_CREATE* create, const TlsContextDefaults& defaults,
                         std::unique_ptr<TlsContext>* out);

  // Applies the parts of `create` its flags name. Returns 0, 9 (bad size or
  // flags), 194 (verify mode bits) or 196 (options not taken exactly); an
  // unloadable CA file sets `result` to 195 and still returns 0.
  uint16_t Update(SSL_CTX_CREATE* create);

  // Certificate and private key in `fileType` form (TLS_FILETYPE_PEM or
  // TLS_FILETYPE_ASN1); a null `keyFile` means the key is in the certificate
  // file. 9 for a missing name or unreadable file, 135 when either cannot be
  // loaded or they do not match.
  uint16_t UseCertificate(const char* certificateFile, uint32_t fileType, const char* keyFile);

  void SetPasswordCallback(TlsPasswordCallback callback) { password_ = std::move(callback); }

  // Entries 0 to 14 of the application's cipher-suite list (kept for the
  // application; the context's cipher list is not derived from it).
  uint16_t CipherAt(uint32_t index, uint32_t* suite) const;
  uint16_t SetCipherAt(uint32_t index, uint32_t suite);

  SSL_CTX* Native() const { return ctx_; }
  uint32_t MethodType() const { return methodType_; }
  uint32_t VerifyMode() const;

 private:
  explicit TlsContext(SSL_CTX* ctx, const TlsContextDefaults& defaults);
  static int PasswordThunk(char* buffer, int size, int writing, void* self);

  SSL_CTX* ctx_;
  uint32_t methodType_;
  uint32_t defaultOptions_;
  TlsPasswordCallback password_;
  std::array<uint32_t, 16> suites_{};
};

// The cipher-suite number of a negotiated suite's name (19, 18, else 0).
uint32_t CipherSuiteFromName(const char* name);

// Properties of a cipher-suite number; 0 for suites without them.
uint32_t CipherEncryptionAlgorithm(uint32_t suite);
uint32_t CipherEncryptKeyLength(uint32_t suite);
uint32_t CipherAuthenticationAlgorithm(uint32_t suite);
uint32_t CipherIntegrityAlgorithm(uint32_t suite);
uint32_t CipherKeyExchangeAlgorithm(uint32_t suite);
uint32_t CipherMutualAuthKeyLength(uint32_t suite);

// The code a TLS alert description raises (128 to 150), 0 for others.
uint16_t TlsAlertCode(int description);

}  // namespace zd::net

#endif
