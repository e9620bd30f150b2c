/*
 * Reads the --iscl key file into IsclOptions while arguments are parsed, and later applies those
 * keys to a network endpoint. ParseIsclOption follows the shared option convention: -2 means the
 * argument is not its own, -1 means taken, and any other value is an exit code. When it takes the
 * option it moves the caller's index past the file name. Association::Open calls SetUpIscl with
 * the filled options before it connects.
 */
#include "tools/zdicom/iscl_options.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tools/zdicom/command.h"
#include "tools/zdicom/net_common.h"

namespace zdtool {
namespace {

bool ParseKey(const std::string& text, uint64_t* key) {
  // Exactly 16 hexadecimal digits, so the value fits in 64 bits and strtoull cannot overflow.
  if (text.size() != 16) return false;
  for (char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  *key = std::strtoull(text.c_str(), nullptr, 16);
  return true;
}

}  // namespace

int ParseIsclOption(std::span<char*> args, size_t* i, IsclOptions* iscl) {
  if (std::string_view(args[*i]) != "--iscl") return -2;
  if (*i + 1 == args.size()) return ReportUsage("--iscl needs a key file");
  const std::string file = args[++*i];
  std::ifstream in(file);
  if (!in) {
    std::fprintf(stderr, "zdicom: %s: cannot read the key file\n", file.c_str());
    return 1;
  }
  bool haveAuth = false, haveEncrypt = false;
  std::string line;
  // number counts every line, blank and comment lines included, so error messages name the right
  // line.
  for (int number = 1; std::getline(in, line); ++number) {
    std::istringstream words(line);
    std::string name, value, extra;
    // Blank lines and lines whose first word starts with '#' are skipped.
    if (!(words >> name) || name[0] == '#') continue;
    uint64_t key = 0;
    // The key itself is never echoed back.
    if (!(words >> value) || (words >> extra) || !ParseKey(value, &key) || (name != "auth" && name != "encrypt")) {
      std::fprintf(stderr, "zdicom: %s:%d: expected 'auth' or 'encrypt' and 16 hexadecimal digits\n", file.c_str(),
                   number);
      return 1;
    }
    (name == "auth" ? iscl->auth : iscl->encrypt) = key;
    (name == "auth" ? haveAuth : haveEncrypt) = true;
  }
  if (!haveAuth || !haveEncrypt) {
    std::fprintf(stderr, "zdicom: %s: needs an 'auth' and an 'encrypt' key\n", file.c_str());
    return 1;
  }
  iscl->enabled = true;
  return -1;
}

std::string SetUpIscl(ZDicomNet& endpoint, const IsclOptions& iscl, const std::string& id) {
  if (const int32_t rc = endpoint.Initialize(nullptr, ZDICOMNET_SECURITY_ISCL, nullptr); rc != DICOM_SUCCESS) {
    return "cannot set up ISCL: " + ErrorText(rc);
  }
  // An empty id falls back to "ZDICOM", and the data passed is cut to its first 128 bytes.
  const std::string data = id.empty() ? std::string("ZDICOM") : id;
  int32_t rc = endpoint.SetAuthDataISCL(reinterpret_cast<const uint8_t*>(data.data()),
                                        static_cast<uint32_t>(std::min<size_t>(data.size(), 128)));
  // Each step runs only if the previous one succeeded, so the first failing code is the one
  // reported.
  if (rc == DICOM_SUCCESS) rc = endpoint.SetMutualAuthKeyISCL(1, iscl.auth);
  if (rc == DICOM_SUCCESS) rc = endpoint.SetEncryptKeyISCL(1, iscl.encrypt);
  if (rc != DICOM_SUCCESS) return "cannot set up ISCL: " + ErrorText(rc);
  return std::string();
}

}  // namespace zdtool
