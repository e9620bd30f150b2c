// The tool's TLS options, shared by the network commands:
//   --tls  --cert FILE  --key FILE  --password-file FILE  --ca FILE  --no-verify
#ifndef ZDICOM_TOOL_TLS_OPTIONS_H
#define ZDICOM_TOOL_TLS_OPTIONS_H

#include <zdicom/zdicom.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace zdtool {

struct TlsOptions {
  bool enabled = false;
  std::string cert;      // PEM certificate (chain) file
  std::string key;       // PEM private key; empty: in the certificate file
  std::string password;  // of the key, read from --password-file; never shown
  std::string ca;        // PEM file of trusted CA certificates
  bool verify = true;
};

// Takes the TLS option at args[*i] (and its value), moving *i past it.
// Returns -2 when args[*i] is not a TLS option, -1 when taken, else the
// exit code of a usage error already reported.
int ParseTlsOption(std::span<char*> args, size_t* i, TlsOptions* tls);

// Checks the options as a whole and reads the password file. `server`: a
// certificate is required, and --ca asks clients for theirs. -1 or the exit
// code of an error already reported.
int FinishTlsOptions(TlsOptions* tls, bool server);

// Puts `endpoint` in TLS mode with the options; "" or what went wrong.
std::string SetUpTls(ZDicomNet& endpoint, const TlsOptions& tls, bool server);

// The key's password into the library's buffer; its length, 0 when none.
int32_t CopyPassword(const TlsOptions& tls, char* buffer, int32_t size);

}  // namespace zdtool

#endif
