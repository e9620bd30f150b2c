// tests/network/test_pki.h: certificates and keys made once per test run
// with the openssl tool, for TLS tests.
#ifndef ZDICOM_TESTS_NETWORK_TEST_PKI_H
#define ZDICOM_TESTS_NETWORK_TEST_PKI_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdlib.h>
#include <string>
#include <system_error>

namespace zd_test {

// A CA, a second unrelated CA, server and client certificates signed by the
// first, and an encrypted copy of the client key; made once per run.
class Pki {
 public:
  // The function-local static is built once, on first use. A failed build is not retried, and
  // every later call returns nullptr so tests can skip.
  static Pki* Get() {
    static Pki pki;
    return pki.ok_ ? &pki : nullptr;
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  // Removes the whole directory when the program exits. The error_code overload keeps a failed
  // removal from throwing.
  ~Pki() { std::error_code ec; std::filesystem::remove_all(dir_, ec); }

 private:
  Pki() {
    // No certificates are made without a working openssl tool, and ok_ stays false.
    if (std::system("openssl version > /dev/null 2>&1") != 0) return;
    std::random_device random;
    std::error_code error;
    // create_directory returns false without an error when the name already exists, so a new
    // random name is tried. A real error ends the loop and is checked next.
    do {
      dir_ = std::filesystem::temp_directory_path() / ("zdicom-tls-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(dir_, error) && !error);
    if (error) return;
    const std::string templ = dir_.string();
    // Every step runs inside the directory, so all files are named relative to it.
    const std::string d = "cd '" + templ + "' && ";
    // Each new key is an unencrypted P-256 EC key.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const char* q = " > /dev/null 2>&1";
    // The CAs come first because the signing steps read ca.pem and ca.key.
    const std::string steps[] = {
        "openssl req -x509" + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=zdicom-test-ca",
        "openssl req -x509" + ec + " -keyout ca2.key -out ca2.pem -days 2 -subj /CN=zdicom-other-ca",
        "openssl req" + ec + " -keyout server.key -out server.csr -subj /CN=server",
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out server.pem",
        "openssl req" + ec + " -keyout client.key -out client.csr -subj /CN=client",
        "openssl x509 -req -in client.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out client.pem",
        "openssl pkey -in client.key -aes256 -passout pass:s3cret -out client-enc.key",
        "cat server.pem server.key > server-both.pem",
        "openssl x509 -in server.pem -outform DER -out server.der",
        "openssl pkey -in server.key -outform DER -out server-key.der",
    };
    // The first failing step stops the build and ok_ stays false. The partial directory is still
    // removed by the destructor.
    for (const std::string& step : steps)
      if (std::system((d + "(" + step + ")" + q).c_str()) != 0) return;
    ok_ = true;
  }
  std::filesystem::path dir_;
  bool ok_ = false;
};

// Declares `pki` in the calling test's scope and skips the test when no PKI could be built. The
// void cast keeps an unused `pki` from drawing a warning.
#define REQUIRE_PKI()                                                       \
  Pki* pki = Pki::Get();                                                    \
  if (pki == nullptr) GTEST_SKIP() << "the openssl tool is not available"; \
  (void)pki

}  // namespace zd_test

using zd_test::Pki;

#endif
