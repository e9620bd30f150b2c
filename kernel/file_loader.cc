// kernel/file_loader.cc: finds the filter for a file and gives back a bitmap.
// PNG and JPEG are recognised by their signatures; everything else goes to
// the DICOM filter entry points, which reject what is not DICOM.
#include "kernel/file_loader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/bitmap_layout.h"
#include "platform/file_io.h"

namespace zd::kernel {
namespace {

// Any bitmap larger than 0xFFFFFFFF bytes is refused whatever the file size, and this cap is
// checked before the 64 MiB allowance.
constexpr std::uint64_t kAlwaysAllowed = 64ull << 20;
constexpr std::uint64_t kBytesPerFileByte = 2048;
constexpr std::uint64_t kBlockLimit = 0xFFFFFFFFull;
// A picture file is read whole; larger ones are no pictures we make bitmaps of.
constexpr std::int64_t kMaxPictureFile = 1ll << 30;

// Anything without a PNG or JPEG signature is treated as DICOM, so that filter alone decides what
// it accepts.
enum class Kind { kPng, kJpeg, kDicom };

// An open descriptor that closes itself.
struct Descriptor {
  int fd = -1;
  explicit Descriptor(const char* path) : fd(zd::platform::OpenFile(path, {})) {}
  ~Descriptor() {
    if (fd >= 0) zd::platform::CloseFile(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
};

// Only the first 8 bytes at offset 0 are read. PNG needs all 8 to match, while JPEG needs just the
// start-of-image marker and the first byte of the next marker. A short or unreadable file falls
// through to kDicom.
Kind KindOf(int fd) {
  std::uint8_t head[8] = {};
  const std::size_t got = zd::platform::ReadAt(fd, head, sizeof head, 0);
  static constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == 8 && std::memcmp(head, kPngSignature, 8) == 0) return Kind::kPng;
  if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) return Kind::kJpeg;
  return Kind::kDicom;
}

// The whole file, for the picture readers.
std::int32_t ReadWhole(int fd, std::vector<std::uint8_t>* bytes) {
  // A negative size is treated as a failed query. The 1 GiB cap is applied before the buffer is
  // allocated.
  const std::int64_t size = zd::platform::FileSize(fd);
  if (size < 0) return ZK_ERROR_BAD_PARAMETER;
  if (size > kMaxPictureFile) return ZK_ERROR_TOO_LARGE;
  try {
    bytes->resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return ZK_ERROR_NO_MEMORY;
  }
  std::size_t done = 0;
  // ReadAt may return fewer bytes than asked, so reading resumes at offset `done`. A zero return
  // means the file ended before the size FileSize reported.
  while (done < bytes->size()) {
    const std::size_t got = zd::platform::ReadAt(fd, bytes->data() + done, bytes->size() - done, done);
    if (got == 0) return ZK_ERROR_DATA_END;
    done += got;
  }
  return ZK_SUCCESS;
}

// `bmp` may be null; the readers then fill only `info`. The bytes live in a local vector, so they
// are released when this returns.
std::int32_t ReadPicture(Kind kind, int fd, struct_ZARN_Bitmap* bmp, ZARN_FileInfo* info) {
  std::vector<std::uint8_t> bytes;
  const std::int32_t rc = ReadWhole(fd, &bytes);
  if (rc != ZK_SUCCESS) return rc;
  return kind == Kind::kPng ? ReadPng(bytes, bmp, info) : ReadJpeg(bytes, bmp, info);
}

// `loaded` at depth `bpp` (0: as it is), replacing it.
std::int32_t ConvertDepth(struct_ZARN_Bitmap* loaded, std::int32_t bpp) {
  // Depths 12 and 16 always become gray. Depth 8 becomes gray for a grayscale picture, and
  // otherwise goes through an optimized color reduction. For example, 8 on an RGB picture takes
  // the Z_KernelColorResolution path with ZK_COLORRES_OPTIMIZED.
  if (bpp == 0 || bpp == loaded->bitsPerPixel) return ZK_SUCCESS;
  const bool gray = Z_KernelIsGrayscale(loaded) != ZK_GRAY_NONE;
  if (bpp == 12 || bpp == 16 || (bpp == 8 && gray)) return Z_KernelConvertToGray(loaded, kBitmapRecordSize, bpp);
  if (bpp != 8 && bpp != 24) return ZK_ERROR_BITS_PER_PIXEL;
  struct_ZARN_Bitmap converted;
  const std::int32_t rc = Z_KernelColorResolution(&converted, loaded, kBitmapRecordSize, bpp,
                                                  bpp == 8 ? ZK_COLORRES_OPTIMIZED : 0, nullptr, 0);
  if (rc != ZK_SUCCESS) return rc;
  // The old pixels are freed only after the conversion succeeded. On failure `loaded` is left as
  // it was.
  Z_KernelFreeBitmap(loaded);
  *loaded = converted;
  return ZK_SUCCESS;
}

}  // namespace

std::int32_t CheckPictureSize(std::uint64_t bitmapBytes, std::uint64_t fileBytes) {
  if (bitmapBytes > kBlockLimit) return ZK_ERROR_TOO_LARGE;
  if (bitmapBytes <= kAlwaysAllowed) return ZK_SUCCESS;
  // For example, a 200 MiB bitmap gives 209715200 / 2048 = 102400, so the file must be at least
  // 102400 bytes long.
  return bitmapBytes / kBytesPerFileByte <= fileBytes ? ZK_SUCCESS : ZK_ERROR_TOO_LARGE;
}

std::int32_t HandOverRows(const struct_ZARN_Bitmap& source, struct_ZARN_Bitmap* target, std::uint32_t size,
                          ZARN_FileInfo* info, ZARN_STATUSCALLBACK callback, void* user) {
  std::int32_t rc = CheckAllocated(&source);
  if (rc != ZK_SUCCESS) return rc;
  rc = Z_KernelAllocBitmap(target, size, source.memoryFamily, source.width, source.height, source.bitsPerPixel,
                           source.colorOrder, source.colorTable, source.viewPerspective, nullptr, 0);
  if (rc != ZK_SUCCESS) return rc;
  target->xResolution = source.xResolution;
  target->yResolution = source.yResolution;
  target->lowBit = source.lowBit;
  target->highBit = source.highBit;
  target->displayLowBit = source.displayLowBit;
  target->displayHighBit = source.displayHighBit;
  target->minValue = source.minValue;
  target->maxValue = source.maxValue;
  // The signed flag is the only flag bit carried over from `source`.
  target->flags |= source.flags & ZK_FLAG_SIGNED;
  if (source.displayLut != nullptr && source.displayLutCount != 0 &&
      (rc = Z_KernelSetDisplayLUT(target, source.displayLut, source.displayLutCount)) != ZK_SUCCESS) {
    Z_KernelFreeBitmap(target);
    return rc;
  }

  const std::int32_t rows = StoredRows(source);
  // Each row is copied into this buffer before the callback sees it, and the buffer is what gets
  // stored. Any change the callback makes to the row therefore ends up in `target`.
  const std::uint32_t line = static_cast<std::uint32_t>(source.bytesPerLine);
  std::vector<std::uint8_t> row;
  try {
    row.resize(line);
  } catch (const std::bad_alloc&) {
    Z_KernelFreeBitmap(target);
    return ZK_ERROR_NO_MEMORY;
  }
  // Row writes happen between Access and Release, and Release runs on every exit from the loop.
  Z_KernelAccessBitmap(target);
  for (std::int32_t y = 0; y < rows; ++y) {
    std::memcpy(row.data(), RowPointer(source, y), line);
    if (callback != nullptr) {
      const std::uint32_t flags = ZK_ROW_DATA | (y == 0 ? ZK_ROW_FIRST : 0u) | (y + 1 == rows ? ZK_ROW_LAST : 0u);
      const std::int32_t go = callback(info, target, row.data(), flags, y, 1, user);
      if (go != 1) {
        rc = go;
        break;
      }
    }
    const std::int32_t put = Z_KernelPutRow(target, row.data(), y, line);
    // Z_KernelPutRow returns the bytes it stored. A negative value is passed through as the error,
    // and a short count becomes ZK_ERROR_ROW_RANGE.
    if (put != static_cast<std::int32_t>(line)) {
      rc = put < 0 ? put : ZK_ERROR_ROW_RANGE;
      break;
    }
  }
  Z_KernelReleaseBitmap(target);
  // Any failure frees `target`, so the caller never receives a half-filled bitmap.
  if (rc != ZK_SUCCESS) Z_KernelFreeBitmap(target);
  return rc;
}

}  // namespace zd::kernel

namespace zk = zd::kernel;

extern "C" int32_t ZAPI Z_KernelFileInfo(const char* path, int32_t page, ZARN_FileInfo* info, uint32_t infoSize) {
  if (path == nullptr || info == nullptr) return ZK_ERROR_BAD_PARAMETER;
  // The struct size must match exactly, not just be large enough.
  if (infoSize != sizeof *info) return ZK_ERROR_STRUCT_SIZE;
  zk::Descriptor file(path);
  if (file.fd < 0) return ZK_ERROR_FILE_OPEN;
  const zk::Kind kind = zk::KindOf(file.fd);
  if (kind != zk::Kind::kDicom) {
    // The record is zeroed first because the picture readers fill only what the header gives.
    std::memset(info, 0, sizeof *info);
    const std::int32_t rc = zk::ReadPicture(kind, file.fd, nullptr, info);
    // snprintf truncates a long path to fit the name field and always terminates it.
    if (rc == ZK_SUCCESS) std::snprintf(info->name, sizeof info->name, "%s", path);
    return rc;
  }
  ZARN_FilterInfo context = {};
  context.structSize = sizeof context;
  // The DICOM info filter reads through the already open descriptor, which stays open until this
  // function returns.
  context.fileHandle = file.fd;
  context.page = page;
  const std::int32_t rc = fltInfo(&context);
  if (rc != ZK_SUCCESS) return rc;
  *info = context.info;
  std::snprintf(info->name, sizeof info->name, "%s", path);
  return ZK_SUCCESS;
}

extern "C" int32_t ZAPI Z_KernelLoadFile(const char* path, struct_ZARN_Bitmap* bmp, uint32_t size, int32_t page,
                                         int32_t bpp, ZARN_STATUSCALLBACK callback, void* user) {
  if (path == nullptr || bmp == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (size != sizeof *bmp) return ZK_ERROR_STRUCT_SIZE;
  // An unsupported depth is rejected before the file is opened.
  if (bpp != 0 && bpp != 8 && bpp != 12 && bpp != 16 && bpp != 24) return ZK_ERROR_BITS_PER_PIXEL;
  // `bmp` is made an empty record first, so an early return leaves it empty.
  Z_KernelInitBitmap(bmp, size, 0, 0, 0);
  zk::Descriptor file(path);
  if (file.fd < 0) return ZK_ERROR_FILE_OPEN;
  const zk::Kind kind = zk::KindOf(file.fd);
  std::int32_t rc;
  if (kind == zk::Kind::kDicom) {
    ZARN_FilterLoad context = {};
    context.structSize = sizeof context;
    context.fileName = path;
    context.page = page;
    context.bitsPerPixel = bpp;
    context.bitmap = bmp;
    context.bitmapSize = size;
    context.callback = callback;
    context.user = user;
    rc = fltLoad(&context);
  } else {
    // The picture is decoded into a local bitmap and then handed over row by row. This way the
    // callback sees rows just as it does for a DICOM load.
    struct_ZARN_Bitmap picture;
    ZARN_FileInfo info = {};
    Z_KernelInitBitmap(&picture, sizeof picture, 0, 0, 0);
    rc = zk::ReadPicture(kind, file.fd, &picture, &info);
    if (rc == ZK_SUCCESS) {
      std::snprintf(info.name, sizeof info.name, "%s", path);
      rc = zk::HandOverRows(picture, bmp, size, &info, callback, user);
    }
    // The local picture is freed whether or not the hand-over succeeded.
    Z_KernelFreeBitmap(&picture);
  }
  if (rc != ZK_SUCCESS) return rc;
  // Conversion runs after either kind of load. With bpp 0 nothing changes, and a failed conversion
  // frees `bmp`.
  rc = zk::ConvertDepth(bmp, bpp);
  if (rc != ZK_SUCCESS) Z_KernelFreeBitmap(bmp);
  return rc;
}

extern "C" int32_t ZAPI Z_KernelSaveFile(const char* path, const struct_ZARN_Bitmap* bmp, uint32_t size,
                                         int32_t format, int32_t bits, uint32_t quality,
                                         const char* const* comments) {
  if (path == nullptr || bmp == nullptr) return ZK_ERROR_BAD_PARAMETER;
  if (size != sizeof *bmp) return ZK_ERROR_STRUCT_SIZE;
  switch (format) {
    // The PNG path ignores `bits`, `quality` and `comments`.
    case ZK_FORMAT_PNG: return Z_KernelSavePNG(bmp, size, path);
    case ZK_FORMAT_DICOM_GRAY:
    case ZK_FORMAT_DICOM_COLOR:
    case ZK_FORMAT_DICOM_RLE_GRAY:
    case ZK_FORMAT_DICOM_RLE_COLOR:
    case ZK_FORMAT_DICOM_JPEG_GRAY:
    case ZK_FORMAT_DICOM_JPEG_COLOR:
    case ZK_FORMAT_DICOM_J2K_GRAY:
    case ZK_FORMAT_DICOM_J2K_COLOR: break;
    default: return ZK_ERROR_FORMAT;
  }
  ZARN_FilterSave context = {};
  context.structSize = sizeof context;
  context.fileName = path;
  context.bitmap = bmp;
  context.format = format;
  context.bitsPerPixel = bits;
  context.qualityFactor = quality;
  // Exactly ZK_COMMENT_COUNT pointers are copied, so a non-null array must hold that many entries.
  if (comments != nullptr) std::copy(comments, comments + ZK_COMMENT_COUNT, context.comments);
  return fltSave(&context);
}

extern "C" int32_t ZAPI Z_KernelReadComment(const char* path, int32_t comment, char* buffer, uint32_t size) {
  if (path == nullptr) return ZK_ERROR_BAD_PARAMETER;
  {
    zk::Descriptor file(path);
    if (file.fd < 0) return ZK_ERROR_FILE_OPEN;
    if (zk::KindOf(file.fd) != zk::Kind::kDicom) {
      // Non-DICOM files have no comments: an empty string is returned when the buffer can hold
      // one, together with 0.
      if (buffer != nullptr && size > 0) buffer[0] = '\0';
      return 0;
    }
  }
  ZARN_FilterComment context = {};
  context.structSize = sizeof context;
  context.fileName = path;
  context.comment = comment;
  context.buffer = buffer;
  context.size = size;
  return fltComment(&context);
}
