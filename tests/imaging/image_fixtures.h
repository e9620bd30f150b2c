// Small image data sets built in memory for the imaging tests.
#ifndef ZDICOM_TESTS_IMAGING_IMAGE_FIXTURES_H
#define ZDICOM_TESTS_IMAGING_IMAGE_FIXTURES_H

#include <zdicom/zdicom.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zdtest {

constexpr uint32_t kPixelData = 0x7FE00010;

// Sets a top-level US value, replacing one already there.
inline void PutUs(ZDicomDS& ds, uint32_t tag, std::vector<uint16_t> values) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || ds.GetLevelElement(e) != 0) e = ds.InsertElement(nullptr, false, tag, VR_US, false, 0);
  ds.SetShortValue(e, reinterpret_cast<const int16_t*>(values.data()), static_cast<uint32_t>(values.size()));
}

// Sets a top-level text value, replacing one already there.
inline void PutText(ZDicomDS& ds, uint32_t tag, const std::string& text) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || ds.GetLevelElement(e) != 0) e = ds.InsertElement(nullptr, false, tag, 0, false, 0);
  ds.SetBinaryValue(e, text.data(), static_cast<uint32_t>(text.size()));
}

// A native image: rows x columns, `frames` frames of zero samples.
inline DICOMELEMENT* Image(ZDicomDS& ds, uint16_t rows, uint16_t columns, uint16_t samples, uint16_t bits,
                    const char* photometric, uint32_t frames = 1) {
  PutUs(ds, 0x00280010, {rows});
  PutUs(ds, 0x00280011, {columns});
  PutUs(ds, 0x00280002, {samples});
  PutUs(ds, 0x00280100, {bits});
  PutUs(ds, 0x00280101, {bits});
  PutUs(ds, 0x00280102, {static_cast<uint16_t>(bits - 1)});
  PutUs(ds, 0x00280103, {0});
  if (photometric != nullptr) PutText(ds, 0x00280004, photometric);
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, kPixelData, bits > 8 ? VR_OW : VR_OB, false, 0);
  const uint64_t frameBytes = bits == 1 ? (columns + 7) / 8 * rows : uint64_t{rows} * columns * samples * ((bits + 7) / 8);
  std::vector<uint8_t> bytes(frameBytes * frames);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i / frameBytes);  // frame number
  ds.SetBinaryValue(pixels, bytes.data(), static_cast<uint32_t>(bytes.size()));
  return pixels;
}

// Encapsulated pixel data: an offset table and fragments under `syntax`.
inline DICOMELEMENT* Encapsulated(ZDicomDS& ds, const char* syntax, int32_t frames, const std::vector<std::string>& items) {
  PutText(ds, 0x00020010, syntax);
  PutUs(ds, 0x00280010, {8});
  PutUs(ds, 0x00280011, {8});
  PutUs(ds, 0x00280100, {8});
  PutText(ds, 0x00280004, "MONOCHROME2 ");
  if (frames > 0) ds.FindSetValue(nullptr, 0x00280008, &frames, 1, VALUE_TYPE_LONG);
  DICOMELEMENT* pixels = ds.InsertElement(nullptr, false, kPixelData, VR_OB, true, 0);
  for (const std::string& bytes : items) {
    DICOMELEMENT* item = ds.InsertElement(pixels, true, TAG_ITEM, VR_OB, false, 0xFFFFFFFF);
    if (!bytes.empty()) ds.SetBinaryValue(item, bytes.data(), static_cast<uint32_t>(bytes.size()));
  }
  return pixels;
}

}  // namespace zdtest

#endif
