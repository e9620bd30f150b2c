#include "tools/zdicom/file_meta.h"

#include <cstring>
#include <random>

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

// A UID of the 2.25 root: a random 128-bit number in decimal.
std::string RandomUid() {
  std::random_device device;
  unsigned __int128 n = 0;
  for (int i = 0; i < 4; ++i) n = n << 32 | device();
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
    n /= 10;
  } while (n != 0);
  return "2.25." + digits;
}

}  // namespace zdtool
