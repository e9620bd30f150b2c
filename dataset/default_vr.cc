// ZDicomDS: the VR that implicit VR data implies for a tag.
#include <zdicom/dataset.h>
#include <zdicom/transfer_syntax.h>

namespace {

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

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
  if ((group & 1) != 0 && element >= 0x0010 && element <= 0x00FF) return VR_LO;
  const DICOMTAG* known = ZDicomTag::Find(tag);
  return known != nullptr ? known->vr : VR_UN;
}

uint16_t ZDicomDS::GetDefaultVR(DICOMELEMENT* context, uint32_t tag, bool contextIsParent) {
  int32_t compression = COMPRESSION_NONE;
  if (tag == TAG_PIXEL_DATA) GetTS(nullptr, &compression, nullptr);
  return DefaultVR(context, tag, contextIsParent, compression);
}
