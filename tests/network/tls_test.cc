// TLS contexts and sessions: handshakes over a socket pair with certificates
// made for the test, refused peers, and the context's settings and errors.
#include <zdicom/errors.h>
#include <zdicom/tls.h>

#include "network/tls_context.h"
#include "network/tls_session.h"
#include "tests/network/raw_socket.h"
#include "tests/network/test_pki.h"

#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace {

using zd::net::TlsContext;
using zd::net::TlsContextDefaults;
using zd::net::TlsIo;
using zd::net::TlsSession;

// Builds a context that trusts the given CA file and uses the given verification mode. EXPECT is
// used rather than ASSERT because gtest's ASSERT macros only work in functions returning void. A
// zero create.result means the CA file was read: CreateRecordChecks shows Create still returning
// success, with DICOM_ERROR_TLS_CA_FILE in result, when the file is missing.
std::unique_ptr<TlsContext> MakeContext(const std::string& ca, uint32_t verifyMode = TLS_VERIFY_PEER) {
  SSL_CTX_CREATE create{};
  create.size = sizeof create;
  create.flags = SSL_CTX_CREATE_CA_FILE | SSL_CTX_CREATE_VERIFY_MODE;
  create.caFile = ca.c_str();
  create.verifyMode = verifyMode;
  std::unique_ptr<TlsContext> context;
  EXPECT_EQ(TlsContext::Create(&create, TlsContextDefaults{}, &context), DICOM_SUCCESS);
  EXPECT_EQ(create.result, 0u);
  return context;
}

// A connected loopback socket pair whose constructor flags a failed setup. The tests give fd[0] to
// the client session and fd[1] to the server.
struct SocketPair : zd_test::LoopbackPair {
  SocketPair() { EXPECT_TRUE(ok()); }
};

// Steps both sides alternately until neither waits; false if they never settle.
bool Drive(const std::function<TlsIo()>& a, const std::function<TlsIo()>& b, TlsIo* ra, TlsIo* rb) {
  *ra = *rb = TlsIo::kWantRead;
  auto waiting = [](TlsIo io) { return io == TlsIo::kWantRead || io == TlsIo::kWantWrite; };
  // Both results start as kWantRead, so each side is stepped at least once. A side that returns
  // anything other than kWantRead or kWantWrite is not stepped again while the other keeps going.
  // The 200-round cap turns a handshake that stalls into a false return instead of a hang.
  for (int i = 0; i < 200 && (waiting(*ra) || waiting(*rb)); ++i) {
    if (waiting(*ra)) *ra = a();
    if (waiting(*rb)) *rb = b();
  }
  return !waiting(*ra) && !waiting(*rb);
}

// The server demands a client certificate and both sides trust ca.pem, so each must present a
// certificate the other accepts before any data is exchanged.
TEST(TlsSession, HandshakeThenDataBothWaysAndCleanShutdown) {
  REQUIRE_PKI();
  auto server = MakeContext(pki->Path("ca.pem"), TLS_VERIFY_PEER | TLS_VERIFY_FAIL_IF_NO_PEER_CERT);
  auto client = MakeContext(pki->Path("ca.pem"));
  ASSERT_EQ(server->UseCertificate(pki->Path("server.pem").c_str(), TLS_FILETYPE_PEM,
                                   pki->Path("server.key").c_str()), DICOM_SUCCESS);
  ASSERT_EQ(client->UseCertificate(pki->Path("client.pem").c_str(), TLS_FILETYPE_PEM,
                                   pki->Path("client.key").c_str()), DICOM_SUCCESS);
  SocketPair pair;
  TlsSession c(*client, pair.fd[0], TlsSession::Role::kClient);
  TlsSession s(*server, pair.fd[1], TlsSession::Role::kServer);
  EXPECT_EQ(c.Status(), TLS_STATUS_CLIENT_HANDSHAKE);
  EXPECT_EQ(s.Status(), TLS_STATUS_SERVER_HANDSHAKE);
  // Nothing has arrived yet: the server waits instead of blocking.
  EXPECT_EQ(s.Step(), TlsIo::kWantRead);
  TlsIo rc, rs;
  ASSERT_TRUE(Drive([&] { return c.Step(); }, [&] { return s.Step(); }, &rc, &rs));
  ASSERT_EQ(rc, TlsIo::kDone) << c.Error();
  ASSERT_EQ(rs, TlsIo::kDone) << s.Error();
  EXPECT_EQ(c.Status(), TLS_STATUS_ESTABLISHED);
  EXPECT_EQ(s.Status(), TLS_STATUS_ESTABLISHED);
  // A modern AEAD suite is negotiated; it has no number of its own.
  EXPECT_STRNE(c.CipherName(), "");
  EXPECT_STREQ(c.CipherName(), s.CipherName());
  EXPECT_EQ(c.CipherSuite(), Z_CIPHERSUITE_NONE);
  // Native exposes the underlying SSL object, so the negotiated protocol floor can be checked with
  // OpenSSL directly.
  EXPECT_GE(SSL_version(c.Native()), TLS1_2_VERSION);

  // More than one record each way, read back whole.
  std::string big(100000, '\0');
  // A varying byte pattern (i*7+3, truncated to a char) makes a dropped, repeated or reordered
  // chunk show up in the comparison, which a uniform buffer would hide.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 3);
  // Direction 0 sends from client to server and direction 1 the reverse, with the same payload.
  for (int dir = 0; dir < 2; ++dir) {
    TlsSession& from = dir == 0 ? c : s;
    TlsSession& to = dir == 0 ? s : c;
    size_t sent = 0, got = 0;
    std::string received(big.size(), '\0');
    // Writes and reads share one loop because a 100000-byte write can only be partly taken while
    // the receiver has not drained the socket. Each call's progress comes back in n. The loop ends
    // once every byte is read, or after 10000 rounds.
    for (int i = 0; i < 10000 && got < big.size(); ++i) {
      size_t n = 0;
      if (sent < big.size()) {
        const TlsIo w = from.Write(big.data() + sent, big.size() - sent, &n);
        // kWantRead is tolerated from Write as well, since an OpenSSL write can need to read from
        // the peer first.
        ASSERT_TRUE(w == TlsIo::kDone || w == TlsIo::kWantWrite || w == TlsIo::kWantRead);
        sent += n;
      }
      const TlsIo r = to.Read(received.data() + got, received.size() - got, &n);
      ASSERT_TRUE(r == TlsIo::kDone || r == TlsIo::kWantRead);
      got += n;
    }
    ASSERT_EQ(got, big.size());
    EXPECT_EQ(received, big);
  }
  size_t n = 0;
  char byte;
  // With both streams fully consumed, a further read finds nothing buffered and reports waiting
  // rather than blocking.
  EXPECT_EQ(c.Read(&byte, 1, &n), TlsIo::kWantRead);

  // Client closes; the server reads the close_notify as a clean close, and
  // raises no alert code for it.
  EXPECT_EQ(c.Shutdown(), TlsIo::kWantRead);
  EXPECT_EQ(s.Read(&byte, 1, &n), TlsIo::kClosed);
  EXPECT_EQ(s.Shutdown(), TlsIo::kDone);
  // The client's first Shutdown sent its close_notify and then waited for the peer's. Only after
  // the server has answered with its own does the second call complete.
  EXPECT_EQ(c.Shutdown(), TlsIo::kDone);
  EXPECT_EQ(s.PeerAlert(), 0);
  EXPECT_EQ(c.PeerAlert(), 0);
  // A session that has shut down reports no TLS status.
  EXPECT_EQ(c.Status(), TLS_STATUS_NONE);
}

// Server and client trust different CAs, so the client cannot verify the server and the handshake
// fails on both sides.
TEST(TlsSession, ServerSignedByAnotherCaIsRefused) {
  REQUIRE_PKI();
  auto server = MakeContext(pki->Path("ca.pem"));
  auto client = MakeContext(pki->Path("ca2.pem"));
  // server-both.pem carries the private key along with the certificate, so no key file is passed.
  // CertificateAndKeyErrors shows that server.pem alone fails for lack of a key.
  ASSERT_EQ(server->UseCertificate(pki->Path("server-both.pem").c_str(), TLS_FILETYPE_PEM, nullptr),
            DICOM_SUCCESS);
  SocketPair pair;
  TlsSession c(*client, pair.fd[0], TlsSession::Role::kClient);
  TlsSession s(*server, pair.fd[1], TlsSession::Role::kServer);
  TlsIo rc, rs;
  ASSERT_TRUE(Drive([&] { return c.Step(); }, [&] { return s.Step(); }, &rc, &rs));
  // The client cannot find the server certificate's issuer among its trusted
  // ones (X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY), which OpenSSL
  // answers with an unknown_ca alert: the client reports the alert it sent,
  // the server the alert it received.
  EXPECT_EQ(rc, TlsIo::kFailed);
  EXPECT_EQ(rs, TlsIo::kFailed);
  EXPECT_EQ(c.SentAlert(), DICOM_ERROR_TLS_ALERT_UNKNOWN_CA);
  EXPECT_EQ(c.Error(), DICOM_ERROR_TLS_ALERT_UNKNOWN_CA);
  EXPECT_EQ(s.PeerAlert(), DICOM_ERROR_TLS_ALERT_UNKNOWN_CA);
  EXPECT_EQ(s.Error(), DICOM_ERROR_TLS_ALERT_UNKNOWN_CA);
  // The session holds the OpenSSL reason for the failure, and the thread's OpenSSL error queue is
  // left empty afterwards.
  EXPECT_EQ(ERR_GET_REASON(c.LibraryError()), SSL_R_CERTIFICATE_VERIFY_FAILED);
  EXPECT_EQ(ERR_peek_error(), 0u);
  EXPECT_EQ(c.Status(), TLS_STATUS_NONE);
  EXPECT_EQ(s.Status(), TLS_STATUS_NONE);
  // Stepping a failed session again returns kFailed again.
  EXPECT_EQ(c.Step(), TlsIo::kFailed);
}

// The server, loaded here from DER files with TLS_FILETYPE_ASN1, requires a client certificate,
// but the client has none to give.
TEST(TlsSession, ClientWithoutCertificateRefusedWhenServerRequiresOne) {
  REQUIRE_PKI();
  auto server = MakeContext(pki->Path("ca.pem"), TLS_VERIFY_PEER | TLS_VERIFY_FAIL_IF_NO_PEER_CERT);
  auto client = MakeContext(pki->Path("ca.pem"));
  ASSERT_EQ(server->UseCertificate(pki->Path("server.der").c_str(), TLS_FILETYPE_ASN1,
                                   pki->Path("server-key.der").c_str()), DICOM_SUCCESS);
  SocketPair pair;
  TlsSession c(*client, pair.fd[0], TlsSession::Role::kClient);
  TlsSession s(*server, pair.fd[1], TlsSession::Role::kServer);
  TlsIo rc, rs;
  ASSERT_TRUE(Drive([&] { return c.Step(); }, [&] { return s.Step(); }, &rc, &rs));
  EXPECT_EQ(rs, TlsIo::kFailed);
  // TLS 1.3 names a missing certificate certificate_required (116), which
  // has no code of its own: the server's failure is the generic one.
  EXPECT_EQ(s.Error(), DICOM_ERROR_NET_SECURE_LINK);
  // The certificate_required alert the server sends has no code, so SentAlert stays 0. This
  // matches TlsAlertCode(116) returning 0 in AlertTable.
  EXPECT_EQ(s.SentAlert(), 0);
  // The client learns it at its first read, after its own handshake ended.
  if (rc == TlsIo::kDone) {
    char byte;
    size_t n = 0;
    TlsIo r = TlsIo::kWantRead;
    // Up to 10 reads, stopping at the first result other than kWantRead, give the server's alert
    // time to reach the client.
    for (int i = 0; i < 10 && r == TlsIo::kWantRead; ++i) r = c.Read(&byte, 1, &n);
    EXPECT_EQ(r, TlsIo::kFailed);
  }
}

TEST(TlsSession, Tls11PeerIsRefused) {
  REQUIRE_PKI();
  // Verify mode 0 sets no peer-verification bits, so the server asks nothing of the peer and only
  // the protocol version is at issue.
  auto server = MakeContext(pki->Path("ca.pem"), 0);
  ASSERT_EQ(server->UseCertificate(pki->Path("server.pem").c_str(), TLS_FILETYPE_PEM,
                                   pki->Path("server.key").c_str()), DICOM_SUCCESS);
  // A peer that speaks TLS 1.1 at most, with every old suite allowed.
  SSL_CTX* old = SSL_CTX_new(TLS_client_method());
  ASSERT_NE(old, nullptr);
  // Security level 0 and the SECLEVEL=0 cipher string keep OpenSSL's own policy on the peer side
  // from rejecting the old protocol. The refusal must therefore come from the session under test.
  SSL_CTX_set_security_level(old, 0);
  ASSERT_EQ(SSL_CTX_set_cipher_list(old, "ALL:@SECLEVEL=0"), 1);
  SSL_CTX_set_min_proto_version(old, TLS1_VERSION);
  SSL_CTX_set_max_proto_version(old, TLS1_1_VERSION);
  // The peer does not verify the server's certificate, so that check cannot end the handshake
  // first.
  SSL_CTX_set_verify(old, SSL_VERIFY_NONE, nullptr);
  SocketPair pair;
  SSL* peer = SSL_new(old);
  SSL_set_fd(peer, pair.fd[0]);
  SSL_set_connect_state(peer);
  TlsSession s(*server, pair.fd[1], TlsSession::Role::kServer);
  // Wraps the raw OpenSSL handshake in TlsIo results so Drive can step it like a TlsSession. Any
  // error other than want-read or want-write counts as a failure.
  auto peerStep = [&] {
    const int r = SSL_do_handshake(peer);
    if (r == 1) return TlsIo::kDone;
    const int e = SSL_get_error(peer, r);
    return e == SSL_ERROR_WANT_READ ? TlsIo::kWantRead : e == SSL_ERROR_WANT_WRITE ? TlsIo::kWantWrite : TlsIo::kFailed;
  };
  TlsIo rp, rs;
  ASSERT_TRUE(Drive(peerStep, [&] { return s.Step(); }, &rp, &rs));
  EXPECT_EQ(rp, TlsIo::kFailed);
  EXPECT_EQ(rs, TlsIo::kFailed);
  // The server answers the old version with a protocol_version alert and reports that alert both
  // as the one it sent and as its error.
  EXPECT_EQ(s.SentAlert(), DICOM_ERROR_TLS_ALERT_PROTOCOL_VERSION);
  EXPECT_EQ(s.Error(), DICOM_ERROR_TLS_ALERT_PROTOCOL_VERSION);
  SSL_free(peer);
  SSL_CTX_free(old);
}

// Each row gives a certificate, a file type, a key argument and the code UseCertificate must
// return. Null or empty arguments and unreadable files give DICOM_ERROR_PARAMETER. Readable files
// whose contents do not fit give DICOM_ERROR_TLS_CERTIFICATE.
TEST(TlsContext, CertificateAndKeyErrors) {
  REQUIRE_PKI();
  auto context = MakeContext(pki->Path("ca.pem"));
  const std::string cert = pki->Path("server.pem"), missing = pki->Path("none.pem");
  struct Case {
    const char* cert;
    uint32_t type;
    const char* key;
    uint16_t code;
  } cases[] = {
      {nullptr, TLS_FILETYPE_PEM, nullptr, DICOM_ERROR_PARAMETER},
      {"", TLS_FILETYPE_PEM, nullptr, DICOM_ERROR_PARAMETER},
      {missing.c_str(), TLS_FILETYPE_PEM, nullptr, DICOM_ERROR_PARAMETER},
      {cert.c_str(), TLS_FILETYPE_PEM, missing.c_str(), DICOM_ERROR_PARAMETER},
      // The other CA's key does not belong to the server certificate.
      {cert.c_str(), TLS_FILETYPE_PEM, "ca2.key", DICOM_ERROR_TLS_CERTIFICATE},
      // No key in the certificate file.
      {cert.c_str(), TLS_FILETYPE_PEM, nullptr, DICOM_ERROR_TLS_CERTIFICATE},
      // A PEM file read as ASN.1.
      {cert.c_str(), TLS_FILETYPE_ASN1, "server.key", DICOM_ERROR_TLS_CERTIFICATE},
      {cert.c_str(), TLS_FILETYPE_PEM, "server.key", DICOM_SUCCESS},
  };
  for (const Case& k : cases) {
    // A bare key name such as server.key is resolved inside the test PKI, and a name containing
    // '/' is passed as given. A null key stays null, so the key must come from the certificate
    // file.
    const std::string key = k.key != nullptr && std::strchr(k.key, '/') == nullptr ? pki->Path(k.key) : "";
    const char* keyArg = k.key == nullptr ? nullptr : key.empty() ? k.key : key.c_str();
    EXPECT_EQ(context->UseCertificate(k.cert, k.type, keyArg), k.code)
        << (k.cert ? k.cert : "(null)") << " " << (keyArg ? keyArg : "(null)");
  }
}

TEST(TlsContext, EncryptedKeyTakesThePasswordFromTheCallback) {
  REQUIRE_PKI();
  const std::string cert = pki->Path("client.pem"), key = pki->Path("client-enc.key");
  auto context = MakeContext(pki->Path("ca.pem"));
  // No callback: no password, and no prompt on the terminal.
  EXPECT_EQ(context->UseCertificate(cert.c_str(), TLS_FILETYPE_PEM, key.c_str()), DICOM_ERROR_TLS_CERTIFICATE);
  int calls = 0;
  auto answer = [&](const char* password) {
    // The callback copies the captured password into the buffer and returns its length, or returns
    // 0, meaning no password, when it does not fit. writing must be false because the key is being
    // read, not written.
    context->SetPasswordCallback([&calls, password](char* buffer, int size, bool writing) {
      ++calls;
      EXPECT_FALSE(writing);
      const int n = static_cast<int>(std::strlen(password));
      if (n > size) return 0;
      std::memcpy(buffer, password, n);
      return n;
    });
  };
  // Each answer call replaces the previous callback. A wrong password leaves the key unreadable,
  // so loading fails the same way as with no callback.
  answer("wrong");
  EXPECT_EQ(context->UseCertificate(cert.c_str(), TLS_FILETYPE_PEM, key.c_str()), DICOM_ERROR_TLS_CERTIFICATE);
  answer("s3cret");
  EXPECT_EQ(context->UseCertificate(cert.c_str(), TLS_FILETYPE_PEM, key.c_str()), DICOM_SUCCESS);
  // Both attempts made with a callback installed asked it for the password.
  EXPECT_GE(calls, 2);
}

TEST(TlsContext, CreateRecordChecks) {
  std::unique_ptr<TlsContext> context;
  SSL_CTX_CREATE create{};
  // A size four bytes short of the record is refused as a parameter error, and no context is
  // produced.
  create.size = sizeof create - 4;
  EXPECT_EQ(TlsContext::Create(&create, {}, &context), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(context, nullptr);
  create.size = sizeof create;
  create.flags = 0x20;
  EXPECT_EQ(TlsContext::Create(&create, {}, &context), DICOM_ERROR_PARAMETER);

  create.flags = SSL_CTX_CREATE_VERIFY_MODE;
  create.verifyMode = 0x8;
  // An unaccepted verify mode fails the whole call, leaves no context, and is also written to
  // create.result.
  EXPECT_EQ(TlsContext::Create(&create, {}, &context), DICOM_ERROR_TLS_VERIFY_MODE);
  EXPECT_EQ(create.result, DICOM_ERROR_TLS_VERIFY_MODE);
  EXPECT_EQ(context, nullptr);

  // An unreadable CA file is reported beside a usable context.
  const std::string missing = (std::filesystem::temp_directory_path() / "zdicom-no-such-ca.pem").string();
  // Every optional field is set here. The missing CA file puts DICOM_ERROR_TLS_CA_FILE in
  // create.result while Create still returns success. The configure callback in the defaults
  // receives the new SSL_CTX, as the next checks show.
  create.flags = SSL_CTX_CREATE_CA_FILE | SSL_CTX_CREATE_VERIFY_MODE | SSL_CTX_CREATE_VERIFY_DEPTH |
                 SSL_CTX_CREATE_METHOD | SSL_CTX_CREATE_OPTIONS;
  create.caFile = missing.c_str();
  create.verifyMode = TLS_VERIFY_PEER | TLS_VERIFY_CLIENT_ONCE;
  create.verifyDepth = 3;
  create.methodType = TLS_METHOD_SSLV2;
  create.options = TLS_OPTION_NO_SSLV2;
  TlsContextDefaults defaults;
  SSL_CTX* seen = nullptr;
  defaults.configure = [&seen](SSL_CTX* ctx) { seen = ctx; };
  EXPECT_EQ(TlsContext::Create(&create, defaults, &context), DICOM_SUCCESS);
  EXPECT_EQ(create.result, DICOM_ERROR_TLS_CA_FILE);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(seen, context->Native());
  EXPECT_EQ(context->VerifyMode(), TLS_VERIFY_PEER | TLS_VERIFY_CLIENT_ONCE);
  EXPECT_EQ(SSL_CTX_get_verify_depth(context->Native()), 3);
  // An SSLv2 request still gives TLS 1.2 as the floor.
  EXPECT_EQ(context->MethodType(), TLS_METHOD_SSLV2);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(context->Native()), TLS1_2_VERSION);
  // TLS 1.1 is also switched off through the context's options.
  EXPECT_TRUE(SSL_CTX_get_options(context->Native()) & SSL_OP_NO_TLSv1_1);

  // Defaults: peer verification on, no legacy suites.
  EXPECT_EQ(TlsContext::Create(nullptr, {}, &context), DICOM_SUCCESS);
  EXPECT_EQ(context->VerifyMode(), TLS_VERIFY_PEER);
  SSL* ssl = SSL_new(context->Native());
  // SSL_get_cipher_list returns null after the last enabled cipher, which ends the loop. The
  // declaration in the condition holds each name in turn.
  for (int i = 0; const char* name = SSL_get_cipher_list(ssl, i); ++i) {
    EXPECT_EQ(std::strstr(name, "DES"), nullptr) << name;
    EXPECT_EQ(std::strstr(name, "RC4"), nullptr) << name;
    EXPECT_EQ(std::strstr(name, "NULL"), nullptr) << name;
  }
  SSL_free(ssl);
}

TEST(TlsContext, CipherSuiteListAndProperties) {
  std::unique_ptr<TlsContext> context;
  ASSERT_EQ(TlsContext::Create(nullptr, {}, &context), DICOM_SUCCESS);
  // 99 is a sentinel, so the first check proves that CipherAt wrote the value.
  uint32_t suite = 99;
  EXPECT_EQ(context->CipherAt(0, &suite), DICOM_SUCCESS);
  EXPECT_EQ(suite, Z_CIPHERSUITE_NONE);
  // Slots run from 0 to 14, so index 15 is refused for both reading and writing. Of the suite
  // numbers tried, 17 and 19 are accepted and 16 and 20 are refused.
  EXPECT_EQ(context->SetCipherAt(14, 19), DICOM_SUCCESS);
  EXPECT_EQ(context->SetCipherAt(0, 17), DICOM_SUCCESS);
  EXPECT_EQ(context->SetCipherAt(15, 18), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(context->SetCipherAt(0, 20), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(context->SetCipherAt(0, 16), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(context->CipherAt(15, &suite), DICOM_ERROR_PARAMETER);
  EXPECT_EQ(context->CipherAt(14, &suite), DICOM_SUCCESS);
  EXPECT_EQ(suite, 19u);
  EXPECT_EQ(context->CipherAt(0, &suite), DICOM_SUCCESS);
  EXPECT_EQ(suite, 17u);

  struct Row {
    uint32_t suite, encryption, keyLength, authentication, integrity, keyExchange;
  } rows[] = {{18, 1, 56, 32, 16, 64}, {19, 2, 168, 32, 16, 64}, {17, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}};
  for (const Row& r : rows) {
    EXPECT_EQ(zd::net::CipherEncryptionAlgorithm(r.suite), r.encryption) << r.suite;
    EXPECT_EQ(zd::net::CipherEncryptKeyLength(r.suite), r.keyLength) << r.suite;
    EXPECT_EQ(zd::net::CipherAuthenticationAlgorithm(r.suite), r.authentication) << r.suite;
    EXPECT_EQ(zd::net::CipherIntegrityAlgorithm(r.suite), r.integrity) << r.suite;
    EXPECT_EQ(zd::net::CipherKeyExchangeAlgorithm(r.suite), r.keyExchange) << r.suite;
    EXPECT_EQ(zd::net::CipherMutualAuthKeyLength(r.suite), 512u) << r.suite;
  }
  EXPECT_EQ(zd::net::CipherSuiteFromName("EDH-RSA-DES-CBC3-SHA"), 19u);
  EXPECT_EQ(zd::net::CipherSuiteFromName("EDH-RSA-DES-CBC-SHA"), 18u);
  // A name with no suite number and a null name both give 0.
  EXPECT_EQ(zd::net::CipherSuiteFromName("TLS_AES_256_GCM_SHA384"), 0u);
  EXPECT_EQ(zd::net::CipherSuiteFromName(nullptr), 0u);
}

TEST(TlsContext, AlertTable) {
  const int descriptions[] = {10, 20, 21, 22, 30, 40, 42, 43, 44, 45, 46,
                              47, 48, 49, 50, 51, 60, 70, 71, 80, 90, 100};
  const uint16_t codes[] = {129, 130, 131, 132, 133, 134, 135, 136, 137, 138, 139,
                            140, 141, 142, 143, 144, 145, 146, 147, 148, 149, 150};
  // The 22 listed alert descriptions map, in order, to codes 129 through 150. Description 0 gets
  // 128, and descriptions outside the list, including 116, give 0.
  for (size_t i = 0; i < std::size(descriptions); ++i)
    EXPECT_EQ(zd::net::TlsAlertCode(descriptions[i]), codes[i]) << descriptions[i];
  EXPECT_EQ(zd::net::TlsAlertCode(0), 128);
  for (int other : {1, 41, 86, 109, 116, 255}) EXPECT_EQ(zd::net::TlsAlertCode(other), 0) << other;
}

}  // namespace
