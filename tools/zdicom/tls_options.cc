/*
 * These functions turn the TLS command-line options into a TlsOptions and apply them to a network
 * endpoint. A command calls ParseTlsOption on each argument, then FinishTlsOptions once after the
 * loop; that call checks how the options combine and replaces the password file's name with its
 * first line. SetUpTls then configures the endpoint from the finished options, and CopyPassword
 * gives the password to the library's buffer. The TlsOptions struct carries all state between
 * these steps.
 */
#include "tools/zdicom/tls_options.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string_view>

#include "tools/zdicom/command.h"
#include "tools/zdicom/net_common.h"

namespace zdtool {

int ParseTlsOption(std::span<char*> args, size_t* i, TlsOptions* tls) {
  const std::string_view a = args[*i];
  if (a == "--tls") {
    tls->enabled = true;
    return -1;
  }
  if (a == "--no-verify") {
    tls->verify = false;
    return -1;
  }
  // Each of these four options takes the next argument as a file name. A repeated option
  // overwrites the earlier value.
  std::string* target = a == "--cert"            ? &tls->cert
                        : a == "--key"           ? &tls->key
                        : a == "--ca"            ? &tls->ca
                        : a == "--password-file" ? &tls->password
                                                 : nullptr;
  if (target == nullptr) return -2;
  // A missing or empty value is a usage error, for example "--ca" as the last argument or followed
  // by "".
  if (*i + 1 == args.size() || args[*i + 1][0] == '\0') return ReportUsage(std::string(a) + " needs a file");
  *target = args[++*i];
  return -1;
}

int FinishTlsOptions(TlsOptions* tls, bool server) {
  if (!tls->enabled) {
    // Any TLS setting given without --tls, including --no-verify, is rejected rather than ignored.
    if (!tls->cert.empty() || !tls->key.empty() || !tls->ca.empty() || !tls->password.empty() || !tls->verify) {
      return ReportUsage("--cert, --key, --password-file, --ca and --no-verify need --tls");
    }
    return -1;
  }
  if (server && tls->cert.empty()) return ReportUsage("--tls needs --cert FILE to serve");
  if (!tls->key.empty() && tls->cert.empty()) return ReportUsage("--key needs --cert");
  if (!server && tls->verify && tls->ca.empty()) {
    return ReportUsage("--tls needs --ca FILE to check the peer's certificate (or --no-verify)");
  }
  if (!tls->password.empty()) {
    // The option held the file's name until now; the password replaces it.
    const std::string file = tls->password;
    std::ifstream in(file);
    std::string line;
    // Only the first line is read. An unreadable file fails here, and so does an empty one,
    // because getline reads nothing; both return exit code 1.
    if (!in || !std::getline(in, line)) {
      std::fprintf(stderr, "zdicom: %s: cannot read the password file\n", file.c_str());
      return 1;
    }
    // A CRLF line ending would otherwise leave '\r' inside the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    tls->password = line;
  }
  return -1;
}

std::string SetUpTls(ZDicomNet& endpoint, const TlsOptions& tls, bool server) {
  SSL_CTX_CREATE create{};
  create.size = sizeof create;
  create.flags = SSL_CTX_CREATE_VERIFY_MODE;
  if (!tls.ca.empty()) {
    create.flags |= SSL_CTX_CREATE_CA_FILE;
    create.caFile = tls.ca.c_str();
  }
  // A client checks the server unless told not to; a server given a CA file
  // demands a certificate of each client and checks it.
  if (!tls.verify) {
    create.verifyMode = 0;
  } else if (server) {
    // A server with no --ca gets verifyMode 0, so clients are asked for no certificate.
    create.verifyMode = tls.ca.empty() ? 0 : TLS_VERIFY_PEER | TLS_VERIFY_FAIL_IF_NO_PEER_CERT;
  } else {
    create.verifyMode = TLS_VERIFY_PEER;
  }
  if (const int32_t rc = endpoint.Initialize(nullptr, ZDICOMNET_SECURITY_TLS, &create); rc != DICOM_SUCCESS) {
    return "cannot set up TLS: " + ErrorText(rc);
  }
  // Initialize can succeed while create.result still reports CA certificates that did not load, so
  // this is checked separately.
  if (create.result == DICOM_ERROR_TLS_CA_FILE) return tls.ca + ": cannot load the CA certificates";
  if (!tls.cert.empty()) {
    const int32_t rc = endpoint.SetClientCertificateTLS(tls.cert.c_str(), TLS_FILETYPE_PEM,
                                                        tls.key.empty() ? nullptr : tls.key.c_str());
    if (rc != DICOM_SUCCESS) return tls.cert + ": cannot use the certificate and key: " + ErrorText(rc);
  }
  return std::string();
}

int32_t CopyPassword(const TlsOptions& tls, char* buffer, int32_t size) {
  if (buffer == nullptr || size <= 0 || tls.password.empty()) return 0;
  // The copy is cut to `size` and gets no terminating NUL. For example, a 12-character password
  // with size 8 copies 8 bytes and returns 8.
  const auto n = static_cast<int32_t>(std::min<size_t>(tls.password.size(), static_cast<size_t>(size)));
  std::memcpy(buffer, tls.password.data(), static_cast<size_t>(n));
  return n;
}

}  // namespace zdtool
