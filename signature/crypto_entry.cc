// signature/crypto_entry.cc: binding the crypto functions.
#include "signature/crypto_entry.h"

namespace zd::signature {

// Fills each of the ten pointers with the matching function from crypto.h, so the result always
// passes IsComplete.
CryptoEntryPoints BoundCryptoEntryPoints() {
  CryptoEntryPoints e;
  e.loadPrivateKey = &LoadPrivateKey;
  e.loadCertificate = &LoadCertificate;
  e.certificateFromDer = &CertificateFromDer;
  e.certificateToDer = &CertificateToDer;
  e.writeCertificate = &WriteCertificate;
  e.publicKeyOf = &PublicKeyOf;
  e.keyMatchesCertificate = &KeyMatchesCertificate;
  e.digestOf = &DigestOf;
  e.signDigest = &SignDigest;
  e.verifyDigest = &VerifyDigest;
  return e;
}

// A single pointer left null makes the whole table incomplete, however many others are bound.
bool IsComplete(const CryptoEntryPoints& e) {
  return e.loadPrivateKey && e.loadCertificate && e.certificateFromDer && e.certificateToDer &&
         e.writeCertificate && e.publicKeyOf && e.keyMatchesCertificate && e.digestOf && e.signDigest &&
         e.verifyDigest;
}

}  // namespace zd::signature
