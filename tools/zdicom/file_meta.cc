/*
 * Fills in the identity the tool writes into the meta group and makes new UIDs.
 * PutFileMetaIdentity writes (0002,0001) as the bytes 00 01, inserting it as OB when it is absent,
 * and sets both implementation values through SetText. RandomUid does not touch any data set.
 */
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
  // Four 32-bit limbs, most significant first (no 128-bit integers on 32-bit targets).
  uint32_t limbs[4];
  for (uint32_t& limb : limbs) limb = device();
  std::string digits;
  bool zero = false;
  while (!zero) {
    uint64_t remainder = 0;
    zero = true;
    for (uint32_t& limb : limbs) {
      const uint64_t value = remainder << 32 | limb;
      limb = static_cast<uint32_t>(value / 10);
      remainder = value % 10;
      zero = zero && limb == 0;
    }
    // Each pass divides the 128-bit number by 10 limb by limb, carrying each remainder into the
    // next lower limb. The final remainder is the lowest decimal digit, which is prepended. The
    // loop ends when the quotient is zero: for example, 123 gives 3, then 2, then 1.
    digits.insert(digits.begin(), static_cast<char>('0' + remainder));
  }
  return "2.25." + digits;
}

}  // namespace zdtool
