// zdicom dump: the elements of DICOM files, one line each, like the dump
// tools users know:
//   (0010,0010) PN    8 Patient's Name                 [DOE^JOHN]
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/zdicom/command.h"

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

// A short rendering of the value: text as text, numbers decoded, binary
// data as its size.
std::string ValueText(ZDicomDS& ds, DICOMELEMENT* e) {
  if (e->length == UNDEFINED_LENGTH) return "";
  if (e->length == 0) return "(empty)";
  const uint32_t n = ds.GetCountValue(e);
  std::string out;
  auto join = [&out](const std::string& part) {
    if (!out.empty()) out += '\\';
    out += part;
  };
  char text[64];
  switch (e->vr) {
    case VR_US:
    case VR_SS:
      if (int16_t* v = ds.GetShortValue(e, 0, n)) {
        for (uint32_t i = 0; i < n; ++i) {
          std::snprintf(text, sizeof text, "%d", e->vr == VR_US ? static_cast<int>(static_cast<uint16_t>(v[i])) : v[i]);
          join(text);
        }
      }
      break;
    case VR_UL:
    case VR_SL:
    case VR_IS:
      if (int32_t* v = ds.GetLongValue(e, 0, n)) {
        for (uint32_t i = 0; i < n; ++i) {
          if (e->vr == VR_UL) {
            std::snprintf(text, sizeof text, "%u", static_cast<uint32_t>(v[i]));
          } else {
            std::snprintf(text, sizeof text, "%d", v[i]);
          }
          join(text);
        }
      }
      break;
    case VR_AT:
      if (int32_t* v = ds.GetLongValue(e, 0, n)) {
        for (uint32_t i = 0; i < n; ++i) {
          const uint32_t tag = static_cast<uint32_t>(v[i]);
          std::snprintf(text, sizeof text, "(%04X,%04X)", tag >> 16, tag & 0xFFFF);
          join(text);
        }
      }
      break;
    case VR_FL:
      if (float* v = ds.GetFloatValue(e, 0, n)) {
        for (uint32_t i = 0; i < n; ++i) {
          std::snprintf(text, sizeof text, "%g", static_cast<double>(v[i]));
          join(text);
        }
      }
      break;
    case VR_FD:
    case VR_DS:
      if (double* v = ds.GetDoubleValue(e, 0, n)) {
        for (uint32_t i = 0; i < n; ++i) {
          std::snprintf(text, sizeof text, "%g", v[i]);
          join(text);
        }
      }
      break;
    case VR_AE: case VR_AS: case VR_CS: case VR_DA: case VR_DT: case VR_LO: case VR_LT: case VR_PN:
    case VR_SH: case VR_ST: case VR_TM: case VR_UI: case VR_UT: case VR_UC: case VR_UR: {
      // Text exactly as stored, without the pad byte.
      std::string raw(e->length, '\0');
      if (ds.GetBinaryValue(e, raw.data(), 0, e->length)) {
        raw.resize(std::strlen(raw.c_str()));
        while (!raw.empty() && raw.back() == ' ') raw.pop_back();
        for (char& c : raw) {
          if (c == '\r' || c == '\n' || c == '\t') c = ' ';
        }
        return "[" + raw + "]";
      }
      break;
    }
    default:
      std::snprintf(text, sizeof text, "(%u bytes)", e->length);
      return text;
  }
  ds.FreeValue(e);
  return out;
}

int DumpFile(const char* path, size_t width) {
  ZDicomDS ds(nullptr);
  const uint16_t rc = ds.LoadDS(path, 0);
  if (rc != DICOM_SUCCESS) return ReportError(path, rc);
  std::printf("# %s\n", path);
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) {
    const uint32_t depth = ds.GetLevelElement(e);
    std::string value = ValueText(ds, e);
    if (width > 0 && value.size() > width) value = value.substr(0, width) + "...";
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
  int status = 0;
  int files = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--width") == 0) {
      if (i + 1 == args.size()) return ReportUsage("--width needs a number");
      width = std::strtoul(args[++i], nullptr, 10);
      continue;
    }
    if (args[i][0] == '-' && args[i][1] != '\0') return ReportUsage(std::string("unknown option ") + args[i]);
    ++files;
    if (DumpFile(args[i], width) != 0) status = 1;
  }
  if (files == 0) return ReportUsage("dump needs at least one file");
  return status;
}

}  // namespace zdtool
