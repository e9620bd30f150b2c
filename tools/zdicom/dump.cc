// zdicom dump: the elements of DICOM files, one line each, like the dump
// tools users know:
//   (0010,0010) PN    8 Patient's Name                 [DOE^JOHN]
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "tools/zdicom/command.h"
#include "tools/zdicom/inputs.h"

namespace zdtool {
namespace {

std::string VrText(uint16_t vr) {
  if (vr == 0) return "--";
  return std::string{static_cast<char>(vr >> 8), static_cast<char>(vr & 0xFF)};
}

const char* TagName(uint32_t tag) {
  if (tag == TAG_ITEM) return "Item";
  const DICOMTAG* row = ZDicomTag::Find(tag);
  return row != nullptr ? row->name : "";
}

// The value as the library displays it (dates with slashes, times with
// colons, tags as pairs, bytes in hex); large binary values as their size,
// since their text would only be cut away.
std::string ValueText(ZDicomDS& ds, DICOMELEMENT* e) {
  if (e->length == UNDEFINED_LENGTH) return "";
  if (e->length == 0) return "(empty)";
  const DICOMVR* row = ZDicomVR::Find(e->vr);
  const bool binary = row == nullptr || (row->restrict & VR_CLASS_BINARY) != 0;
  const bool numbers = e->vr == VR_US || e->vr == VR_SS || e->vr == VR_UL || e->vr == VR_SL ||
                       e->vr == VR_FL || e->vr == VR_FD || e->vr == VR_AT;
  if (binary && !numbers && e->length > 32) return "(" + std::to_string(e->length) + " bytes)";
  if (binary && e->length > 4096) return "(" + std::to_string(e->length) + " bytes)";
  const uint32_t size = ds.GetConvertValue(e, nullptr);
  if (size == 0) return "(" + std::to_string(e->length) + " bytes)";
  std::string text(size, '\0');
  if (ds.GetConvertValue(e, text.data()) == 0) return "(" + std::to_string(e->length) + " bytes)";
  text.resize(std::strlen(text.c_str()));
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  }
  return binary || numbers ? text : "[" + text + "]";
}

int DumpFile(const char* path, size_t width, Progress& progress) {
  ZDicomDS ds(nullptr);
  const uint16_t rc = ds.LoadDS(path, 0);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    return ReportError(path, rc);
  }
  std::printf("# %s\n", path);
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) {
    const uint32_t depth = ds.GetLevelElement(e);
    std::string value = ValueText(ds, e);
    if (width > 0 && value.size() > width) value = value.substr(0, width) + "...";  // long values cut
    char length[16];
    if (e->length == UNDEFINED_LENGTH) {
      std::snprintf(length, sizeof length, "%s", "u/l");
    } else {
      std::snprintf(length, sizeof length, "%u", e->length);
    }
    std::printf("%*s(%04X,%04X) %s %6s %-32s %s\n", static_cast<int>(depth * 2), "", e->tag >> 16,
                e->tag & 0xFFFF, VrText(e->vr).c_str(), length, TagName(e->tag), value.c_str());
  }
  return 0;
}

}  // namespace

int RunDump(std::span<char*> args) {
  size_t width = 64;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--width") == 0) {
      if (i + 1 == args.size()) return ReportUsage("--width needs a number");
      width = std::strtoul(args[++i], nullptr, 10);
    } else if (args[i][0] == '-' && args[i][1] != '\0') {
      return ReportUsage(std::string("unknown option ") + args[i]);
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.empty()) return ReportUsage("dump needs at least one file or folder");
  std::vector<Input> inputs;
  if (!ExpandInputs(paths, &inputs)) return 1;
  // The bar only when the listing goes elsewhere than the terminal.
  Progress progress(::isatty(STDOUT_FILENO) ? 0 : inputs.size());
  int status = 0;
  for (const Input& input : inputs) {
    progress.Step(input.relative);
    if (DumpFile(input.path.c_str(), width, progress) != 0) status = 1;
  }
  return status;
}

}  // namespace zdtool
