#include "tools/zdicom/print_elements.h"

#include <cstdio>
#include <cstring>
#include <string>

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

}  // namespace

void PrintElements(ZDicomDS& ds, size_t width) {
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
}

}  // namespace zdtool
