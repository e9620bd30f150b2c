// Writes overlay plane 0 (group 6000) into a copy of an image: 7 rows x 13
// columns, two frames, pixel (f, r, c) set when (3r + 5c + 7f) % 4 == 0 or
// r == c. overlay_peers.py reads it back with pydicom and DCMTK.
//   overlay_writer IN.dcm OUT.dcm
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: overlay_writer IN.dcm OUT.dcm\n");
    return 2;
  }
  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(argv[1], DS_LOAD_CLOSE);
  if (rc != DICOM_SUCCESS) {
    std::fprintf(stderr, "load: %u\n", rc);
    return 1;
  }
  const int rows = 7, columns = 13;
  OVERLAYATTRIBUTES attrs;
  std::memset(&attrs, 0, sizeof attrs);
  attrs.structSize = sizeof attrs;
  attrs.rows = rows;
  attrs.columns = columns;
  attrs.frames = 2;
  std::strcpy(attrs.type, "G");
  std::strcpy(attrs.description, "written by zdicom");
  rc = ds.SetOverlayAttributes(0, &attrs, 0);
  for (uint32_t frame = 0; frame < 2 && rc == DICOM_SUCCESS; ++frame) {
    const int stride = (columns + 7) / 8;
    std::vector<uint8_t> data(static_cast<size_t>(stride * rows), 0);
    for (int r = 0; r < rows; ++r) {
      for (int c = 0; c < columns; ++c) {
        if ((3 * r + 5 * c + 7 * static_cast<int>(frame)) % 4 == 0 || r == c) {
          data[r * stride + c / 8] |= static_cast<uint8_t>(0x80 >> (c % 8));
        }
      }
    }
    const ZARN_RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    struct_ZARN_Bitmap bitmap;
    if (Z_KernelAllocBitmap(&bitmap, sizeof bitmap, ZK_MEMORY_FAMILY_1, columns, rows, 1, ZK_ORDER_PALETTE, palette,
                            ZK_VIEW_TOP_LEFT, data.data(), static_cast<uint32_t>(data.size())) != ZK_SUCCESS) {
      std::fprintf(stderr, "bitmap\n");
      return 1;
    }
    rc = ds.SetOverlayBitmap(0, &bitmap, frame, 0);
    Z_KernelFreeBitmap(&bitmap);
  }
  if (rc == DICOM_SUCCESS) rc = ds.SaveDS(argv[2], 0);
  if (rc != DICOM_SUCCESS) {
    std::fprintf(stderr, "overlay: %u\n", rc);
    return 1;
  }
  return 0;
}
