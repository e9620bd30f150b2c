// kernel/bitmap_export.cc: pieces shared by the PNG and PGM writers.
#include "kernel/bitmap_export.h"

#include "kernel/bitmap_copy.h"
#include "kernel/bitmap_layout.h"

namespace zd::kernel {

std::int32_t CheckExportArguments(const struct_ZARN_Bitmap* bmp, std::uint32_t size,
                                  const char* path) {
  // An empty path is refused like a null one; the bitmap is checked last.
  if (!bmp || !path || !*path) return ZK_ERROR_BAD_PARAMETER;
  if (size != kBitmapRecordSize) return ZK_ERROR_STRUCT_SIZE;
  return CheckAllocated(bmp);
}

UprightBitmap::~UprightBitmap() {
  // The copy is freed only when Prepare made it.
  if (owned_) ReleaseMemory(&copy_);
}

std::int32_t UprightBitmap::Prepare(const struct_ZARN_Bitmap& bmp) {
  // An upright bitmap is used as it is, so it must outlive this object.
  if (bmp.viewPerspective == ZK_VIEW_TOP_LEFT) {
    view_ = &bmp;
    return ZK_SUCCESS;
  }
  const std::int32_t rc = CopyBitmap(&copy_, bmp, true);
  // On failure no view is set and owned_ stays false.
  if (rc != ZK_SUCCESS) return rc;
  owned_ = true;
  view_ = &copy_;
  return ZK_SUCCESS;
}

GraySampleMap::GraySampleMap(const struct_ZARN_Bitmap& bmp) {
  int bits = bmp.bitsPerPixel == 12 ? 12 : 16;
  // A valid highBit replaces the default width. With highBit 11 and signed samples, the mask is
  // 0xFFF and the offset 0x800, so cell 0x800 (-2048) maps to 0.
  if (bmp.highBit >= 0 && bmp.highBit < 16) bits = bmp.highBit + 1;
  mask = (1u << bits) - 1;
  offset = (bmp.flags & ZK_FLAG_SIGNED) ? 1u << (bits - 1) : 0u;
}

bool HasGrayPalette(const struct_ZARN_Bitmap& bmp) {
  const std::uint32_t entries = PaletteEntries(bmp.bitsPerPixel);
  if (!bmp.colorTable || entries == 0) return false;
  for (std::uint32_t i = 0; i < entries; ++i) {
    const ZARN_RGBQUAD& q = bmp.colorTable[i];
    if (q.red != q.green || q.green != q.blue) return false;
  }
  return true;
}

bool HasIdentityGrayPalette(const struct_ZARN_Bitmap& bmp) {
  if (!HasGrayPalette(bmp)) return false;
  const std::uint32_t entries = PaletteEntries(bmp.bitsPerPixel);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Only red is compared because HasGrayPalette already required equal channels. With 256
    // entries every index must equal its level; with 2 entries the levels must be 0 and 255.
    if (bmp.colorTable[i].red != i * 255 / (entries - 1)) return false;
  }
  return true;
}

// If fopen fails, get() returns null.
OutputFile::OutputFile(const char* path) : path_(path), file_(std::fopen(path, "wb")) {}

OutputFile::~OutputFile() {
  if (file_) {
    std::fclose(file_);
    // A file that was never committed is closed and deleted.
    std::remove(path_);
  }
}

std::int32_t OutputFile::Commit() {
  // ferror catches write errors from earlier calls that fflush alone would not report.
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const bool closed = std::fclose(file_) == 0;
  // Clearing the handle stops the destructor from closing or removing the file again.
  file_ = nullptr;
  if (flushed && closed) return ZK_SUCCESS;
  std::remove(path_);
  return ZK_ERROR_FILE_WRITE;
}

}  // namespace zd::kernel
