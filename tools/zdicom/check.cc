// zdicom check: the conformance findings of DICOM files, one line each:
//   ct.dcm: class 1 Computed Tomography Image Storage
//   ct.dcm: (0028,0010) SS Rows: vr mismatch (dictionary: US)
//   ct.dcm: (0008,1140)[1](0008,1150) UI Referenced SOP Class UID: empty type 1 value
//   ct.dcm: (0020,0037) DS Image Orientation (Patient): too few values
//   ct.dcm: 2 findings
// Exit status 0 without findings, 1 with findings, 2 when a file could not
// be read (or a usage error), like diff and grep.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>


#include "tools/zdicom/command.h"
#include "tools/zdicom/inputs.h"
#include "tools/zdicom/system.h"

namespace zdtool {
namespace {

constexpr int kFound = 1;
constexpr int kTrouble = 2;

struct Finding {
  uint16_t bit;
  const char* name;
};
constexpr Finding kFindings[] = {
    {CONFORMANCE_CLASS, "unknown class"},
    {CONFORMANCE_TAG, "unknown tag"},
    {CONFORMANCE_VR, "unknown vr"},
    {CONFORMANCE_VR_MISMATCH, "vr mismatch"},
    {CONFORMANCE_VM_MIN, "too few values"},
    {CONFORMANCE_VM_MAX, "too many values"},
    {CONFORMANCE_VM_DIVIDE, "values not a multiple"},
    {CONFORMANCE_IMAGE, "image cannot be described"},
};

std::string TagText(uint32_t tag) {
  char text[16];
  std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
  return text;
}

// Two letters, or the code in hex when the file had no letters there.
std::string VrText(uint16_t vr) {
  if (vr == 0) return "--";
  const char a = static_cast<char>(vr >> 8), b = static_cast<char>(vr & 0xFF);
  if (a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z') return std::string{a, b};
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", vr);
  return text;
}

// The bits by name, joined with ", "; bits without a name in hex. Too few
// values in an empty element is a type 1 attribute left empty.
std::string FindingText(uint16_t code, uint32_t tag, bool empty = false) {
  std::string text;
  uint16_t named = 0;
  for (const Finding& f : kFindings) {
    if ((code & f.bit) == 0) continue;
    named |= f.bit;
    if (!text.empty()) text += ", ";
    text += f.bit == CONFORMANCE_VM_MIN && empty ? "empty type 1 value" : f.name;
    const DICOMTAG* row = ZDicomTag::Find(tag);
    if (f.bit == CONFORMANCE_VR_MISMATCH && row != nullptr) text += " (dictionary: " + VrText(row->vr) + ")";
  }
  if ((code & ~named) != 0) {
    char rest[16];
    std::snprintf(rest, sizeof rest, "0x%04X", code & ~named);
    text += (text.empty() ? "" : ", ") + std::string(rest);
  }
  return text;
}

struct CheckRun {
  const char* path;
  ZDicomDS* ds;
  size_t findings = 0;
};

// Where an element sits: the sequence tags and 1-based item numbers above
// it, then its own tag, e.g. (0008,1140)[1](0008,1150).
std::string ElementPath(ZDicomDS& ds, DICOMELEMENT* element) {
  std::string path;
  for (DICOMELEMENT* e = element; e != nullptr; e = ds.GetParentElement(e)) {
    if (e->tag == TAG_ITEM) {
      uint32_t number = 1;
      for (DICOMELEMENT* p = ds.GetPrevElement(e, true, true); p != nullptr; p = ds.GetPrevElement(p, true, true)) {
        number += p->tag == TAG_ITEM;
      }
      path = "[" + std::to_string(number) + "]" + path;
    } else {
      path = TagText(e->tag) + path;
    }
  }
  return path;
}

uint32_t ZAPI OnFinding(DICOMELEMENT* element, uint16_t code, void* userData) {
  auto* run = static_cast<CheckRun*>(userData);
  ++run->findings;
  // The class finding is about the data set, not about the element it comes with.
  if ((code & CONFORMANCE_CLASS) != 0) {
    std::printf("%s: %s\n", run->path, FindingText(CONFORMANCE_CLASS, 0).c_str());
    code &= ~CONFORMANCE_CLASS;
    if (code == 0) return 1;
  }
  if (element == nullptr) {
    std::printf("%s: %s\n", run->path, FindingText(code, 0).c_str());
    return 1;
  }
  const DICOMTAG* row = element->tag == TAG_ITEM ? nullptr : ZDicomTag::Find(element->tag);
  std::string name = element->tag == TAG_ITEM ? " Item" : row != nullptr ? std::string(" ") + row->name : "";
  std::printf("%s: %s %s%s: %s\n", run->path, ElementPath(*run->ds, element).c_str(),
              VrText(element->vr).c_str(), name.c_str(), FindingText(code, element->tag, element->length == 0).c_str());
  return 1;
}

// The SOP Class UID GetClass looks up: (0002,0002), else (0008,0016).
std::string ClassUid(ZDicomDS& ds) {
  for (uint32_t tag : {0x00020002u, 0x00080016u}) {
    DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
    if (e == nullptr || e->length == 0) continue;
    const char* uid = ds.GetStringValue(e, 0, 1);
    std::string text = uid != nullptr ? uid : "";
    ds.FreeValue(e);
    return text;
  }
  return "";
}

void PrintClass(const char* path, ZDicomDS& ds) {
  uint32_t code = IOD_CLASS_NONE;
  if (!ds.GetClass(&code, nullptr)) {
    std::printf("%s: class none (no SOP Class UID)\n", path);
  } else if (const DICOMIOD* node = code == IOD_CLASS_NONE ? nullptr : ZDicomIOD::FindClass(code)) {
    std::printf("%s: class %u %s\n", path, code, node->name);
  } else {
    std::printf("%s: class none (SOP Class UID %s is not in the IOD table)\n", path, ClassUid(ds).c_str());
  }
}

int CheckFile(const char* path, Progress& progress) {
  ZDicomDS ds(nullptr);
  const uint16_t rc = ds.LoadDS(path, 0);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    ReportError(path, rc);
    return kTrouble;
  }
  PrintClass(path, ds);
  CheckRun run{path, &ds};
  const bool clean = ds.ConformanceDS(OnFinding, &run);
  if (clean && run.findings == 0) {
    std::printf("%s: no findings\n", path);
    return 0;
  }
  std::printf("%s: %zu finding%s\n", path, run.findings, run.findings == 1 ? "" : "s");
  return kFound;
}

}  // namespace

int RunCheck(std::span<char*> args) {
  std::vector<std::string> paths;
  for (char* arg : args) {
    if (arg[0] == '-' && arg[1] != '\0') return ReportUsage(std::string("unknown option ") + arg);
    paths.push_back(arg);
  }
  if (paths.empty()) return ReportUsage("check needs at least one file or folder");
  std::vector<Input> inputs;
  if (!ExpandInputs(paths, &inputs)) return kTrouble;
  // The bar only when the listing goes elsewhere than the terminal.
  Progress progress(IsTerminal(stdout) ? 0 : inputs.size());
  int status = 0;
  for (const Input& input : inputs) {
    progress.Step(input.relative);
    status = std::max(status, CheckFile(input.path.c_str(), progress));
  }
  return status;
}

}  // namespace zdtool
