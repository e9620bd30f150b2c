// ZDicomDS::ConformanceDS: every element against the dictionaries, and empty
// values of type 1 attributes against the data set's class.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/iod.h>

#include <algorithm>
#include <unordered_map>

#include "dataset/iod_rows.h"
#include "dictionary/generated/default_tables.h"

namespace {

DICOMELEMENT* AsElement(DICOMLINK* link) { return reinterpret_cast<DICOMELEMENT*>(link); }

// What the dictionary lists no row for but every data set may hold: group
// lengths (PS3.5 7.2) and private creators (PS3.5 7.8.1).
const DICOMTAG kGroupLength = {{}, 0x00000000, 0x0000FFFF, const_cast<char*>("Group Length"), VR_UL, 1, 1, 1};
const DICOMTAG kPrivateCreator = {{}, 0x00010010, 0x000100F0, const_cast<char*>("Private Creator"), VR_LO, 1, 1, 1};

const DICOMTAG* Describe(uint32_t tag) {
  const uint32_t element = tag & 0xFFFF;
  if (element == 0) return &kGroupLength;
  if ((tag & 0x00010000) != 0 && element >= 0x0010 && element <= 0x00FF) return &kPrivateCreator;
  return ZDicomTag::Find(tag);
}

bool IsItemOrDelimiter(uint32_t tag) {
  return tag == TAG_ITEM || tag == TAG_ITEM_DELIMITATION || tag == TAG_SEQUENCE_DELIMITATION;
}

// Tags whose VR the data decide (US or SS, OB or OW) may have any of them.
bool IsAllowedChoice(uint32_t tag, uint16_t vr) {
  for (size_t i = 0; i < zd::dict::kVrChoiceCount; ++i) {
    const zd::dict::VrChoiceRow& row = zd::dict::kVrChoiceRows[i];
    if ((tag & row.mask) != row.code) continue;
    for (uint16_t allowed : row.vrs) {
      if (allowed == vr) return true;
    }
  }
  return false;
}

// VRs whose whole value is one value however many bytes it has.
bool IsSingleValueVR(uint16_t vr) {
  switch (vr) {
    case VR_OB: case VR_OD: case VR_OF: case VR_OL: case VR_OV: case VR_OW: case VR_UN: case VR_UT:
      return true;
    default:
      return false;
  }
}

bool MustHaveValue(const DICOMIOD* row) {
  return row != nullptr && (row->usage == IOD_USAGE_TYPE1 || row->usage == IOD_USAGE_TYPE1C);
}

// The attribute row for `tag` among a node's rows, through nested module rows.
DICOMIOD* FindRow(DICOMIOD* node, uint32_t tag) {
  for (DICOMIOD* c = ZDicomIOD::GetChild(node); c != nullptr; c = ZDicomIOD::GetNext(c, true)) {
    if (c->type == IOD_TYPE_ELEMENT && c->code == tag) return c;
    if (c->type == IOD_TYPE_MODULE) {
      if (DICOMIOD* inner = FindRow(c, tag)) return inner;
    }
  }
  return nullptr;
}

// Which attribute row of the class an element is, for the type of its value:
// top-level elements by tag across the class's modules, nested ones below
// the row of their sequence.
class ClassRows {
 public:
  explicit ClassRows(DICOMIOD* classNode) {
    zd::detail::ForEachAttribute(classNode, [this](DICOMIOD* row) {
      // Where several modules name a tag, the strictest type holds (Image Type is
      // type 3 in General Image but type 1 in CT Image).
      auto [it, added] = top_.emplace(row->code, row);
      if (!added && row->usage < it->second->usage) it->second = row;
    });
  }

  DICOMIOD* RowOf(const DICOMELEMENT* e) {
    const DICOMELEMENT* parent = AsElement(e->link.parent);
    DICOMIOD* row = nullptr;
    if (parent == nullptr) {
      auto it = top_.find(e->tag);
      row = it != top_.end() ? it->second : nullptr;
    } else if (parent->tag == TAG_ITEM && parent->link.parent != nullptr) {
      auto it = sequences_.find(AsElement(parent->link.parent));
      row = it != sequences_.end() ? FindRow(it->second, e->tag) : nullptr;
    }
    if (row != nullptr && e->link.child != nullptr) sequences_[e] = row;
    return row;
  }

 private:
  std::unordered_map<uint32_t, DICOMIOD*> top_;
  std::unordered_map<const DICOMELEMENT*, DICOMIOD*> sequences_;
};

}  // namespace

bool ZDicomDS::ConformanceDS(DICOMDEBUGCALLBACK callback, void* userData) {
  if (conformanceRunning_) return false;  // a callback asking again
  conformanceRunning_ = true;
  uint32_t classCode = IOD_CLASS_NONE;
  GetClass(&classCode, nullptr);
  DICOMIOD* classNode = ZDicomIOD::FindClass(classCode);
  ClassRows rows(classNode);

  bool clean = true;
  bool first = true;
  bool stopped = false;
  for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr; e = GetNextElement(e, false, true)) {
    uint16_t bits = 0;
    if (first && classNode == nullptr) bits |= CONFORMANCE_CLASS;
    first = false;
    const uint32_t tag = e->tag;
    const DICOMTAG* known = Describe(tag);
    if (known == nullptr) bits |= CONFORMANCE_TAG;
    if (!IsItemOrDelimiter(tag)) {
      if (ZDicomVR::Find(e->vr) == nullptr) {
        bits |= CONFORMANCE_VR;
      } else if (known != nullptr) {
        const uint16_t expected = GetDefaultVR(AsElement(e->link.parent), tag, true);
        if (e->vr != expected && !IsAllowedChoice(tag, e->vr)) bits |= CONFORMANCE_VR_MISMATCH;
      }
    }
    const bool container = e->vr == VR_SQ || e->link.child != nullptr || e->length == UNDEFINED_LENGTH;
    if (!IsItemOrDelimiter(tag) && !container) {
      DICOMIOD* row = rows.RowOf(e);
      if (e->length == 0) {
        // An empty value has no values to count; only a type 1 attribute must have one.
        if (MustHaveValue(row)) bits |= CONFORMANCE_VM_MIN;
      } else if (known != nullptr) {
        const bool cached = e->valueCount != 0xFFFFFFFFu;
        uint32_t count = IsSingleValueVR(e->vr) ? 1 : GetCountValue(e);
        if (!cached) FreeCachedValue(e);
        if (count < known->minVM || count == 0) bits |= CONFORMANCE_VM_MIN;
        if (count > known->maxVM) bits |= CONFORMANCE_VM_MAX;
        if (known->divideVM != 0 && count % known->divideVM != 0) bits |= CONFORMANCE_VM_DIVIDE;
      }
    } else if (container) {
      rows.RowOf(e);  // remembers the sequence's row for its items' elements
    }
    if (bits == 0) continue;
    clean = false;
    if (callback != nullptr && callback(e, bits, userData) == 0) {
      stopped = true;
      break;
    }
  }
  // Every frame of every pixel data element must be describable; a pixel
  // data element of no frames is judged on its first.
  for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); !stopped && e != nullptr;
       e = GetNextElement(e, false, true)) {
    if (e->tag != TAG_PIXEL_DATA) continue;
    const uint32_t frames = std::max<uint32_t>(GetCountImage(e), 1);
    for (uint32_t f = 0; f < frames; ++f) {
      DICOMIMAGE image;
      if (GetInfoImage(e, &image, f) == DICOM_SUCCESS) continue;
      clean = false;
      if (callback != nullptr && callback(e, CONFORMANCE_IMAGE, userData) == 0) stopped = true;
      break;  // one finding per element
    }
  }
  conformanceRunning_ = false;
  return clean;
}
