// The kernel's file loader over arbitrary bytes: PNG, JPEG and, for anything
// else, the DICOM filter entry points. The bytes go through a temporary file,
// as the loader reads files; the first byte picks the page and depth asked for.
#include <zdicom/filter.h>
#include <zdicom/kernel.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>

#include "kernel/file_loader.h"

namespace {

// One file for the whole run, rewritten for every input.
const std::string& ScratchPath() {
  static const std::string path = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "zdicom-loader-fuzz-XXXXXX").string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) std::abort();
    ::close(fd);
    std::atexit([] { std::remove(ScratchPath().c_str()); });
    return pattern;
  }();
  return path;
}

constexpr int32_t kDepths[] = {0, 8, 12, 16, 24, 0, 8, 24};

int32_t StopAtRow(ZARN_FileInfo*, struct_ZARN_Bitmap*, uint8_t*, uint32_t, int32_t row, int32_t, void* user) {
  return row >= *static_cast<int32_t*>(user) ? -42 : 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t selector = data[0];
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  // The picture readers straight from memory.
  ZARN_FileInfo info = {};
  struct_ZARN_Bitmap bmp;
  Z_KernelInitBitmap(&bmp, sizeof bmp, 0, 0, 0);
  if (zd::kernel::ReadPng(bytes, &bmp, &info) == ZK_SUCCESS) Z_KernelFreeBitmap(&bmp);
  Z_KernelInitBitmap(&bmp, sizeof bmp, 0, 0, 0);
  if (zd::kernel::ReadJpeg(bytes, &bmp, &info) == ZK_SUCCESS) Z_KernelFreeBitmap(&bmp);

  // The loader through a file, DICOM included.
  const std::string& path = ScratchPath();
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return 0;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !written) return 0;
  const int32_t page = (selector >> 3) % 4;  // 0 and beyond the last page too
  Z_KernelFileInfo(path.c_str(), page, &info, sizeof info);
  int32_t stopRow = (selector & 0x80) != 0 ? 1 : 1 << 30;
  if (Z_KernelLoadFile(path.c_str(), &bmp, sizeof bmp, page, kDepths[selector % 8], StopAtRow, &stopRow) ==
      ZK_SUCCESS) {
    Z_KernelFreeBitmap(&bmp);
  }
  char comment[32];
  Z_KernelReadComment(path.c_str(), ZK_COMMENT_FIRST + selector % ZK_COMMENT_COUNT, comment, sizeof comment);
  return 0;
}
