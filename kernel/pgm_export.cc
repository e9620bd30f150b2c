// kernel/pgm_export.cc: writes a gray bitmap as a binary PGM (P5) file.
//
// 1- and 8-bit bitmaps are written through their gray palette, so the file
// shows what the palette shows; deep gray keeps its sample values.
#include <exception>
#include <vector>

#include "kernel/bitmap_export.h"
#include "kernel/bitmap_layout.h"

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

// Only 12- and 16-bit gray, or depths whose palette passes HasGrayPalette, are written. Pixels are
// read from upright.get(), not from source.
std::int32_t SavePgm(const struct_ZARN_Bitmap& source, const char* path) {
  const std::int32_t bpp = source.bitsPerPixel;
  const bool deep = bpp == 12 || bpp == 16;
  if (!deep && !HasGrayPalette(source)) return ZK_ERROR_FORMAT;
  UprightBitmap upright;
  const std::int32_t rc = upright.Prepare(source);
  if (rc != ZK_SUCCESS) return rc;
  const struct_ZARN_Bitmap& bmp = upright.get();
  const GraySampleMap map(bmp);

  OutputFile file(path);
  if (!file.get()) return ZK_ERROR_FILE_OPEN;
  // Deep files use map.mask as the maximum sample value. A maximum above 255 makes each PGM sample
  // two bytes, high byte first, which is how the row loop writes them.
  std::fprintf(file.get(), "P5\n%d %d\n%u\n", bmp.width, bmp.height, deep ? map.mask : 255u);
  std::vector<std::uint8_t> line(static_cast<std::size_t>(bmp.width) * (deep ? 2 : 1));
  for (std::int32_t y = 0; y < bmp.height; ++y) {
    const std::uint8_t* in = RowPointer(bmp, y);
    for (std::int32_t x = 0; x < bmp.width; ++x) {
      const std::uint32_t cell = ReadPixel(in, bpp, x);
      if (deep) {
        const std::uint16_t v = map(cell);
        line[2 * static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(v >> 8);
        line[2 * static_cast<std::size_t>(x) + 1] = static_cast<std::uint8_t>(v);
      } else {
        // For palette depths, each index's red component is written as its gray level.
        line[static_cast<std::size_t>(x)] = bmp.colorTable[cell].red;
      }
    }
    if (std::fwrite(line.data(), 1, line.size(), file.get()) != line.size())
      return ZK_ERROR_FILE_WRITE;
  }
  // The result of Commit is returned; the error returns above never reach it.
  return file.Commit();
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSavePGM(const struct_ZARN_Bitmap* bmp,
                                                           uint32_t size, const char* path) {
  const std::int32_t rc = zk::CheckExportArguments(bmp, size, path);
  if (rc != ZK_SUCCESS) return rc;
  // 24- and 32-bit colour is refused before any copy is made.
  if (bmp->bitsPerPixel == 24 || bmp->bitsPerPixel == 32) return ZK_ERROR_FORMAT;
  try {
    return zk::detail::SavePgm(*bmp, path);
  } catch (const std::exception&) {
    return ZK_ERROR_NO_MEMORY;
  }
}
