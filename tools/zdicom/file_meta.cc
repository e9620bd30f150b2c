#include "tools/zdicom/file_meta.h"

#include <cstring>

#include "tools/zdicom/net_common.h"

namespace zdtool {

void SetText(ZDicomDS* ds, uint32_t tag, const char* text) {
  ds->FindSetValue(nullptr, tag, text, static_cast<uint32_t>(std::strlen(text)), VALUE_TYPE_CHAR);
}

void PutFileMetaIdentity(ZDicomDS* ds) {
  static const uint8_t kMetaVersion[2] = {0x00, 0x01};
  DICOMELEMENT* version = ds->FindFirstElement(nullptr, 0x00020001, true);
  if (version == nullptr) version = ds->InsertElement(nullptr, false, 0x00020001, VR_OB, false, 0);
  if (version != nullptr) ds->SetBinaryValue(version, kMetaVersion, sizeof kMetaVersion);
  SetText(ds, 0x00020012, kImplementationClass);
  SetText(ds, 0x00020013, kImplementationVersion);
}

}  // namespace zdtool
