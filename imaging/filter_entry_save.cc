// "fltSave": a kernel bitmap as a new Secondary Capture instance, its
// patient and study fields from the caller's comment strings or defaults.
#include <zdicom/dataset.h>
#include <zdicom/errors.h>
#include <zdicom/filter.h>
#include <zdicom/image.h>
#include <zdicom/iod.h>
#include <zdicom/transfer_syntax.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/clock.h"
#include "platform/uid.h"

namespace {

// Prefix for the UID base that NewUid builds for each save, and also the value written to
// 0x00020012.
constexpr const char* kRoot = "1.2.840.987654.1";
// Written to both 0x00080016 and 0x00020002, so that the data set and its meta header name the
// same class.
constexpr const char* kSecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
constexpr uint32_t kNoClass = 65535;
// Encoding that InitDS gives the new data set: explicit VR, little endian.
constexpr uint16_t kExplicitLittle = DS_LITTLE_ENDIAN | DS_EXPLICIT_VR;
// SaveDS flags: the file is written with a meta header and with group lengths.
constexpr uint16_t kWriterFlags = DS_METAHEADER_PRESENT | DS_GROUP_LENGTHS;

// The pair EncodingOf picks and fltSave passes on to SetImage.
struct Encoding {
  int32_t compression;
  uint32_t photometric;
};

// Compression and photometric interpretation of a target format. A number
// outside the DICOM formats keeps the pixels native in the bitmap's own kind.
Encoding EncodingOf(int32_t format, const struct_ZARN_Bitmap& bmp, uint32_t quality) {
  // Any nonzero quality picks the lossy variant of JPEG or J2K; 0 keeps them lossless. The
  // uncompressed and RLE formats ignore it.
  const bool lossy = quality != 0;
  // Colour for 8 bits per pixel or fewer is palette, for 9 or more RGB (8 gives palette, 24 gives
  // RGB). The JPEG and J2K colour formats use RGB whatever the depth.
  const uint32_t colour = bmp.bitsPerPixel < 9 ? PHOTOMETRIC_PALETTE_COLOR : PHOTOMETRIC_RGB;
  switch (format) {
    case ZK_FORMAT_DICOM_GRAY: return {COMPRESSION_NONE, PHOTOMETRIC_MONOCHROME2};
    case ZK_FORMAT_DICOM_COLOR: return {COMPRESSION_NONE, colour};
    case ZK_FORMAT_DICOM_RLE_GRAY: return {COMPRESSION_RLE, PHOTOMETRIC_MONOCHROME2};
    case ZK_FORMAT_DICOM_RLE_COLOR: return {COMPRESSION_RLE, colour};
    case ZK_FORMAT_DICOM_JPEG_GRAY:
      return {lossy ? COMPRESSION_JPEG_LOSSY : COMPRESSION_JPEG_LOSSLESS, PHOTOMETRIC_MONOCHROME2};
    case ZK_FORMAT_DICOM_JPEG_COLOR:
      return {lossy ? COMPRESSION_JPEG_LOSSY : COMPRESSION_JPEG_LOSSLESS, PHOTOMETRIC_RGB};
    case ZK_FORMAT_DICOM_J2K_GRAY: return {lossy ? COMPRESSION_J2K : COMPRESSION_J2K_LOSSLESS, PHOTOMETRIC_MONOCHROME2};
    case ZK_FORMAT_DICOM_J2K_COLOR: return {lossy ? COMPRESSION_J2K : COMPRESSION_J2K_LOSSLESS, PHOTOMETRIC_RGB};
    default:
      // When the kernel reports any grayscale kind, the image is stored MONOCHROME2; otherwise it
      // uses the same colour choice as above.
      return {COMPRESSION_NONE, Z_KernelIsGrayscale(&bmp) != ZK_GRAY_NONE ? PHOTOMETRIC_MONOCHROME2 : colour};
  }
}

// Picks the pad byte for Text: the listed UID tags and group 0x0002 get NUL. 0x00020013 and
// 0x00020016 are excluded, so "v13" is padded to "v13 ".
bool IsUid(uint32_t tag) {
  return tag == 0x0020000D || tag == 0x0020000E || tag == 0x00080016 || tag == 0x00080018 ||
         ((tag >> 16) == 0x0002 && tag != 0x00020013 && tag != 0x00020016);
}

class Writer {
 public:
  // Keeps references only, so the data set and the context must outlive the Writer.
  Writer(ZDicomDS& ds, const ZARN_FilterSave& context) : ds_(ds), context_(context) {}

  // The caller's string for comment `number`, else `fallback`.
  const char* Comment(int32_t number, const char* fallback) const {
    // `number` must lie in the comments array counted from ZK_COMMENT_FIRST. A null entry means
    // the caller gave no string.
    const char* given = context_.comments[number - ZK_COMMENT_FIRST];
    return given != nullptr ? given : fallback;
  }
  // Text as given, padded to even length: UIDs with NUL, the rest with a space.
  bool Text(uint32_t tag, const char* text) {
    // `text` must not be null; every call here passes a literal or a non-null fallback.
    std::string value(text);
    // "M" (length 1) becomes "M " and an odd-length UID gets a trailing NUL; an empty string stays
    // empty.
    if (value.size() % 2 != 0) value.push_back(IsUid(tag) ? '\0' : ' ');
    return Bytes(tag, value.data(), static_cast<uint32_t>(value.size()));
  }
  bool Number(uint32_t tag, int32_t value) {
    // A null result from FindSetValue counts as failure, which stops the field chain.
    return ds_.FindSetValue(nullptr, tag, &value, 1, VALUE_TYPE_LONG) != nullptr;
  }
  bool Bytes(uint32_t tag, const void* bytes, uint32_t length) {
    // An element already found with the tag is reused; otherwise a new one is inserted.
    DICOMELEMENT* e = ds_.FindFirstElement(nullptr, tag, true);
    if (e == nullptr) e = ds_.InsertElement(nullptr, false, tag, 0, false, 0);
    if (e == nullptr) return false;
    // A SetBinaryValue result of 0 is failure. Zero-length values skip the call, which is how the
    // empty type 2C fields get written.
    return length == 0 || ds_.SetBinaryValue(e, bytes, length) != 0;  // a new element is empty
  }

 private:
  ZDicomDS& ds_;
  const ZARN_FilterSave& context_;
};

// The patient, study, series, equipment, instance and file meta fields.
bool WriteFields(Writer& w, const std::string& base) {
  // Local date and time are the defaults for the study date and time when the caller gives none.
  const zd::platform::LocalTime now = zd::platform::NowLocal();
  char date[16], time[32];
  std::snprintf(date, sizeof date, "%04d%02d%02d", now.year, now.month, now.day);
  std::snprintf(time, sizeof time, "%02d%02d%02d.%d", now.hour, now.minute, now.second, now.millisecond);
  // The UIDs nest under the one base: base B gives B.1, B.1.1 and B.1.1.1. The 58-character base
  // plus ".1.1.1" stays within 64 characters.
  const std::string study = base + ".1", series = base + ".1.1", instance = base + ".1.1.1";
  const char* seriesText = w.Comment(ZK_COMMENT_SERIES_NUMBER, nullptr);
  // With no string the series number is 1; text strtol cannot read gives 0, and "7" gives 7.
  const int32_t seriesNumber = seriesText != nullptr ? static_cast<int32_t>(std::strtol(seriesText, nullptr, 10)) : 1;
  // Written as two raw bytes through Bytes, not as text.
  const uint8_t metaVersion[2] = {0x00, 0x01};
  // The && chain stops at the first write that fails, and the whole call returns false. Later
  // fields are then not written.
  return w.Text(0x00100010, w.Comment(ZK_COMMENT_PATIENT_NAME, "John^Doe")) &&
         w.Text(0x00100020, w.Comment(ZK_COMMENT_PATIENT_ID, "123-45-6789")) &&
         w.Text(0x00100030, w.Comment(ZK_COMMENT_BIRTH_DATE, "19970112")) &&
         w.Text(0x00100040, w.Comment(ZK_COMMENT_PATIENT_SEX, "M")) &&
         w.Text(0x0020000D, w.Comment(ZK_COMMENT_STUDY_UID, study.c_str())) &&
         w.Text(0x00200010, "1") &&
         w.Text(0x00080020, w.Comment(ZK_COMMENT_STUDY_DATE, date)) &&
         w.Text(0x00080030, w.Comment(ZK_COMMENT_STUDY_TIME, time)) &&
         w.Text(0x00080090, w.Comment(ZK_COMMENT_REFERRING_PHYSICIAN, "Reffering^Doe")) &&
         w.Text(0x00080050, "1") &&
         w.Text(0x00080060, w.Comment(ZK_COMMENT_MODALITY, "OT")) &&
         w.Text(0x0020000E, w.Comment(ZK_COMMENT_SERIES_UID, series.c_str())) &&
         w.Number(0x00200011, seriesNumber) &&
         w.Text(0x00080070, "zdicom") &&
         w.Text(0x00080064, "DV") &&
         w.Number(0x00200013, 1) &&
         // Type 2C of Secondary Capture whose conditions cannot be judged
         // here: present and empty, so validators find the image complete.
         w.Text(0x00200020, "") && w.Text(0x00200060, "") &&
         w.Text(0x00080016, kSecondaryCapture) && w.Text(0x00020002, kSecondaryCapture) &&
         w.Text(0x00080018, instance.c_str()) && w.Text(0x00020003, instance.c_str()) &&
         w.Text(0x00020012, kRoot) &&
         w.Text(0x00020013, "v13") &&
         w.Bytes(0x00020001, metaVersion, sizeof metaVersion) &&
         w.Text(0x00020016, "KESTRELIX");
}

}  // namespace

// Checks the context, builds a data set, writes the fields, sets the image and saves. Each failure
// maps to a ZK error code.
extern "C" int32_t ZAPI fltSave(ZARN_FilterSave* context) {
  if (context == nullptr) return ZK_ERROR_BAD_PARAMETER;
  // The caller's struct size must match this build's exactly.
  if (context->structSize != sizeof *context) return ZK_ERROR_STRUCT_SIZE;
  if (context->fileName == nullptr || context->bitmap == nullptr) return ZK_ERROR_BAD_PARAMETER;
  // A nothrow allocation turns failure into ZK_ERROR_NO_MEMORY. The unique_ptr frees the data set
  // on every return.
  std::unique_ptr<ZDicomDS> ds(new (std::nothrow) ZDicomDS(nullptr));
  if (!ds) return ZK_ERROR_NO_MEMORY;
  // Only std::bad_alloc is caught here, from building the UID strings and padded values. It maps
  // to ZK_ERROR_NO_MEMORY.
  try {
    // Every save gets its own base: study, series and instance UIDs are
    // never shared by two saves, even within one second.
    const std::string base = zd::platform::NewUid(kRoot, 58);
    // An InitDS failure reports as a write error, like every later step.
    if (ds->InitDS(kNoClass, kExplicitLittle) != DICOM_SUCCESS) return ZK_ERROR_FILE_WRITE;
    Writer writer(*ds, *context);
    if (!WriteFields(writer, base)) return ZK_ERROR_FILE_WRITE;
  } catch (const std::bad_alloc&) {
    return ZK_ERROR_NO_MEMORY;
  }
  const Encoding encoding = EncodingOf(context->format, *context->bitmap, context->qualityFactor);
  // A zero or negative bits-per-pixel is passed to SetImage as 0.
  const uint32_t bits = context->bitsPerPixel > 0 ? static_cast<uint32_t>(context->bitsPerPixel) : 0;
  if (ds->SetImage(nullptr, context->bitmap, encoding.compression, encoding.photometric, bits, context->qualityFactor,
                   IMAGE_INSERT_VOI, nullptr, nullptr) != DICOM_SUCCESS) {
    return ZK_ERROR_FILE_WRITE;
  }
  // SaveDS returns DICOM_ERROR_NOT_DECODED separately from other failures, so it keeps its own ZK
  // code.
  const uint16_t rc = ds->SaveDS(context->fileName, kWriterFlags);
  if (rc == DICOM_SUCCESS) return ZK_SUCCESS;
  return rc == DICOM_ERROR_NOT_DECODED ? ZK_ERROR_NOT_DECODED : ZK_ERROR_FILE_WRITE;
}
