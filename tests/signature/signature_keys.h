// Keys and certificates made for a test run by the openssl tool, in every
// form a signer may hand us. Nothing here is committed: each run makes its own.
#ifndef ZDICOM_TESTS_SIGNATURE_SIGNATURE_KEYS_H
#define ZDICOM_TESTS_SIGNATURE_SIGNATURE_KEYS_H

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/common/temp_paths.h"

namespace zdtest {

class TestKeys {
 public:
  static const TestKeys& Get() {
    static const TestKeys keys;
    return keys;
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  bool ok() const { return ok_; }
  static constexpr const char* kPassword = "s3cret pass";

 private:
  TestKeys() {
    dir_ = zd::test::MakeTempDir("zdsig");
    if (dir_.empty()) return;
    const std::string d = "'" + dir_ + "'";
    const std::string subj = " -subj '/CN=zdicom test signer/O=zdicom tests' -days 2 ";
    const std::string cmds[] = {
        // RSA: PEM key and certificate, then the other forms of both.
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + d + "/rsa.pem",
        "openssl req -new -x509 -key " + d + "/rsa.pem -out " + d + "/rsa_cert.pem" + subj,
        "openssl pkey -in " + d + "/rsa.pem -outform DER -out " + d + "/rsa.der",
        "openssl pkcs8 -topk8 -nocrypt -in " + d + "/rsa.pem -outform DER -out " + d + "/rsa_p8.der",
        "openssl pkcs8 -topk8 -v2 aes-256-cbc -passout 'pass:s3cret pass' -in " + d + "/rsa.pem -outform DER -out " +
            d + "/rsa_p8_enc.der",
        "openssl pkey -aes256 -passout 'pass:s3cret pass' -in " + d + "/rsa.pem -out " + d + "/rsa_enc.pem",
        "openssl pkcs12 -export -passout 'pass:s3cret pass' -inkey " + d + "/rsa.pem -in " + d +
            "/rsa_cert.pem -out " + d + "/rsa.p12",
        "openssl x509 -in " + d + "/rsa_cert.pem -outform DER -out " + d + "/rsa_cert.der",
        "openssl crl2pkcs7 -nocrl -certfile " + d + "/rsa_cert.pem -out " + d + "/rsa_cert.p7b",
        "openssl crl2pkcs7 -nocrl -certfile " + d + "/rsa_cert.pem -outform DER -out " + d + "/rsa_cert.p7b.der",
        // A second RSA key, to mismatch the certificate.
        "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + d + "/rsa_other.pem",
        // DSA and EC keys with their certificates.
        "openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out " + d + "/dsa_param.pem",
        "openssl genpkey -paramfile " + d + "/dsa_param.pem -out " + d + "/dsa.pem",
        "openssl req -new -x509 -key " + d + "/dsa.pem -out " + d + "/dsa_cert.pem" + subj,
        "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + d + "/ec.pem",
        "openssl req -new -x509 -key " + d + "/ec.pem -out " + d + "/ec_cert.pem" + subj,
        // Ed25519 signs nothing of ours.
        "openssl genpkey -algorithm ED25519 -out " + d + "/ed.pem",
        "openssl req -new -x509 -key " + d + "/ed.pem -out " + d + "/ed_cert.pem" + subj,
    };
    ok_ = true;
    for (const std::string& c : cmds) {
      if (std::system((c + " >/dev/null 2>&1").c_str()) != 0) ok_ = false;
    }
  }
  ~TestKeys() {
    if (!dir_.empty()) {
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  std::string dir_;
  bool ok_ = false;
};

}  // namespace zdtest

#endif
