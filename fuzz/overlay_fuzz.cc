// Overlay planes of an arbitrary data set: attributes, every frame as a
// bitmap, the planes burned into the image, and moved into a kernel bitmap
// and saved again into another data set.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/kernel.h>
#include <zdicom/overlay.h>
#include <zdicom/transfer_syntax.h>

#include <algorithm>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  std::vector<uint8_t> bytes(data + 1, data + size);
  if (bytes.empty()) return 0;
  ZDicomDS ds(nullptr);
  const uint16_t flags = (selector & 1) != 0 ? DS_EXPLICIT_VR | DS_LITTLE_ENDIAN : 0;
  if (ds.LoadDSMemory(bytes.data(), static_cast<uint32_t>(bytes.size()), flags) != DICOM_SUCCESS) return 0;

  // Planes in the pixel data decode the image frame: bound the work, not the
  // sizes the file claims (a small compressed stream may claim gigabytes).
  DICOMIMAGE image;
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, TAG_PIXEL_DATA, true);
  const bool imageKnown = pixels != nullptr && ds.GetInfoImage(pixels, &image, 0) == DICOM_SUCCESS;
  if (imageKnown && uint64_t{image.rows} * image.columns > (1u << 22)) return 0;

  uint32_t count = 0;
  ds.GetOverlayCount(&count);
  for (uint32_t i = 0; i < count; ++i) {
    OVERLAYATTRIBUTES a;
    uint32_t group = 0, hasData = 0;
    char layer[17];
    ds.GetOverlayActivationLayer(i, layer, sizeof layer);
    if (ds.GetOverlayAttributes(i, &a, sizeof a, &group, &hasData, 0) != DICOM_SUCCESS || !hasData) continue;
    // Bound the work, not the sizes the file claims.
    if (uint64_t{a.rows} * a.columns > (1u << 22)) continue;
    for (uint32_t f = 0; f < std::min<uint32_t>(a.frames, 3); ++f) {
      struct_ZARN_Bitmap plane;
      if (ds.GetOverlayBitmap(i, &plane, sizeof plane, f, 0) != DICOM_SUCCESS) continue;
      if ((selector & 2) != 0) ds.SetOverlayBitmap(i, &plane, f, 0);
      Z_KernelFreeBitmap(&plane);
    }
  }
  if (!imageKnown) return 0;
  struct_ZARN_Bitmap bitmap;
  const uint32_t frame = (selector >> 2) % 3;
  if (ds.GetImage(pixels, &bitmap, sizeof bitmap, frame, 0, 0, IMAGE_LOAD_OVERLAYS | ((selector >> 4) & 0x6), nullptr,
                  nullptr) != DICOM_SUCCESS) {
    return 0;
  }
  ZDicomDS out(nullptr);
  const uint32_t photometric = Z_KernelIsGrayscale(&bitmap) != ZK_GRAY_NONE ? PHOTOMETRIC_MONOCHROME2
                               : bitmap.bitsPerPixel == 8                   ? PHOTOMETRIC_PALETTE_COLOR
                                                                            : PHOTOMETRIC_RGB;
  out.InsertImage(nullptr, &bitmap, 0, COMPRESSION_NONE, photometric, 0, 0, IMAGE_INSERT_OVERLAYS, nullptr, nullptr);
  Z_KernelFreeBitmap(&bitmap);
  return 0;
}
