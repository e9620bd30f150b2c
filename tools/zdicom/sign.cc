// zdicom sign, verify, signatures and unsign: DICOM digital signatures.
//   $ zdicom verify signed.dcm
//   signed.dcm: signature 1: 1.2.826.0.1.3680043.2.1143.... 20261213101500.000000+0000
//     signer CN=Test Signer,O=zdicom   algorithm SHA256 over 1.2.840.10008.1.2.1
//     signed (0008,0016) (0008,0018) (0010,0010) ...
//     verified
// A password for an encrypted key comes from a file or from the
// environment, never from the command line, and is never printed.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <strings.h>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/tag_text.h"
#include "tools/zdicom/inputs.h"

namespace zdtool {
namespace {

// Read by RunSign only when no --password-file is given, and named in the message that rejects
// --password.
constexpr const char* kPasswordVariable = "ZDICOM_KEY_PASSWORD";

// Pairs an option value, matched without regard to case, with the library code it selects.
struct NamedCode {
  const char* name;
  uint16_t code;
};
// Values accepted by --mac; RunSign starts from MAC_ALGORITHM_RIPEMD160 when the option is absent.
constexpr NamedCode kAlgorithms[] = {
    {"ripemd160", MAC_ALGORITHM_RIPEMD160}, {"sha1", MAC_ALGORITHM_SHA1},     {"md5", MAC_ALGORITHM_MD5},
    {"sha256", MAC_ALGORITHM_SHA256},       {"sha384", MAC_ALGORITHM_SHA384}, {"sha512", MAC_ALGORITHM_SHA512},
};
// Values accepted by --profile; RunSign starts from SECURITY_PROFILE_NONE when the option is
// absent.
constexpr NamedCode kProfiles[] = {
    {"none", SECURITY_PROFILE_NONE},
    {"base", SECURITY_PROFILE_BASE_RSA},
    {"creator", SECURITY_PROFILE_CREATOR_RSA},
    {"authorization", SECURITY_PROFILE_AUTHORIZATION_RSA},
};

// Linear search with strcasecmp, so "SHA256" and "sha256" both match; on no match *code is left
// untouched and false is returned.
bool FindCode(const NamedCode* table, size_t count, const char* name, uint16_t* code) {
  for (size_t i = 0; i < count; ++i) {
    if (strcasecmp(table[i].name, name) == 0) {
      *code = table[i].code;
      return true;
    }
  }
  return false;
}



// Wipes a password before its memory is given back.
void Wipe(std::string* secret) {
  // Writing through a volatile pointer keeps the compiler from dropping the zeroing as dead
  // stores; only the current size is zeroed, then the string is emptied.
  volatile char* p = secret->data();
  for (size_t i = 0; i < secret->size(); ++i) p[i] = 0;
  secret->clear();
}

// The first line of the file, without its line end.
bool ReadPassword(const std::string& path, std::string* password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // Only the first line is kept; an empty file still returns true and yields an empty password.
  std::getline(in, *password);
  // Strips the carriage return left by a CRLF line end.
  if (!password->empty() && password->back() == '\r') password->pop_back();
  return true;
}

// An item path: "TAG[N]" steps joined by '/', items counted from 1, e.g.
// "(0040,A730)[2]/(0040,A730)[1]". Null (with a message) when a step is
// malformed or names nothing.
DICOMELEMENT* FindItem(ZDicomDS& ds, const std::string& path) {
  // Null stands for the top-level data set; after each step it becomes the item just found.
  DICOMELEMENT* level = nullptr;
  size_t at = 0;
  // Once the last step ends at path.size(), at becomes size()+1 and the loop stops. An empty path
  // or a trailing '/' gives an empty step, which fails for lack of '['.
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    const std::string step = path.substr(at, end - at);
    const size_t open = step.find('[');
    uint32_t tag = 0;
    char* stop = nullptr;
    // For "(0040,A730)[2]", open is 11 and strtoul reads 2. Without '[' stop stays null, but the
    // check below tests open first.
    const unsigned long number =
        open == std::string::npos ? 0 : std::strtoul(step.c_str() + open + 1, &stop, 10);
    // ']' must follow the digits directly and end the step, so "[2x]" and "[2]x" fail; "[0]" fails
    // because items count from 1.
    if (open == std::string::npos || !ParseTag(step.substr(0, open), &tag) || stop == nullptr || *stop != ']' ||
        stop[1] != '\0' || number == 0) {
      std::fprintf(stderr, "zdicom: bad item step '%s': use TAG[N], items from 1\n", step.c_str());
      return nullptr;
    }
    // A search within a level starts from any element of that level.
    DICOMELEMENT* member = level != nullptr ? ds.GetChildElement(level, true) : nullptr;
    // An item with no children has nothing to search, so sequence stays null and the step reports
    // no item.
    DICOMELEMENT* sequence = level == nullptr || member != nullptr ? ds.FindFirstElement(member, tag, true) : nullptr;
    DICOMELEMENT* item = nullptr;
    if (sequence != nullptr) {
      item = ds.GetChildElement(sequence, true);
      // Advances N-1 siblings; a sequence with fewer than N items ends at null.
      for (unsigned long i = 1; item != nullptr && i < number; ++i) item = ds.GetNextElement(item, true, true);
    }
    if (item == nullptr) {
      std::fprintf(stderr, "zdicom: no item %s in the data set\n", step.c_str());
      return nullptr;
    }
    level = item;
    // Skips the '/' separating this step from the next.
    at = end + 1;
  }
  return level;
}

// Where a signature sits: "" for the top level, else its level's item path.
std::string LevelPath(ZDicomDS& ds, DICOMELEMENT* signatureItem) {
  std::string path;
  // The signature item's parent is its Digital Signatures Sequence; that sequence's parent is the
  // enclosing item, or null at the top level.
  DICOMELEMENT* sequence = ds.GetParentElement(signatureItem);
  // Walks outward item by item, prepending each enclosing sequence's TAG[N] step, so the finished
  // path reads outermost first in the form FindItem parses.
  for (DICOMELEMENT* item = sequence != nullptr ? ds.GetParentElement(sequence) : nullptr; item != nullptr;) {
    DICOMELEMENT* outer = ds.GetParentElement(item);
    if (outer == nullptr) break;
    uint32_t n = 1;
    // n is one plus the number of items before this one in the enclosing sequence.
    for (DICOMELEMENT* i = ds.GetChildElement(outer, true); i != nullptr && i != item; i = ds.GetNextElement(i, true, true)) ++n;
    path = TagText(outer->tag) + "[" + std::to_string(n) + "]" + (path.empty() ? "" : "/") + path;
    item = ds.GetParentElement(outer);
  }
  return path;
}

// Every signature item of the data set, in tree order.
std::vector<DICOMELEMENT*> AllSignatures(ZDicomDS& ds) {
  std::vector<DICOMELEMENT*> found;
  // Digital Signatures Sequences at any depth are collected, so signatures inside nested items are
  // included; ListOrVerify numbers signatures in this order.
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e != nullptr; e = ds.GetNextElement(e, false, true)) {
    if (e->tag != TAG_DIGITAL_SIGNATURES_SEQUENCE) continue;
    for (DICOMELEMENT* item = ds.GetChildElement(e, true); item != nullptr; item = ds.GetNextElement(item, true, true)) {
      found.push_back(item);
    }
  }
  return found;
}

std::string DateTimeText(ZDicomDS& ds, DICOMELEMENT* signatureItem) {
  const VALUEDATETIME* t = ds.GetSignatureDateTime(signatureItem);
  if (t == nullptr) return "(no date-time)";
  char text[64];
  // The sign is printed separately from the magnitude, so an offset of -500 shows as "-0500".
  const int32_t offset = t->offset < 0 ? -t->offset : t->offset;
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u %c%04d", t->year, t->month, t->day, t->hours,
                t->minutes, t->seconds, t->fractions, t->offset < 0 ? '-' : '+', offset);
  return text;
}

void PrintSignature(ZDicomDS& ds, const std::string& file, size_t number, DICOMELEMENT* item) {
  const char* uid = ds.GetSignatureUID(item);
  const std::string where = LevelPath(ds, item);
  std::printf("%s: signature %zu%s%s: %s %s\n", file.c_str(), number, where.empty() ? "" : " in ", where.c_str(),
              uid != nullptr ? uid : "(no UID)", DateTimeText(ds, item).c_str());
  // A subject that cannot be read prints "(unreadable certificate)" in its place.
  char subject[512] = "";
  const bool hasSubject = ds.GetSignerSubject(item, subject, sizeof subject) != 0;
  const char* algorithm = ds.GetMacAlgorithm(item);
  const char* syntax = ds.GetMacTransferSyntax(item);
  std::printf("  signer %s   algorithm %s over %s\n", hasSubject ? subject : "(unreadable certificate)",
              algorithm != nullptr ? algorithm : "(none)", syntax != nullptr ? syntax : "(none)");
  std::string tags;
  const uint32_t count = ds.GetSignedElementsCount(item);
  for (uint32_t i = 0; i < count; ++i) tags += " " + TagText(ds.GetSignedTag(item, i));
  // Each signed tag is preceded by a space; no signed tags prints "signed nothing".
  std::printf("  signed%s\n", count == 0 ? " nothing" : tags.c_str());
}

// Lists (and with `verify` checks) the signatures of every input; the
// exit code of verify is 0 only when every signature verifies.
int ListOrVerify(std::span<char*> args, bool verify) {
  std::vector<std::string> paths;
  for (char* a : args) {
    // No options are accepted; every other argument is a path.
    if (a[0] == '-') return ReportUsage(std::string("unknown option ") + a);
    paths.emplace_back(a);
  }
  if (paths.empty()) return ReportUsage("no file given");
  std::vector<Input> inputs;
  // A failed expansion returns 2 before any file is read.
  if (!ExpandInputs(paths, &inputs)) return 2;
  // 0 when all is well, 1 for a failed or absent signature (verify only), 2 for an unreadable
  // file. A 1 is set only over 0, so a 2 is never lowered.
  int status = 0;
  for (const Input& in : inputs) {
    ZDicomDS ds(nullptr);
    // Each input is loaded on its own; a load failure skips that file and moves on to the next.
    const uint16_t rc = ds.LoadDS(in.path.c_str(), DS_LOAD_CLOSE);
    if (rc != DICOM_SUCCESS) {
      ReportError(in.path, rc);
      status = 2;
      continue;
    }
    const std::vector<DICOMELEMENT*> signatures = AllSignatures(ds);
    if (signatures.empty()) {
      std::printf("%s: no signatures\n", in.path.c_str());
      // Only verify treats a file without signatures as a failure; listing does not.
      if (verify && status == 0) status = 1;
      continue;
    }
    for (size_t i = 0; i < signatures.size(); ++i) {
      PrintSignature(ds, in.path, i + 1, signatures[i]);
      if (!verify) continue;
      const uint16_t verdict = ds.VerifySignature(signatures[i], 0);
      if (verdict == DICOM_SUCCESS) {
        std::printf("  verified\n");
      } else {
        const char* name = ZDicomGetErrorName(verdict);
        std::printf("  FAILED: %s: %s\n", name != nullptr ? name : "error", ZDicomGetErrorText(verdict));
        if (status == 0) status = 1;
      }
    }
  }
  return status;
}

}  // namespace

int RunSign(std::span<char*> args) {
  std::string key, cert, passwordFile, item;
  uint16_t profile = SECURITY_PROFILE_NONE;
  uint16_t algorithm = MAC_ALGORITHM_RIPEMD160;
  std::vector<uint32_t> tags;
  std::vector<std::string> files;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string a = args[i];
    // An option given as the last argument has no value, so it falls through to the "missing
    // value" branch.
    const bool hasValue = i + 1 < args.size();
    if (a == "--key" && hasValue) {
      key = args[++i];
    } else if (a == "--cert" && hasValue) {
      cert = args[++i];
    } else if (a == "--password-file" && hasValue) {
      passwordFile = args[++i];
    } else if (a == "--item" && hasValue) {
      item = args[++i];
    } else if (a == "--profile" && hasValue) {
      // The value is consumed before the lookup, so args[i] in the message is the rejected value.
      if (!FindCode(kProfiles, std::size(kProfiles), args[++i], &profile))
        return ReportUsage(std::string("unknown profile ") + args[i]);
    } else if (a == "--mac" && hasValue) {
      if (!FindCode(kAlgorithms, std::size(kAlgorithms), args[++i], &algorithm))
        return ReportUsage(std::string("unknown MAC algorithm ") + args[i]);
    } else if (a == "--tag" && hasValue) {
      uint32_t tag = 0;
      if (!ParseTag(args[++i], &tag)) return ReportUsage(std::string("bad tag ") + args[i] + ": use gggg,eeee");
      tags.push_back(tag);
    } else if (a == "--password") {
      return ReportUsage("a password is not taken on the command line: use --password-file or " +
                         std::string(kPasswordVariable));
    } else if (!a.empty() && a[0] == '-') {
      return ReportUsage("unknown option or missing value: " + a);
    } else {
      files.push_back(a);
    }
  }
  if (key.empty() || cert.empty()) return ReportUsage("--key and --cert are required");
  // The first positional argument is read, the second is written.
  if (files.size() != 2) return ReportUsage("give one input and one output file");

  std::string password;
  bool havePassword = false;
  // The file wins over the environment. A variable that is set but empty still counts as a
  // password, so an empty string rather than null reaches CreateSignature.
  if (!passwordFile.empty()) {
    if (!ReadPassword(passwordFile, &password)) return ReportUsage("cannot read the password file " + passwordFile);
    havePassword = true;
  } else if (const char* fromEnvironment = std::getenv(kPasswordVariable)) {
    password = fromEnvironment;
    havePassword = true;
  }

  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(files[0].c_str(), DS_LOAD_CLOSE);
  if (rc != DICOM_SUCCESS) {
    Wipe(&password);
    return ReportError(files[0], rc);
  }
  DICOMELEMENT* level = nullptr;
  // With no --item, level stays null and the top-level data set is signed; FindItem has already
  // printed why a path failed.
  if (!item.empty() && (level = FindItem(ds, item)) == nullptr) {
    Wipe(&password);
    return 2;
  }
  DICOMELEMENT* signature = nullptr;
  // With no --tag, a null pointer and a count of 0 are passed.
  rc = ds.CreateSignature(level, key.c_str(), cert.c_str(), havePassword ? password.c_str() : nullptr, &signature,
                          nullptr, algorithm, tags.empty() ? nullptr : tags.data(),
                          static_cast<uint32_t>(tags.size()), profile, 0);
  // The password is wiped before either error return or the save, so it does not outlive the
  // signing call.
  Wipe(&password);
  if (rc != DICOM_SUCCESS) return ReportError("signing " + files[0], rc);
  rc = ds.SaveDS(files[1].c_str(), 0);
  if (rc != DICOM_SUCCESS) return ReportError(files[1], rc);
  // The number shown is the signature count of the signed level alone, whereas ListOrVerify
  // numbers across the whole data set.
  PrintSignature(ds, files[1], ds.GetSignaturesCount(level), signature);
  return 0;
}

int RunVerify(std::span<char*> args) { return ListOrVerify(args, true); }

int RunSignatures(std::span<char*> args) {
  const int status = ListOrVerify(args, false);
  // In listing mode status is only ever 0 or 2, and only 2 yields a nonzero exit.
  return status == 2 ? 2 : 0;
}

int RunUnsign(std::span<char*> args) {
  std::vector<std::string> files;
  for (char* a : args) {
    if (a[0] == '-') return ReportUsage(std::string("unknown option ") + a);
    files.emplace_back(a);
  }
  if (files.size() != 2) return ReportUsage("give one input and one output file");
  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(files[0].c_str(), DS_LOAD_CLOSE);
  if (rc != DICOM_SUCCESS) return ReportError(files[0], rc);
  // Counted before deletion for the message, across every level.
  const size_t count = AllSignatures(ds).size();
  rc = ds.DeleteSignature(nullptr);
  // The save runs only if deletion succeeded; an error from either step is reported against the
  // output file.
  if (rc == DICOM_SUCCESS) rc = ds.SaveDS(files[1].c_str(), 0);
  if (rc != DICOM_SUCCESS) return ReportError(files[1], rc);
  std::printf("%s: %zu signature%s removed\n", files[1].c_str(), count, count == 1 ? "" : "s");
  return 0;
}

}  // namespace zdtool
