// signature/crypto.h: keys, certificates, digests and signatures over
// OpenSSL's EVP interfaces.
//
// Everything here works on memory and returns the library's codes; no
// OpenSSL type escapes the signature folder. A data set reaches these
// functions through its own table (crypto_entry.h), so that a missing one
// still gives DICOM_ERROR_CRYPTO_LIBRARY.
#ifndef ZDICOM_SIGNATURE_CRYPTO_H
#define ZDICOM_SIGNATURE_CRYPTO_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct evp_md_st EVP_MD;
typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace zd::signature {

struct KeyFree {
  void operator()(EVP_PKEY* key) const;
};
struct CertificateFree {
  void operator()(X509* certificate) const;
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertificatePtr = std::unique_ptr<X509, CertificateFree>;

enum class KeyKind { kOther, kRsa, kDsa, kEc };

KeyKind KindOf(EVP_PKEY* key);

// A private key file in any of the forms accepted (PEM, DER, PKCS#8 plain
// or encrypted, PKCS#12); DICOM_ERROR_PRIVATE_KEY when none reads or the
// key is neither RSA, DSA nor EC. A null password is an empty one; nothing
// ever prompts for one.
uint16_t LoadPrivateKey(const char* path, const char* password, KeyPtr* key);
// A certificate file as PEM or DER X.509, the first certificate of a
// PKCS#7 signed (or signed-and-enveloped) message, or PKCS#12's;
// DICOM_ERROR_CERTIFICATE when none reads or its key is not one we sign with.
uint16_t LoadCertificate(const char* path, const char* password, CertificatePtr* certificate);
// A DER certificate held in a data set; null when it does not decode.
CertificatePtr CertificateFromDer(std::span<const uint8_t> der);
bool CertificateToDer(X509* certificate, std::vector<uint8_t>* der);
// The certificate written as DER (der true) or PEM; DICOM_ERROR_FILE on failure.
uint16_t WriteCertificate(X509* certificate, const char* path, bool der);
// The public key of a certificate (owned by the caller); null when it cannot be had.
KeyPtr PublicKeyOf(X509* certificate);
bool KeyMatchesCertificate(X509* certificate, EVP_PKEY* key);
// "CN=..., O=..." of the subject, one line.
std::string SubjectOf(X509* certificate);

// The digest of a MAC algorithm code; null when OpenSSL lacks it.
const EVP_MD* DigestOf(uint32_t algorithm);

// Signs a finished digest as PKCS #1 v1.5 with the digest's identifier
// (RSA) or as a DER DSA/ECDSA signature. DICOM_ERROR_CRYPTO on failure.
uint16_t SignDigest(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> digest,
                    std::vector<uint8_t>* signature);
// DICOM_SUCCESS on a match, DICOM_ERROR_SIGNATURE_INVALID on a mismatch,
// DICOM_ERROR_CRYPTO when the primitive itself fails.
uint16_t VerifyDigest(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> digest,
                      std::span<const uint8_t> signature);

// A running digest; Update may be called any number of times.
class Digest {
 public:
  explicit Digest(const EVP_MD* md);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  bool ok() const { return ok_; }
  void Update(const void* data, size_t length);
  // The digest so far; false when the primitive failed at any step.
  bool Final(std::vector<uint8_t>* out);

 private:
  EVP_MD_CTX* context_;
  bool ok_;
};

}  // namespace zd::signature

#endif  // ZDICOM_SIGNATURE_CRYPTO_H
