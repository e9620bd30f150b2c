#include "tools/zdicom/print_elements.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "dictionary/private_tags.h"

namespace zdtool {
namespace {

bool IsItemOrDelimiter(uint32_t tag) {
  return tag == TAG_ITEM || tag == TAG_ITEM_DELIMITATION || tag == TAG_SEQUENCE_DELIMITATION;
}

// Items and delimiters have no VR (the reader gives them one for its own
// needs): "--" keeps the column, as it does for an element without a VR.
std::string VrText(const DICOMELEMENT* e) {
  if (e->vr == 0 || IsItemOrDelimiter(e->tag)) return "--";
  return std::string{static_cast<char>(e->vr >> 8), static_cast<char>(e->vr & 0xFF)};
}

bool IsTextVr(uint16_t vr) {
  if (vr == VR_UC || vr == VR_UR) return true;  // newer than the VR table
  const DICOMVR* row = ZDicomVR::Find(vr);
  return row != nullptr && (row->restrict & (VR_CLASS_STRING | VR_CLASS_TEXT)) != 0;
}

// The stored text without its trailing padding, as DCMTK's and pydicom's
// dumps show it.
std::string StoredText(ZDicomDS& ds, DICOMELEMENT* e) {
  std::string text(e->length, '\0');
  if (!ds.GetBinaryValue(e, text.data(), 0, e->length)) return "";
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// The value as the library displays it (dates with slashes, times with
// colons, tags as pairs, bytes in hex), or with `raw` text as stored; large
// binary values as their size, since their text would only be cut away.
std::string ValueText(ZDicomDS& ds, DICOMELEMENT* e, bool raw) {
  if (e->length == UNDEFINED_LENGTH) return "";
  if (e->length == 0) return "(empty)";
  const DICOMVR* row = ZDicomVR::Find(e->vr);
  const bool binary = row == nullptr || (row->restrict & VR_CLASS_BINARY) != 0;
  const bool numbers = e->vr == VR_US || e->vr == VR_SS || e->vr == VR_UL || e->vr == VR_SL ||
                       e->vr == VR_FL || e->vr == VR_FD || e->vr == VR_AT;
  std::string text;
  if (raw && IsTextVr(e->vr)) {
    text = StoredText(ds, e);
  } else {
    if (binary && !numbers && e->length > 32) return "(" + std::to_string(e->length) + " bytes)";
    if (binary && e->length > 4096) return "(" + std::to_string(e->length) + " bytes)";
    const uint32_t size = ds.GetConvertValue(e, nullptr);
    if (size == 0) return "(" + std::to_string(e->length) + " bytes)";
    text.assign(size, '\0');
    if (ds.GetConvertValue(e, text.data()) == 0) return "(" + std::to_string(e->length) + " bytes)";
    text.resize(std::strlen(text.c_str()));
  }
  for (char& c : text) {
    if (c == '\r' || c == '\n' || c == '\t' || c == '\0') c = ' ';
  }
  return binary || numbers ? text : "[" + text + "]";
}

// The private creator's value at the element's level (PS3.5 7.8.1).
std::string CreatorOf(ZDicomDS& ds, DICOMELEMENT* e) {
  DICOMELEMENT* creator = ds.FindFirstElement(e, zd::dict::PrivateCreatorTag(e->tag), true);
  if (creator == nullptr || creator->length == 0 || creator->length == UNDEFINED_LENGTH) return "";
  std::string value(creator->length, '\0');
  if (!ds.GetBinaryValue(creator, value.data(), 0, creator->length)) return "";
  return value;
}

}  // namespace

std::string ElementName(ZDicomDS& ds, DICOMELEMENT* e) {
  if (e->tag == TAG_ITEM) return "Item";
  if (zd::dict::IsPrivateCreatorTag(e->tag)) return "Private Creator";
  const DICOMTAG* row = nullptr;
  if (zd::dict::IsPrivateDataTag(e->tag)) {
    if (zd::dict::MayHaveVendorRow(e->tag)) row = zd::dict::FindVendorRow(e->tag, CreatorOf(ds, e));
  } else {
    row = ZDicomTag::Find(e->tag);
  }
  return row != nullptr ? row->name : "";
}

void PrintElements(ZDicomDS& ds, size_t width, bool raw) {
  for (DICOMELEMENT* e = ds.GetFirstElement(nullptr, false, true); e; e = ds.GetNextElement(e, false, true)) {
    const uint32_t depth = ds.GetLevelElement(e);
    std::string value = ValueText(ds, e, raw);
    if (width > 0 && value.size() > width) value = value.substr(0, width) + "...";  // long values cut
    char length[16];
    if (e->length == UNDEFINED_LENGTH) {
      std::snprintf(length, sizeof length, "%s", "u/l");
    } else {
      std::snprintf(length, sizeof length, "%u", e->length);
    }
    std::printf("%*s(%04X,%04X) %s %6s %-32s %s\n", static_cast<int>(depth * 2), "", e->tag >> 16,
                e->tag & 0xFFFF, VrText(e).c_str(), length, ElementName(ds, e).c_str(), value.c_str());
  }
}

}  // namespace zdtool
