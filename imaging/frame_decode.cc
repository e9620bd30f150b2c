// ZDicomDS: one frame decoded into its stored samples, whatever the
// compression. The samples keep every stored bit; the bitmap path and the
// tool's raw output both start here.
#include <zdicom/errors.h>

#include "dataset/dataset_aux.h"
#include <zdicom/transfer_syntax.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/frame_decode.h"
#include "imaging/image_info.h"
#include "imaging/rle_codec.h"
#include "kernel/filters/codec.h"
#include "kernel/filters/j2k/j2k_codec.h"
#include "kernel/filters/jpeg/jpeg_decode.h"

namespace {

using zd::codec::CodecStatus;


// Status values with no match, kMalformed included, fall through to DICOM_ERROR_IMAGE.
uint16_t ErrorOf(CodecStatus status) {
  switch (status) {
    case CodecStatus::kOk: return DICOM_SUCCESS;
    case CodecStatus::kTruncated: return DICOM_ERROR_READ;
    case CodecStatus::kMismatch: return DICOM_ERROR_IMAGE_ATTRIBUTES;
    case CodecStatus::kUnsupported: return DICOM_ERROR_COMPRESSION;
    case CodecStatus::kNoMemory: return DICOM_ERROR_MEMORY;
    case CodecStatus::kMalformed: break;
  }
  return DICOM_ERROR_IMAGE;
}

}  // namespace

namespace zd::imaging {

// The items' lengths are those of values present in the data set, so the
// total is bounded by what was read.
uint16_t ReadFrameFragments(ZDicomDS& ds, const IMAGEINFO& info, std::vector<uint8_t>* bytes) {
  // The first pass sums the item lengths so the buffer is sized once. It stops after
  // frameFragments items or at the end of the list.
  uint64_t total = 0;
  DICOMELEMENT* item = info.frameElement;
  for (uint32_t n = 0; n < info.frameFragments && item != nullptr; ++n) {
    total += item->length;
    item = reinterpret_cast<DICOMELEMENT*>(item->link.next);
  }
  // A frame whose items are all empty has nothing to decode.
  if (total == 0) return DICOM_ERROR_IMAGE;
  try {
    // std::bad_alloc from resize becomes DICOM_ERROR_MEMORY instead of leaving the function.
    bytes->resize(total);
  } catch (const std::bad_alloc&) {
    return DICOM_ERROR_MEMORY;
  }
  uint64_t at = 0;
  item = info.frameElement;
  for (uint32_t n = 0; n < info.frameFragments && item != nullptr; ++n) {
    // Items fill the buffer back to back: lengths 100 and 50 land at offsets 0 and 100. Empty
    // items are skipped, not read.
    if (item->length != 0 && ds.GetBinaryValue(item, bytes->data() + at, 0, item->length) == 0) {
      return DICOM_ERROR_READ;
    }
    at += item->length;
    item = reinterpret_cast<DICOMELEMENT*>(item->link.next);
  }
  return DICOM_SUCCESS;
}

uint16_t CheckFrameData(const IMAGEINFO& info, uint64_t decodedBytes) {
  const DICOMELEMENT* e = info.frameElement;
  if (e == nullptr) return DICOM_ERROR_IMAGE;
  if (info.compression == COMPRESSION_NONE) {
    // For 1-bit data the need comes from the bit count: 3 rows, 5 columns, 1 sample and shift 6
    // give (6+15+7)/8 = 3 bytes.
    const uint64_t needed =
        info.bitsAllocated == 1
            ? (info.frameBitShift + uint64_t{info.rows} * info.columns * info.samplesPerPixel + 7) / 8
            : decodedBytes;
    return uint64_t{info.frameOffset} + needed <= e->length ? DICOM_SUCCESS : DICOM_ERROR_READ;
  }
  uint64_t encoded = 0;
  for (uint32_t n = 0; n < info.frameFragments && e != nullptr; ++n) {
    encoded += e->length;
    e = reinterpret_cast<const DICOMELEMENT*>(e->link.next);
  }
  // The encoded length may expand at most 1024 times plus 16 MiB: 1000 encoded bytes allow
  // 1,024,000 bytes plus 16 MiB.
  return decodedBytes <= encoded * 1024 + (uint64_t{16} << 20) ? DICOM_SUCCESS : DICOM_ERROR_READ;
}

}  // namespace zd::imaging

uint64_t ZDicomDS::DecodedFrameBytes(const IMAGEINFO& info) {
  // Native 4:2:2 frames keep their stored size; every other frame is sized from its layout.
  if (info.compression == COMPRESSION_NONE && zd::imaging::IsNative422(info)) return info.frameSize;
  return zd::codec::NativeFrameBytes(zd::imaging::LayoutOf(info));
}

uint16_t ZDicomDS::DecodeFrame(IMAGEINFO* info, uint8_t* out, uint64_t size, uint32_t* photometric) {
  const zd::codec::FrameLayout layout = zd::imaging::LayoutOf(*info);
  // The caller's buffer must be exactly the decoded size, neither larger nor smaller.
  if (size != DecodedFrameBytes(*info)) return DICOM_ERROR_PARAMETER;
  // Set before decoding; a J2K stream with a multi-component transform changes it to RGB below.
  if (photometric != nullptr) *photometric = info->photometricCode;
  DICOMELEMENT* e = info->frameElement;
  if (e == nullptr) return DICOM_ERROR_IMAGE;

  if (info->compression == COMPRESSION_NONE) {
    // 1-bit frames follow one another without padding: a frame may start
    // inside a byte, and is then shifted down to bit 0.
    const uint64_t frameBits = uint64_t{info->rows} * info->columns * info->samplesPerPixel;
    const uint32_t shift = info->bitsAllocated == 1 ? info->frameBitShift : 0;
    const uint64_t want = info->bitsAllocated == 1 ? (shift + frameBits + 7) / 8 : size;
    // An offset at or past the value's end leaves nothing available, which ends as a short read.
    const uint64_t available = e->length > info->frameOffset ? e->length - info->frameOffset : 0;
    const uint64_t take = std::min(want, available);
    // Read whole 16-bit units: a big endian OW value is turned a word at a
    // time, so a frame that starts or ends inside a word takes it whole.
    const uint64_t from = info->frameOffset & ~uint64_t{1};
    // Offset 5 with 10 bytes to take reads bytes 4 to 16, capped at the value length; the frame
    // starts at index 1 of the words.
    const uint64_t to = std::min<uint64_t>((uint64_t{info->frameOffset} + take + 1) & ~uint64_t{1}, e->length);
    // Left unset: the value fills every byte (a frame is megabytes, and
    // zeroing it first cost as much as the copy).
    std::unique_ptr<uint8_t[]> words(new (std::nothrow) uint8_t[std::max<uint64_t>(to - from, 1)]);
    if (!words) return DICOM_ERROR_MEMORY;
    if (to > from && GetBinaryValue(e, words.get(), static_cast<uint32_t>(from), static_cast<uint32_t>(to - from)) == 0) {
      return DICOM_ERROR_READ;
    }
    const std::span<const uint8_t> bytes(words.get() + (info->frameOffset - from), take);
    if (shift == 0) {
      // A short read copies what there is and zero-fills the rest. DICOM_ERROR_READ is still
      // returned at the end.
      const uint64_t copied = std::min<uint64_t>(take, size);
      std::memcpy(out, bytes.data(), copied);
      std::memset(out + copied, 0, size - copied);
    } else {
      std::memset(out, 0, size);
      for (uint64_t i = 0; i < size && i < take; ++i) {
        const uint32_t next = i + 1 < take ? bytes[i + 1] : 0;
        // With shift 3, out[i] takes bits 3 to 7 of byte i as its bits 0 to 4 and bits 0 to 2 of
        // byte i+1 as its top bits. Past the data the next byte counts as 0.
        out[i] = static_cast<uint8_t>((bytes[i] >> shift) | (next << (8 - shift)));
      }
    }
    // Bits past a 1-bit frame's end belong to the next frame.
    const uint32_t tail = static_cast<uint32_t>(frameBits % 8);
    // A frame of 15 bits leaves tail 7, so the last byte is masked with 0x7F.
    if (info->bitsAllocated == 1 && tail != 0 && size != 0) out[size - 1] &= static_cast<uint8_t>((1u << tail) - 1);
    return take < want ? DICOM_ERROR_READ : DICOM_SUCCESS;
  }

  // Only the listed encapsulated syntaxes reach a decoder. MPEG2 reports not decoded, and any
  // other syntax reports a compression error.
  switch (info->compression) {
    case COMPRESSION_RLE:
    case COMPRESSION_JPEG_LOSSLESS:
    case COMPRESSION_JPEG_LOSSY:
    case COMPRESSION_J2K_LOSSLESS:
    case COMPRESSION_J2K:
    case COMPRESSION_HTJ2K_LOSSLESS:
    case COMPRESSION_HTJ2K_LOSSLESS_RPCL:
    case COMPRESSION_HTJ2K:
    case COMPRESSION_JPEGLS_LOSSLESS:
    case COMPRESSION_JPEGLS_NEAR_LOSSLESS:
      break;
    case COMPRESSION_MPEG2:
      return DICOM_ERROR_NOT_DECODED;
    default:  // encapsulated data of syntaxes we do not know
      return DICOM_ERROR_COMPRESSION;
  }
  const bool jpeg = info->compression == COMPRESSION_JPEG_LOSSLESS || info->compression == COMPRESSION_JPEG_LOSSY;
  const bool jpegLs = zd::imaging::IsJpegLs(info->compression);
  // Missing codec entry points are reported before any fragment is read.
  if (jpeg && aux_->entryPoints.fltLoadBuffer == nullptr) return DICOM_ERROR_JPEG_FILTER;
  // JPEG-LS shares the compression filter's missing-library code.
  if (jpegLs && aux_->entryPoints.jlsDecode == nullptr) return DICOM_ERROR_JPEG_FILTER;
  if (zd::imaging::IsJ2k(info->compression) && aux_->entryPoints.j2kDecode == nullptr) return DICOM_ERROR_J2K_FILTER;
  std::vector<uint8_t> stream;
  // The frame's fragments are joined into one stream before decoding.
  const uint16_t rc = zd::imaging::ReadFrameFragments(*this, *info, &stream);
  if (rc != DICOM_SUCCESS) return rc;
  const std::span<uint8_t> samples(out, size);
  CodecStatus status;
  // RLE and JPEG decode in-process; JPEG-LS and every J2K variant go through the loaded entry
  // points.
  if (info->compression == COMPRESSION_RLE) {
    status = zd::codec::DecodeRle(stream, layout, samples);
  } else if (jpeg) {
    status = zd::codec::DecodeJpeg(stream, layout, samples);
  } else if (jpegLs) {
    status = aux_->entryPoints.jlsDecode(stream, layout, samples, nullptr);
  } else {
    zd::codec::J2kFrameInfo j2k;
    status = aux_->entryPoints.j2kDecode(stream, layout, samples, &j2k);
    // A multi-component transform means the decoder output RGB, whatever the stored photometric
    // value.
    if (j2k.multiComponentTransform && photometric != nullptr) *photometric = PHOTOMETRIC_RGB;
  }
  return ErrorOf(status);
}

// With a null buffer this only reports the size and photometric value. Otherwise it decodes into a
// buffer of at least *size bytes.
uint16_t ZDicomDS::GetFrameSamples(DICOMELEMENT* element, uint32_t frame, void* buffer, uint32_t* size,
                                   uint32_t* photometric) {
  if (!CheckElement(element)) return DICOM_ERROR_PARAMETER;
  if (size == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  IMAGEINFO info;
  uint16_t rc = GetInfoImage(element, &info, frame, false);
  FreeInfoImage(&info);
  if (rc != DICOM_SUCCESS) return rc;
  const uint64_t bytes = DecodedFrameBytes(info);
  // The size must fit the 32-bit *size, and a zero size means the attributes describe no frame.
  if (bytes == 0 || bytes > 0xFFFFFFFFu) return DICOM_ERROR_IMAGE_ATTRIBUTES;
  // The check comes before any read or allocation, so a header promising far more than the data
  // present fails early.
  rc = zd::imaging::CheckFrameData(info, bytes);
  if (rc != DICOM_SUCCESS) return rc;
  if (buffer == nullptr) {
    *size = static_cast<uint32_t>(bytes);
    if (photometric != nullptr) *photometric = info.photometricCode;
    return DICOM_SUCCESS;
  }
  // *size is then set to the exact frame size, which DecodeFrame requires.
  if (*size < bytes) return DICOM_ERROR_PARAMETER;
  *size = static_cast<uint32_t>(bytes);
  return DecodeFrame(&info, static_cast<uint8_t*>(buffer), bytes, photometric);
}
