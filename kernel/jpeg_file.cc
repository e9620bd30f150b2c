// kernel/jpeg_file.cc: JPEG files (JFIF, Exif, plain) into bitmaps with
// libjpeg-turbo, from memory.
//
// libjpeg reports errors by longjmp, so the functions under its jump hold
// only plain data; the pixel buffer is malloc'ed into the job.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include "kernel/bitmap_layout.h"
#include "kernel/file_loader.h"

namespace zd::kernel {
namespace {

// libjpeg's own working memory (progressive coefficients, buffers).
constexpr long kLibraryMemory = 512l << 20;

struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  bool cut;  // the data ended before the picture did
};

struct JpegJob {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  const std::uint8_t* data;
  std::size_t size;
  bool unsupported;
  int bpp;  // 8 or 24
  std::uint8_t* pixels;
  std::size_t rowBytes;
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

void OnMessage(j_common_ptr cinfo, int level) {
  ErrorManager* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (level < 0 && err->base.msg_code == JWRN_JPEG_EOF) err->cut = true;
}

bool IsUnsupported(int code) {
  return code == JERR_BAD_PRECISION || code == JERR_SOF_UNSUPPORTED || code == JERR_ARITH_NOTIMPL ||
         code == JERR_NOT_COMPILED || code == JERR_CONVERSION_NOTIMPL;
}

// Header and output colour space. False when libjpeg jumped.
bool ReadHeader(JpegJob* job) {
  jpeg_decompress_struct& cinfo = job->cinfo;
  if (setjmp(job->err.jump)) return false;
  jpeg_mem_src(&cinfo, job->data, static_cast<unsigned long>(job->size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.num_components == 1) {
    cinfo.out_color_space = JCS_GRAYSCALE;
    job->bpp = 8;
  } else if (cinfo.jpeg_color_space == JCS_YCbCr || cinfo.jpeg_color_space == JCS_RGB) {
    cinfo.out_color_space = JCS_EXT_BGR;
    job->bpp = 24;
  } else {
    job->unsupported = true;  // CMYK and YCCK have no bitmap of ours
  }
  return true;
}

// Every scanline into the job's rows. False when libjpeg jumped or the data
// ended early (the rest would be libjpeg's gray fill, not picture).
bool ReadRows(JpegJob* job) {
  jpeg_decompress_struct& cinfo = job->cinfo;
  if (setjmp(job->err.jump)) return false;
  jpeg_start_decompress(&cinfo);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = job->pixels + std::size_t{cinfo.output_scanline} * job->rowBytes;
    if (jpeg_read_scanlines(&cinfo, &row, 1) != 1 || job->err.cut) return false;
  }
  jpeg_finish_decompress(&cinfo);
  return !job->err.cut;
}

std::int32_t Decode(JpegJob* job, struct_ZARN_Bitmap* bmp, ZARN_FileInfo* info) {
  jpeg_decompress_struct& cinfo = job->cinfo;
  if (!ReadHeader(job)) return IsUnsupported(job->err.base.msg_code) ? ZK_ERROR_UNSUPPORTED : ZK_ERROR_FORMAT;
  info->structSize = sizeof *info;
  info->format = ZK_FORMAT_JPEG;
  info->width = static_cast<std::int32_t>(cinfo.image_width);
  info->height = static_cast<std::int32_t>(cinfo.image_height);
  info->bitsPerPixel = cinfo.num_components * 8;
  info->fileSize = static_cast<std::uint32_t>(job->size);
  info->pageCount = 1;
  info->colorOrder = cinfo.num_components == 1 ? ZK_ORDER_PALETTE : ZK_ORDER_BGR;
  // JFIF density: 1 dots per inch, 2 dots per centimetre.
  const int scale = cinfo.density_unit == 1 ? 100 : cinfo.density_unit == 2 ? 254 : 0;
  info->xResolution = (cinfo.X_density * scale + 50) / 100;
  info->yResolution = (cinfo.Y_density * scale + 50) / 100;
  std::snprintf(info->compression, sizeof info->compression, "%s",
                cinfo.progressive_mode ? "JPEG Progressive" : cinfo.arith_code ? "JPEG Arithmetic" : "JPEG");
  if (job->unsupported) return ZK_ERROR_UNSUPPORTED;
  if (bmp == nullptr) return ZK_SUCCESS;

  const std::uint64_t bitmapBytes = PaddedRowBytes(job->bpp, cinfo.image_width) * cinfo.image_height;
  if (CheckPictureSize(bitmapBytes, job->size) != ZK_SUCCESS) return ZK_ERROR_TOO_LARGE;
  job->rowBytes = static_cast<std::size_t>(RowDataBytes(job->bpp, cinfo.image_width));
  const std::uint64_t decodedBytes = std::uint64_t{job->rowBytes} * cinfo.image_height;
  job->pixels = static_cast<std::uint8_t*>(std::malloc(decodedBytes));
  if (job->pixels == nullptr) return ZK_ERROR_NO_MEMORY;
  if (!ReadRows(job)) {
    if (IsUnsupported(job->err.base.msg_code) && !job->err.cut) return ZK_ERROR_UNSUPPORTED;
    return job->err.cut ? ZK_ERROR_DATA_END : ZK_ERROR_FORMAT;
  }
  const std::int32_t rc = Z_KernelAllocBitmap(bmp, kBitmapRecordSize, ZK_MEMORY_FAMILY_1, info->width, info->height,
                                              job->bpp, OrderForBpp(job->bpp), nullptr, ZK_VIEW_TOP_LEFT, job->pixels,
                                              static_cast<std::uint32_t>(decodedBytes));
  if (rc != ZK_SUCCESS) return rc;
  bmp->xResolution = info->xResolution;
  bmp->yResolution = info->yResolution;
  return ZK_SUCCESS;
}

}  // namespace

std::int32_t ReadJpeg(std::span<const std::uint8_t> file, struct_ZARN_Bitmap* bmp, ZARN_FileInfo* info) {
  JpegJob* job = static_cast<JpegJob*>(std::calloc(1, sizeof(JpegJob)));
  if (job == nullptr) return ZK_ERROR_NO_MEMORY;
  job->data = file.data();
  job->size = file.size();
  job->cinfo.err = jpeg_std_error(&job->err.base);
  job->err.base.error_exit = OnError;
  job->err.base.emit_message = OnMessage;
  jpeg_create_decompress(&job->cinfo);
  job->cinfo.mem->max_memory_to_use = kLibraryMemory;
  const std::int32_t rc = Decode(job, bmp, info);
  jpeg_destroy_decompress(&job->cinfo);
  std::free(job->pixels);
  std::free(job);
  return rc;
}

}  // namespace zd::kernel
