// ZDicomDS: the VR that implicit VR data implies for a tag.
#include <zdicom/dataset.h>
#include <zdicom/transfer_syntax.h>

#include <string_view>

#include "dictionary/private_tags.h"

namespace {

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

// A creator (LO) has at most 64 characters and its padding; a longer value
// is no creator any row names.
constexpr uint32_t kCreatorBytes = 66;

// The element `tag` at the level of `context` (among its children when
// contextIsParent; `top` is the first node of the top level). A level is
// kept in ascending tag order and `context` is usually the element read just
// before, a few steps after the creator, so the search starts there.
DICOMELEMENT* FindAtLevel(DICOMLINK* top, DICOMELEMENT* context, bool contextIsParent, uint32_t tag) {
  if (contextIsParent) {
    for (DICOMLINK* n = context != nullptr ? context->link.child : top; n != nullptr; n = n->next) {
      if (AsElement(n)->tag >= tag) return AsElement(n)->tag == tag ? AsElement(n) : nullptr;
    }
    return nullptr;
  }
  if (context == nullptr) return nullptr;
  DICOMLINK* n = &context->link;
  while (n->prev != nullptr && AsElement(n)->tag > tag) n = n->prev;
  while (n != nullptr && AsElement(n)->tag < tag) n = n->next;
  return n != nullptr && AsElement(n)->tag == tag ? AsElement(n) : nullptr;
}

// Pixel values stored as US or SS by the sign of the samples (PS3.5
// A.1): implicit VR data has no letters, and DCMTK and pydicom read them
// as SS when Pixel Representation is 1. LUT descriptors stay US.
bool FollowsPixelRepresentation(uint32_t tag) {
  switch (tag) {
    case 0x00280071: case 0x00280104: case 0x00280105: case 0x00280106: case 0x00280107:
    case 0x00280108: case 0x00280109: case 0x00280110: case 0x00280111: case 0x00280120:
    case 0x00280121: case 0x00409211: case 0x00409216: case 0x00603004: case 0x00603006:
    case 0x00189810: case 0x00221452:
      return true;
    default:
      return false;
  }
}

}  // namespace

// The unsigned 16-bit value of `tag` at the level of `sibling`, read without
// moving the input stream; false when absent or unreadable.
bool ZDicomDS::PeekLevelUS(DICOMELEMENT* level, bool levelIsParent, uint32_t tag, uint16_t* value) {
  DICOMLINK* first = nullptr;
  if (levelIsParent) {
    first = level != nullptr ? level->link.child : tree_.first;
  } else {
    first = level != nullptr && level->link.parent != nullptr ? level->link.parent->child : tree_.first;
  }
  for (DICOMLINK* n = first; n != nullptr; n = n->next) {
    DICOMELEMENT* e = AsElement(n);
    if (e->tag != tag) continue;
    if (e->length < 2 || e->length == UNDEFINED_LENGTH) return false;
    const uint32_t at = input_ != nullptr ? input_->Tell() : 0;
    const bool ok = GetFileBinaryValue(e, value, 0, 2) != 0;
    if (input_ != nullptr) input_->SeekTo(at);
    return ok;
  }
  return false;
}

uint16_t ZDicomDS::DefaultVR(DICOMELEMENT* context, uint32_t tag, bool contextIsParent, int32_t compression) {
  if ((tag & 0xFFFF) == 0) return VR_UL;  // group length
  if (tag == TAG_ITEM) {
    DICOMELEMENT* parent = contextIsParent ? context : (context ? AsElement(context->link.parent) : nullptr);
    if (parent == nullptr || parent->vr == VR_SQ) return VR_OB;
    return parent->vr;  // pixel data fragments take the pixel data's VR
  }
  if (tag == TAG_PIXEL_DATA) return compression > COMPRESSION_NONE ? VR_OB : VR_OW;
  const uint32_t group = tag >> 16;
  const uint32_t element = tag & 0xFFFF;
  uint16_t value = 0;
  if ((group & 0xFF00) == 0x5000 && group <= 0x501E && (group & 1) == 0) {
    if (element == 0x200C) {
      // Audio sample data: bytes when samples are 8 bits or fewer.
      if (PeekLevelUS(context, contextIsParent, (group << 16) | 0x2002, &value)) return value > 8 ? VR_OW : VR_OB;
      return VR_OW;
    }
    if (element == 0x3000) {
      // Curve data: by its data value representation.
      if (PeekLevelUS(context, contextIsParent, (group << 16) | 0x0103, &value)) {
        switch (value) {
          case 0: return VR_US;
          case 1: return VR_SS;
          case 2: return VR_FL;
          case 3: return VR_FD;
          case 4: return VR_SL;
          default: break;
        }
      }
      return VR_US;
    }
  }
  if (group == 0x5400 && (element == 0x1010 || element == 0x100A || element == 0x0110 || element == 0x0112)) {
    if ((flags_ & DS_EXPLICIT_VR) != 0 && PeekLevelUS(context, contextIsParent, 0x54001004, &value) &&
        value < 9) {
      return VR_OB;
    }
    return VR_OW;
  }
  // A private creator is LO by definition (PS3.5 7.8.1), whatever an old
  // vendor row of the dictionary says.
  if (zd::dict::IsPrivateCreatorTag(tag)) return VR_LO;
  // A private data element means what its creator says: a vendor row's VR
  // only under that row's creator, else UN (another creator's element with
  // the same number is another element). The creator is read only when some
  // row could apply, which few tags of real files meet.
  if (zd::dict::IsPrivateDataTag(tag)) {
    if (!zd::dict::MayHaveVendorRow(tag)) return VR_UN;
    char creator[kCreatorBytes];
    uint32_t n = 0;
    DICOMELEMENT* e = FindAtLevel(tree_.first, context, contextIsParent, zd::dict::PrivateCreatorTag(tag));
    if (e != nullptr && e->length != UNDEFINED_LENGTH && e->length <= kCreatorBytes) {
      const uint32_t at = input_ != nullptr ? input_->Tell() : 0;  // read without moving the reader
      n = GetFileBinaryValue(e, creator, 0, e->length) != 0 ? e->length : 0;
      if (input_ != nullptr) input_->SeekTo(at);
    }
    const DICOMTAG* row = zd::dict::FindVendorRow(tag, std::string_view(creator, n));
    return row != nullptr ? row->vr : VR_UN;
  }
  const DICOMTAG* known = ZDicomTag::Find(tag);
  if (known != nullptr && known->vr == VR_US && FollowsPixelRepresentation(tag) &&
      PeekLevelUS(context, contextIsParent, 0x00280103, &value) && value == 1) {
    return VR_SS;
  }
  return known != nullptr ? known->vr : VR_UN;
}

uint16_t ZDicomDS::GetDefaultVR(DICOMELEMENT* context, uint32_t tag, bool contextIsParent) {
  int32_t compression = COMPRESSION_NONE;
  if (tag == TAG_PIXEL_DATA) GetTS(nullptr, &compression, nullptr);
  return DefaultVR(context, tag, contextIsParent, compression);
}
