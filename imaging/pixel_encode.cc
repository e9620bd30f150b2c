// imaging/pixel_encode.cc: stored samples into the codestream of a transfer
// syntax, keeping every stored bit on lossless targets.
#include "imaging/pixel_encode.h"

#include <zdicom/errors.h>
#include <zdicom/image.h>
#include <zdicom/transfer_syntax.h>

#include <algorithm>
#include <new>

#include "imaging/rle_codec.h"
#include "kernel/filters/codec.h"
#include "kernel/filters/j2k/j2k_encode.h"
#include "kernel/filters/jls/jls_codec.h"
#include "kernel/filters/jpeg/jpeg_encode.h"

namespace zd::imaging {

int32_t JpegLsNear(uint32_t quality) {
  return quality == 0 ? kDefaultJpegLsNear : static_cast<int32_t>(std::min<uint32_t>(quality, 255));
}

uint16_t EncodeError(codec::CodecStatus status) {
  switch (status) {
    case codec::CodecStatus::kOk: return DICOM_SUCCESS;
    case codec::CodecStatus::kNoMemory: return DICOM_ERROR_MEMORY;
    case codec::CodecStatus::kUnsupported: return DICOM_ERROR_COMPRESSION;
    default: return DICOM_ERROR_IMAGE;
  }
}

namespace {

// Native Y Y Cb Cr pairs spread to Y Cb Cr for every pixel, interleaved.
std::vector<uint8_t> Spread422(const std::vector<uint8_t>& in, uint32_t rows, uint32_t columns) {
  std::vector<uint8_t> out(uint64_t{rows} * columns * 3);
  const uint64_t pairs = std::min<uint64_t>(uint64_t{rows} * columns / 2, in.size() / 4);
  for (uint64_t p = 0; p < pairs; ++p) {
    const uint8_t* q = &in[4 * p];
    uint8_t* o = &out[6 * p];
    o[0] = q[0], o[1] = q[2], o[2] = q[3];
    o[3] = q[1], o[4] = q[2], o[5] = q[3];
  }
  return out;
}

// YBR_FULL samples to RGB by the full-range (JFIF) equations of PS3.3
// C.7.6.3.1.2, rounded. The bitmap path's display formula reads the samples
// as video range (Y from 16) and would brighten every pixel coded again.
void YbrFullToRgbFullRange(std::vector<uint8_t>* samples, uint64_t pixels, bool planar) {
  if (samples->size() < pixels * 3) return;
  uint8_t* data = samples->data();
  // 16.16 fixed point.
  constexpr int64_t kCrR = 91881, kCbG = 22554, kCrG = 46802, kCbB = 116130, kHalf = 1 << 15;
  const auto clamp = [](int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v >> 16, 0, 255)); };
  for (uint64_t i = 0; i < pixels; ++i) {
    uint8_t* y = planar ? data + i : data + 3 * i;
    uint8_t* cb = planar ? y + pixels : y + 1;
    uint8_t* cr = planar ? y + 2 * pixels : y + 2;
    const int64_t luma = (int64_t{*y} << 16) + kHalf, u = int64_t{*cb} - 128, v = int64_t{*cr} - 128;
    *y = clamp(luma + kCrR * v);
    *cb = clamp(luma - kCbG * u - kCrG * v);
    *cr = clamp(luma + kCbB * u);
  }
}

// Samples of 8 bits or fewer held in 16-bit cells, moved to 8-bit cells
// (the bits above Bits Stored dropped): JPEG's 8-bit processes code them so.
void RepackTo8Bits(std::vector<uint8_t>* samples, codec::FrameLayout* layout) {
  const uint64_t count = samples->size() / 2;
  const uint8_t mask = static_cast<uint8_t>((1u << layout->bitsStored) - 1);
  for (uint64_t i = 0; i < count; ++i) (*samples)[i] = (*samples)[2 * i] & mask;
  samples->resize(count);
  layout->bitsAllocated = 8;
}

// The quality factor (2 best … 255 smallest) on the IJG scale 100 … 1.
int IjgQuality(uint32_t factor) {
  const uint32_t q = std::clamp<uint32_t>(factor, 2, 255);
  return 100 - static_cast<int>((q - 2) * 99 + 126) / 253;
}

// JPEG's DCT processes: gray, or RGB coded as YCbCr with chroma halved
// horizontally (YBR_FULL_422), as other toolkits write them.
uint16_t EncodeJpegLossy(const EncodeRequest& request, const IMAGEINFO& info, codec::FrameLayout layout,
                         std::vector<uint8_t>* samples, std::vector<uint8_t>* out, EncodedAttributes* attributes) {
  // Palette indices and four-sample colour have no lossy form; the DCT
  // codes samples without a sign.
  if (attributes->photometric == PHOTOMETRIC_PALETTE_COLOR || info.samplesPerPixel == 4 ||
      info.samplesPerPixel == 2) {
    return DICOM_ERROR_PHOTOMETRIC;
  }
  if (layout.isSigned) return DICOM_ERROR_PARAMETER;
  // The 8-bit processes hold 8-bit samples in 8-bit cells, as DCMTK and
  // dcmdjpeg expect (process 1 refuses a precision of 12).
  if (layout.bitsStored <= 8 && layout.bitsAllocated == 16) {
    RepackTo8Bits(samples, &layout);
    attributes->bitsAllocated = 8;
  }
  codec::JpegEncodeColour colour = codec::JpegEncodeColour::kGray;
  if (info.samplesPerPixel == 3) {
    if (layout.bitsAllocated != 8) return DICOM_ERROR_PARAMETER;
    if (attributes->photometric == PHOTOMETRIC_YBR_FULL) {
      YbrFullToRgbFullRange(samples, uint64_t{info.rows} * info.columns, layout.planar);
    } else if (attributes->photometric != PHOTOMETRIC_RGB) {
      return DICOM_ERROR_PHOTOMETRIC;
    }
    colour = codec::JpegEncodeColour::kYbrFull422;
    attributes->photometric = PHOTOMETRIC_YBR_FULL_422;
    attributes->planar = 0;
  }
  const int quality = IjgQuality(request.quality);
  const bool baseline = request.transferSyntax == DICOM_TS_JPEG_BASELINE;
  const codec::CodecStatus status =
      baseline && !request.extended && layout.bitsAllocated == 8
          ? codec::EncodeJpegTurbo(*samples, layout, quality, colour, out)
          : codec::EncodeJpegDct(*samples, layout, quality, colour, out);
  attributes->photometricChanged = attributes->photometric != info.photometricCode;
  attributes->planarChanged = attributes->planar != info.planarConfiguration;
  attributes->lossy = true;
  attributes->lossyMethod = "ISO_10918_1";
  return EncodeError(status);
}

}  // namespace

uint16_t EncodeFrame(const EncodeRequest& request, const IMAGEINFO& info, uint32_t photometric,
                     std::vector<uint8_t>* samples, std::vector<uint8_t>* out, EncodedAttributes* attributes) {
  codec::FrameLayout layout = LayoutOf(info);
  attributes->bitsAllocated = info.bitsAllocated;
  attributes->photometric = photometric;
  attributes->planar = info.planarConfiguration;
  const bool nativeTarget = request.transferSyntax <= DICOM_TS_EXPLICIT_BIG;
  // Packed bits have no RLE, JPEG or JPEG 2000 form here.
  if (!nativeTarget && info.bitsAllocated == 1) return DICOM_ERROR_COMPRESSION;
  try {
    // Subsampled native samples are spread to full resolution for any codec.
    if (!nativeTarget && info.compression == COMPRESSION_NONE && IsNative422(info)) {
      *samples = Spread422(*samples, info.rows, info.columns);
      attributes->photometric = PHOTOMETRIC_YBR_FULL;
      attributes->planar = 0;
      layout.planar = false;
    } else if (photometric == PHOTOMETRIC_YBR_FULL_422 && info.compression != COMPRESSION_NONE) {
      // Decoders give every pixel its own chroma.
      attributes->photometric = PHOTOMETRIC_YBR_FULL;
    }
    attributes->photometricChanged = attributes->photometric != info.photometricCode;
    attributes->planarChanged = attributes->planar != info.planarConfiguration;

    switch (request.transferSyntax) {
      case DICOM_TS_IMPLICIT_LITTLE:
      case DICOM_TS_EXPLICIT_LITTLE:
      case DICOM_TS_EXPLICIT_BIG:
        out->swap(*samples);
        return DICOM_SUCCESS;
      case DICOM_TS_RLE:
        return EncodeError(codec::EncodeRle(*samples, layout, out));
      case DICOM_TS_JPEG_LOSSLESS:
      case DICOM_TS_JPEG_LOSSLESS_SV1:
        return EncodeError(codec::EncodeJpegLossless(*samples, layout, 1, 0, out));
      case DICOM_TS_JPEG_BASELINE:
      case DICOM_TS_JPEG_EXTENDED:
        return EncodeJpegLossy(request, info, layout, samples, out, attributes);
      case DICOM_TS_J2K_LOSSLESS:
      case DICOM_TS_J2K: {
        if (request.j2kOptions == nullptr) return DICOM_ERROR_J2K_FILTER;
        if (request.transferSyntax == DICOM_TS_J2K && attributes->photometric == PHOTOMETRIC_PALETTE_COLOR) {
          return DICOM_ERROR_PHOTOMETRIC;
        }
        const bool lossless = request.transferSyntax == DICOM_TS_J2K_LOSSLESS;
        // RGB takes the stream's own colour transform when the options ask
        // for it; other colour models are coded as they are.
        const bool transform = request.j2kOptions->flags[0] != 0 && info.samplesPerPixel == 3 &&
                               attributes->photometric == PHOTOMETRIC_RGB;
        codec::J2kEncodeInfo done;
        const uint16_t rc = EncodeError(codec::EncodeJ2k(*samples, layout, *request.j2kOptions, lossless,
                                                     static_cast<int>(request.quality), transform, out, &done));
        if (done.multiComponentTransform) {
          attributes->photometric = lossless ? PHOTOMETRIC_YBR_RCT : PHOTOMETRIC_YBR_ICT;
          attributes->photometricChanged = true;
        }
        if (!lossless) {
          attributes->lossy = true;
          attributes->lossyMethod = "ISO_15444_1";
        }
        return rc;
      }
      case DICOM_TS_JPEGLS_LOSSLESS:
      case DICOM_TS_JPEGLS_NEAR_LOSSLESS: {
        const bool near = request.transferSyntax == DICOM_TS_JPEGLS_NEAR_LOSSLESS;
        // Palette indexes near one another need not show near colours.
        if (near && attributes->photometric == PHOTOMETRIC_PALETTE_COLOR) return DICOM_ERROR_PHOTOMETRIC;
#if !ZDICOM_HAVE_CHARLS
        return DICOM_ERROR_JPEG_FILTER;  // built without the JPEG-LS library
#else
        codec::JlsFrameInfo done;
        const uint16_t rc = EncodeError(
            codec::EncodeJls(*samples, layout, near ? JpegLsNear(request.quality) : 0, out, &done));
        if (rc == DICOM_SUCCESS && done.nearLossless > 0) {
          attributes->lossy = true;
          attributes->lossyMethod = "ISO_14495_1";
        }
        return rc;
#endif
      }
      default:
        return DICOM_ERROR_COMPRESSION;
    }
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
}

}  // namespace zd::imaging
