// Helpers shared by the kernel tests: an owning bitmap and a leak probe.
#ifndef ZDICOM_TESTS_KERNEL_TEST_UTIL_H
#define ZDICOM_TESTS_KERNEL_TEST_UTIL_H

#include <gtest/gtest.h>
#include <zdicom/kernel.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/memory.h"
#include "tests/common/temp_paths.h"

namespace zd::kernel::testing {

// A bitmap record freed at scope exit.
struct OwnedBitmap {
  struct_ZARN_Bitmap rec;
  OwnedBitmap() { std::memset(&rec, 0, sizeof rec); }
  ~OwnedBitmap() {
    if (rec.structSize == sizeof rec) Z_KernelFreeBitmap(&rec);
  }
  OwnedBitmap(const OwnedBitmap&) = delete;
  OwnedBitmap& operator=(const OwnedBitmap&) = delete;
  struct_ZARN_Bitmap* operator->() { return &rec; }
  struct_ZARN_Bitmap* get() { return &rec; }
};

inline std::int32_t OrderFor(std::int32_t bpp) {
  if (bpp == 12 || bpp == 16) return ZK_ORDER_GRAY;
  if (bpp == 24 || bpp == 32) return ZK_ORDER_BGR;
  return ZK_ORDER_PALETTE;
}

// Allocates from family 1 with the order that suits bpp; data may be empty.
inline std::int32_t Alloc(OwnedBitmap& bmp, std::int32_t width, std::int32_t height,
                          std::int32_t bpp, std::int32_t perspective = ZK_VIEW_TOP_LEFT,
                          const std::vector<std::uint8_t>& data = {}) {
  return Z_KernelAllocBitmap(bmp.get(), sizeof(struct_ZARN_Bitmap), ZK_MEMORY_FAMILY_1, width,
                             height, bpp, OrderFor(bpp), nullptr, perspective,
                             data.empty() ? nullptr : data.data(),
                             static_cast<std::uint32_t>(data.size()));
}

// Records the live blocks of both families; Leaked() compares against them.
class LeakProbe {
 public:
  LeakProbe() : first_(LiveBlocks(1)), second_(LiveBlocks(2)) {}
  std::int64_t Family1Delta() const { return LiveBlocks(1) - first_; }
  std::int64_t Family2Delta() const { return LiveBlocks(2) - second_; }
  bool Balanced() const { return Family1Delta() == 0 && Family2Delta() == 0; }

 private:
  std::int64_t first_;
  std::int64_t second_;
};

// Reads stored row `row` through access/release.
inline std::vector<std::uint8_t> ReadRow(struct_ZARN_Bitmap* bmp, std::int32_t row) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(bmp->bytesPerLine));
  Z_KernelAccessBitmap(bmp);
  const std::int32_t n =
      Z_KernelGetRow(bmp, out.data(), row, static_cast<std::uint32_t>(out.size()));
  Z_KernelReleaseBitmap(bmp);
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

// A file name in the temporary folder, unique to this object and removed at
// scope exit, so parallel runs never share output files.
class TempFile {
 public:
  explicit TempFile(const char* name)
      : path_(zd::test::UniqueTempName("zdicom") + "_" + name) {}
  ~TempFile() { std::remove(path_.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  const char* c_str() const { return path_.c_str(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace zd::kernel::testing

#endif
