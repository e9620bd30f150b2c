// zdicom new: an empty instance of an IOD class, as a template to fill in;
// zdicom new --list: the classes it knows.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <strings.h>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/file_meta.h"
#include "tools/zdicom/save_options.h"

namespace zdtool {
namespace {

constexpr uint16_t kEncodingFlags = DS_METAHEADER_PRESENT | DS_METAHEADER_ABSENT | DS_LITTLE_ENDIAN |
                                    DS_BIG_ENDIAN | DS_IMPLICIT_VR | DS_EXPLICIT_VR;

int ListClasses() {
  for (DICOMIOD* c = ZDicomIOD::GetFirst(nullptr, true); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
    std::printf("%5u  %s\n", c->code, c->name != nullptr ? c->name : "");
  }
  return 0;
}

// A class by decimal code, or by its whole name in any letter case. Null
// (with a message) when none or several classes match.
const DICOMIOD* ResolveClass(const std::string& text) {
  if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos) {
    const unsigned long code = text.size() <= 9 ? std::strtoul(text.c_str(), nullptr, 10) : 0xFFFFFFFFul;
    const DICOMIOD* node = code < IOD_CLASS_NONE ? ZDicomIOD::FindClass(static_cast<uint32_t>(code)) : nullptr;
    if (node == nullptr) std::fprintf(stderr, "zdicom: no class %s (zdicom new --list shows them)\n", text.c_str());
    return node;
  }
  std::vector<const DICOMIOD*> found;
  for (DICOMIOD* c = ZDicomIOD::GetFirst(nullptr, true); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
    if (c->name != nullptr && ::strcasecmp(c->name, text.c_str()) == 0) found.push_back(c);
  }
  if (found.size() == 1) return found[0];
  if (found.empty()) {
    std::fprintf(stderr, "zdicom: no class '%s' (zdicom new --list shows them)\n", text.c_str());
  } else {
    std::string codes;
    for (const DICOMIOD* c : found) codes += (codes.empty() ? "" : ", ") + std::to_string(c->code);
    std::fprintf(stderr, "zdicom: '%s' names classes %s; give the code\n", text.c_str(), codes.c_str());
  }
  return nullptr;
}

}  // namespace

int RunNew(std::span<char*> args) {
  bool list = false;
  bool all = false;
  uint16_t flags = 0;
  int encodings = 0;
  std::vector<std::string> positional;
  for (char* arg : args) {
    if (std::string_view(arg) == "--list") {
      list = true;
    } else if (std::string_view(arg) == "--all") {
      all = true;
    } else if (const SaveOption* option = FindSaveOption(arg)) {
      flags |= option->flags;
      encodings += option->encoding;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ReportUsage(std::string("unknown option ") + arg);
    } else {
      positional.push_back(arg);
    }
  }
  if (list) {
    if (!positional.empty() || all || flags != 0) return ReportUsage("--list takes no other arguments");
    return ListClasses();
  }
  if (positional.size() != 2) return ReportUsage("new needs a class and an output file");
  if (encodings > 1) return ReportUsage("choose one of --implicit, --explicit and --big-endian");
  const DICOMIOD* node = ResolveClass(positional[0]);
  if (node == nullptr) return 2;

  ZDicomDS ds(nullptr);
  const uint16_t initFlags = (flags & kEncodingFlags) | (all ? 0 : DS_MANDATORY_ELEMENTS_ONLY);
  uint16_t rc = ds.InitDS(node->code, initFlags);
  if (rc != DICOM_SUCCESS) return ReportError("class " + std::to_string(node->code), rc);
  // A Part 10 file names its meta version and who wrote it. The instance UID
  // (0002,0003) is left to the user, who gives it with (0008,0018).
  if ((flags & DS_METAHEADER_ABSENT) == 0) PutFileMetaIdentity(&ds);
  rc = ds.SaveDS(positional[1].c_str(), flags);
  if (rc != DICOM_SUCCESS) return ReportError(positional[1], rc);
  return 0;
}

}  // namespace zdtool
