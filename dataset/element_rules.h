// dataset/element_rules.h: facts about elements that reader and writer share.
#ifndef ZDICOM_DATASET_ELEMENT_RULES_H
#define ZDICOM_DATASET_ELEMENT_RULES_H

#include <zdicom/dataset.h>

#include <cstdint>

namespace zd {

// Explicit VRs whose header has two reserved bytes and a 32-bit length
// (PS3.5 7.1.2), including those added to the standard since 2004.
inline bool HasLongHeader(uint16_t vr) {
  switch (vr) {
    case VR_OB: case VR_OW: case VR_OF: case VR_SQ: case VR_UT: case VR_UN:
    case VR_OD: case VR_OL: case VR_OV: case VR_SV: case VR_UC: case VR_UR: case VR_UV:
      return true;
    default:
      return false;
  }
}

// Elements whose value is the stream offset of a directory record item.
inline bool IsDirectoryOffset(uint32_t tag) {
  return tag == 0x00041200 || tag == 0x00041202 || tag == 0x00041400 || tag == 0x00041420 || tag == 0x00041504;
}

// Bytes that turn around together when the byte order changes: the VR's
// unit, with AT as two 16-bit units (group, element); 1 for byte data. The
// VRs the standard added after the VR table's edition are known here, since
// the table (which callers can edit) has no rows for them.
inline unsigned SwapUnitOf(uint16_t vr) {
  switch (vr) {
    case VR_AT: return 2;
    case VR_OL: return 4;
    case VR_OD: case VR_OV: case VR_SV: case VR_UV: return 8;
    default: break;
  }
  const DICOMVR* row = ZDicomVR::Find(vr);
  return row != nullptr && row->unitSize > 1 ? row->unitSize : 1;
}

}  // namespace zd

#endif
