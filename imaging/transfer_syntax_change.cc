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
};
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
  if (index == kTargetCount) return DICOM_ERROR_PARAMETER;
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
  (void)keep;
  if (index >= kTargetCount) return DICOM_ERROR_PARAMETER;
  const Target& target = kTargets[index];
  DICOMELEMENT* pixels = FindFirstElement(nullptr, kPixelData, true);
  if (pixels == nullptr) {
    const uint16_t rc = ReReadThroughTemporaryFile(target.writerFlags);
    if (rc != DICOM_SUCCESS) return rc;
    DICOMELEMENT* ts = FindFirstElement(nullptr, kTransferSyntax, true);
    if (ts == nullptr) ts = InsertElement(nullptr, false, kTransferSyntax, VR_UI, false, 0);
    return ts != nullptr && SetBinaryValue(ts, target.uid, static_cast<uint32_t>(std::strlen(target.uid))) != 0
               ? uint16_t{DICOM_SUCCESS}
               : uint16_t{DICOM_ERROR_FILE};
  }
  IMAGEINFO info;
  uint16_t rc = GetInfoImage(pixels, &info, 0, false);
  FreeInfoImage(&info);
  if (rc != DICOM_SUCCESS) return rc;
  // JPEG's DCT processes: baseline holds 8 bits, extended 12 (8 too).
  if (index == DICOM_TS_JPEG_BASELINE && info.bitsStored > 8) return DICOM_ERROR_PARAMETER;
  if (index == DICOM_TS_JPEG_EXTENDED && info.bitsStored > 12) return DICOM_ERROR_PARAMETER;
  // Only the same syntax is kept as it is: one codec's other syntax (.57 and
  // .70, baseline and extended) codes the samples again.
  if (target.compression != COMPRESSION_NONE && StoredText(*this, kTransferSyntax) == target.uid) {
    return DICOM_SUCCESS;
  }

  // Compressed data sets are always explicit VR little endian.
  if (target.compression != COMPRESSION_NONE && (flags_ & (DS_LITTLE_ENDIAN | DS_EXPLICIT_VR)) !=
                                                    (DS_LITTLE_ENDIAN | DS_EXPLICIT_VR)) {
    rc = ReReadThroughTemporaryFile(DS_LITTLE_ENDIAN | DS_EXPLICIT_VR);
    if (rc != DICOM_SUCCESS) return rc;
  }
  if (info.compression != target.compression || target.compression != COMPRESSION_NONE) {
    rc = TranscodePixelData(index, quality, flags);
    if (rc != DICOM_SUCCESS) return rc;
  }
  // The new UID goes in before a native re-read: the writer encodes a data
  // set whose meta group still names a compressed syntax as explicit little
  // endian, whatever encoding it is asked for.
  rc = SetSyntaxUid(*this, target.uid);
  if (rc != DICOM_SUCCESS || target.compression != COMPRESSION_NONE) return rc;
  rc = ReReadThroughTemporaryFile(target.writerFlags);
  if (rc != DICOM_SUCCESS) return rc;
  return SetSyntaxUid(*this, target.uid);
}

uint16_t ZDicomDS::TranscodePixelData(uint32_t index, uint32_t quality, uint32_t flags) {
  const Target& target = kTargets[index];
  DICOMELEMENT* pixels = FindFirstElement(nullptr, kPixelData, true);
  const uint32_t frames = GetCountImage(pixels);
  if (frames == 0) return DICOM_ERROR_IMAGE;

  zd::imaging::EncodeRequest request;
  request.transferSyntax = index;
  request.quality = quality;
  request.extended = (flags & 0x1) != 0;
  request.j2kOptions = &aux_->j2kOptions;
  std::vector<std::vector<uint8_t>> encoded(frames);
  std::vector<uint8_t> samples;
  zd::imaging::EncodedAttributes attributes;
  uint64_t nativeBytes = 0;
  uint32_t firstBitsAllocated = 0;
  for (uint32_t f = 0; f < frames; ++f) {
    IMAGEINFO info;
    uint16_t rc = GetInfoImage(pixels, &info, f, false);
    FreeInfoImage(&info);
    if (rc != DICOM_SUCCESS) return rc;
    if (f == 0) firstBitsAllocated = info.bitsAllocated;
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
