#include "dictionary/private_tags.h"

namespace zd::dict {
namespace {

constexpr uint32_t kOneTag = 0xFFFFFFFFu;

// The first single-tag row with `code` that `accept` takes, in list order.
// Find gives the earliest row matching the code, so every other row with it
// (a tag repeats under other creators) comes after that one.
template <class Accept>
const DICOMTAG* FirstRow(uint32_t code, Accept accept) {
  for (DICOMTAG* r = ZDicomTag::Find(code); r != nullptr; r = ZDicomTag::GetNext(r)) {
    if (r->code == code && r->mask == kOneTag && accept(*r)) return r;
  }
  return nullptr;
}

// The long form (gggg,10yy) and the short form (gggg,00yy) of element yy.
uint32_t LongForm(uint32_t tag) { return (tag & 0xFFFF0000u) | 0x1000u | (tag & 0xFF); }
uint32_t ShortForm(uint32_t tag) { return (tag & 0xFFFF0000u) | (tag & 0xFF); }
bool HasShortForm(uint32_t tag) { return (tag & 0xFF) >= 0x10; }  // (gggg,0000-000F) are no creator slots

}  // namespace

std::string_view TrimCreator(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\0')) value.remove_suffix(1);
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  return value;
}

std::string_view VendorRowCreator(const DICOMTAG& row) {
  if ((row.code & 0x00010000u) == 0 || row.name == nullptr) return {};
  const std::string_view name = row.name;
  const size_t dash = name.find(" - ");
  return dash == std::string_view::npos ? std::string_view() : name.substr(0, dash);
}

bool MayHaveVendorRow(uint32_t tag) {
  if (!IsPrivateDataTag(tag)) return false;
  return ZDicomTag::Find(tag) != nullptr || ZDicomTag::Find(LongForm(tag)) != nullptr ||
         (HasShortForm(tag) && ZDicomTag::Find(ShortForm(tag)) != nullptr);
}

const DICOMTAG* FindVendorRow(uint32_t tag, std::string_view creator) {
  if (!IsPrivateDataTag(tag)) return nullptr;
  if (const DICOMTAG* r = FirstRow(tag, [](const DICOMTAG& row) { return VendorRowCreator(row).empty(); })) {
    return r;  // a row of this tag for any creator
  }
  creator = TrimCreator(creator);
  if (creator.empty()) return nullptr;
  auto ofCreator = [creator](const DICOMTAG& row) { return VendorRowCreator(row) == creator; };
  if (const DICOMTAG* r = FirstRow(LongForm(tag), ofCreator)) return r;
  return HasShortForm(tag) ? FirstRow(ShortForm(tag), ofCreator) : nullptr;
}

}  // namespace zd::dict
