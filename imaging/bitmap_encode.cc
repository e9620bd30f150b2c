// The encoders of bitmap insertion: native, RLE, JPEG, JPEG 2000 and JPEG-LS frames
// from the rows of a converted kernel bitmap.
#include "imaging/bitmap_encode.h"

#include <zdicom/errors.h>

#include <cstring>
#include <new>

#include "imaging/pixel_encode.h"
#include "imaging/rle_codec.h"
#include "kernel/filters/j2k/j2k_encode.h"

namespace zd::imaging {

namespace {

// Every stored row of the bitmap, bytesPerLine each.
uint16_t FetchRows(struct_ZARN_Bitmap* bitmap, std::vector<uint8_t>* rows) {
  // Both sizes are widened to 64 bits before multiplying, so a large height times a wide line
  // cannot wrap the buffer size.
  const uint32_t line = static_cast<uint32_t>(bitmap->bytesPerLine);
  const uint32_t height = static_cast<uint32_t>(bitmap->height);
  rows->resize(uint64_t{line} * height);
  // Access and release bracket every fetch; a short row ends the loop early, so the release still
  // runs on failure.
  Z_KernelAccessBitmap(bitmap);
  uint16_t rc = DICOM_SUCCESS;
  for (uint32_t y = 0; y < height && rc == DICOM_SUCCESS; ++y) {
    // Each row must come back with exactly bytesPerLine bytes; anything else stops the loop with
    // DICOM_ERROR_IMAGE.
    if (Z_KernelGetRow(bitmap, rows->data() + uint64_t{y} * line, static_cast<int32_t>(y), line) !=
        static_cast<int32_t>(line)) {
      rc = DICOM_ERROR_IMAGE;
    }
  }
  Z_KernelReleaseBitmap(bitmap);
  return rc;
}

// Depths 9 to 16 take two bytes; the rest divide by 8, so 24 gives 3 and 8 gives 1, while 1 gives
// 0, which is why EncodeNONE packs 1-bit frames on their own path.
uint32_t BytesPerPixel(int32_t bpp) { return bpp > 8 && bpp <= 16 ? 2 : static_cast<uint32_t>(bpp) / 8; }

// A 24-bit bitmap becomes three 8-bit samples, 9 to 16 bits one 16-bit sample whose stored bits
// and sign come from samples, and any other depth 8 bits; a 12-bit signed bitmap with bitsStored
// 12 gives allocated 16, stored 12, signed.
codec::FrameLayout LayoutOfBitmap(const struct_ZARN_Bitmap& bitmap, const BitmapSamples& samples) {
  codec::FrameLayout layout;
  layout.rows = static_cast<uint32_t>(bitmap.height);
  layout.columns = static_cast<uint32_t>(bitmap.width);
  const int32_t bpp = bitmap.bitsPerPixel;
  layout.samplesPerPixel = static_cast<uint16_t>(bpp == 24 ? 3 : 1);
  layout.bitsAllocated = static_cast<uint16_t>(bpp == 1 ? 1 : bpp > 8 && bpp <= 16 ? 16 : 8);
  layout.bitsStored = static_cast<uint16_t>(bpp > 8 && bpp <= 16 ? samples.bitsStored : layout.bitsAllocated);
  layout.isSigned = samples.isSigned && bpp > 8 && bpp <= 16;
  return layout;
}

}  // namespace

uint16_t EncodeNONE(struct_ZARN_Bitmap* bitmap, std::vector<uint8_t>* out) {
  try {
    std::vector<uint8_t> rows;
    const uint16_t rc = FetchRows(bitmap, &rows);
    if (rc != DICOM_SUCCESS) return rc;
    const uint32_t width = static_cast<uint32_t>(bitmap->width), height = static_cast<uint32_t>(bitmap->height);
    const uint64_t line = static_cast<uint64_t>(bitmap->bytesPerLine);
    if (bitmap->bitsPerPixel == 1) {
      // Native 1-bit frames run on from one row to the next without padding.
      out->assign((uint64_t{width} * height + 7) / 8, 0);
      // bit counts output positions across all rows: at width 10 the second row starts at bit 10,
      // byte 1 bit 2.
      uint64_t bit = 0;
      for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* row = &rows[y * line];
        // A whole row is copied bytewise only when both the output position and the width sit on
        // byte boundaries; otherwise pixels are moved one at a time, pixel x taken from bit x%8 of
        // byte x/8.
        if (bit % 8 == 0 && width % 8 == 0) {
          std::memcpy(out->data() + bit / 8, row, width / 8);
          bit += width;
          continue;
        }
        for (uint32_t x = 0; x < width; ++x, ++bit) {
          if ((row[x / 8] >> (x % 8)) & 1) (*out)[bit / 8] |= static_cast<uint8_t>(1u << (bit % 8));
        }
      }
      return DICOM_SUCCESS;
    }
    // used drops the row padding: width 5 at 24 bits gives 15 bytes, even if bytesPerLine is 16.
    const uint64_t used = uint64_t{width} * BytesPerPixel(bitmap->bitsPerPixel);
    out->resize(used * height);
    for (uint32_t y = 0; y < height; ++y) std::memcpy(out->data() + y * used, &rows[y * line], used);
    return DICOM_SUCCESS;
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
}

uint16_t EncodeRLE(struct_ZARN_Bitmap* bitmap, const BitmapSamples& samples, std::vector<uint8_t>* out) {
  // Depth 1 is refused before any rows are fetched.
  if (bitmap->bitsPerPixel == 1) return DICOM_ERROR_COMPRESSION;
  try {
    std::vector<uint8_t> native;
    // Rows are first packed as native data, and the codec works on that packed frame.
    const uint16_t rc = EncodeNONE(bitmap, &native);
    if (rc != DICOM_SUCCESS) return rc;
    return EncodeError(codec::EncodeRle(native, LayoutOfBitmap(*bitmap, samples), out));
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
}

uint16_t EncodeJPEG(const EntryPoints& entry, struct_ZARN_Bitmap* bitmap, uint32_t quality, bool extended,
                    std::vector<uint8_t>* out) {
  if (entry.fltSaveBuffer == nullptr) return DICOM_ERROR_FILE;
  try {
    std::vector<uint8_t> rows;
    const uint16_t rc = FetchRows(bitmap, &rows);
    if (rc != DICOM_SUCCESS) return rc;
    ZARN_DIBHEADER header = {};
    header.size = sizeof header;
    header.width = bitmap->width;
    // The negative height marks the rows as top-down.
    header.height = -bitmap->height;
    header.planes = 1;
    header.bitCount = static_cast<uint16_t>(bitmap->bitsPerPixel);
    header.sizeImage = static_cast<uint32_t>(rows.size());
    // Scaled by 10000/254 with rounding to nearest: 96 gives 3780.
    header.xPelsPerMeter = (bitmap->xResolution * 10000 + 127) / 254;
    header.yPelsPerMeter = (bitmap->yResolution * 10000 + 127) / 254;
    // Twice the rows is plenty for any quality; a stream that still does not
    // fit is told by the filter and gets the room it asks for.
    out->resize(uint64_t{header.sizeImage} * 2 + 1024);
    const int32_t flags = extended ? zd::filters::kSaveExtended : 0;
    // At most two calls: only ZK_ERROR_BAD_PARAMETER with a larger requested size grows the buffer
    // and retries; every other failure clears out and yields DICOM_ERROR_IMAGE.
    for (int attempt = 0; attempt < 2; ++attempt) {
      uint32_t size = static_cast<uint32_t>(out->size());
      const int32_t got = entry.fltSaveBuffer(rows.data(), &header, out->data(), &size, static_cast<int32_t>(quality),
                                              flags, 10, 0, 0);
      if (got == ZK_SUCCESS) {
        out->resize(size);
        return DICOM_SUCCESS;
      }
      if (got == ZK_ERROR_NO_MEMORY) return DICOM_ERROR_MEMORY;
      if (got != ZK_ERROR_BAD_PARAMETER || size <= out->size()) break;
      out->resize(size);
    }
    out->clear();
    return DICOM_ERROR_IMAGE;
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
}

uint16_t EncodeJ2K(const EntryPoints& entry, struct_ZARN_Bitmap* bitmap, const BitmapSamples& samples,
                   const FILEJ2KOPTIONS& options, bool lossless, uint32_t quality, std::vector<uint8_t>* out,
                   bool* transformed) {
  *transformed = false;
  if (entry.j2kEncode == nullptr) return DICOM_ERROR_J2K_FILTER;
  if (bitmap->bitsPerPixel == 1) return DICOM_ERROR_COMPRESSION;
  try {
    std::vector<uint8_t> native;
    const uint16_t rc = EncodeNONE(bitmap, &native);
    if (rc != DICOM_SUCCESS) return rc;
    const codec::FrameLayout layout = LayoutOfBitmap(*bitmap, samples);
    codec::J2kEncodeInfo done;
    // The transform is requested only when options.flags[0] is set and the frame has three
    // samples; *transformed then reports what the encoder says it did.
    const bool transform = options.flags[0] != 0 && layout.samplesPerPixel == 3;
    const codec::CodecStatus status = entry.j2kEncode(native, layout, options, lossless,
                                                      lossless ? 0 : static_cast<int>(quality), transform, out, &done);
    *transformed = done.multiComponentTransform;
    return EncodeError(status);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
}

uint16_t EncodeJLS(const EntryPoints& entry, struct_ZARN_Bitmap* bitmap, const BitmapSamples& samples,
                   int32_t nearLossless, std::vector<uint8_t>* out) {
  // This pointer stays null in builds without ZDICOM_HAVE_CHARLS.
  if (entry.jlsEncode == nullptr) return DICOM_ERROR_JPEG_FILTER;
  if (bitmap->bitsPerPixel == 1) return DICOM_ERROR_COMPRESSION;
  try {
    std::vector<uint8_t> native;
    const uint16_t rc = EncodeNONE(bitmap, &native);
    if (rc != DICOM_SUCCESS) return rc;
    return EncodeError(entry.jlsEncode(native, LayoutOfBitmap(*bitmap, samples), nearLossless, out, nullptr));
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
}

}  // namespace zd::imaging
