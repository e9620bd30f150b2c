// ZDicomDS: moving a data set to another transfer syntax.
//
// Pixel data is transcoded frame by frame from its stored samples: every
// frame is decoded to native samples and encoded again, so a lossless
// source reaches a lossless target with every bit and every attribute it
// had. Byte layout changes go through a temporary Part 10 file.
#include <zdicom/errors.h>
#include <zdicom/transfer_syntax.h>
#include <zdicom/values.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dataset/dataset_aux.h"
#include "imaging/frame_decode.h"
#include "imaging/image_info.h"
#include "imaging/pixel_encode.h"
#include "platform/file_io.h"

namespace {

constexpr uint32_t kPixelData = 0x7FE00010;
constexpr uint32_t kTransferSyntax = 0x00020010;
constexpr uint32_t kNumberOfFrames = 0x00280008;
constexpr uint32_t kPhotometric = 0x00280004;
constexpr uint32_t kPlanar = 0x00280006;
constexpr uint32_t kBitsAllocated = 0x00280100;
constexpr uint32_t kLossy = 0x00282110;
constexpr uint32_t kLossyRatio = 0x00282112;
constexpr uint32_t kLossyMethod = 0x00282114;

// Transcoding flags: bit 0 the JPEG extended switch (as the public call's
// flags); bit 29 keeps the Image Pixel attributes as they are, without it
// the smallest and largest pixel values are taken from the samples.
constexpr uint32_t kExtendedFlag = 0x1;
constexpr uint32_t kKeepAttributesFlag = 0x20000000;
constexpr uint32_t kSmallestPixel = 0x00280106;
constexpr uint32_t kLargestPixel = 0x00280107;

bool ExplicitLittle(uint16_t flags) {
  return (flags & (DS_LITTLE_ENDIAN | DS_EXPLICIT_VR)) == (DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
}

struct Target {
  const char* uid;
  int32_t compression;
  uint16_t writerFlags;
};
// By DICOM_TRANSFER_SYNTAXES value.
constexpr Target kTargets[] = {
    {"1.2.840.10008.1.2", COMPRESSION_NONE, DS_LITTLE_ENDIAN | DS_IMPLICIT_VR},
    {"1.2.840.10008.1.2.1", COMPRESSION_NONE, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.2", COMPRESSION_NONE, DS_BIG_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.5", COMPRESSION_RLE, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.50", COMPRESSION_JPEG_LOSSY, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.51", COMPRESSION_JPEG_LOSSY, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.57", COMPRESSION_JPEG_LOSSLESS, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.70", COMPRESSION_JPEG_LOSSLESS, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.90", COMPRESSION_J2K_LOSSLESS, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.91", COMPRESSION_J2K, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.80", COMPRESSION_JPEGLS_LOSSLESS, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
    {"1.2.840.10008.1.2.4.81", COMPRESSION_JPEGLS_NEAR_LOSSLESS, DS_LITTLE_ENDIAN | DS_EXPLICIT_VR},
};
// Syntaxes read and decoded but never written: asking for them is asking
// for a codec the library lacks, not for an unknown syntax.
constexpr const char* kDecodeOnly[] = {"1.2.840.10008.1.2.4.201", "1.2.840.10008.1.2.4.202",
                                       "1.2.840.10008.1.2.4.203"};
constexpr uint32_t kTargetCount = sizeof kTargets / sizeof kTargets[0];

// The stored UID without its padding.
std::string StoredText(ZDicomDS& ds, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, tag, true);
  if (e == nullptr || e->length == 0) return {};
  std::string text(e->length, '\0');
  if (ds.GetBinaryValue(e, text.data(), 0, e->length) == 0) return {};
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  return text;
}

const char* PhotometricName(uint32_t code) { return zd::imaging::PhotometricText(code); }

// Finds or makes `tag` at the level of the pixel data and stores one text value.
bool SetText(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag, uint16_t vr, const char* text) {
  DICOMELEMENT* e = ds.FindFirstElement(level, tag, true);
  if (e == nullptr) e = ds.InsertElement(level, level != nullptr, tag, vr, false, 0xFFFFFFFF);
  if (e == nullptr) return false;
  ds.FreeValue(e);
  return ds.SetStringValue(e, text, 1) != 0;
}

// The values of a text element at `level`, split at backslashes; none when absent or empty.
std::vector<std::string> TextValues(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag) {
  DICOMELEMENT* e = ds.FindFirstElement(level, tag, true);
  if (e == nullptr || e->length == 0) return {};
  std::string text(e->length, '\0');
  if (ds.GetBinaryValue(e, text.data(), 0, e->length) == 0) return {};
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  std::vector<std::string> values;
  size_t start = 0;
  while (!text.empty()) {
    const size_t end = text.find('\\', start);
    std::string value = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!value.empty() && value.front() == ' ') value.erase(value.begin());
    while (!value.empty() && value.back() == ' ') value.pop_back();
    values.push_back(value);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return values;
}

// Stores `values` as the text values of `tag` at `level`.
bool SetTextValues(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag, uint16_t vr,
                   const std::vector<std::string>& values) {
  DICOMELEMENT* e = ds.FindFirstElement(level, tag, true);
  if (e == nullptr) e = ds.InsertElement(level, level != nullptr, tag, vr, false, 0xFFFFFFFF);
  if (e == nullptr) return false;
  std::string joined;  // NUL-terminated values one after another
  for (const std::string& v : values) joined.append(v).push_back('\0');
  ds.FreeValue(e);
  return ds.SetStringValue(e, joined.c_str(), static_cast<uint32_t>(values.size())) != 0;
}

// The least and greatest sample of gray frames, as Pixel Representation reads them.
struct SampleRange {
  int64_t least = INT64_MAX;
  int64_t greatest = INT64_MIN;
  void Add(const std::vector<uint8_t>& samples, const IMAGEINFO& info) {
    const uint32_t cell = info.bitsAllocated / 8;
    const uint64_t count = samples.size() / cell;
    const uint32_t stored = std::min<uint32_t>(info.bitsStored, info.bitsAllocated);
    const uint32_t mask = (1u << stored) - 1;
    const uint32_t sign = 1u << (stored - 1);
    for (uint64_t i = 0; i < count; ++i) {
      uint32_t v = cell == 1 ? samples[i] : uint32_t{samples[2 * i]} | uint32_t{samples[2 * i + 1]} << 8;
      v &= mask;
      const int64_t value = info.pixelRepresentation == 1 && (v & sign) != 0 ? int64_t{v} - (int64_t{mask} + 1)
                                                                               : int64_t{v};
      least = std::min(least, value);
      greatest = std::max(greatest, value);
    }
  }
};

// (0028,0106) or (0028,0107) as US or SS at `level`.
bool SetPixelValue(ZDicomDS& ds, DICOMELEMENT* level, uint32_t tag, bool isSigned, int64_t value) {
  const uint16_t vr = isSigned ? VR_SS : VR_US;
  DICOMELEMENT* e = ds.FindFirstElement(level, tag, true);
  if (e != nullptr && e->vr != vr) {
    ds.DeleteElement(e);
    e = nullptr;
  }
  if (e == nullptr) e = ds.InsertElement(level, level != nullptr, tag, vr, false, 0xFFFFFFFF);
  if (e == nullptr) return false;
  const int16_t v = static_cast<int16_t>(static_cast<uint16_t>(value));
  ds.FreeValue(e);
  return ds.SetShortValue(e, &v, 1) != 0;
}

uint16_t SetSyntaxUid(ZDicomDS& ds, const char* uid) {
  DICOMELEMENT* ts = ds.FindFirstElement(nullptr, kTransferSyntax, true);
  if (ts == nullptr) ts = ds.InsertElement(nullptr, false, kTransferSyntax, VR_UI, false, 0);
  return ts != nullptr && ds.SetBinaryValue(ts, uid, static_cast<uint32_t>(std::strlen(uid))) != 0
             ? uint16_t{DICOM_SUCCESS}
             : uint16_t{DICOM_ERROR_FILE};
}

}  // namespace

uint16_t ZDicomDS::ChangeTransferSyntax(const char* uid, uint32_t quality, uint32_t flags) {
  if (uid == nullptr) return DICOM_ERROR_NULL_ARGUMENT;
  if (StoredText(*this, kTransferSyntax) == uid) return DICOM_SUCCESS;
  uint32_t index = 0;
  while (index < kTargetCount && std::strcmp(kTargets[index].uid, uid) != 0) ++index;
  if (index == kTargetCount) {
    for (const char* other : kDecodeOnly) {
      if (std::strcmp(other, uid) == 0) return DICOM_ERROR_COMPRESSION;
    }
    return DICOM_ERROR_PARAMETER;
  }
  const bool keep = GetKeepPixelDataIntactFlag();
  SetKeepPixelDataIntactFlag(true);
  const uint16_t rc = ChangeTransferSyntax(index, quality, true, flags);
  if (rc != DICOM_SUCCESS) SetKeepPixelDataIntactFlag(keep);
  return rc;
}

uint16_t ZDicomDS::ReReadThroughTemporaryFile(uint16_t writerFlags) {
  std::string path;
  const int fd = zd::platform::CreateTemporaryFile(std::string(), "DIC", &path);
  if (fd < 0) return DICOM_ERROR_OPEN;
  zd::platform::CloseFile(fd);
  // The data set's own option bits (meta group present or not) carry over.
  const uint16_t options = flags_ & (DS_METAHEADER_PRESENT | DS_METAHEADER_ABSENT);
  uint16_t rc = SaveDS(path.c_str(), static_cast<uint16_t>(writerFlags | options));
  if (rc != DICOM_SUCCESS) {
    zd::platform::RemoveFile(path.c_str());
    return rc;
  }
  const bool keep = GetKeepPixelDataIntactFlag();
  ResetDS();
  rc = LoadDS(path.c_str(), DS_LOAD_CLOSE);
  SetKeepPixelDataIntactFlag(keep);
  zd::platform::RemoveFile(path.c_str());
  return rc;
}

uint16_t ZDicomDS::ChangeTransferSyntax(uint32_t index, uint32_t quality, bool keep, uint32_t flags) {
  if (index >= kTargetCount) return DICOM_ERROR_PARAMETER;
  const Target& target = kTargets[index];
  DICOMELEMENT* pixels = FindFirstElement(nullptr, kPixelData, true);
  if (pixels == nullptr) {
    const uint16_t rc = ReReadThroughTemporaryFile(target.writerFlags);
    if (rc != DICOM_SUCCESS) return rc;
    return SetSyntaxUid(*this, target.uid);
  }
  IMAGEINFO info;
  uint16_t rc = GetInfoImage(pixels, &info, 0, false);
  FreeInfoImage(&info);
  if (rc != DICOM_SUCCESS) return rc;
  // JPEG's DCT processes: baseline holds 8 bits, extended 12 (8 too).
  if (index == DICOM_TS_JPEG_BASELINE && info.bitsStored > 8) return DICOM_ERROR_PARAMETER;
  if (index == DICOM_TS_JPEG_EXTENDED && info.bitsStored > 12) return DICOM_ERROR_PARAMETER;

  if (target.compression != COMPRESSION_NONE) {
    // Only the same syntax is kept as it is: one codec's other syntax (.57
    // and .70, baseline and extended) codes the samples again.
    if (StoredText(*this, kTransferSyntax) == target.uid) return DICOM_SUCCESS;
    // The extended switch picks the DCT process: baseline stays process 1.
    uint32_t codeFlags = flags & ~kExtendedFlag;
    if (index == DICOM_TS_JPEG_EXTENDED) codeFlags |= kExtendedFlag;
    if (keep) codeFlags |= kKeepAttributesFlag;
    rc = CompressPixelData(target.compression, quality, codeFlags);
    // Process 14 with selection value 1 is also a .57 stream.
    return rc == DICOM_SUCCESS ? SetSyntaxUid(*this, target.uid) : rc;
  }
  if (info.compression != COMPRESSION_NONE) {
    rc = UncompressPixelDataElement(keep);
    if (rc != DICOM_SUCCESS) return rc;
  }
  // The new UID goes in before the re-read: the writer encodes a data set
  // whose meta group still names a compressed syntax as explicit little
  // endian, whatever encoding it is asked for.
  rc = SetSyntaxUid(*this, target.uid);
  if (rc != DICOM_SUCCESS) return rc;
  rc = ReReadThroughTemporaryFile(target.writerFlags);
  if (rc != DICOM_SUCCESS) return rc;
  return SetSyntaxUid(*this, target.uid);
}

uint16_t ZDicomDS::CompressPixelData(int32_t code, uint32_t quality, uint32_t flags) {
  DICOMELEMENT* pixels = FindFirstElement(nullptr, kPixelData, true);
  if (pixels == nullptr) return DICOM_ERROR_PARAMETER;
  IMAGEINFO info;
  uint16_t rc = GetInfoImage(pixels, &info, 0, false);
  FreeInfoImage(&info);
  if (rc != DICOM_SUCCESS) return rc;
  uint32_t index = 0;
  switch (code) {
    case COMPRESSION_RLE: index = DICOM_TS_RLE; break;
    case COMPRESSION_JPEG_LOSSLESS: index = DICOM_TS_JPEG_LOSSLESS_SV1; break;
    case COMPRESSION_JPEG_LOSSY:
      // 8-bit samples take baseline unless the extended switch is on; 9 to 12 bits extended.
      if (info.bitsStored > 12) return DICOM_ERROR_PARAMETER;
      index = info.bitsStored > 8 || (flags & kExtendedFlag) != 0 ? DICOM_TS_JPEG_EXTENDED : DICOM_TS_JPEG_BASELINE;
      break;
    case COMPRESSION_J2K_LOSSLESS: index = DICOM_TS_J2K_LOSSLESS; break;
    case COMPRESSION_J2K: index = DICOM_TS_J2K; break;
    case COMPRESSION_JPEGLS_LOSSLESS: index = DICOM_TS_JPEGLS_LOSSLESS; break;
    case COMPRESSION_JPEGLS_NEAR_LOSSLESS: index = DICOM_TS_JPEGLS_NEAR_LOSSLESS; break;
    default: return DICOM_ERROR_PARAMETER;
  }
  // Compressed data sets are always explicit VR little endian.
  if (!ExplicitLittle(flags_)) {
    rc = ReReadThroughTemporaryFile(DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
    if (rc != DICOM_SUCCESS) return rc;
  }
  rc = TranscodePixelData(index, quality, flags);
  return rc == DICOM_SUCCESS ? SetSyntaxUid(*this, kTargets[index].uid) : rc;
}

uint16_t ZDicomDS::UncompressPixelDataElement(bool keep) {
  if (FindFirstElement(nullptr, kPixelData, true) == nullptr) return DICOM_ERROR_PARAMETER;
  uint16_t rc = DICOM_SUCCESS;
  if (!ExplicitLittle(flags_)) {
    rc = ReReadThroughTemporaryFile(DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
    if (rc != DICOM_SUCCESS) return rc;
  }
  rc = TranscodePixelData(DICOM_TS_EXPLICIT_LITTLE, 0, keep ? kKeepAttributesFlag : 0);
  return rc == DICOM_SUCCESS ? SetSyntaxUid(*this, kTargets[DICOM_TS_EXPLICIT_LITTLE].uid) : rc;
}

uint16_t ZDicomDS::TranscodePixelData(uint32_t index, uint32_t quality, uint32_t flags) {
  const Target& target = kTargets[index];
  DICOMELEMENT* pixels = FindFirstElement(nullptr, kPixelData, true);
  const uint32_t frames = GetCountImage(pixels);
  if (frames == 0) return DICOM_ERROR_IMAGE;

  zd::imaging::EncodeRequest request;
  request.transferSyntax = index;
  request.quality = quality;
  request.extended = (flags & kExtendedFlag) != 0;
  request.j2kOptions = &aux_->j2kOptions;
  std::vector<std::vector<uint8_t>> encoded(frames);
  std::vector<uint8_t> samples;
  zd::imaging::EncodedAttributes attributes;
  uint64_t nativeBytes = 0;
  uint32_t firstBitsAllocated = 0;
  bool measure = false, isSigned = false;
  SampleRange range;
  for (uint32_t f = 0; f < frames; ++f) {
    IMAGEINFO info;
    uint16_t rc = GetInfoImage(pixels, &info, f, false);
    FreeInfoImage(&info);
    if (rc != DICOM_SUCCESS) return rc;
    if (f == 0) {
      firstBitsAllocated = info.bitsAllocated;
      measure = (flags & kKeepAttributesFlag) == 0 && info.samplesPerPixel == 1 &&
                (info.photometricCode == PHOTOMETRIC_MONOCHROME1 || info.photometricCode == PHOTOMETRIC_MONOCHROME2) &&
                (info.bitsAllocated == 8 || info.bitsAllocated == 16) && info.bitsStored > 0;
      isSigned = info.pixelRepresentation == 1;
    }
    const uint64_t size = DecodedFrameBytes(info);
    rc = zd::imaging::CheckFrameData(info, size);
    if (rc != DICOM_SUCCESS) return rc;
    try {
      samples.resize(size);
    } catch (const std::bad_alloc&) {
      return DICOM_ERROR_MEMORY;
    }
    uint32_t photometric = info.photometricCode;
    rc = DecodeFrame(&info, samples.data(), size, &photometric);
    if (rc != DICOM_SUCCESS) return rc;
    nativeBytes += size;
    if (measure) range.Add(samples, info);
    rc = zd::imaging::EncodeFrame(request, info, photometric, &samples, &encoded[f], &attributes);
    if (rc != DICOM_SUCCESS) return rc;
  }

  // The new pixel data replaces the old in place.
  DICOMELEMENT* level = GetParentElement(pixels);
  DeleteElement(pixels);
  const bool native = target.compression == COMPRESSION_NONE;
  const uint16_t vr = attributes.bitsAllocated > 8 ? VR_OW : VR_OB;
  DICOMELEMENT* fresh = InsertElement(level, level != nullptr, kPixelData, native ? vr : VR_OB, !native, 0);
  if (fresh == nullptr) return DICOM_ERROR_MEMORY;
  uint64_t encodedBytes = 0;
  if (native) {
    std::vector<uint8_t> all;
    for (const auto& frame : encoded) all.insert(all.end(), frame.begin(), frame.end());
    if (all.size() % 2 != 0) all.push_back(0);
    if (all.size() > 0xFFFFFFFEu) return DICOM_ERROR_IMAGE_ATTRIBUTES;
    if (SetBinaryValue(fresh, all.data(), static_cast<uint32_t>(all.size())) == 0) return DICOM_ERROR_FILE;
  } else {
    // An empty Basic Offset Table, then one item a frame.
    DICOMELEMENT* table = InsertElement(fresh, true, TAG_ITEM, VR_OB, false, 0xFFFFFFFF);
    if (table == nullptr) return DICOM_ERROR_MEMORY;
    for (auto& frame : encoded) {
      if (frame.size() % 2 != 0) frame.push_back(0);
      encodedBytes += frame.size();
      DICOMELEMENT* item = InsertElement(fresh, true, TAG_ITEM, VR_OB, false, 0xFFFFFFFF);
      if (item == nullptr || SetBinaryValue(item, frame.data(), static_cast<uint32_t>(frame.size())) == 0) {
        return DICOM_ERROR_FILE;
      }
    }
  }

  // What the new samples are.
  if (attributes.photometricChanged && !SetText(*this, level, kPhotometric, VR_CS, PhotometricName(attributes.photometric))) {
    return DICOM_ERROR_FILE;
  }
  if (attributes.planarChanged) {
    const int16_t planar = static_cast<int16_t>(attributes.planar);
    FindSetValue(level, kPlanar, &planar, 1, VALUE_TYPE_SHORT);
  }
  if (frames > 1 || FindFirstElement(level, kNumberOfFrames, true) != nullptr) {
    const int32_t count = static_cast<int32_t>(frames);
    FindSetValue(level, kNumberOfFrames, &count, 1, VALUE_TYPE_LONG);
  }
  if (measure && range.least <= range.greatest &&
      (!SetPixelValue(*this, level, kSmallestPixel, isSigned, range.least) ||
       !SetPixelValue(*this, level, kLargestPixel, isSigned, range.greatest))) {
    return DICOM_ERROR_FILE;
  }
  if (attributes.bitsAllocated != firstBitsAllocated) {
    const int16_t bits = static_cast<int16_t>(attributes.bitsAllocated);
    if (FindSetValue(level, kBitsAllocated, &bits, 1, VALUE_TYPE_SHORT) == nullptr) return DICOM_ERROR_FILE;
  }
  if (attributes.lossy) {
    // An image compressed lossily before keeps the ratio and method of each
    // earlier compression, the new ones appended (PS3.3 C.7.6.1.1.5).
    std::vector<double> ratios;
    std::vector<std::string> methods;
    const std::vector<std::string> before = TextValues(*this, level, kLossy);
    if (!before.empty() && before[0] == "01") {
      for (const std::string& r : TextValues(*this, level, kLossyRatio)) {
        ratios.push_back(std::strtod(r.c_str(), nullptr));
      }
      methods = TextValues(*this, level, kLossyMethod);
    }
    // Two decimals are plenty for a ratio and keep the DS text short.
    ratios.push_back(
        std::round((encodedBytes != 0 ? double(nativeBytes) / double(encodedBytes) : 1.0) * 100) / 100);
    methods.push_back(attributes.lossyMethod);
    if (!SetText(*this, level, kLossy, VR_CS, "01") ||
        FindSetValue(level, kLossyRatio, ratios.data(), static_cast<uint32_t>(ratios.size()), VALUE_TYPE_DOUBLE) ==
            nullptr ||
        !SetTextValues(*this, level, kLossyMethod, VR_CS, methods)) {
      return DICOM_ERROR_FILE;
    }
  }
  return DICOM_SUCCESS;
}
