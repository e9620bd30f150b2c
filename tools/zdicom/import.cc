// zdicom import: a PNG or JPEG picture as a new Secondary Capture instance,
// through the kernel's file loader and the "fltSave" filter entry point.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"

namespace zdtool {
namespace {

// What a --ts name or UID asks of "fltSave": a format pair and whether the
// compression is lossy. Syntaxes "fltSave" cannot write name the reason.
struct Target {
  const char* name;
  const char* uid;
  int32_t grayFormat;  // 0: refused, `why` says why
  bool lossy;
  const char* why;
};
// Looked up by name or UID. The refused rows stay in the table so that a --ts naming them gets its
// `why` instead of an unknown-syntax message. Rows can share a grayFormat and differ only in
// `lossy`: jpeg-baseline and jpeg-lossless-sv1 both write ZK_FORMAT_DICOM_JPEG_GRAY.
constexpr Target kTargets[] = {
    {"explicit", "1.2.840.10008.1.2.1", ZK_FORMAT_DICOM_GRAY, false, nullptr},
    {"implicit", "1.2.840.10008.1.2", 0, false, "imported instances are explicit VR little endian (use zdicom convert after)"},
    {"big-endian", "1.2.840.10008.1.2.2", 0, false,
     "imported instances are explicit VR little endian (use zdicom convert after)"},
    {"rle", "1.2.840.10008.1.2.5", ZK_FORMAT_DICOM_RLE_GRAY, false, nullptr},
    {"jpeg-baseline", "1.2.840.10008.1.2.4.50", ZK_FORMAT_DICOM_JPEG_GRAY, true, nullptr},
    {"jpeg-extended", "1.2.840.10008.1.2.4.51", 0, true,
     "pictures are 8-bit, which lossy JPEG writes as jpeg-baseline"},
    {"jpeg-lossless", "1.2.840.10008.1.2.4.57", 0, false, "lossless JPEG is written as jpeg-lossless-sv1"},
    {"jpeg-lossless-sv1", "1.2.840.10008.1.2.4.70", ZK_FORMAT_DICOM_JPEG_GRAY, false, nullptr},
    {"j2k-lossless", "1.2.840.10008.1.2.4.90", ZK_FORMAT_DICOM_J2K_GRAY, false, nullptr},
    {"j2k", "1.2.840.10008.1.2.4.91", ZK_FORMAT_DICOM_J2K_GRAY, true, nullptr},
};

// Default quality factors, as zdicom convert uses them.
constexpr uint32_t kJpegQuality = 10;
constexpr uint32_t kJ2kQuality = 2;

// Returns the first row whose name or UID equals the text exactly, or nullptr. Matching is
// case-sensitive, so "RLE" is not found.
const Target* FindTarget(const char* text) {
  for (const Target& t : kTargets) {
    if (std::strcmp(text, t.name) == 0 || std::strcmp(text, t.uid) == 0) return &t;
  }
  return nullptr;
}

// Accepts 1 to 64 characters of digits and single dots, with no dot at either end. "1.2.3" passes;
// "1..2", ".1" and "1a" fail.
bool IsUid(const char* text) {
  const size_t n = std::strlen(text);
  if (n == 0 || n > 64 || text[0] == '.' || text[n - 1] == '.') return false;
  for (size_t i = 0; i < n; ++i) {
    // Reading text[i + 1] stays inside the string, because the check above keeps a dot from being
    // the last character.
    if (text[i] == '.' ? text[i + 1] == '.' : (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

// Gives the text printed after "zdicom: FILE: " for a kernel load code. Codes not listed keep
// their number in the message.
std::string KernelError(int32_t rc) {
  switch (rc) {
    case ZK_ERROR_FILE_OPEN: return "cannot be opened";
    case ZK_ERROR_FORMAT: return "is no picture of a known format";
    case ZK_ERROR_DATASET_READ: return "is no picture of a known format";
    case ZK_ERROR_UNSUPPORTED: return "is coded in a way not read here (12-bit, arithmetic or CMYK JPEG)";
    case ZK_ERROR_DATA_END: return "ends before its picture does";
    case ZK_ERROR_TOO_LARGE: return "claims a picture too large for its file or for memory";
    case ZK_ERROR_NO_MEMORY: return "needs more memory than there is";
    default: return "cannot be read (kernel code " + std::to_string(rc) + ")";
  }
}

}  // namespace

// Parses the options and exactly two paths, checks the picture's header before loading it, then
// hands the loaded bitmap to fltSave with the chosen format, quality and comments. Returns 0 on
// success, 1 for a file problem, and ReportUsage's code for bad arguments.
int RunImport(std::span<char*> args) {
  // Without --ts the output is explicit VR little endian, a lossless row, so quality stays 0.
  const Target* target = FindTarget("explicit");
  uint32_t quality = 0;
  const char* comments[ZK_COMMENT_COUNT] = {};
  std::vector<const char*> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    const char* arg = args[i];
    // nullptr when arg is the last argument; each option that needs a value checks this before
    // using it.
    const char* value = i + 1 < args.size() ? args[i + 1] : nullptr;
    // Stays 0 unless arg is one of the four comment options. Giving one of them twice keeps the
    // later value.
    int32_t comment = 0;
    if (std::strcmp(arg, "--patient-name") == 0) comment = ZK_COMMENT_PATIENT_NAME;
    if (std::strcmp(arg, "--patient-id") == 0) comment = ZK_COMMENT_PATIENT_ID;
    if (std::strcmp(arg, "--study-uid") == 0) comment = ZK_COMMENT_STUDY_UID;
    if (std::strcmp(arg, "--series-uid") == 0) comment = ZK_COMMENT_SERIES_UID;
    if (comment != 0) {
      if (value == nullptr) return ReportUsage(std::string(arg) + " needs a value");
      if ((comment == ZK_COMMENT_STUDY_UID || comment == ZK_COMMENT_SERIES_UID) && !IsUid(value)) {
        return ReportUsage(std::string(arg) + " needs a UID: digits and dots, at most 64 characters");
      }
      if (std::strlen(value) > 64) return ReportUsage(std::string(arg) + " takes at most 64 characters");
      // Slots are indexed by each constant's offset from ZK_COMMENT_FIRST. Options that are not
      // given leave their slot nullptr.
      comments[comment - ZK_COMMENT_FIRST] = value;
      ++i;
    } else if (std::strcmp(arg, "--ts") == 0) {
      // target is assigned here, so a later --ts replaces an earlier one. On a miss the function
      // returns before the nullptr can be used.
      if (value == nullptr || (target = FindTarget(value)) == nullptr) {
        return ReportUsage("--ts needs a transfer syntax: a UID or one of explicit, rle, jpeg-baseline, "
                           "jpeg-lossless-sv1, j2k-lossless, j2k");
      }
      if (target->grayFormat == 0) return ReportUsage(std::string("--ts ") + value + ": " + target->why);
      ++i;
    } else if (std::strcmp(arg, "--quality") == 0) {
      char* end = nullptr;
      // Only a whole decimal number is taken: end == value catches "" and "x", and *end catches
      // "3x".
      const long q = value != nullptr ? std::strtol(value, &end, 10) : 0;
      if (value == nullptr || end == value || *end != '\0' || q < 2 || q > 255) {
        return ReportUsage("--quality needs a quality factor from 2 (best) to 255");
      }
      quality = static_cast<uint32_t>(q);
      ++i;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ReportUsage(std::string("unknown option ") + arg);
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.size() != 2) return ReportUsage("import needs a picture and an output file (zdicom import --help)");
  // An explicit --quality is refused for lossless rows. Lossy rows without one get a default: j2k
  // gets 2 and jpeg-baseline gets 10.
  if (quality != 0 && !target->lossy) return ReportUsage("--quality applies to jpeg-baseline and j2k only");
  if (target->lossy && quality == 0) quality = target->grayFormat == ZK_FORMAT_DICOM_J2K_GRAY ? kJ2kQuality : kJpegQuality;
  const char* in = paths[0];
  const char* out = paths[1];

  ZARN_FileInfo info = {};
  // Only the header is read here, so unsuitable pictures are refused before a full load.
  int32_t rc = Z_KernelFileInfo(in, 1, &info, sizeof info);
  // A file the kernel reads that is neither PNG nor JPEG gets its own message, tested before the
  // general error path.
  if (rc == ZK_SUCCESS && info.format != ZK_FORMAT_PNG && info.format != ZK_FORMAT_JPEG) {
    std::fprintf(stderr, "zdicom: %s: is no PNG or JPEG picture\n", in);
    return 1;
  }
  if (rc != ZK_SUCCESS) {
    // ZK_ERROR_DATASET_READ is reported with the same text as ZK_ERROR_FORMAT.
    std::fprintf(stderr, "zdicom: %s: %s\n", in, KernelError(rc == ZK_ERROR_DATASET_READ ? ZK_ERROR_FORMAT : rc).c_str());
    return 1;
  }
  // By the message, 48 and 64 bits per pixel are the 16-bit colour PNGs; 16-bit gray passes this
  // test.
  if (info.format == ZK_FORMAT_PNG && (info.bitsPerPixel == 48 || info.bitsPerPixel == 64)) {
    std::fprintf(stderr, "zdicom: %s: 16-bit colour would lose its low bytes; only 16-bit gray keeps 16 bits\n", in);
    return 1;
  }
  // Refused before loading because an image's rows and columns go up to 65535, so a width of 70000
  // cannot be stored.
  if (info.width > 65535 || info.height > 65535) {
    std::fprintf(stderr, "zdicom: %s: %d x %d is larger than an image's 65535 rows and columns\n", in, info.width,
                 info.height);
    return 1;
  }
  // Baseline JPEG holds 8-bit samples; the encoder would pick a 12-bit
  // process for deeper gray, which is not the syntax asked for.
  if (target->grayFormat == ZK_FORMAT_DICOM_JPEG_GRAY && target->lossy && info.bitsPerPixel > 8 &&
      info.bitsPerPixel != 24) {
    // Reached by, for example, a 16-bit gray picture. Pictures of 8 bits or fewer and 24-bit
    // colour pass the test above.
    std::fprintf(stderr, "zdicom: %s: jpeg-baseline holds 8-bit samples; a %d-bit picture needs a lossless "
                 "syntax or j2k\n", in, info.bitsPerPixel);
    return 1;
  }
  struct_ZARN_Bitmap bitmap;
  // On success the bitmap is released with Z_KernelFreeBitmap as soon as fltSave returns, whatever
  // fltSave's result.
  rc = Z_KernelLoadFile(in, &bitmap, sizeof bitmap, 1, 0, nullptr, nullptr);
  if (rc != ZK_SUCCESS) {
    std::fprintf(stderr, "zdicom: %s: %s\n", in, KernelError(rc).c_str());
    return 1;
  }
  ZARN_FilterSave save = {};
  save.structSize = sizeof save;
  save.fileName = out;
  save.bitmap = &bitmap;
  // The colour format of each pair is the number after the gray one.
  save.format = target->grayFormat + (Z_KernelIsGrayscale(&bitmap) == ZK_GRAY_NONE ? 1 : 0);
  save.qualityFactor = quality;
  // Copies the array of pointers, not the strings. The pointers point into args, which outlive the
  // fltSave call.
  std::memcpy(save.comments, comments, sizeof comments);
  rc = fltSave(&save);
  // Released before rc is checked, so a failed save releases the bitmap too.
  Z_KernelFreeBitmap(&bitmap);
  if (rc != ZK_SUCCESS) {
    // Write errors print the raw kernel code, unlike load errors, which go through KernelError.
    std::fprintf(stderr, "zdicom: %s: cannot be written (kernel code %d)\n", out, rc);
    return 1;
  }
  return 0;
}

}  // namespace zdtool
