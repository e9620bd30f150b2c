/* zdicom/tls.h: settings of an endpoint's TLS context and the cipher-suite numbers.
 *
 * An endpoint in TLS mode builds its context from an SSL_CTX_CREATE record;
 * only the parts named in `flags` are applied, the rest keep their defaults
 * (TLS 1.2 or later, a strong cipher list, peer verification on).
 *
 *   SSL_CTX_CREATE create = {0};
 *   create.size = sizeof(SSL_CTX_CREATE);   // 40 on 32-bit targets, larger on 64-bit ones
 *   create.flags = SSL_CTX_CREATE_CA_FILE | SSL_CTX_CREATE_VERIFY_DEPTH;
 *   create.caFile = "ca.pem";
 *   create.verifyDepth = 4;
 *   net.Initialize(folder, ZDICOMNET_SECURITY_TLS, &create);
 *   if (create.result == DICOM_ERROR_TLS_CA_FILE) ...   // the CA file was not loaded
 */
#ifndef ZDICOM_TLS_H
#define ZDICOM_TLS_H

#include <zdicom/types.h>

/* Which fields of SSL_CTX_CREATE are used; other bits are refused. */
#define SSL_CTX_CREATE_METHOD 0x01u       /* methodType */
#define SSL_CTX_CREATE_VERIFY_DEPTH 0x02u /* verifyDepth, 0 to 9 */
#define SSL_CTX_CREATE_VERIFY_MODE 0x04u  /* verifyMode */
#define SSL_CTX_CREATE_CA_FILE 0x08u      /* caFile */
#define SSL_CTX_CREATE_OPTIONS 0x10u      /* options */
#define SSL_CTX_CREATE_ALL_FLAGS 0x1Fu

/* Method types. Every one of them gives a version-flexible context that
 * refuses anything older than TLS 1.2; the number is kept for reporting. */
#define TLS_METHOD_SSLV2 1u
#define TLS_METHOD_SSLV3 2u
#define TLS_METHOD_DEFAULT 3u
#define TLS_METHOD_SSLV23 4u

/* verifyMode bits (the TLS library's own values). */
#define TLS_VERIFY_PEER 0x1u
#define TLS_VERIFY_FAIL_IF_NO_PEER_CERT 0x2u
#define TLS_VERIFY_CLIENT_ONCE 0x4u

/* options: any bit of TLS_OPTION_WORKAROUNDS asks for the library's
 * interoperability workarounds; the three NO_ bits are always in effect.
 * A value holding a bit of TLS_OPTIONS_UNKNOWN is ignored and the
 * endpoint's default options are applied instead. */
#define TLS_OPTION_WORKAROUNDS 0x000FFFFFu
#define TLS_OPTION_NO_SSLV2 0x01000000u
#define TLS_OPTION_NO_SSLV3 0x02000000u
#define TLS_OPTION_NO_TLSV1 0x04000000u
#define TLS_OPTIONS_UNKNOWN 0xF8F00000u
#define TLS_OPTIONS_DEFAULT 0x030FFFFFu

/* Certificate and key file types (the TLS library's own values). */
#define TLS_FILETYPE_PEM 1u
#define TLS_FILETYPE_ASN1 2u

/* Cipher-suite numbers: reporting constants. A negotiated suite that is
 * neither 18 nor 19 is reported as Z_CIPHERSUITE_NONE. */
#define Z_CIPHERSUITE_NONE 0u
#define Z_CIPHERSUITE_OTHER 17u                /* settable in the list, no properties */
#define Z_CIPHERSUITE_EDH_RSA_DES_CBC_SHA 18u  /* "EDH-RSA-DES-CBC-SHA" */
#define Z_CIPHERSUITE_EDH_RSA_DES_CBC3_SHA 19u /* "EDH-RSA-DES-CBC3-SHA" */
/* Entries 0 to 14 of an endpoint's cipher-suite list are settable. */
#define Z_CIPHERSUITE_LIST_ENTRIES 15u

/* TLS status of an endpoint or session. */
#define TLS_STATUS_NONE 0u /* no session, or its handshake failed */
#define TLS_STATUS_CLIENT_HANDSHAKE 1u
#define TLS_STATUS_SERVER_HANDSHAKE 2u
#define TLS_STATUS_ESTABLISHED 3u

/* The record given when an endpoint is initialized in TLS mode. `size`
 * must be sizeof(SSL_CTX_CREATE): ten 32-bit words (40 bytes) on 32-bit
 * targets; the caFile pointer makes it larger on 64-bit ones. */
typedef struct SSL_CTX_CREATE {
  uint32_t size;
  uint32_t flags;       /* SSL_CTX_CREATE_... */
  uint32_t methodType;  /* TLS_METHOD_... */
  const char* caFile;   /* PEM file of trusted certificates */
  uint32_t verifyMode;  /* TLS_VERIFY_... */
  uint32_t verifyDepth; /* 0 to 9; other values are ignored */
  uint32_t options;     /* TLS_OPTION_... */
  uint32_t result;      /* written back: 0, or DICOM_ERROR_TLS_CA_FILE, or the error returned */
  uint32_t reserved1;
  uint32_t reserved2;
} SSL_CTX_CREATE;

#endif
