// kernel/file_loader.h: the pieces of the kernel's file loader that its
// filters share: picture readers over a file's bytes, the size bound they
// apply, and the row hand-over every load ends with.
#ifndef ZDICOM_KERNEL_FILE_LOADER_H
#define ZDICOM_KERNEL_FILE_LOADER_H

#include <zdicom/filter.h>
#include <zdicom/kernel.h>

#include <cstdint>
#include <span>

namespace zd::kernel {

// ZK_SUCCESS when a bitmap of `bitmapBytes` may be made from a file of
// `fileBytes`, else ZK_ERROR_TOO_LARGE: no picture format packs more than
// 2048 bitmap bytes into one file byte (zlib stops near 1032), so a header
// claiming more is damaged or hostile; pictures up to 64 MiB always pass.
std::int32_t CheckPictureSize(std::uint64_t bitmapBytes, std::uint64_t fileBytes);

// A PNG or JPEG file's bytes into `bmp` (an empty record), or only `info`
// when `bmp` is null. `info` is always filled as far as the header goes.
std::int32_t ReadPng(std::span<const std::uint8_t> file, struct_ZARN_Bitmap* bmp, ZARN_FileInfo* info);
std::int32_t ReadJpeg(std::span<const std::uint8_t> file, struct_ZARN_Bitmap* bmp, ZARN_FileInfo* info);

// Makes `target` (an empty record of `size` bytes) like `source`: size,
// depth, order, palette, display LUT, resolution, significant bits and
// range. Then every stored row of `source` goes to `callback` (when not
// null) with ZK_ROW_DATA, plus ZK_ROW_FIRST and ZK_ROW_LAST, and a line count
// of 1, and is stored in `target`. A callback value other than 1 stops the
// hand-over, frees `target` and is returned.
std::int32_t HandOverRows(const struct_ZARN_Bitmap& source, struct_ZARN_Bitmap* target, std::uint32_t size,
                          ZARN_FileInfo* info, ZARN_STATUSCALLBACK callback, void* user);

}  // namespace zd::kernel

#endif  // ZDICOM_KERNEL_FILE_LOADER_H
