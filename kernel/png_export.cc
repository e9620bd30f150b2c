// kernel/png_export.cc: writes a bitmap as a PNG file with libpng.
#include <png.h>

#include <exception>
#include <vector>

#include "kernel/bitmap_export.h"
#include "kernel/bitmap_layout.h"

namespace zk = zd::kernel;

namespace zd::kernel::detail {
namespace {

// Everything the libpng calls need, worked out before any setjmp frame.
struct PngPlan {
  png_uint_32 width;
  png_uint_32 height;
  int bit_depth;
  int color_type;
  // Rows are stored blue first, and libpng is told to swap them into the file's red-first order.
  bool bgr;
  // Set for 32-bit rows, whose fourth byte per pixel is dropped while writing.
  bool strip_filler;
  png_color palette[256];
  int palette_entries;
  png_uint_32 x_ppm;  // 0: no pHYs chunk
  png_uint_32 y_ppm;
};

// Never returns: it jumps back to the setjmp in WritePngStream, which frees the structs and
// reports a write error.
[[noreturn]] void OnPngError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void OnPngWarning(png_structp, png_const_charp) {}

// Holds no object with a destructor: libpng leaves it through longjmp.
std::int32_t WritePngStream(std::FILE* file, const PngPlan* plan, png_bytep* rows) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, OnPngWarning);
  if (!png) return ZK_ERROR_NO_MEMORY;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return ZK_ERROR_NO_MEMORY;
  }
  // Set only after both structs exist, so the jump target can destroy both. Any libpng error from
  // here on returns ZK_ERROR_FILE_WRITE.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return ZK_ERROR_FILE_WRITE;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, plan->width, plan->height, plan->bit_depth, plan->color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (plan->color_type == PNG_COLOR_TYPE_PALETTE)
    png_set_PLTE(png, info, plan->palette, plan->palette_entries);
  if (plan->x_ppm && plan->y_ppm)
    png_set_pHYs(png, info, plan->x_ppm, plan->y_ppm, PNG_RESOLUTION_METER);
  png_write_info(png, info);
  // Transforms set after png_write_info apply to the rows written below.
  if (plan->bgr) png_set_bgr(png);
  if (plan->strip_filler) png_set_filler(png, 0, PNG_FILLER_AFTER);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return ZK_SUCCESS;
}

// Converts dots per inch to pixels per metre with rounding: 300 dpi gives (3000000 + 127) / 254 =
// 11811. Zero or a negative value gives 0, which skips the pHYs chunk.
png_uint_32 PixelsPerMetre(std::int32_t dpi) {
  return dpi > 0 ? static_cast<png_uint_32>((static_cast<std::int64_t>(dpi) * 10000 + 127) / 254)
                 : 0;
}

std::int32_t SavePng(const struct_ZARN_Bitmap& source, const char* path) {
  UprightBitmap upright;
  std::int32_t rc = upright.Prepare(source);
  if (rc != ZK_SUCCESS) return rc;
  const struct_ZARN_Bitmap& bmp = upright.get();

  // The plan is value-initialised, so bgr, strip_filler and palette_entries stay zero unless a
  // case sets them.
  PngPlan plan{};
  plan.width = static_cast<png_uint_32>(bmp.width);
  plan.height = static_cast<png_uint_32>(bmp.height);
  plan.x_ppm = PixelsPerMetre(bmp.xResolution);
  plan.y_ppm = PixelsPerMetre(bmp.yResolution);
  std::vector<png_bytep> rows(static_cast<std::size_t>(bmp.height));
  std::vector<png_byte> deep;  // 16-bit samples, big-endian as PNG wants
  switch (bmp.bitsPerPixel) {
    case 1:
    case 8:
      plan.bit_depth = bmp.bitsPerPixel;
      // An identity gray palette is written as plain gray with no PLTE chunk. Any other palette is
      // copied in full, PaletteEntries entries, reordered to red, green, blue.
      if (HasIdentityGrayPalette(bmp)) {
        plan.color_type = PNG_COLOR_TYPE_GRAY;
      } else {
        plan.color_type = PNG_COLOR_TYPE_PALETTE;
        plan.palette_entries = static_cast<int>(PaletteEntries(bmp.bitsPerPixel));
        for (int i = 0; i < plan.palette_entries; ++i) {
          const ZARN_RGBQUAD& q = bmp.colorTable[i];
          plan.palette[i] = png_color{q.red, q.green, q.blue};
        }
      }
      break;
    case 12:
    case 16: {
      // 12- and 16-bit samples both go out at depth 16 after GraySampleMap. They sit in a separate
      // big-endian buffer that lives until the write ends.
      plan.bit_depth = 16;
      plan.color_type = PNG_COLOR_TYPE_GRAY;
      const GraySampleMap map(bmp);
      const std::size_t line = static_cast<std::size_t>(bmp.width) * 2;
      deep.resize(line * static_cast<std::size_t>(bmp.height));
      for (std::int32_t y = 0; y < bmp.height; ++y) {
        const std::uint8_t* in = RowPointer(bmp, y);
        png_byte* out = deep.data() + static_cast<std::size_t>(y) * line;
        for (std::int32_t x = 0; x < bmp.width; ++x) {
          const std::uint16_t v = map(ReadPixel(in, bmp.bitsPerPixel, x));
          out[2 * x] = static_cast<png_byte>(v >> 8);
          out[2 * x + 1] = static_cast<png_byte>(v);
        }
        rows[static_cast<std::size_t>(y)] = out;
      }
      break;
    }
    // Every other depth is written as 8-bit RGB straight from the bitmap rows.
    default:
      plan.bit_depth = 8;
      plan.color_type = PNG_COLOR_TYPE_RGB;
      plan.bgr = true;
      plan.strip_filler = bmp.bitsPerPixel == 32;
      break;
  }
  // Without a converted buffer, the rows point straight into the bitmap.
  if (deep.empty()) {
    for (std::int32_t y = 0; y < bmp.height; ++y)
      rows[static_cast<std::size_t>(y)] = RowPointer(bmp, y);
  }

  OutputFile file(path);
  if (!file.get()) return ZK_ERROR_FILE_OPEN;
  rc = WritePngStream(file.get(), &plan, rows.data());
  // Commit runs only when libpng finished without error.
  return rc == ZK_SUCCESS ? file.Commit() : rc;
}

}  // namespace
}  // namespace zd::kernel::detail

ZDICOM_EXTERN_C ZDICOM_EXPORT int32_t ZAPI Z_KernelSavePNG(const struct_ZARN_Bitmap* bmp,
                                                           uint32_t size, const char* path) {
  const std::int32_t rc = zk::CheckExportArguments(bmp, size, path);
  if (rc != ZK_SUCCESS) return rc;
  try {
    return zk::detail::SavePng(*bmp, path);
  } catch (const std::exception&) {
    return ZK_ERROR_NO_MEMORY;
  }
}
