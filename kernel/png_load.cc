// kernel/png_load.cc: PNG files into bitmaps with libpng, from memory.
//
// libpng reports errors by longjmp, so the functions that call it hold only
// plain data; buffers are malloc'ed into the job and freed by its owner.
#include <png.h>

#include <cstdlib>
#include <cstring>

#include "kernel/bitmap_layout.h"
#include "kernel/file_loader.h"

namespace zd::kernel {
namespace {

// Holds plain data only, because libpng can longjmp out of any function using it. ReadPng
// zero-initialises it, so the pointers freed at the end are null when never allocated.
struct PngJob {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t position;
  png_structp png;
  png_infop info;
  // What the picture becomes.
  png_uint_32 width;
  png_uint_32 height;
  // Taken before any transform, so an 8-bit RGBA file reports 8 * 4 = 32.
  int fileBits;  // bits per pixel in the file, all channels
  int bpp;       // 8, 16 or 24
  bool paletted;
  png_color palette[256];
  int paletteEntries;
  png_uint_32 xPpm, yPpm;  // pixels per metre, 0 when not given
  // The decoded rows, tightly packed.
  png_bytep pixels;
  png_bytepp rows;
  std::size_t rowBytes;
};

[[noreturn]] void OnError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void OnWarning(png_structp, png_const_charp) {}

// position never passes size, so size - position cannot wrap. A short read calls png_error, which
// jumps out through OnError before memcpy runs.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
  PngJob* job = static_cast<PngJob*>(png_get_io_ptr(png));
  if (length > job->size - job->position) png_error(png, "PNG data ends early");
  std::memcpy(out, job->data + job->position, length);
  job->position += length;
}

// The header, and the transforms that give one of our depths.
void ReadHeader(PngJob* job) {
  png_structp png = job->png;
  png_infop info = job->info;
  png_set_read_fn(png, job, ReadFromMemory);
  png_read_info(png, info);
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(png, info, &job->width, &job->height, &depth, &type, &interlace, nullptr, nullptr);
  job->fileBits = depth * png_get_channels(png, info);
  int unit = 0;
  // The resolution is kept only when the pHYs unit is the metre; otherwise both values become 0.
  if (png_get_pHYs(png, info, &job->xPpm, &job->yPpm, &unit) == 0 || unit != PNG_RESOLUTION_METER) {
    job->xPpm = job->yPpm = 0;
  }
  if (type & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(png);
  if (type == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    // The count check keeps the memcpy within the 256-entry palette array.
    if (png_get_PLTE(png, info, &entries, &count) == 0 || count < 1 || count > 256) png_error(png, "no palette");
    std::memcpy(job->palette, entries, sizeof(png_color) * static_cast<std::size_t>(count));
    job->paletteEntries = count;
    job->paletted = true;
    // Packing spreads 1-, 2- and 4-bit indexes to one per byte, which matches bpp 8.
    if (depth < 8) png_set_packing(png);
    job->bpp = 8;
  } else if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    job->bpp = depth == 16 ? 16 : 8;
    // Kernel cells are in host order, little endian here.
    if (depth == 16) png_set_swap(png);
  } else {
    // Colour files become 8-bit blue, green, red whatever their depth; 16-bit channels are scaled
    // down.
    if (depth == 16) png_set_scale_16(png);
    png_set_bgr(png);
    job->bpp = 24;
  }
  // Makes png_read_image return whole deinterlaced rows.
  if (interlace != PNG_INTERLACE_NONE) png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Read after png_read_update_info, so it reflects the transforms. Decode compares it with
  // RowDataBytes.
  job->rowBytes = png_get_rowbytes(png, info);
}

void ReadRows(PngJob* job) { png_read_image(job->png, job->rows); }

// Runs one step under libpng's error jump; false when it jumped.
bool Guarded(PngJob* job, void (*step)(PngJob*)) {
  if (setjmp(png_jmpbuf(job->png))) return false;
  step(job);
  return true;
}

void Describe(const PngJob& job, std::size_t fileSize, ZARN_FileInfo* info) {
  info->structSize = sizeof *info;
  info->format = ZK_FORMAT_PNG;
  info->width = static_cast<std::int32_t>(job.width);
  info->height = static_cast<std::int32_t>(job.height);
  info->bitsPerPixel = job.fileBits;
  info->fileSize = static_cast<std::uint32_t>(fileSize);
  info->pageCount = 1;
  info->pageNumber = 0;
  info->colorOrder = OrderForBpp(job.bpp);
  // Converts pixels per metre back to dots per inch, rounding half up: 11811 gives (2999994 +
  // 5000) / 10000 = 300.
  info->xResolution = static_cast<std::int32_t>((std::uint64_t{job.xPpm} * 254 + 5000) / 10000);
  info->yResolution = static_cast<std::int32_t>((std::uint64_t{job.yPpm} * 254 + 5000) / 10000);
  std::strcpy(info->compression, "Deflate");
}

std::int32_t Decode(PngJob* job, struct_ZARN_Bitmap* bmp, ZARN_FileInfo* info) {
  if (!Guarded(job, ReadHeader)) return ZK_ERROR_FORMAT;
  Describe(*job, job->size, info);
  // A null bitmap asks for the header only, and info is already filled.
  if (bmp == nullptr) return ZK_SUCCESS;
  // Width and height must fit in int32 for the casts below and for the bitmap.
  if (job->width == 0 || job->height == 0 || job->width > 0x7FFFFFFF || job->height > 0x7FFFFFFF) {
    return ZK_ERROR_FORMAT;
  }
  const std::uint64_t bitmapBytes = PaddedRowBytes(job->bpp, job->width) * job->height;
  // The padded bitmap size is checked against the file size before any pixel buffer is allocated.
  if (CheckPictureSize(bitmapBytes, job->size) != ZK_SUCCESS) return ZK_ERROR_TOO_LARGE;
  // The transforms must produce exactly the packed row length of the chosen depth, because the
  // rows are handed over as one contiguous block.
  if (job->rowBytes != RowDataBytes(job->bpp, job->width)) return ZK_ERROR_FORMAT;
  const std::uint64_t decodedBytes = std::uint64_t{job->rowBytes} * job->height;
  job->pixels = static_cast<png_bytep>(std::malloc(decodedBytes));
  job->rows = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * job->height));
  // A partial allocation is left for ReadPng to free.
  if (job->pixels == nullptr || job->rows == nullptr) return ZK_ERROR_NO_MEMORY;
  for (png_uint_32 y = 0; y < job->height; ++y) job->rows[y] = job->pixels + std::uint64_t{y} * job->rowBytes;
  // A libpng error while reading pixels, including data that ends early, gives ZK_ERROR_DATA_END.
  if (!Guarded(job, ReadRows)) return ZK_ERROR_DATA_END;

  // Palette entries are reordered to blue, green, red; entries past paletteEntries stay zero.
  ZARN_RGBQUAD palette[256] = {};
  for (int i = 0; i < job->paletteEntries; ++i) {
    palette[i] = ZARN_RGBQUAD{job->palette[i].blue, job->palette[i].green, job->palette[i].red, 0};
  }
  const std::int32_t rc = Z_KernelAllocBitmap(bmp, kBitmapRecordSize, ZK_MEMORY_FAMILY_1,
                                              static_cast<std::int32_t>(job->width),
                                              static_cast<std::int32_t>(job->height), job->bpp, OrderForBpp(job->bpp),
                                              job->paletted ? palette : nullptr, ZK_VIEW_TOP_LEFT, job->pixels,
                                              static_cast<std::uint32_t>(decodedBytes));
  if (rc != ZK_SUCCESS) return rc;
  bmp->xResolution = info->xResolution;
  bmp->yResolution = info->yResolution;
  // 16-bit gray holds full-range samples, so the stored and display bit ranges are both set to
  // 0..15.
  if (job->bpp == 16) {
    bmp->lowBit = bmp->displayLowBit = 0;
    bmp->highBit = bmp->displayHighBit = 15;
  }
  return ZK_SUCCESS;
}

}  // namespace

// The structs and buffers are released after Decode whatever it returned, including after a jump
// out of libpng.
std::int32_t ReadPng(std::span<const std::uint8_t> file, struct_ZARN_Bitmap* bmp, ZARN_FileInfo* info) {
  PngJob job = {};
  job.data = file.data();
  job.size = file.size();
  job.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
  if (job.png == nullptr) return ZK_ERROR_NO_MEMORY;
  job.info = png_create_info_struct(job.png);
  std::int32_t rc = ZK_ERROR_NO_MEMORY;
  if (job.info != nullptr) rc = Decode(&job, bmp, info);
  png_destroy_read_struct(&job.png, &job.info, nullptr);
  std::free(job.rows);
  std::free(job.pixels);
  return rc;
}

}  // namespace zd::kernel
