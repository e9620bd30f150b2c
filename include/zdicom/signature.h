/* zdicom/signature.h: codes and tags of DICOM digital signatures.
 *
 * A data set, or any item in it, signs chosen elements of its own level:
 * the digest (the MAC) of their encoding is signed with the signer's key,
 * and the signature goes into an item of the Digital Signatures Sequence
 * beside the MAC parameters that say how the digest was made.
 *
 *   DICOMELEMENT* sig = nullptr;
 *   ds.CreateSignature(nullptr, "key.pem", "cert.pem", nullptr, &sig, nullptr,
 *                      MAC_ALGORITHM_SHA256, nullptr, 0, SECURITY_PROFILE_BASE_RSA, 0);
 *   if (ds.VerifySignature(nullptr, 0) == DICOM_SUCCESS) ...   // every signature
 */
#ifndef ZDICOM_SIGNATURE_H
#define ZDICOM_SIGNATURE_H

/* MAC algorithm codes of CreateSignature. The first three are the classic
 * ones; the SHA-2 codes follow so that the others keep their meaning. Any
 * other value is taken as RIPEMD160. */
#define MAC_ALGORITHM_RIPEMD160 0
#define MAC_ALGORITHM_SHA1 1
#define MAC_ALGORITHM_MD5 2
#define MAC_ALGORITHM_SHA256 3
#define MAC_ALGORITHM_SHA384 4
#define MAC_ALGORITHM_SHA512 5

/* Security profiles: which elements a signature must cover and which keys
 * it may use. The RSA profiles refuse other keys. */
#define SECURITY_PROFILE_NONE 0
#define SECURITY_PROFILE_BASE_RSA 1
#define SECURITY_PROFILE_CREATOR_RSA 2
#define SECURITY_PROFILE_AUTHORIZATION_RSA 3

/* SaveCertificate formats. */
#define CERTIFICATE_FORMAT_PEM 0
#define CERTIFICATE_FORMAT_DER 1

#define TAG_DIGITAL_SIGNATURES_SEQUENCE 0xFFFAFFFAu
#define TAG_MAC_PARAMETERS_SEQUENCE 0x4FFE0001u
#define TAG_MAC_ID_NUMBER 0x04000005u
#define TAG_MAC_CALCULATION_TRANSFER_SYNTAX_UID 0x04000010u
#define TAG_MAC_ALGORITHM 0x04000015u
#define TAG_DATA_ELEMENTS_SIGNED 0x04000020u
#define TAG_DIGITAL_SIGNATURE_UID 0x04000100u
#define TAG_DIGITAL_SIGNATURE_DATETIME 0x04000105u
#define TAG_CERTIFICATE_TYPE 0x04000110u
#define TAG_CERTIFICATE_OF_SIGNER 0x04000115u
#define TAG_SIGNATURE 0x04000120u
#define TAG_CERTIFIED_TIMESTAMP_TYPE 0x04000305u
#define TAG_CERTIFIED_TIMESTAMP 0x04000310u

#endif
