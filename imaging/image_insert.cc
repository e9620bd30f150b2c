// ZDicomDS: kernel bitmaps written into pixel data as frames.
//
// The caller's bitmap is copied, the copy converted to what the target
// photometric interpretation and compression hold, its rows turned into
// stored order, encoded and placed as one frame of native or encapsulated
// pixel data.
#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/kernel.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "dataset/dataset_aux.h"
#include "imaging/bitmap_encode.h"
#include "imaging/image_info.h"
#include "imaging/pixel_encode.h"

namespace {

// Tags are packed with the group in the high 16 bits and the element in the low 16, the form that
// element->tag and the Find calls compare against.
constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kTransferSyntax = 0x00020010;
constexpr uint32_t kNumberOfFrames = 0x00280008;
constexpr uint32_t kSamples = 0x00280002, kPhotometric = 0x00280004, kBitsAllocated = 0x00280100,
                   kBitsStored = 0x00280101, kHighBit = 0x00280102, kPixelRepresentation = 0x00280103;
// Lossy Image Compression, its ratio and its method; SaveImage writes all three only after the
// first frame of a lossy or near-lossless code.
constexpr uint32_t kLossy = 0x00282110, kLossyRatio = 0x00282112, kLossyMethod = 0x00282114;
constexpr uint32_t kIconImageSequence = 0x00880200;
// SaveImage deletes both wherever a frame is added to a data set that does not keep its pixel data
// intact.
constexpr uint32_t kEnergyWindows = 0x00540080, kDetectorVector = 0x00540070;

// Only the two monochrome codes count as gray; palette colour is handled as indexed colour, not as
// gray.
bool IsGray(uint32_t photometric) {
  return photometric == PHOTOMETRIC_MONOCHROME1 || photometric == PHOTOMETRIC_MONOCHROME2;
}
// 9 to 16 bits per pixel: the depths whose pixels sit in two-byte cells and whose lowBit and
// highBit mark the significant bits inside each cell.
bool IsDeep(int32_t bpp) { return bpp > 8 && bpp <= 16; }
bool IsJpeg(int32_t compression) {
  return compression == COMPRESSION_JPEG_LOSSLESS || compression == COMPRESSION_JPEG_LOSSY;
}
// The codecs that write frames.
bool Writable(int32_t compression) {
  return compression == COMPRESSION_NONE || compression == COMPRESSION_RLE || IsJpeg(compression) ||
         compression == COMPRESSION_J2K_LOSSLESS || compression == COMPRESSION_J2K ||
         zd::imaging::IsJpegLs(compression);
}

// The converted copy; whatever happens, its memory goes back.
struct Copy {
  // Valid only while held is true.
  struct_ZARN_Bitmap bmp;
  bool held = false;
  ~Copy() {
    if (held) Z_KernelFreeBitmap(&bmp);
  }
  // Takes over `other`, freeing the present pixels.
  void Replace(struct_ZARN_Bitmap* other) {
    if (held) Z_KernelFreeBitmap(&bmp);
    bmp = *other;
    held = true;
  }
};

// A negative lowBit counts as bit 0, and a negative highBit as the top bit of the depth. For
// example, 16 bpp with lowBit -1 and highBit 11 gives 12, and lowBit 4 with highBit 15 also gives
// 12.
int32_t SignificantBits(const struct_ZARN_Bitmap& b) {
  const int32_t low = std::max(b.lowBit, 0);
  const int32_t high = b.highBit < 0 ? b.bitsPerPixel - 1 : b.highBit;
  return high - low + 1;
}

// In place to gray of `bits`, unless the copy is already gray at that depth.
bool ToGray(Copy* copy, int32_t bits) {
  // Nothing is converted when the kernel already reports some gray form at exactly `bits` bits per
  // pixel.
  if (Z_KernelIsGrayscale(&copy->bmp) != ZK_GRAY_NONE && copy->bmp.bitsPerPixel == bits) return true;
  // No conversion yields 1-bit gray, so a 1-bit target that failed the check above ends in
  // DICOM_ERROR_CONVERSION at the caller.
  if (bits == 1) return false;
  return Z_KernelConvertToGray(&copy->bmp, sizeof copy->bmp, bits) == ZK_SUCCESS;
}

// Converts into a fresh bitmap and swaps it in only on success. On failure the copy keeps its
// current pixels and ownership.
bool ToColour(Copy* copy, int32_t bpp, uint32_t flags, const ZARN_RGBQUAD* palette, uint32_t colours) {
  struct_ZARN_Bitmap converted;
  if (Z_KernelColorResolution(&converted, &copy->bmp, sizeof converted, bpp, flags, palette, colours) != ZK_SUCCESS) {
    return false;
  }
  copy->Replace(&converted);
  return true;
}

// The transfer syntax index of a compression code.
uint32_t SyntaxOf(int32_t compression, bool twelveBits) {
  switch (compression) {
    case COMPRESSION_RLE: return DICOM_TS_RLE;
    case COMPRESSION_JPEG_LOSSLESS: return DICOM_TS_JPEG_LOSSLESS_SV1;
    case COMPRESSION_JPEG_LOSSY: return twelveBits ? DICOM_TS_JPEG_EXTENDED : DICOM_TS_JPEG_BASELINE;
    case COMPRESSION_J2K_LOSSLESS: return DICOM_TS_J2K_LOSSLESS;
    case COMPRESSION_JPEGLS_LOSSLESS: return DICOM_TS_JPEGLS_LOSSLESS;
    case COMPRESSION_JPEGLS_NEAR_LOSSLESS: return DICOM_TS_JPEGLS_NEAR_LOSSLESS;
    default: return DICOM_TS_J2K;
  }
}

// The Image Pixel attributes a keep-intact data set had before an insertion.
struct Snapshot {
  bool taken = false;
  bool hadFrameCount = false;
  IMAGEINFO info{};
};

}  // namespace

uint16_t ZDicomDS::InsertImage(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap, uint32_t index,
                               int32_t compression, uint32_t photometric, uint32_t bits, uint32_t quality,
                               uint32_t flags, DICOMSAVECALLBACK callback, void* user) {
  // Resolves a null element and a frame index that counts across the whole data set into one
  // element and a local index. It then runs SaveImage, and under DS_KEEP_PIXEL_DATA_INTACT puts
  // back the description the element had before.
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (bitmap == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (bitmap->structSize != sizeof(struct_ZARN_Bitmap)) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (element != nullptr && element->tag != kPixelData) return DICOM_ERROR_PARAMETER;
  if (element == nullptr) {
    // Frames are numbered across every pixel data element; past the last
    // one a frame goes to the end of the last element. Without the data
    // set's own pixel data the first frame makes it, not an icon's.
    DICOMELEMENT* last = nullptr;
    uint32_t lastCount = 0;
    // With no pixel data at all, element stays null and index becomes 0, whatever index was asked
    // for.
    if (FindFirstElement(nullptr, kPixelData, true) != nullptr) {
      // Worked example with elements of 3 and 2 frames. Index 4 skips the first element (leaving
      // 1) and stops in the second at local index 1. Index 7 runs past both and ends on the second
      // element at index 2, which appends.
      for (DICOMELEMENT* e = GetFirstElement(nullptr, false, true); e != nullptr;
           e = GetNextElement(e, false, true)) {
        if (e->tag != kPixelData) continue;
        const uint32_t frames = GetCountImage(e);
        last = e;
        if (index < frames) {
          lastCount = index;
          break;
        }
        index -= frames;
        lastCount = frames;
      }
    }
    element = last;
    index = lastCount;
  }

  Snapshot snapshot;
  // Keeping pixel data intact also stops the bitmap's windows and value range from being written.
  const bool keep = (flags_ & DS_KEEP_PIXEL_DATA_INTACT) != 0;
  if (keep) {
    flags |= IMAGE_INSERT_NO_VALUE_RANGE;
    // The snapshot is read before SaveImage changes anything, so it holds the old Image Pixel
    // attributes.
    if (element != nullptr && GetInfoImage(element, &snapshot.info, 0, false) == DICOM_SUCCESS) {
      snapshot.taken = true;
      snapshot.hadFrameCount = FindFirstElement(element, kNumberOfFrames, true) != nullptr;
    }
    // Released at once, because the copied scalars and the inline photometric text are all that is
    // used later.
    FreeInfoImage(&snapshot.info);
  }
  // Frames coded again for another syntax replace the top-level element.
  const bool topLevel = element == nullptr || GetParentElement(element) == nullptr;
  uint16_t rc = SaveImage(element, bitmap, index, compression, photometric, bits, quality, flags, callback, user);
  if (rc == DICOM_SUCCESS && snapshot.taken) {
    // The old description comes back only where it still describes the
    // frames: same sample layout, and no more bits than it had.
    DICOMELEMENT* pixels = topLevel ? FindFirstElement(nullptr, kPixelData, true) : element;
    IMAGEINFO now;
    const IMAGEINFO& was = snapshot.info;
    // The old attributes are restored only if samples and bits allocated match and the new frames
    // use no more stored bits. For example, 16 allocated with 12 stored before and 12 now passes,
    // while 16 stored now does not.
    if (pixels != nullptr && GetInfoImage(pixels, &now, 0, false) == DICOM_SUCCESS &&
        now.samplesPerPixel == was.samplesPerPixel && now.bitsAllocated == was.bitsAllocated &&
        now.bitsStored <= was.bitsStored) {
      const int32_t values[4] = {static_cast<int32_t>(was.bitsAllocated), static_cast<int32_t>(was.bitsStored),
                                 static_cast<int32_t>(was.highBit), static_cast<int32_t>(was.pixelRepresentation)};
      const uint32_t tags[4] = {kBitsAllocated, kBitsStored, kHighBit, kPixelRepresentation};
      // The results of FindSetValue are not checked here. A failed restore still leaves rc as
      // SaveImage's success.
      for (int i = 0; i < 4; ++i) FindSetValue(pixels, tags[i], &values[i], 1, VALUE_TYPE_LONG);
      const int32_t samples = static_cast<int32_t>(was.samplesPerPixel);
      FindSetValue(pixels, kSamples, &samples, 1, VALUE_TYPE_LONG);
      // A MONOCHROME1 text comes back over a new gray description, but a colour description
      // written by SaveImage is left as it is.
      if (IsGray(was.photometricCode) && IsGray(now.photometricCode)) {
        FindSetValue(pixels, kPhotometric, was.photometric, static_cast<uint32_t>(std::strlen(was.photometric)),
                     VALUE_TYPE_CHAR);
      }
      // Number of Frames is removed again only if the element had none before and still holds a
      // single frame.
      if (!snapshot.hadFrameCount && GetCountImage(pixels) == 1) {
        if (DICOMELEMENT* count = FindFirstElement(pixels, kNumberOfFrames, true)) DeleteElement(count);
      }
    }
    FreeInfoImage(&now);
  }
  return rc;
}

// Copies and converts the bitmap, settles the syntax, shifts its rows into stored order, encodes
// it, and places it as frame `index` of native or encapsulated pixel data. Without existing frames
// the request decides the layout; otherwise the existing frames decide it.
uint16_t ZDicomDS::SaveImage(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap, uint32_t index,
                             int32_t compression, uint32_t photometric, uint32_t bits, uint32_t quality,
                             uint32_t flags, DICOMSAVECALLBACK callback, void* user) {
  const zd::imaging::EntryPoints& entry = aux_->entryPoints;
  Copy copy;
  // The copy is turned top-left first whenever the caller's bitmap is not, so that row y read
  // below is always stored row y.
  if (Z_KernelCopyBitmap(&copy.bmp, bitmap, sizeof copy.bmp,
                         bitmap->viewPerspective != ZK_VIEW_TOP_LEFT ? ZK_COPY_TOP_LEFT : 0) != ZK_SUCCESS) {
    return DICOM_ERROR_CONVERSION;
  }
  // Set only after the copy succeeded.
  copy.held = true;
  // 1-bit frames can only be written as native data.
  if (copy.bmp.bitsPerPixel == 1 && compression != COMPRESSION_NONE) return DICOM_ERROR_COMPRESSION;
  // Only these codecs write frames; anything else is refused before the
  // frames already there could be coded again.
  if (!Writable(compression)) return DICOM_ERROR_COMPRESSION;
  // A deep bitmap's significant bits must end at bit 15 at most. lowBit 4 with highBit 15 passes,
  // while highBit 16, or a high below the low, is refused.
  if (IsDeep(copy.bmp.bitsPerPixel)) {
    const int32_t low = std::max(copy.bmp.lowBit, 0);
    const int32_t high = copy.bmp.highBit < 0 ? copy.bmp.bitsPerPixel - 1 : copy.bmp.highBit;
    if (high < low || high > 15) return DICOM_ERROR_PARAMETER;
  }
  // Rows and Columns are US; JPEG's DCT decoders stop at 65500 (libjpeg's
  // limit, DCMTK's and GDCM's).
  if (copy.bmp.width > 65535 || copy.bmp.height > 65535) return DICOM_ERROR_PARAMETER;
  if (compression == COMPRESSION_JPEG_LOSSY && (copy.bmp.width > 65500 || copy.bmp.height > 65500)) {
    return DICOM_ERROR_COMPRESSION;
  }
  const bool extended = (flags & IMAGE_INSERT_JPEG_EXTENDED) != 0;

  // The frames already there decide the syntax, unless a compression is
  // asked of an explicit little endian data set.
  const uint32_t before = element != nullptr ? GetCountImage(element) : 0;
  const bool first = before == 0;
  if (bits == 0) {
    // With no bits requested: 1 for 1-bit bitmaps, the significant bits for deep ones (16 bpp with
    // bits 0 to 11 gives 12), and 8 for everything else, 24-bit colour included.
    bits = copy.bmp.bitsPerPixel == 1 ? 1 : IsDeep(copy.bmp.bitsPerPixel) ? SignificantBits(copy.bmp) : 8;
  }
  // Both flags must be set. A big-endian or implicit-VR data set never gets an encapsulated first
  // frame.
  const bool explicitLittle = (flags_ & (DS_LITTLE_ENDIAN | DS_EXPLICIT_VR)) == (DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
  IMAGEINFO existing;
  // Zeroed so the LUT pointers stay null until GetInfoImage fills the record; the Freer below
  // frees it on every later return.
  std::memset(&existing, 0, sizeof existing);
  const bool topLevel = element == nullptr || GetParentElement(element) == nullptr;
  if (!topLevel) {
    // An image inside an item is in the data set's syntax, and an icon is
    // native whatever that syntax is.
    compression = COMPRESSION_NONE;
    DICOMELEMENT* item = GetParentElement(element);
    DICOMELEMENT* sequence = item != nullptr ? GetParentElement(item) : nullptr;
    const bool icon = sequence != nullptr && sequence->tag == kIconImageSequence;
    if (DICOMELEMENT* ts = icon ? nullptr : FindFirstElement(nullptr, kTransferSyntax, true)) {
      const char* uid = GetStringValue(ts, 0, 1);
      uint16_t encoding = 0;
      // A missing or unrecognised syntax UID falls back to native.
      if (uid == nullptr || !GetTS(&encoding, &compression, uid)) compression = COMPRESSION_NONE;
      FreeValue(ts);
    }
  }
  if (first) {
    // This also turns a nested image native when the data set is not explicit little endian.
    if (!explicitLittle) compression = COMPRESSION_NONE;
  } else {
    uint16_t rc = GetInfoImage(element, &existing, 0, true);
    if (rc != DICOM_SUCCESS) {
      FreeInfoImage(&existing);
      return rc;
    }
    if (compression != COMPRESSION_NONE && compression != existing.compression && explicitLittle && topLevel) {
      // The frames there are coded again, so that every frame is in the
      // syntax the data set names.
      FreeInfoImage(&existing);
      // Twelve-bit JPEG is chosen when the existing frames store more than 8 bits or extended was
      // asked for.
      rc = ChangeTransferSyntax(SyntaxOf(compression, existing.bitsStored > 8 || extended), quality, false,
                                extended ? 1 : 0);
      if (rc != DICOM_SUCCESS) return rc;
      // The old element may be gone after the change, so it is found again at the top level.
      element = FindFirstElement(nullptr, kPixelData, true);
      if (element == nullptr) return DICOM_ERROR_IMAGE;
      rc = GetInfoImage(element, &existing, 0, true);
      if (rc != DICOM_SUCCESS) {
        FreeInfoImage(&existing);
        return rc;
      }
    }
    compression = existing.compression;
  }
  // From here on `existing` is freed on every return. The returns above free it themselves.
  struct Freer {
    ZDicomDS* ds;
    IMAGEINFO* info;
    ~Freer() { ds->FreeInfoImage(info); }
  } freer{this, &existing};
  if (!Writable(compression)) return DICOM_ERROR_COMPRESSION;
  const bool lossyCode = compression == COMPRESSION_JPEG_LOSSY || compression == COMPRESSION_J2K;
  // JPEG-LS near-lossless reads the quality as its NEAR bound.
  const bool nearLossless = compression == COMPRESSION_JPEGLS_NEAR_LOSSLESS;
  // Lossy codes clamp the quality into 2..255 (0 becomes 2, 300 becomes 255). Near-lossless keeps
  // it raw for JpegLsNear, and lossless codes force it to 0.
  quality = lossyCode ? std::clamp<uint32_t>(quality, 2, 255) : nearLossless ? quality : 0;

  // Only these four may be requested. YBR forms come only from the encoders, at the end.
  if (photometric != PHOTOMETRIC_MONOCHROME1 && photometric != PHOTOMETRIC_MONOCHROME2 &&
      photometric != PHOTOMETRIC_PALETTE_COLOR && photometric != PHOTOMETRIC_RGB) {
    return DICOM_ERROR_PHOTOMETRIC;
  }
  // Palette indexes would not survive a lossy or near-lossless code.
  if (photometric == PHOTOMETRIC_PALETTE_COLOR && (lossyCode || nearLossless)) return DICOM_ERROR_PHOTOMETRIC;

  // The depth the frame is stored at.
  uint32_t targetBitsStored = 0, targetHighBit = 0;
  // The first frame chooses its own depth. Gray at 12 requested bits becomes 12 under lossy JPEG
  // and 16 under every other code, while 8 or fewer bits stay at 8.
  if (first) {
    int32_t depth;
    if (IsGray(photometric)) {
      if (copy.bmp.bitsPerPixel == 1 && compression == COMPRESSION_NONE) {
        depth = 1;
      } else if (compression == COMPRESSION_JPEG_LOSSY) {
        depth = bits > 8 ? 12 : 8;
      } else {
        depth = bits > 8 ? 16 : 8;
      }
      if (!ToGray(&copy, depth)) return DICOM_ERROR_CONVERSION;
    } else {
      // A palette of more than 8 bits is stored as the colours it shows.
      if (photometric == PHOTOMETRIC_PALETTE_COLOR && compression == COMPRESSION_JPEG_LOSSLESS && bits > 8) {
        photometric = PHOTOMETRIC_RGB;
      }
      // RGB is written from 24-bit copies and palette colour from 8-bit ones. Other depths get an
      // optimised, undithered palette or full colour.
      depth = photometric == PHOTOMETRIC_RGB ? 24 : 8;
      if (copy.bmp.bitsPerPixel != depth &&
          !ToColour(&copy, depth, ZK_COLORRES_OPTIMIZED | ZK_COLORRES_NO_DITHER, nullptr, 0)) {
        return DICOM_ERROR_CONVERSION;
      }
    }
  } else {
    // Later frames take the existing photometric interpretation, size and depth. The requested
    // photometric is ignored and the bitmap is resampled to fit.
    photometric = existing.photometricCode;
    if (copy.bmp.width != static_cast<int32_t>(existing.columns) ||
        copy.bmp.height != static_cast<int32_t>(existing.rows)) {
      if (Z_KernelResize(&copy.bmp, sizeof copy.bmp, static_cast<int32_t>(existing.columns),
                         static_cast<int32_t>(existing.rows), ZK_RESIZE_RESAMPLE) != ZK_SUCCESS) {
        return DICOM_ERROR_CONVERSION;
      }
    }
    // The stored depth decides: 1-bit data is shown as 8-bit gray, stored as bits.
    const int32_t depth = existing.bitsAllocated == 1 ? 1 : static_cast<int32_t>(existing.bitmapBitsPerPixel);
    if (existing.grayscale != 0 && depth != 24) {
      // Gray JPEG lossy frames held as 16-bit bitmaps are fed at 12 bits, the precision that code
      // stores.
      const int32_t grayDepth = depth == 16 && compression == COMPRESSION_JPEG_LOSSY ? 12 : depth;
      if (!ToGray(&copy, grayDepth)) return DICOM_ERROR_CONVERSION;
    } else if (depth == 8) {
      // Indexes mean the data set's palette: map the copy's colours onto it.
      if (existing.paletteSize > 256) return DICOM_ERROR_CONVERSION;
      std::vector<ZARN_RGBQUAD> palette;
      // With no red LUT data the palette stays empty and the copy gets an optimised palette
      // instead.
      for (uint32_t i = 0; i < existing.paletteSize && existing.lutData[0] != nullptr; ++i) {
        const auto entry = [&](int c) {
          // Indexes past a shorter table repeat its last entry. An 8-bit entry keeps its low byte
          // and any other keeps its high byte, so 0x1234 at 16 bits gives 0x12.
          const uint32_t n = std::min(i, existing.lutEntries[c] - 1);
          const uint16_t v = existing.lutData[c] != nullptr ? existing.lutData[c][n] : 0;
          return static_cast<uint8_t>(existing.lutBits[c] == 8 ? v & 0xFF : v >> 8);
        };
        palette.push_back(ZARN_RGBQUAD{entry(2), entry(1), entry(0), 0});
      }
      // A bitmap already on that palette keeps its indexes, even where two
      // entries show the same colour.
      bool same = copy.bmp.bitsPerPixel == 8 && !palette.empty();
      if (same) {
        ZARN_RGBQUAD own[256];
        const uint32_t n = static_cast<uint32_t>(palette.size());
        // The copy counts as already on the palette only if the kernel returns all n colours and
        // each matches entry for entry.
        same = Z_KernelGetColors(&copy.bmp, 0, n, own) == static_cast<int32_t>(n);
        for (uint32_t i = 0; same && i < n; ++i) {
          same = own[i].red == palette[i].red && own[i].green == palette[i].green && own[i].blue == palette[i].blue;
        }
      }
      const uint32_t colourFlags = palette.empty() ? ZK_COLORRES_OPTIMIZED | ZK_COLORRES_NO_DITHER
                                                   : ZK_COLORRES_PALETTE | ZK_COLORRES_NO_DITHER;
      if (!same && !ToColour(&copy, 8, colourFlags, palette.empty() ? nullptr : palette.data(),
                    static_cast<uint32_t>(palette.size()))) {
        return DICOM_ERROR_CONVERSION;
      }
    } else if (copy.bmp.bitsPerPixel != depth) {
      if (!ToColour(&copy, depth, 0, nullptr, 0)) return DICOM_ERROR_CONVERSION;
    }
    // Later frames are stored at the depth the existing frames already use.
    targetBitsStored = existing.bitsStored;
    targetHighBit = existing.highBit;
  }

  const bool grayBitmap = IsGray(photometric) && copy.bmp.bitsPerPixel != 24;
  // Windows and the value range come from the bitmap only when asked for.
  if ((flags & IMAGE_INSERT_VOI) == 0 || !grayBitmap) flags |= IMAGE_INSERT_NO_VALUE_RANGE;
  // Deep gray copies keep their significant bits from bit 0 down.
  const int32_t copyLow = IsDeep(copy.bmp.bitsPerPixel) ? std::max(copy.bmp.lowBit, 0) : 0;
  const int32_t copyBits = IsDeep(copy.bmp.bitsPerPixel) ? SignificantBits(copy.bmp) : 8;
  const bool copySigned = (copy.bmp.flags & ZK_FLAG_SIGNED) != 0;
  if (IsDeep(copy.bmp.bitsPerPixel)) {
    // From here the description treats the significant bits as starting at bit 0, even though the
    // row loop moves the pixels only later.
    copy.bmp.lowBit = 0;
    copy.bmp.highBit = copyBits - 1;
    copy.bmp.displayLowBit = 0;
    copy.bmp.displayHighBit = copyBits - 1;
  }

  // The Image Pixel attributes of the first frame, beside the pixel data
  // (the top level while there is none).
  IMAGEINFO info;
  // Writes the Image Pixel attributes and fills `info`. For a first frame its stored bits and high
  // bit become the targets for the row shift.
  uint16_t rc = SetInfoImage(element, &info, &copy.bmp, photometric, first, flags);
  if (rc != DICOM_SUCCESS) return rc;
  if (first) {
    targetBitsStored = info.bitsStored;
    targetHighBit = info.highBit;
  }
  if (grayBitmap && (flags & IMAGE_INSERT_VOI) != 0) {
    rc = SetVOIlUT(element, &copy.bmp);
    if (rc != DICOM_SUCCESS) return rc;
  }

  // Rows into stored order.
  const int32_t bpp = copy.bmp.bitsPerPixel;
  const uint32_t line = static_cast<uint32_t>(copy.bmp.bytesPerLine);
  const uint32_t width = static_cast<uint32_t>(copy.bmp.width), height = static_cast<uint32_t>(copy.bmp.height);
  // The bits are flipped only when index 0 is white and index 1 black, so under either
  // black-and-white order a set stored bit is a white pixel.
  bool invert = false;
  if (bpp == 1) {
    ZARN_RGBQUAD two[2];
    invert = Z_KernelGetColors(&copy.bmp, 0, 2, two) == 2 && two[0].red == 255 && two[0].green == 255 &&
             two[0].blue == 255 && two[1].red == 0 && two[1].green == 0 && two[1].blue == 0;
  }
  // The lowest stored bit, for example 0 for high bit 11 with 12 stored, or 4 for high bit 15 with
  // 12 stored.
  const int32_t targetLow = static_cast<int32_t>(targetHighBit) - static_cast<int32_t>(targetBitsStored) + 1;
  // Low bits the target has no room for. A 16-bit copy into 12 stored bits drops 4.
  const int32_t drop = std::max(copyBits - static_cast<int32_t>(targetBitsStored), 0);
  // Cells are rewritten only when something moves. Data already at bit 0, fitting, with target low
  // bit 0, passes through unchanged.
  const bool shiftGray = IsDeep(bpp) && (copyLow != 0 || drop != 0 || targetLow != 0);
  // Bytes 0 and 2 of each 24-bit pixel are exchanged for every code except JPEG, whose encoder
  // takes the kernel's own byte order.
  const bool swapColour = bpp == 24 && !IsJpeg(compression);
  std::vector<uint8_t> row;
  try {
    row.resize(line);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  // Every exit from the loop releases the bitmap again before returning.
  Z_KernelAccessBitmap(&copy.bmp);
  for (uint32_t y = 0; y < height; ++y) {
    if (Z_KernelGetRow(&copy.bmp, row.data(), static_cast<int32_t>(y), line) != static_cast<int32_t>(line)) {
      Z_KernelReleaseBitmap(&copy.bmp);
      return DICOM_ERROR_IMAGE;
    }
    if (bpp == 1) {
      // Reverses the bit order of each byte by swapping nibbles, then bit pairs, then single bits,
      // so 0x80 becomes 0x01 and the leftmost pixel ends up in bit 0.
      for (uint32_t i = 0; i < (width + 7) / 8; ++i) {
        uint8_t b = invert ? static_cast<uint8_t>(~row[i]) : row[i];
        b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
        b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
        row[i] = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
      }
    } else if (shiftGray) {
      // Worked example for a signed copy with low bit 4 and 12 bits: cell 0xFFF0 gives v 0xFFF,
      // whose sign bit yields -1. With drop 0 and target low 0 it is stored as 0xFFFF. Unsigned
      // 0x1234 at 16 bits with drop 4 becomes 0x0123.
      const uint32_t mask = (1u << copyBits) - 1;
      for (uint32_t x = 0; x < width; ++x) {
        uint16_t cell;
        std::memcpy(&cell, &row[2 * x], 2);
        uint32_t v = (static_cast<uint32_t>(cell) >> copyLow) & mask;
        int32_t value = copySigned && (v >> (copyBits - 1)) != 0 ? static_cast<int32_t>(v) - (1 << copyBits)
                                                                  : static_cast<int32_t>(v);
        value >>= drop;  // arithmetic: keeps the sign
        cell = static_cast<uint16_t>(static_cast<uint32_t>(value) << targetLow);
        std::memcpy(&row[2 * x], &cell, 2);
      }
    } else if (swapColour) {
      for (uint32_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    // The callback sees each row already in stored order and may change it before it is written
    // back. Any return other than 1 stops the insertion and is passed out as the result code.
    if (callback != nullptr) {
      const int32_t go = callback(&copy.bmp, row.data(), static_cast<int32_t>(y), 0, user);
      if (go != 1) {
        Z_KernelReleaseBitmap(&copy.bmp);
        return static_cast<uint16_t>(go);
      }
    }
    if (Z_KernelPutRow(&copy.bmp, row.data(), static_cast<int32_t>(y), line) != static_cast<int32_t>(line)) {
      Z_KernelReleaseBitmap(&copy.bmp);
      return DICOM_ERROR_IMAGE;
    }
  }
  Z_KernelReleaseBitmap(&copy.bmp);
  // The encoders now read the shifted pixels: low bit at the target low and high bit at the target
  // high bit.
  if (IsDeep(bpp)) {
    copy.bmp.lowBit = targetLow;
    copy.bmp.highBit = static_cast<int32_t>(targetHighBit);
  }

  // The caller's planes, in the displayed image's coordinates.
  if ((flags & IMAGE_INSERT_OVERLAYS) != 0) {
    // Overlays come from the caller's own bitmap, not from the converted copy.
    rc = SaveOverlaysFromBitmap(bitmap, 0);
    if (rc != DICOM_SUCCESS) return rc;
  }

  // Encode.
  zd::imaging::BitmapSamples samples;
  // Counts from bit 0 up to the high bit, so high bit 15 with 12 stored gives 16.
  samples.bitsStored = IsDeep(bpp) ? targetHighBit + 1 : 8;
  samples.isSigned = copySigned && IsDeep(bpp);
  std::vector<uint8_t> encoded;
  bool transformed = false;
  switch (compression) {
    case COMPRESSION_NONE:
      rc = zd::imaging::EncodeNONE(&copy.bmp, &encoded);
      break;
    case COMPRESSION_RLE:
      rc = zd::imaging::EncodeRLE(&copy.bmp, samples, &encoded);
      break;
    case COMPRESSION_JPEG_LOSSLESS:
    case COMPRESSION_JPEG_LOSSY:
      // The depth is lowered to 12 only for the encoder call and restored at once, so the copy is
      // freed with its real layout.
      if (IsDeep(bpp) && samples.bitsStored <= 12) copy.bmp.bitsPerPixel = 12;  // the stream's precision
      rc = zd::imaging::EncodeJPEG(entry, &copy.bmp, quality, extended, &encoded);
      copy.bmp.bitsPerPixel = bpp;
      break;
    case COMPRESSION_JPEGLS_LOSSLESS:
    case COMPRESSION_JPEGLS_NEAR_LOSSLESS:
      rc = zd::imaging::EncodeJLS(entry, &copy.bmp, samples, nearLossless ? zd::imaging::JpegLsNear(quality) : 0,
                                  &encoded);
      break;
    default:
      // Both JPEG 2000 codes end up here. `transformed` reports whether a colour component
      // transform was applied, and that decides the photometric text written later.
      rc = zd::imaging::EncodeJ2K(entry, &copy.bmp, samples, aux_->j2kOptions, compression == COMPRESSION_J2K_LOSSLESS,
                                  quality, &encoded, &transformed);
      break;
  }
  if (rc != DICOM_SUCCESS) return rc;

  // The syntax, once the frame could be made.
  if (first && topLevel) {
    bool set;
    if (compression == COMPRESSION_JPEG_LOSSY && (bpp == 12 || extended)) {
      // The extended JPEG syntax UID, written directly instead of through SetTS.
      static constexpr char kExtended[] = "1.2.840.10008.1.2.4.51";
      DICOMELEMENT* ts = FindFirstElement(nullptr, kTransferSyntax, true);
      if (ts == nullptr) ts = InsertElement(nullptr, false, kTransferSyntax, VR_UI, false, 0);
      set = ts != nullptr && SetBinaryValue(ts, kExtended, sizeof kExtended - 1) != 0;
    } else {
      set = SetTS(flags_, compression);
    }
    if (!set) return DICOM_ERROR_FILE;
  }

  // The frame's place.
  const bool native = compression == COMPRESSION_NONE;
  if (element == nullptr) {
    // A new element starts with undefined length. Native data above 8 bits allocated gets OW,
    // anything else OB.
    element = InsertElement(nullptr, false, kPixelData, native && info.bitsAllocated > 8 ? VR_OW : VR_OB, false,
                            0xFFFFFFFF);
    if (element == nullptr) return DICOM_ERROR_MEMORY;
  }
  // An index past the last frame appends the frame.
  const uint32_t position = std::min(index, before);
  if (native) {
    // Native frames cannot sit beside encapsulated items, so the items and the value are cleared
    // first.
    if (element->length == 0xFFFFFFFF) {
      while (DICOMELEMENT* child = GetChildElement(element, true)) DeleteElement(child);
      ClearValue(element);
    }
    // The VR decides how a big endian value is swapped: set before the bytes go in.
    if (before == 0) element->vr = info.bitsAllocated > 8 ? VR_OW : VR_OB;
    // For example, 512 x 512 x 1 sample x 16 bits gives 4194304 bits. The total must fit a 32-bit
    // length that is still even after padding.
    const uint64_t frameBits = uint64_t{info.rows} * info.columns * info.samplesPerPixel * info.bitsAllocated;
    const uint64_t total = (frameBits * (before + 1) + 7) / 8;
    if (total > 0xFFFFFFFEu) return DICOM_ERROR_IMAGE_ATTRIBUTES;
    std::vector<uint8_t> value;
    try {
      // For example, 3 x 3 x 8 bits is 72 bits, an odd 9 bytes, and 3 x 3 x 1 bit is 9 bits; both
      // take this path.
      if (frameBits % 16 != 0) {
        // Frames of an odd byte count (or that end inside a byte) move the
        // pad byte and the frames after the new one: the value is built anew.
        std::vector<uint8_t> old((frameBits * before + 7) / 8, 0);
        if (!old.empty() && GetBinaryValue(element, old.data(), 0, static_cast<uint32_t>(old.size())) == 0) {
          return DICOM_ERROR_READ;
        }
        // The value is padded to even length: 9 bytes become 10.
        value.assign(total + (total & 1), 0);
        const uint64_t at = frameBits * position;
        // Byte-aligned frames are spliced as bytes: the old frames before the position, the new
        // frame, then the rest moved up by one frame.
        if (frameBits % 8 == 0) {
          std::copy_n(old.begin(), at / 8, value.begin());
          std::copy_n(encoded.begin(), frameBits / 8, value.begin() + static_cast<std::ptrdiff_t>(at / 8));
          std::copy(old.begin() + static_cast<std::ptrdiff_t>(at / 8), old.end(),
                    value.begin() + static_cast<std::ptrdiff_t>((at + frameBits) / 8));
        } else {
          // Bits are packed from bit 0 of each byte upward, with frame k starting at bit
          // frameBits*k. Inserting a 9-bit frame at position 1 among 2 gives bits 0-8 old, 9-17
          // new, and 18-26 the old bits 9-17.
          const auto bitAt = [](const std::vector<uint8_t>& v, uint64_t i) { return (v[i / 8] >> (i % 8)) & 1; };
          for (uint64_t i = 0; i < frameBits * (before + 1); ++i) {
            uint32_t b;
            if (i < at) {
              b = bitAt(old, i);
            } else if (i < at + frameBits) {
              b = bitAt(encoded, i - at);
            } else {
              b = bitAt(old, i - frameBits);
            }
            value[i / 8] |= static_cast<uint8_t>(b << (i % 8));
          }
        }
        if (SetBinaryValue(element, value.data(), static_cast<uint32_t>(value.size())) == 0) return DICOM_ERROR_FILE;
      } else {
        // Even frames: the value never has a pad byte.
        const uint64_t frameBytes = frameBits / 8;
        if (element->length == 0) {
          if (SetBinaryValue(element, encoded.data(), static_cast<uint32_t>(encoded.size())) == 0) {
            return DICOM_ERROR_FILE;
          }
        } else if (InsertFileBinaryValue(element, encoded.data(), static_cast<uint32_t>(frameBytes * position),
                                         static_cast<uint32_t>(encoded.size())) == 0) {
          return DICOM_ERROR_FILE;
        }
      }
    } catch (const std::bad_alloc&) {
      return DICOM_ERROR_MEMORY;
    }
  } else {
    // A native value is cleared before the element switches to undefined length.
    if (element->length != 0xFFFFFFFF) {
      ClearValue(element);
      element->length = 0xFFFFFFFF;
    }
    // The first child is the basic offset table. It is created empty when missing, so fragments
    // always come after it.
    DICOMELEMENT* table = GetChildElement(element, true);
    if (table == nullptr) {
      table = InsertElement(element, true, TAG_ITEM, VR_OB, false, 0xFFFFFFFF);
      if (table == nullptr) return DICOM_ERROR_MEMORY;
    }
    // The new item goes before the first fragment of the frame it displaces.
    uint32_t item = 0xFFFFFFFF;
    // Only an insertion among existing frames needs a place. `n` counts the children, the table
    // included, up to the displaced frame's first fragment.
    if (position < before) {
      IMAGEINFO at;
      if (GetInfoImage(element, &at, position, false) == DICOM_SUCCESS && at.frameElement != nullptr) {
        uint32_t n = 0;
        for (DICOMELEMENT* c = GetChildElement(element, true); c != nullptr && c != at.frameElement;
             c = GetNextElement(c, true, true)) {
          ++n;
        }
        item = n;
      }
      FreeInfoImage(&at);
    }
    // Fragments are kept at even length.
    if (encoded.size() % 2 != 0) encoded.push_back(0);
    DICOMELEMENT* fragment = InsertElement(element, true, TAG_ITEM, VR_OB, false, item);
    if (fragment == nullptr) return DICOM_ERROR_MEMORY;
    if (SetBinaryValue(fragment, encoded.data(), static_cast<uint32_t>(encoded.size())) == 0) return DICOM_ERROR_FILE;
    // A table with entries no longer matches the items.
    if (table->length >= 4) {
      rc = RefreshImage(element);
      if (rc != DICOM_SUCCESS) return rc;
    }
  }

  // What the new frame changed in the description.
  const uint32_t frames = before + 1;
  // Number of Frames and the IOD-specific elements are updated only when pixel data is not kept
  // intact. A result of DICOM_ERROR_IMAGE from reading the description is tolerated.
  if ((flags_ & DS_KEEP_PIXEL_DATA_INTACT) == 0) {
    const int32_t count = static_cast<int32_t>(frames);
    if (FindSetValue(element, kNumberOfFrames, &count, 1, VALUE_TYPE_LONG) == nullptr) return DICOM_ERROR_FILE;
    for (uint32_t tag : {kEnergyWindows, kDetectorVector}) {
      if (DICOMELEMENT* e = FindFirstElement(nullptr, tag, true)) DeleteElement(e);
    }
    DICOMIMAGE image;
    rc = GetInfoImage(element, &image, 0);
    if (rc != DICOM_SUCCESS && rc != DICOM_ERROR_IMAGE) return rc;
    rc = AddIODSpecificElements(element, &image);
    if (rc != DICOM_SUCCESS) return rc;
  }
  const char* newPhotometric = nullptr;
  // Reversible transforms give YBR_RCT and irreversible ones YBR_ICT.
  if (transformed) {
    newPhotometric = compression == COMPRESSION_J2K_LOSSLESS ? "YBR_RCT" : "YBR_ICT";
  } else if (compression == COMPRESSION_JPEG_LOSSY && bpp == 24) {
    // The DCT processes code colour as subsampled YCbCr.
    newPhotometric = "YBR_FULL_422";
  }
  if (newPhotometric != nullptr &&
      FindSetValue(element, kPhotometric, newPhotometric, static_cast<uint32_t>(std::strlen(newPhotometric)),
                   VALUE_TYPE_CHAR) == nullptr) {
    return DICOM_ERROR_FILE;
  }
  // Written only with the first frame. For example, 512 x 512 x 1 x 2 bytes is 524288, and against
  // 65536 encoded bytes gives a ratio of 8.00, rounded to two decimals.
  if ((lossyCode || nearLossless) && first) {
    const double nativeBytes = double(info.rows) * info.columns * info.samplesPerPixel * (info.bitsAllocated / 8);
    const double ratio = std::round(nativeBytes / std::max<double>(double(encoded.size()), 1) * 100) / 100;
    // Near-lossless JPEG-LS gets its own method name; plain lossy JPEG gets the last one.
    const char* method = compression == COMPRESSION_J2K ? "ISO_15444_1"
                         : nearLossless                 ? "ISO_14495_1"
                                                        : "ISO_10918_1";
    if (FindSetValue(element, kLossy, "01", 2, VALUE_TYPE_CHAR) == nullptr ||
        FindSetValue(element, kLossyRatio, &ratio, 1, VALUE_TYPE_DOUBLE) == nullptr ||
        FindSetValue(element, kLossyMethod, method, static_cast<uint32_t>(std::strlen(method)), VALUE_TYPE_CHAR) ==
            nullptr) {
      return DICOM_ERROR_FILE;
    }
  }
  return DICOM_SUCCESS;
}

uint16_t ZDicomDS::InsertImageList(DICOMELEMENT* element, ZARN_BitmapListTag* list, uint32_t index,
                                   int32_t compression, uint32_t photometric, uint32_t bits, uint32_t quality,
                                   uint32_t flags) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (list == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  uint32_t count = 0;
  if (Z_KernelListCount(list, &count) != ZK_SUCCESS) return DICOM_ERROR_IMAGE;
  // Each bitmap goes to index + i without a callback. The first failure stops the loop, and the
  // bitmaps inserted before it stay in place.
  for (uint32_t i = 0; i < count; ++i) {
    struct_ZARN_Bitmap item;
    if (Z_KernelListGetItem(list, i, &item, sizeof item) != ZK_SUCCESS) return DICOM_ERROR_IMAGE;
    const uint16_t rc =
        InsertImage(element, &item, index + i, compression, photometric, bits, quality, flags, nullptr, nullptr);
    if (rc != DICOM_SUCCESS) return rc;
  }
  return DICOM_SUCCESS;
}

// Empties the pixel data for SetImage: a null element means the data
// set's own pixel data (icons keep theirs). A top-level element is deleted,
// and the first insertion makes it again; one in an item is emptied.
static DICOMELEMENT* EmptyPixelData(ZDicomDS& ds, DICOMELEMENT* element) {
  // A null element means the data set's own pixel data, found at the top level.
  if (element == nullptr) element = ds.FindFirstElement(nullptr, kPixelData, true);
  if (element == nullptr) return nullptr;
  if (ds.GetParentElement(element) == nullptr) {
    ds.DeleteElement(element);
    return nullptr;
  }
  while (DICOMELEMENT* child = ds.GetChildElement(element, true)) ds.DeleteElement(child);
  // The length is zeroed too, so SaveImage's native path sets the first frame whole instead of
  // inserting into old bytes.
  ds.SetBinaryValue(element, nullptr, 0);
  element->length = 0;
  return element;
}

uint16_t ZDicomDS::SetImage(DICOMELEMENT* element, const struct_ZARN_Bitmap* bitmap, int32_t compression,
                            uint32_t photometric, uint32_t bits, uint32_t quality, uint32_t flags,
                            DICOMSAVECALLBACK callback, void* user) {
  // Replaces every frame with the one bitmap. The emptied or deleted element then takes it as
  // frame 0.
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (bitmap == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (bitmap->structSize != sizeof(struct_ZARN_Bitmap)) return static_cast<uint16_t>(ZK_ERROR_STRUCT_SIZE);
  if (element != nullptr && element->tag != kPixelData) return DICOM_ERROR_PARAMETER;
  element = EmptyPixelData(*this, element);
  return InsertImage(element, bitmap, 0, compression, photometric, bits, quality, flags, callback, user);
}

uint16_t ZDicomDS::SetImageList(DICOMELEMENT* element, ZARN_BitmapListTag* list, int32_t compression,
                                uint32_t photometric, uint32_t bits, uint32_t quality, uint32_t flags) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (list == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (element != nullptr && element->tag != kPixelData) return DICOM_ERROR_PARAMETER;
  // Every frame is replaced by the list, in list order starting at frame 0.
  element = EmptyPixelData(*this, element);
  return InsertImageList(element, list, 0, compression, photometric, bits, quality, flags);
}
