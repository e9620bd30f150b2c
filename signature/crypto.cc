// signature/crypto.cc: the OpenSSL side of signatures.
#include "signature/crypto.h"

#include <zdicom/errors.h>
#include <zdicom/signature.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstring>

namespace zd::signature {

namespace {

// Key and certificate files are small; anything larger is not one.
constexpr long kMaxCredentialFile = 16L << 20;

// BioFree lets BioPtr free each BIO when it leaves scope, on every return path.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
using BioPtr = std::unique_ptr<BIO, BioFree>;

// Reads the whole file into out. It refuses a file over kMaxCredentialFile (16777216 bytes) or one
// whose size cannot be taken, and the file is closed on every path.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* out) {
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  bool ok = std::fseek(f, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(f) : -1;
  ok = ok && size >= 0 && size <= kMaxCredentialFile && std::fseek(f, 0, SEEK_SET) == 0;
  if (ok) {
    out->resize(static_cast<size_t>(size));
    // An empty file skips fread and still reads as success; no form then parses it.
    ok = size == 0 || std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

// The BIO reads the vector's bytes without copying them, so the vector must outlive it. This holds
// in each caller because every BIO lives inside a single if.
BioPtr MemoryBio(const std::vector<uint8_t>& bytes) {
  return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

// Hands OpenSSL the caller's password, or an empty one: never a prompt.
int PasswordCallback(char* buffer, int size, int, void* user) {
  const char* password = static_cast<const char*>(user);
  const size_t n = password == nullptr ? 0 : std::strlen(password);
  // A password that fills the buffer exactly is still handed over, since the callback returns a
  // length and needs no terminator. A longer one fails the read rather than being cut.
  if (size <= 0 || n > static_cast<size_t>(size)) return -1;
  std::memcpy(buffer, password == nullptr ? "" : password, n);
  return static_cast<int>(n);
}

// Null, or any key other than RSA, DSA or EC, is refused by both loaders.
bool SignableKind(EVP_PKEY* key) { return key != nullptr && KindOf(key) != KeyKind::kOther; }

// Failed attempts leave errors on OpenSSL's queue; they say nothing once
// another form has been tried.
struct ClearErrors {
  // Runs as the public function returns, after every attempt, so the errors of forms that failed
  // are not left queued for a later check.
  ~ClearErrors() { ERR_clear_error(); }
};

// Each form gets a fresh BIO, so a failed parse cannot leave the next one reading from a moved
// position. The forms are tried as PEM, DER, plain PKCS#8, encrypted PKCS#8, then PKCS#12, and the
// first key that parses wins.
EVP_PKEY* TryPrivateKeyForms(const std::vector<uint8_t>& bytes, const char* password) {
  // The PKCS#8 and PKCS#12 decoders take the password directly, so null becomes an empty one here;
  // for PEM, PasswordCallback does the same.
  const char* pass = password == nullptr ? "" : password;
  if (auto bio = MemoryBio(bytes)) {
    if (EVP_PKEY* k = PEM_read_bio_PrivateKey(bio.get(), nullptr, PasswordCallback, const_cast<char*>(password)))
      return k;
  }
  if (auto bio = MemoryBio(bytes)) {
    if (EVP_PKEY* k = d2i_PrivateKey_bio(bio.get(), nullptr)) return k;
  }
  if (auto bio = MemoryBio(bytes)) {
    if (PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO_bio(bio.get(), nullptr)) {
      EVP_PKEY* k = EVP_PKCS82PKEY(info);
      PKCS8_PRIV_KEY_INFO_free(info);
      if (k != nullptr) return k;
    }
  }
  if (auto bio = MemoryBio(bytes)) {
    if (X509_SIG* sealed = d2i_PKCS8_bio(bio.get(), nullptr)) {
      PKCS8_PRIV_KEY_INFO* info = PKCS8_decrypt(sealed, pass, static_cast<int>(std::strlen(pass)));
      X509_SIG_free(sealed);
      if (info != nullptr) {
        EVP_PKEY* k = EVP_PKCS82PKEY(info);
        PKCS8_PRIV_KEY_INFO_free(info);
        if (k != nullptr) return k;
      }
    }
  }
  if (auto bio = MemoryBio(bytes)) {
    if (PKCS12* p12 = d2i_PKCS12_bio(bio.get(), nullptr)) {
      EVP_PKEY* k = nullptr;
      X509* cert = nullptr;
      STACK_OF(X509)* ca = nullptr;
      // Only the key is wanted; the certificate and chain parsed with it are freed at once.
      const int parsed = PKCS12_parse(p12, pass, &k, &cert, &ca);
      PKCS12_free(p12);
      X509_free(cert);
      sk_X509_pop_free(ca, X509_free);
      if (parsed == 1 && k != nullptr) return k;
      EVP_PKEY_free(k);
    }
  }
  return nullptr;
}

// Takes ownership of p7 and frees it on every path. The first certificate is duplicated beforehand
// so it outlives the message; other content types, or no certificates, give null.
X509* FirstOfPkcs7(PKCS7* p7) {
  if (p7 == nullptr) return nullptr;
  STACK_OF(X509)* certs = nullptr;
  if (PKCS7_type_is_signed(p7) && p7->d.sign != nullptr) {
    certs = p7->d.sign->cert;
  } else if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped != nullptr) {
    certs = p7->d.signed_and_enveloped->cert;
  }
  X509* first = certs != nullptr && sk_X509_num(certs) > 0 ? X509_dup(sk_X509_value(certs, 0)) : nullptr;
  PKCS7_free(p7);
  return first;
}

// Uses the same fresh-BIO sequence as the keys: PEM X.509, DER X.509, PEM PKCS#7, DER PKCS#7, then
// PKCS#12.
X509* TryCertificateForms(const std::vector<uint8_t>& bytes, const char* password) {
  if (auto bio = MemoryBio(bytes)) {
    if (X509* c = PEM_read_bio_X509(bio.get(), nullptr, PasswordCallback, const_cast<char*>(password))) return c;
  }
  if (auto bio = MemoryBio(bytes)) {
    if (X509* c = d2i_X509_bio(bio.get(), nullptr)) return c;
  }
  if (auto bio = MemoryBio(bytes)) {
    if (X509* c = FirstOfPkcs7(PEM_read_bio_PKCS7(bio.get(), nullptr, PasswordCallback, const_cast<char*>(password))))
      return c;
  }
  if (auto bio = MemoryBio(bytes)) {
    if (X509* c = FirstOfPkcs7(d2i_PKCS7_bio(bio.get(), nullptr))) return c;
  }
  if (auto bio = MemoryBio(bytes)) {
    if (PKCS12* p12 = d2i_PKCS12_bio(bio.get(), nullptr)) {
      EVP_PKEY* k = nullptr;
      X509* cert = nullptr;
      STACK_OF(X509)* ca = nullptr;
      const int parsed = PKCS12_parse(p12, password == nullptr ? "" : password, &k, &cert, &ca);
      PKCS12_free(p12);
      EVP_PKEY_free(k);
      sk_X509_pop_free(ca, X509_free);
      if (parsed == 1 && cert != nullptr) return cert;
      X509_free(cert);
    }
  }
  return nullptr;
}

struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using PkeyContextPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree>;

// RSA signs the digest with its identifier (PKCS #1 v1.5); DSA and ECDSA
// sign the digest bytes as they are, which also lets them take digests
// (RIPEMD-160, MD5) OpenSSL would refuse to name for them.
bool Prepare(EVP_PKEY_CTX* context, EVP_PKEY* key, const EVP_MD* md) {
  if (KindOf(key) != KeyKind::kRsa) return true;
  return EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) > 0 &&
         EVP_PKEY_CTX_set_signature_md(context, md) > 0;
}

// A DSA or ECDSA signature is a DER sequence of odd length half the time;
// OB pads it to even length with a zero, which DER decoding refuses. Only
// zeros after the sequence are dropped.
std::span<const uint8_t> WithoutPadding(std::span<const uint8_t> signature) {
  // Only a DER SEQUENCE tag (0x30) with at least a two-byte header is examined; anything else is
  // returned untouched.
  if (signature.size() < 2 || signature[0] != 0x30) return signature;
  size_t header = 2;
  size_t length = signature[1];
  if ((length & 0x80) != 0) {
    const size_t bytes = length & 0x7F;
    // Long-form lengths of one to four bytes are read big-endian: 0x30 0x81 0x87 gives length 135,
    // header 3 and total 138.
    if (bytes == 0 || bytes > 4 || signature.size() < 2 + bytes) return signature;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) length = (length << 8) | signature[2 + i];
    header += bytes;
  }
  if (length > signature.size() - header) return signature;
  const size_t total = header + length;
  // Example: a 47-byte signature (0x30 0x2D, then 45 content bytes) padded to 48 ends in one zero
  // and comes back as its first 47 bytes. A nonzero byte there keeps all 48.
  for (size_t i = total; i < signature.size(); ++i) {
    if (signature[i] != 0) return signature;
  }
  return signature.first(total);
}

}  // namespace

void KeyFree::operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
void CertificateFree::operator()(X509* certificate) const { X509_free(certificate); }

// Only the RSA, DSA and EC base IDs are told apart; any other type, and null, give kOther.
KeyKind KindOf(EVP_PKEY* key) {
  if (key == nullptr) return KeyKind::kOther;
  switch (EVP_PKEY_get_base_id(key)) {
    case EVP_PKEY_RSA: return KeyKind::kRsa;
    case EVP_PKEY_DSA: return KeyKind::kDsa;
    case EVP_PKEY_EC: return KeyKind::kEc;
    default: return KeyKind::kOther;
  }
}

uint16_t LoadPrivateKey(const char* path, const char* password, KeyPtr* key) {
  // Declared first, so it is destroyed last, after the key and buffer, and clears whatever the
  // attempts queued.
  ClearErrors clear;
  // The output is reset up front, so every failure leaves it empty.
  key->reset();
  std::vector<uint8_t> bytes;
  if (path == nullptr || !ReadWholeFile(path, &bytes)) return DICOM_ERROR_PRIVATE_KEY;
  KeyPtr k(TryPrivateKeyForms(bytes, password));
  // Wipes the file's bytes, which may hold an unencrypted key, before the vector releases them.
  OPENSSL_cleanse(bytes.data(), bytes.size());
  if (!SignableKind(k.get())) return DICOM_ERROR_PRIVATE_KEY;
  *key = std::move(k);
  return DICOM_SUCCESS;
}

uint16_t LoadCertificate(const char* path, const char* password, CertificatePtr* certificate) {
  ClearErrors clear;
  certificate->reset();
  std::vector<uint8_t> bytes;
  if (path == nullptr || !ReadWholeFile(path, &bytes)) return DICOM_ERROR_CERTIFICATE;
  CertificatePtr c(TryCertificateForms(bytes, password));
  if (c == nullptr) return DICOM_ERROR_CERTIFICATE;
  // A certificate is accepted only if its public key can be extracted and is RSA, DSA or EC. A
  // failed extraction is reported as a memory error.
  KeyPtr pub = PublicKeyOf(c.get());
  if (pub == nullptr) return DICOM_ERROR_MEMORY;
  if (!SignableKind(pub.get())) return DICOM_ERROR_CERTIFICATE;
  *certificate = std::move(c);
  return DICOM_SUCCESS;
}

CertificatePtr CertificateFromDer(std::span<const uint8_t> der) {
  ClearErrors clear;
  if (der.empty() || der.size() > static_cast<size_t>(kMaxCredentialFile)) return nullptr;
  // d2i_X509 advances the pointer it is given, so a copy is passed. The size cap above keeps the
  // length well within a long.
  const unsigned char* p = der.data();
  return CertificatePtr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

bool CertificateToDer(X509* certificate, std::vector<uint8_t>* der) {
  // The first i2d call only measures. The second writes into the sized buffer and must produce
  // exactly that many bytes.
  const int n = i2d_X509(certificate, nullptr);
  if (n <= 0) return false;
  der->resize(static_cast<size_t>(n));
  unsigned char* p = der->data();
  return i2d_X509(certificate, &p) == n;
}

uint16_t WriteCertificate(X509* certificate, const char* path, bool der) {
  ClearErrors clear;
  BioPtr bio(BIO_new_file(path, "wb"));
  if (bio == nullptr) return DICOM_ERROR_FILE;
  const int ok = der ? i2d_X509_bio(bio.get(), certificate) : PEM_write_bio_X509(bio.get(), certificate);
  // The flush must succeed too, so a write that fails only when flushed is still reported.
  if (ok != 1 || BIO_flush(bio.get()) != 1) return DICOM_ERROR_FILE;
  return DICOM_SUCCESS;
}

// X509_get_pubkey returns a new reference, which KeyPtr frees. A null certificate gives null
// without a call.
KeyPtr PublicKeyOf(X509* certificate) { return KeyPtr(certificate != nullptr ? X509_get_pubkey(certificate) : nullptr); }

bool KeyMatchesCertificate(X509* certificate, EVP_PKEY* key) {
  ClearErrors clear;
  return X509_check_private_key(certificate, key) == 1;
}

std::string SubjectOf(X509* certificate) {
  ClearErrors clear;
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (bio == nullptr || certificate == nullptr) return {};
  // Uses RFC 2253 layout, but with ESC_MSB cleared, so bytes above 0x7F are written as they are
  // instead of escaped.
  X509_NAME_print_ex(bio.get(), X509_get_subject_name(certificate), 0,
                     XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio.get(), &data);
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

const EVP_MD* DigestOf(uint32_t algorithm) {
  switch (algorithm) {
    case MAC_ALGORITHM_SHA1: return EVP_sha1();
    case MAC_ALGORITHM_MD5: return EVP_md5();
    case MAC_ALGORITHM_SHA256: return EVP_sha256();
    case MAC_ALGORITHM_SHA384: return EVP_sha384();
    case MAC_ALGORITHM_SHA512: return EVP_sha512();
    // Every code not listed, including unknown ones, falls back to RIPEMD-160.
    default: return EVP_ripemd160();
  }
}

uint16_t SignDigest(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> digest,
                    std::vector<uint8_t>* signature) {
  ClearErrors clear;
  PkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (context == nullptr || EVP_PKEY_sign_init(context.get()) <= 0 || !Prepare(context.get(), key, md))
    return DICOM_ERROR_CRYPTO;
  size_t size = 0;
  // The first call, with a null buffer, yields only the maximum size. The final resize trims to
  // the bytes actually written, since DSA and ECDSA signatures vary in length.
  if (EVP_PKEY_sign(context.get(), nullptr, &size, digest.data(), digest.size()) <= 0) return DICOM_ERROR_CRYPTO;
  signature->resize(size);
  if (EVP_PKEY_sign(context.get(), signature->data(), &size, digest.data(), digest.size()) <= 0)
    return DICOM_ERROR_CRYPTO;
  signature->resize(size);
  return DICOM_SUCCESS;
}

uint16_t VerifyDigest(EVP_PKEY* key, const EVP_MD* md, std::span<const uint8_t> digest,
                      std::span<const uint8_t> signature) {
  ClearErrors clear;
  PkeyContextPtr context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  if (context == nullptr || EVP_PKEY_verify_init(context.get()) <= 0 || !Prepare(context.get(), key, md))
    return DICOM_ERROR_CRYPTO;
  // Only DSA and EC signatures are stripped of trailing zero padding; RSA signatures are verified
  // at full length.
  if (KindOf(key) != KeyKind::kRsa) signature = WithoutPadding(signature);
  // 0 is a clean mismatch; a negative result is a signature that does not
  // even decode (a truncated DSA signature, say), which is no match either.
  const int r = EVP_PKEY_verify(context.get(), signature.data(), signature.size(), digest.data(), digest.size());
  return r == 1 ? DICOM_SUCCESS : DICOM_ERROR_SIGNATURE_INVALID;
}

// ok_ stays false if the context cannot be allocated, md is null or init fails. Every later call
// then does nothing.
Digest::Digest(const EVP_MD* md) : context_(EVP_MD_CTX_new()), ok_(false) {
  ok_ = context_ != nullptr && md != nullptr && EVP_DigestInit_ex(context_, md, nullptr) == 1;
}

Digest::~Digest() { EVP_MD_CTX_free(context_); }

void Digest::Update(const void* data, size_t length) {
  // A failure is sticky: once ok_ is false, later updates are skipped and Final returns false.
  // Zero-length updates are skipped as well.
  if (ok_ && length != 0) ok_ = EVP_DigestUpdate(context_, data, length) == 1;
}

bool Digest::Final(std::vector<uint8_t>* out) {
  if (!ok_) return false;
  unsigned char buffer[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  ok_ = EVP_DigestFinal_ex(context_, buffer, &n) == 1;
  // out is written only on success, so a failed Final leaves its earlier contents alone.
  if (ok_) out->assign(buffer, buffer + n);
  return ok_;
}

}  // namespace zd::signature
