// kernel/bitmap_export.h: pieces shared by the PNG and PGM writers.
#ifndef ZDICOM_KERNEL_BITMAP_EXPORT_H
#define ZDICOM_KERNEL_BITMAP_EXPORT_H

#include <zdicom/kernel.h>

#include <cstdint>
#include <cstdio>

namespace zd::kernel {

// Checks the record and size argument of an export call.
std::int32_t CheckExportArguments(const struct_ZARN_Bitmap* bmp, std::uint32_t size,
                                  const char* path);

// The bitmap itself when it is top-left, else an upright copy it frees.
class UprightBitmap {
 public:
  UprightBitmap() = default;
  UprightBitmap(const UprightBitmap&) = delete;
  UprightBitmap& operator=(const UprightBitmap&) = delete;
  ~UprightBitmap();

  std::int32_t Prepare(const struct_ZARN_Bitmap& bmp);
  const struct_ZARN_Bitmap& get() const { return *view_; }

 private:
  const struct_ZARN_Bitmap* view_ = nullptr;
  struct_ZARN_Bitmap copy_{};
  bool owned_ = false;
};

// Maps a 12/16-bit cell to an unsigned sample of bits 0..highBit: bits above
// the high bit (overlays may live there) are dropped, and signed samples are
// shifted so that the most negative value becomes 0.
struct GraySampleMap {
  std::uint32_t mask;
  std::uint32_t offset;

  explicit GraySampleMap(const struct_ZARN_Bitmap& bmp);
  std::uint16_t operator()(std::uint32_t cell) const {
    return static_cast<std::uint16_t>((cell + offset) & mask);
  }
};

// Every entry of the 2^bpp palette has red = green = blue.
bool HasGrayPalette(const struct_ZARN_Bitmap& bmp);
// The palette is the black-to-white ramp, so indexes are gray levels.
bool HasIdentityGrayPalette(const struct_ZARN_Bitmap& bmp);

// An output file that is removed unless Commit succeeds.
class OutputFile {
 public:
  explicit OutputFile(const char* path);
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  std::FILE* get() const { return file_; }
  // Flushes and closes; ZK_ERROR_FILE_WRITE (file removed) when that fails.
  std::int32_t Commit();

 private:
  const char* path_;
  std::FILE* file_;
};

}  // namespace zd::kernel

#endif
