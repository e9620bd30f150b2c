// ZDicomDS: one frame into a kernel bitmap, with the modality and VOI LUTs
// applied on request.
#include <zdicom/errors.h>
#include <zdicom/imgproc.h>
#include <zdicom/kernel.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "imaging/image_info.h"
#include "imaging/frame_decode.h"
#include "imaging/pixel_rows.h"

namespace {

// Tag of the pixel data element: group 7FE0, element 0010, packed into one 32-bit value with the
// group in the high half.
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kManufacturer = 0x00080070;
// The kernel's struct-size error, narrowed to the 16-bit status type that every method here
// returns. Each method uses it when the caller's size is not sizeof(struct_ZARN_Bitmap).
constexpr uint16_t kStructSizeError = static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);

// Gives the text placed in ZARN_FileInfo.compression for the row callback. Both HTJ2K lossless
// codes share one name, and any code not listed reads "Unknown".
const char* CompressionName(int32_t code) {
  switch (code) {
    case COMPRESSION_NONE: return "None";
    case COMPRESSION_RLE: return "Run Length";
    case COMPRESSION_JPEG_LOSSLESS: return "JPEG Lossless";
    case COMPRESSION_JPEG_LOSSY: return "JPEG Lossy";
    case COMPRESSION_J2K_LOSSLESS: return "JPEG2000 Lossless";
    case COMPRESSION_J2K: return "JPEG2000";
    case COMPRESSION_JPEGLS_LOSSLESS: return "JPEG-LS Lossless";
    case COMPRESSION_JPEGLS_NEAR_LOSSLESS: return "JPEG-LS Near Lossless";
    case COMPRESSION_HTJ2K_LOSSLESS:
    case COMPRESSION_HTJ2K_LOSSLESS_RPCL: return "HTJ2K Lossless";
    case COMPRESSION_HTJ2K: return "HTJ2K";
    default: return "Unknown";
  }
}

// Maps a kernel decode failure to a data set status. Codes that are not listed, including other
// negative codes, all become DICOM_ERROR_IMAGE.
uint16_t KernelError(int32_t rc) {
  switch (rc) {
    case ZK_ERROR_NO_MEMORY: return DICOM_ERROR_MEMORY;
    case ZK_ERROR_DATA_END: return DICOM_ERROR_READ;
    case ZK_ERROR_UNSUPPORTED: return DICOM_ERROR_COMPRESSION;
    case ZK_ERROR_BAD_PARAMETER: return DICOM_ERROR_IMAGE_ATTRIBUTES;
    default: return DICOM_ERROR_IMAGE;
  }
}

// True for grayscale frames that load into 16-bit cells. Only these get stored-bit bounds and the
// modality and VOI steps in LoadImage.
bool IsDeepGray(const IMAGEINFO& info) { return info.grayscale != 0 && info.bitmapBitsPerPixel == 16; }

// The bitmap's own range, widened so that a window over it has a width.
void WindowOverRange(const struct_ZARN_Bitmap& bmp, double* center, double* width) {
  // Widening examples: a range of 0..0 becomes 0..1, giving center 0.5 and width 1. A range of
  // 100..100 becomes 99..100, giving center 99.5 and width 1.
  int32_t lo = bmp.minValue, hi = bmp.maxValue;
  if (lo == 0 && hi == 0) hi = 1;
  if (lo == hi && lo > 0) --lo;
  *center = (static_cast<double>(lo) + hi) / 2;
  *width = static_cast<double>(hi) - lo;
}

// Everything a failed load leaves: no pixels, a zeroed record.
void Discard(struct_ZARN_Bitmap* bitmap, uint32_t size) {
  // The kernel frees the pixels first. Zeroing the record afterwards leaves the caller a bitmap
  // with no handles that point into freed memory.
  Z_KernelFreeBitmap(bitmap);
  std::memset(bitmap, 0, size);
}

// Overlay planes held in unused bits of gray samples are not image values:
// clear those bits from the cells, which hold the samples unchanged (as
// DCMTK shows only the stored bits). A bit inside the stored bits is left
// alone; the plane was read from it all the same.
uint16_t MaskOverlayBits(struct_ZARN_Bitmap* bitmap, const IMAGEINFO& info) {
  // Only 8- and 16-bit cells are masked; any other depth is left untouched and counts as success.
  if (bitmap->bitsPerPixel != 8 && bitmap->bitsPerPixel != 16) return DICOM_SUCCESS;
  const int32_t high = static_cast<int32_t>(info.highBit);
  // Lowest stored bit. For example, highBit 11 and bitsStored 12 give a stored range of bits
  // 0..11.
  const int32_t low = high - static_cast<int32_t>(info.bitsStored) + 1;
  uint32_t mask = 0;
  for (uint32_t k = 0; k < ZK_OVERLAY_PLANES; ++k) {
    ZARN_OVERLAY o;
    // A slot that cannot be read, or an overlay that is not held in a bit plane, adds nothing to
    // the mask.
    if (Z_KernelGetOverlay(bitmap, k, &o, nullptr, 0) != ZK_SUCCESS || (o.flags & ZK_OVERLAY_BIT_PLANE) == 0) continue;
    // Example with stored bits 0..11: an overlay at bit 13 adds 0x2000. The test against the cell
    // width keeps the shift inside the cell, so a plane at bit 12 in an 8-bit cell is ignored.
    if ((o.bitPosition > high || o.bitPosition < low) && o.bitPosition < bitmap->bitsPerPixel) mask |= 1u << o.bitPosition;
  }
  if (mask == 0) return DICOM_SUCCESS;
  // The scratch row is one full bitmap line, padding included, because the get and put calls move
  // whole lines.
  std::vector<uint8_t> row(static_cast<size_t>(bitmap->bytesPerLine));
  const uint32_t line = static_cast<uint32_t>(row.size());
  Z_KernelAccessBitmap(bitmap);
  for (int32_t y = 0; y < bitmap->height; ++y) {
    // A short read ends access to the bitmap before returning. Rows already rewritten keep their
    // masked values.
    if (Z_KernelGetRow(bitmap, row.data(), y, line) != static_cast<int32_t>(line)) {
      Z_KernelReleaseBitmap(bitmap);
      return DICOM_ERROR_IMAGE;
    }
    for (int32_t x = 0; x < bitmap->width; ++x) {
      if (bitmap->bitsPerPixel == 8) {
        row[x] = static_cast<uint8_t>(row[x] & ~mask);
      } else {
        uint16_t cell;
        // Cells are copied in and out with memcpy because the byte buffer need not be aligned for
        // uint16_t. Example: cell 0x2ABC with mask 0x2000 becomes 0x0ABC.
        std::memcpy(&cell, &row[2 * static_cast<size_t>(x)], 2);
        cell = static_cast<uint16_t>(cell & ~mask);
        std::memcpy(&row[2 * static_cast<size_t>(x)], &cell, 2);
      }
    }
    Z_KernelPutRow(bitmap, row.data(), y, line);
  }
  Z_KernelReleaseBitmap(bitmap);
  return DICOM_SUCCESS;
}

}  // namespace

uint16_t ZDicomDS::GetImage(DICOMELEMENT* element, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame,
                            int32_t bpp, int32_t order, uint32_t flags, ZARN_STATUSCALLBACK callback, void* user) {
  // A non-null element goes straight to LoadImage with its own frame index. A null element means
  // the frame counts across the whole data set.
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (element != nullptr) return LoadImage(element, bitmap, size, frame, bpp, order, flags, callback, user);
  // Frames are numbered across every pixel data element in data set order.
  for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr; e = GetNextElement(e, false, true)) {
    if (e->tag != kPixelData) continue;
    const uint32_t frames = GetCountImage(e);
    // Example: the data set holds pixel elements with 3 and 5 frames, and frame 4 is asked for.
    // The first element does not contain it, so frame drops to 1 and frame 1 of the second element
    // loads.
    if (frame < frames) return LoadImage(e, bitmap, size, frame, bpp, order, flags, callback, user);
    frame -= frames;
  }
  // This is also returned when the frame index is past the total frame count of all pixel
  // elements.
  return DICOM_ERROR_IMAGE;
}

uint16_t ZDicomDS::GetImageList(DICOMELEMENT* element, ZARN_BitmapListTag* list, uint32_t first, uint32_t count,
                                int32_t bpp, int32_t order, uint32_t flags) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (list == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  const uint32_t total = GetCountImage(element);
  // A count of 0xFFFFFFFF means every frame from first on. Otherwise the end is clamped to the
  // frame total, using 64-bit arithmetic so first + count cannot wrap. Example: first 2, count 10,
  // total 5 gives end 5.
  const uint32_t end = count == 0xFFFFFFFFu ? total : static_cast<uint32_t>(std::min<uint64_t>(uint64_t{first} + count, total));
  for (uint32_t f = first; f < end; ++f) {
    struct_ZARN_Bitmap bitmap;
    const uint16_t rc = GetImage(element, &bitmap, sizeof bitmap, f, bpp, order, flags, nullptr, nullptr);
    // Stops at the first failing frame. Bitmaps already inserted stay in the list.
    if (rc != DICOM_SUCCESS) return rc;
    // The -1 index is passed to insert each bitmap in frame order. If insertion fails, the bitmap
    // is freed here because the list never took it.
    if (Z_KernelListInsertItem(list, -1, &bitmap) != ZK_SUCCESS) {
      Z_KernelFreeBitmap(&bitmap);
      return DICOM_ERROR_MEMORY;
    }
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::LoadImage(DICOMELEMENT* element, struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t frame,
                             int32_t /*bpp*/, int32_t /*order*/, uint32_t flags, ZARN_STATUSCALLBACK callback,
                             void* user) {
  // The bpp and order arguments are ignored: cell depth and order come from the image description.
  if (bitmap == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(struct_ZARN_Bitmap)) return kStructSizeError;
  // The size is recorded in the record before allocation, and GenerateGrayLUT later checks it.
  bitmap->structSize = size;
  const zd::imaging::EntryPoints& entry = aux_->entryPoints;
  // getMinMaxVal is required for every load. Decoder entry points are checked further down, only
  // for the compression that needs them.
  if (entry.getMinMaxVal == nullptr) return DICOM_ERROR_IMGPROC_LIBRARY;

  IMAGEINFO info;
  uint16_t rc = GetInfoImage(element, &info, frame, true);
  // The guard frees the description on every return below, including when GetInfoImage itself
  // failed.
  struct Freer {
    ZDicomDS* ds;
    IMAGEINFO* info;
    ~Freer() { ds->FreeInfoImage(info); }
  } freer{this, &info};
  if (rc != DICOM_SUCCESS) return rc;
  // Caps: at most 4 samples, 32 allocated or stored bits, and a high bit no above 31.
  if (info.samplesPerPixel > 4 || info.bitsAllocated > 32 || info.bitsStored > 32 || info.highBit > 31) {
    return DICOM_ERROR_FORMAT;
  }
  const int32_t compression = info.compression;
  // MPEG2 frames get their own status, separate from the general unsupported-compression error.
  if (compression == COMPRESSION_MPEG2) return DICOM_ERROR_NOT_DECODED;
  if (compression != COMPRESSION_NONE && compression != COMPRESSION_RLE && compression != COMPRESSION_JPEG_LOSSLESS &&
      compression != COMPRESSION_JPEG_LOSSY && !zd::imaging::IsJ2k(compression) &&
      !zd::imaging::IsJpegLs(compression)) {
    return DICOM_ERROR_COMPRESSION;
  }
  // A missing frame element, or one with zero length, has nothing to decode.
  if (info.frameElement == nullptr || info.frameElement->length == 0) return DICOM_ERROR_IMAGE;
  const bool jpeg = compression == COMPRESSION_JPEG_LOSSLESS || compression == COMPRESSION_JPEG_LOSSY;
  const uint64_t bitmapBytes = uint64_t{info.rows} * info.columns * 4;  // at most 32 bits a pixel
  if (bitmapBytes > 0xFFFFFFFFu) return DICOM_ERROR_IMAGE_ATTRIBUTES;
  // A description whose frame holds no samples (Samples per Pixel absent,
  // say) has nothing to decode into.
  if (DecodedFrameBytes(info) == 0) return DICOM_ERROR_IMAGE_ATTRIBUTES;
  // Checks the frame data against the decoded size computed from the description before any buffer
  // is allocated.
  rc = zd::imaging::CheckFrameData(info, DecodedFrameBytes(info));
  if (rc != DICOM_SUCCESS) return rc;
  if (jpeg && entry.fltLoadBuffer == nullptr) return DICOM_ERROR_JPEG_FILTER;
  if (zd::imaging::IsJ2k(compression) && entry.j2kDecode == nullptr) return DICOM_ERROR_J2K_FILTER;
  if (zd::imaging::IsJpegLs(compression) && entry.jlsDecode == nullptr) return DICOM_ERROR_JPEG_FILTER;

  // A Toshiba's stored smallest and largest values are not to be trusted.
  bool scanRange = false;
  // The maker test compares the first Manufacturer value exactly and is case-sensitive. The value
  // is released after the comparison.
  if (DICOMELEMENT* maker = FindFirstElement(nullptr, kManufacturer, true)) {
    const char* text = GetStringValue(maker, 0, 1);
    scanRange = text != nullptr && std::strcmp(text, "Toshiba") == 0;
    FreeValue(maker);
  }
  const bool raw = (flags_ & DS_KEEP_PIXEL_DATA_INTACT) != 0;
  // When the data set keeps pixel data intact, all LUT requests are dropped. Only the overlay flag
  // can still apply.
  if (raw) flags &= ~(IMAGE_LOAD_MODALITY_LUT | IMAGE_LOAD_VOI_LUT | IMAGE_LOAD_EXTENDED_MODALITY);

  // The frame: bitmap rows from the JPEG filter, or native samples.
  std::vector<uint8_t> samples;
  bool filterRows = false;
  if (jpeg) {
    std::vector<uint8_t> stream;
    rc = zd::imaging::ReadFrameFragments(*this, info, &stream);
    if (rc != DICOM_SUCCESS) return rc;
    // At most two attempts. A retry happens only for an 8-bit first attempt, and the second
    // attempt runs at 24 bits, so it cannot trigger another retry.
    for (int attempt = 0; attempt < 2; ++attempt) {
      const int32_t bpp = static_cast<int32_t>(info.bitmapBitsPerPixel);
      // Output line stride for the filter: 3, 1 or 2 bytes per pixel, rounded up to a multiple of
      // 4. Example: 101 columns at 24 bits gives 303, rounded up to 304.
      const uint64_t line = (uint64_t{info.columns} * (bpp == 24 ? 3 : bpp == 8 ? 1 : 2) + 3) & ~uint64_t{3};
      try {
        samples.assign(line * info.rows, 0);
      } catch (const std::bad_alloc&) {
        return DICOM_ERROR_MEMORY;
      }
      const int32_t got = entry.fltLoadBuffer(stream.data(), static_cast<uint32_t>(stream.size()), samples.data(),
                                              static_cast<uint32_t>(samples.size()), static_cast<int32_t>(info.columns),
                                              static_cast<int32_t>(info.rows), bpp, 0, 0);
      // The description is rewritten so that everything after this point, including the palette
      // and bitmap format, treats the frame as 24-bit BGR colour.
      if (got == ZK_ERROR_BITS_PER_PIXEL && bpp == 8 && attempt == 0) {
        // Colour in a stream labelled gray: load it as the colour it is.
        info.bitmapBitsPerPixel = 24;
        info.samplesPerPixel = 3;
        info.colourOrder = ZK_ORDER_BGR;
        info.grayscale = 0;
        info.photometricCode = PHOTOMETRIC_RGB;
        continue;
      }
      if (got != ZK_SUCCESS) return KernelError(got);
      break;
    }
    // Only lossless JPEG output marked YBR_FULL at 24 bits is converted to BGR here.
    if (info.photometricCode == PHOTOMETRIC_YBR_FULL && compression == COMPRESSION_JPEG_LOSSLESS &&
        info.bitmapBitsPerPixel == 24) {
      zd::imaging::YbrRowsToBgr(samples, info.rows, info.columns);
    }
    // Filter output is already laid out as bitmap rows, so the copy loop below takes rows straight
    // from it.
    filterRows = true;
  } else {
    try {
      samples.resize(DecodedFrameBytes(info));
    } catch (const std::bad_alloc&) {
      return DICOM_ERROR_MEMORY;
    }
    uint32_t photometric = info.photometricCode;
    // The decoder may report a photometric interpretation different from the described one, and
    // PrepareSamples receives the reported one.
    rc = DecodeFrame(&info, samples.data(), samples.size(), &photometric);
    if (rc != DICOM_SUCCESS) return rc;
    rc = zd::imaging::PrepareSamples(&info, photometric, &samples);
    if (rc != DICOM_SUCCESS) return rc;
  }

  // Range and palette.
  zd::imaging::PixelRows rows(info, samples);
  // The raw path is taken for intact pixel data and for 16-bit grayscale. scanRange is set by the
  // maker test above.
  rows.FindRange(raw || IsDeepGray(info), scanRange);
  std::vector<ZARN_RGBQUAD> palette;
  // Palette choices: palette-colour frames get their own table; 8-bit gray gets a ramp from the
  // first window, defaulting to center 127 and width 255, inverted for MONOCHROME1; 1-bit gets
  // black and white. 16- and 24-bit frames get no table.
  if (info.bitmapBitsPerPixel == 8 && info.photometricCode == PHOTOMETRIC_PALETTE_COLOR) {
    palette.resize(256);
    rows.PaletteTable(palette.data());
  } else if (info.bitmapBitsPerPixel == 8 && info.grayscale != 0) {
    DICOMWINDOWATTRIBS window;
    window.structSize = sizeof window;
    double center = 127, width = 255;
    if (GetWindow(0, &window, sizeof window, 0) == DICOM_SUCCESS) {
      center = window.center;
      width = window.width;
    }
    palette.resize(256);
    zd::imaging::WindowPalette(center, width, info.photometricCode == PHOTOMETRIC_MONOCHROME1, palette.data());
  } else if (info.bitmapBitsPerPixel == 1) {
    palette = {ZARN_RGBQUAD{0, 0, 0, 0}, ZARN_RGBQUAD{255, 255, 255, 0}};
  }

  const int32_t bpp = static_cast<int32_t>(info.bitmapBitsPerPixel);
  // Cell order follows depth only: 16 is gray, 24 is BGR, and any other depth is palette-indexed.
  const int32_t order = bpp == 16 ? ZK_ORDER_GRAY : bpp == 24 ? ZK_ORDER_BGR : ZK_ORDER_PALETTE;
  if (Z_KernelAllocBitmap(bitmap, size, 1, static_cast<int32_t>(info.columns), static_cast<int32_t>(info.rows), bpp,
                          order, nullptr, ZK_VIEW_TOP_LEFT, nullptr, 0) != ZK_SUCCESS) {
    // A failed allocation leaves a zeroed record, the same state that Discard leaves.
    std::memset(bitmap, 0, size);
    return DICOM_ERROR_MEMORY;
  }
  if (!palette.empty()) Z_KernelSetColorTable(bitmap, palette.data(), static_cast<uint32_t>(palette.size()));
  // Resolution is copied only when both axes are known. Otherwise the kernel's defaults stay.
  if (info.horizontalResolution != 0 && info.verticalResolution != 0) {
    bitmap->xResolution = static_cast<int32_t>(info.horizontalResolution);
    bitmap->yResolution = static_cast<int32_t>(info.verticalResolution);
  }

  ZARN_FileInfo fileInfo = {};
  fileInfo.structSize = sizeof fileInfo;
  fileInfo.format = info.grayscale != 0 ? ZK_FORMAT_DICOM_GRAY : ZK_FORMAT_DICOM_COLOR;
  fileInfo.width = bitmap->width;
  fileInfo.height = bitmap->height;
  fileInfo.bitsPerPixel = bpp;
  fileInfo.fileSize = element->length;
  fileInfo.pageCount = 1;
  fileInfo.pageNumber = static_cast<int32_t>(frame);
  fileInfo.colorOrder = order;
  fileInfo.xResolution = bitmap->xResolution;
  fileInfo.yResolution = bitmap->yResolution;
  // fileInfo was zero-initialised, and copying at most size-1 bytes keeps the last byte as the
  // terminator.
  std::strncpy(fileInfo.compression, CompressionName(compression), sizeof fileInfo.compression - 1);

  const uint32_t line = static_cast<uint32_t>(bitmap->bytesPerLine);
  std::vector<uint8_t> row(line);
  Z_KernelAccessBitmap(bitmap);
  for (uint32_t y = 0; y < info.rows; ++y) {
    if (filterRows) {
      // Row y of the filter output starts at y * line, using the bitmap's own stride.
      std::memcpy(row.data(), &samples[uint64_t{y} * line], line);
    } else {
      rows.Row(y, row.data(), line);
    }
    if (callback != nullptr) {
      // Each callback gets one row. A one-row image gets both the first and the last flag on row
      // 0.
      const uint32_t rowFlags = ZK_ROW_DATA | (y == 0 ? ZK_ROW_FIRST : 0) | (y + 1 == info.rows ? ZK_ROW_LAST : 0);
      const int32_t go = callback(&fileInfo, bitmap, row.data(), rowFlags, static_cast<int32_t>(y), 1, user);
      // Any value other than 1 stops the load. That value is returned to the caller as the status,
      // after the bitmap is freed and zeroed.
      if (go != 1) {
        Z_KernelReleaseBitmap(bitmap);
        Discard(bitmap, size);
        return static_cast<uint16_t>(go);
      }
    }
    const int32_t put = Z_KernelPutRow(bitmap, row.data(), static_cast<int32_t>(y), line);
    // A short put returns the kernel's count or error as the status.
    if (put != static_cast<int32_t>(line)) {
      Z_KernelReleaseBitmap(bitmap);
      Discard(bitmap, size);
      return static_cast<uint16_t>(put);
    }
  }
  Z_KernelReleaseBitmap(bitmap);

  // Overlays go into the bitmap's slots now and are burned in last, so that
  // they count in neither the value range nor the window taken from it.
  const bool overlays = (flags & IMAGE_LOAD_OVERLAYS) != 0;
  if (overlays) {
    rc = LoadOverlaysIntoBitmap(bitmap, size, frame, 0);
    // Overlay bits are masked only in grayscale frames, and only after loading the overlays has
    // succeeded.
    if (rc == DICOM_SUCCESS && info.grayscale != 0) rc = MaskOverlayBits(bitmap, info);
    if (rc != DICOM_SUCCESS) {
      Discard(bitmap, size);
      return rc;
    }
  }
  const bool deepGray = IsDeepGray(info) && bpp == 16;
  if (deepGray) {
    bitmap->highBit = static_cast<int32_t>(info.highBit);
    // The low bit is clamped at 0. Example: highBit 11 and bitsStored 12 give 0; highBit 7 and
    // bitsStored 12 would give -4, which becomes 0.
    bitmap->lowBit = std::max<int32_t>(static_cast<int32_t>(info.highBit) - static_cast<int32_t>(info.bitsStored) + 1, 0);
    bitmap->displayLowBit = bitmap->lowBit;
    bitmap->displayHighBit = bitmap->highBit;
    if (info.pixelRepresentation == 1) bitmap->flags |= ZK_FLAG_SIGNED;
  }
  int32_t min = 0, max = 0;
  // If the range query fails, the range becomes 0..0. WindowOverRange then widens that to 0..1.
  if (entry.getMinMaxVal(bitmap, &min, &max) != ZK_SUCCESS) min = max = 0;
  // The modality step runs only on 16-bit grayscale. Other frames keep the measured range as it
  // is.
  if (deepGray && (flags & IMAGE_LOAD_MODALITY_LUT) != 0) {
    rc = ApplyModalityLUT(bitmap, size, &info, min, max, (flags & IMAGE_LOAD_EXTENDED_MODALITY) != 0);
    if (rc != DICOM_SUCCESS) {
      Discard(bitmap, size);
      return rc;
    }
  } else {
    bitmap->minValue = min;
    bitmap->maxValue = max;
  }
  // The displayed bit span is reset to the stored span after the modality step and before any VOI
  // step.
  bitmap->displayLowBit = bitmap->lowBit;
  bitmap->displayHighBit = bitmap->highBit;
  if (deepGray && (flags & IMAGE_LOAD_VOI_LUT) != 0) {
    rc = ApplyVOILUT(bitmap, size, &info);
    if (rc != DICOM_SUCCESS) {
      Discard(bitmap, size);
      return rc;
    }
  }
  // Burning overlays is the last pixel change. A failure discards the whole bitmap rather than
  // returning it without overlays.
  if (overlays && Z_KernelBurnOverlays(bitmap, size, 0) != ZK_SUCCESS) {
    Discard(bitmap, size);
    return DICOM_ERROR_IMAGE;
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::ApplyModalityLUT(struct_ZARN_Bitmap* bitmap, uint32_t size, IMAGEINFO* info, int32_t min,
                                    int32_t max, bool extended) {
  if (bitmap == nullptr || info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(struct_ZARN_Bitmap)) return kStructSizeError;
  const zd::imaging::EntryPoints& entry = aux_->entryPoints;
  // Both library calls must be present, even though a given data set uses only one of them.
  if (entry.applyModalityLUT == nullptr || entry.applyLinearModalityLUT == nullptr) return DICOM_ERROR_IMGPROC_LIBRARY;
  DICOMMLUTATTRIBS attrs;
  const bool present = GetModalityLUTAttributes(&attrs, sizeof attrs, 0) == DICOM_SUCCESS;
  // Identity cases: no modality attributes, or no LUT together with either no rescale or intercept
  // 0 and slope 1. In these cases the measured range is stored and no pixels change.
  const bool identity = !present || (attrs.lutPresent == 0 && (attrs.rescalePresent == 0 ||
                                                               (attrs.intercept == 0 && attrs.slope == 1)));
  if (identity) {
    bitmap->minValue = min;
    bitmap->maxValue = max;
    return DICOM_SUCCESS;
  }
  int32_t got;
  // A rescale takes precedence over a LUT when both are present.
  if (attrs.rescalePresent != 0) {
    got = entry.applyLinearModalityLUT(bitmap, attrs.intercept, attrs.slope,
                                       extended ? ZK_MODALITY_UPDATE | ZK_MODALITY_EXTENDED : ZK_MODALITY_UPDATE);
  } else {
    // The LUT buffer holds as many 16-bit entries as its descriptor states.
    std::vector<uint16_t> data(attrs.descriptor.entries);
    const uint16_t rc = GetModalityLUTData(data.data(), static_cast<uint32_t>(data.size()), 0);
    if (rc != DICOM_SUCCESS) return rc;
    got = entry.applyModalityLUT(bitmap, data.data(), &attrs.descriptor, ZK_MODALITY_UPDATE);
  }
  return got == ZK_SUCCESS ? DICOM_SUCCESS : DICOM_ERROR_CONVERSION;
}

uint16_t ZDicomDS::ApplyVOILUT(struct_ZARN_Bitmap* bitmap, uint32_t size, IMAGEINFO* info) {
  if (bitmap == nullptr || info == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(struct_ZARN_Bitmap)) return kStructSizeError;
  const zd::imaging::EntryPoints& entry = aux_->entryPoints;
  if (entry.applyVOILUT == nullptr || entry.applyLinearVOILUT == nullptr) return DICOM_ERROR_IMGPROC_LIBRARY;
  // Only MONOCHROME1 and MONOCHROME2 frames take a VOI step. Any other interpretation is rejected.
  if (info->photometricCode != PHOTOMETRIC_MONOCHROME1 && info->photometricCode != PHOTOMETRIC_MONOCHROME2) {
    return DICOM_ERROR_PARAMETER;
  }
  // MONOCHROME1 displays inverted, so the step is told to invert its output.
  const uint32_t flag = info->photometricCode == PHOTOMETRIC_MONOCHROME1 ? ZK_VOI_INVERT : 0;
  uint32_t windows = 0, luts = 0;
  // Status is not checked here. Failed count calls leave both counts at zero, which leads to the
  // range-window branch.
  GetWindowCount(&windows);
  GetVOILUTCount(&luts);
  double center, width;
  // Each step shows what it can; a library call that fails leaves the
  // bitmap as it was and the load still succeeds.
  if (windows != 0) {
    DICOMWINDOWATTRIBS window;
    if (GetWindow(0, &window, sizeof window, 0) == DICOM_SUCCESS) {
      center = window.center;
      width = window.width;
    } else {
      WindowOverRange(*bitmap, &center, &width);
    }
    // A failure from the library call is ignored, so the load still succeeds with the bitmap
    // unchanged.
    entry.applyLinearVOILUT(bitmap, center, width, flag);
  } else if (luts != 0) {
    DICOMVOILUTATTRIBS lut;
    if (GetVOILUT(0, &lut, sizeof lut, 0) == DICOM_SUCCESS) {
      std::vector<uint16_t> data(lut.descriptor.entries);
      if (GetVOILUTData(0, data.data(), static_cast<uint32_t>(data.size()), 0) == DICOM_SUCCESS) {
        entry.applyVOILUT(bitmap, data.data(), &lut.descriptor, flag);
      }
    }
  } else {
    WindowOverRange(*bitmap, &center, &width);
    entry.applyLinearVOILUT(bitmap, center, width, flag);
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::GenerateGrayLUT(struct_ZARN_Bitmap* bitmap, uint32_t size, uint32_t window) {
  if (bitmap == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (size != sizeof(struct_ZARN_Bitmap) || bitmap->structSize != size) return kStructSizeError;
  const zd::imaging::EntryPoints& entry = aux_->entryPoints;
  if (entry.applyVOILUT == nullptr || entry.applyLinearVOILUT == nullptr) return DICOM_ERROR_IMGPROC_LIBRARY;
  // The inversion flag comes from the first pixel data element's frame 0, read without decoding.
  // If there is no pixel element, or the read fails, no inversion is applied.
  DICOMELEMENT* pixels = FindFirstElement(nullptr, kPixelData, true);
  IMAGEINFO info;
  std::memset(&info, 0, sizeof info);
  const uint16_t rc = pixels != nullptr ? GetInfoImage(pixels, &info, 0, false) : uint16_t{DICOM_ERROR_IMAGE};
  FreeInfoImage(&info);
  const bool inverted = rc == DICOM_SUCCESS && info.photometricCode == PHOTOMETRIC_MONOCHROME1;
  const uint32_t flag = inverted ? ZK_VOI_INVERT : 0;
  uint32_t windows = 0, luts = 0;
  GetWindowCount(&windows);
  GetVOILUTCount(&luts);
  int32_t got;
  // The window index selects among the data set's windows. A VOI LUT is used only when there are
  // no windows at all.
  if (window < windows) {
    DICOMWINDOWATTRIBS attrs;
    const uint16_t read = GetWindow(window, &attrs, sizeof attrs, 0);
    if (read != DICOM_SUCCESS) return read;
    got = entry.applyLinearVOILUT(bitmap, attrs.center, attrs.width, flag);
  } else if (windows == 0 && luts != 0) {
    DICOMVOILUTATTRIBS lut;
    uint16_t read = GetVOILUT(0, &lut, sizeof lut, 0);
    if (read != DICOM_SUCCESS) return read;
    std::vector<uint16_t> data(lut.descriptor.entries);
    read = GetVOILUTData(0, data.data(), static_cast<uint32_t>(data.size()), 0);
    if (read != DICOM_SUCCESS) return read;
    got = entry.applyVOILUT(bitmap, data.data(), &lut.descriptor, flag);
  } else {
    // This also covers an index past the last window when windows exist. Example: with 2 windows,
    // index 2 is rejected even if LUTs are present.
    return DICOM_ERROR_PARAMETER;
  }
  // Unlike ApplyVOILUT, a failed library call here is reported to the caller as a conversion
  // error.
  return got == ZK_SUCCESS ? DICOM_SUCCESS : DICOM_ERROR_CONVERSION;
}
