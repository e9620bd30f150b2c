// signature/crypto_entry.h: the crypto functions a data set calls through
// its own table.
//
// OpenSSL is linked in, but each data set holds the pointers so that a
// missing function still gives DICOM_ERROR_CRYPTO_LIBRARY; tests clear one
// to see it.
#ifndef ZDICOM_SIGNATURE_CRYPTO_ENTRY_H
#define ZDICOM_SIGNATURE_CRYPTO_ENTRY_H

#include "signature/crypto.h"

namespace zd::signature {

struct CryptoEntryPoints {
  decltype(&LoadPrivateKey) loadPrivateKey = nullptr;
  decltype(&LoadCertificate) loadCertificate = nullptr;
  decltype(&CertificateFromDer) certificateFromDer = nullptr;
  decltype(&CertificateToDer) certificateToDer = nullptr;
  decltype(&WriteCertificate) writeCertificate = nullptr;
  decltype(&PublicKeyOf) publicKeyOf = nullptr;
  decltype(&KeyMatchesCertificate) keyMatchesCertificate = nullptr;
  decltype(&DigestOf) digestOf = nullptr;
  decltype(&SignDigest) signDigest = nullptr;
  decltype(&VerifyDigest) verifyDigest = nullptr;
};

// Every pointer bound, as a data set starts.
CryptoEntryPoints BoundCryptoEntryPoints();
// Whether every function is there (else DICOM_ERROR_CRYPTO_LIBRARY).
bool IsComplete(const CryptoEntryPoints& entry);

}  // namespace zd::signature

#endif  // ZDICOM_SIGNATURE_CRYPTO_ENTRY_H
