// zdicom convert: rewrite DICOM files in another encoding.
#include <zdicom/zdicom.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/inputs.h"
#include "tools/zdicom/save_options.h"

namespace fs = std::filesystem;

namespace zdtool {
namespace {

// (0002,0010) as text, without padding.
std::string SyntaxUid(ZDicomDS& ds) {
  // A missing element, an empty value or one longer than 64 bytes gives "?" without reading. This
  // check also bounds the buffer allocated next.
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x00020010, true);
  if (e == nullptr || e->length == 0 || e->length > 64) return "?";
  std::string uid(e->length, '\0');
  if (!ds.GetBinaryValue(e, uid.data(), 0, e->length)) return "?";
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
  return uid;
}

// Pairs a command-line name with the transfer syntax UID it selects.
struct SyntaxName {
  const char* name;
  const char* uid;
};
// The names listed in the --ts usage message in RunConvert mirror this table, so a new syntax
// needs adding in both places.
constexpr SyntaxName kSyntaxes[] = {
    {"implicit", "1.2.840.10008.1.2"},
    {"explicit", "1.2.840.10008.1.2.1"},
    {"big-endian", "1.2.840.10008.1.2.2"},
    {"rle", "1.2.840.10008.1.2.5"},
    {"jpeg-baseline", "1.2.840.10008.1.2.4.50"},
    {"jpeg-extended", "1.2.840.10008.1.2.4.51"},
    {"jpeg-lossless", "1.2.840.10008.1.2.4.57"},
    {"jpeg-lossless-sv1", "1.2.840.10008.1.2.4.70"},
    {"j2k-lossless", "1.2.840.10008.1.2.4.90"},
    {"j2k", "1.2.840.10008.1.2.4.91"},
    {"jpeg-ls", "1.2.840.10008.1.2.4.80"},
    {"jpeg-ls-near", "1.2.840.10008.1.2.4.81"},
};

// The UID of a name or of a UID from the table; null when unknown.
const char* SyntaxOf(const std::string& text) {
  // Either column matches, so "explicit" and its UID both return the same table pointer. A UID not
  // in the table is rejected like an unknown name.
  for (const SyntaxName& s : kSyntaxes) {
    if (text == s.name || text == s.uid) return s.uid;
  }
  return nullptr;
}

// Default quality factors, chosen for 40 dB PSNR or better on the test
// images: JPEG's 10 is IJG quality 97; JPEG 2000 reads the factor as a
// ratio, and 10:1 left small and noisy frames near 30 dB, so it takes 2:1.
constexpr uint32_t kJpegQuality = 10;
constexpr uint32_t kJ2kQuality = 2;
// ConvertFile compares these with strcmp, since the UID that c.syntax points to in kSyntaxes need
// not share storage with these constants.
constexpr const char* kJ2kLossy = "1.2.840.10008.1.2.4.91";
constexpr const char* kJpegLsNear = "1.2.840.10008.1.2.4.81";

// RunConvert fills these settings once, and every input file is converted with them unchanged.
struct Conversion {
  // The flags of every save option given, OR-ed together and passed to SaveDS.
  uint16_t flags = 0;
  // True when an encoding option was given; ConvertFile then refuses compressed input that has no
  // --ts.
  bool encoding = false;
  const char* syntax = nullptr;  // --ts
  uint32_t quality = 0;          // --quality; 0 for the target's default
  int32_t nearLossless = -1;     // --near; -1 for the library's default
};

// Loads one file, changes its transfer syntax if --ts was given, and saves it to out. It returns 0
// on success; otherwise it clears the progress line and returns ReportError's result, or 1 for
// refused compressed data.
int ConvertFile(const std::string& in, const std::string& out, const Conversion& c, Progress& progress) {
  const uint16_t flags = c.flags;
  const bool encoding = c.encoding;
  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(in.c_str(), 0);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    return ReportError(in, rc);
  }
  if (c.syntax != nullptr) {
    // JPEG-LS near-lossless takes its NEAR bound where the others take a quality.
    const bool near = std::strcmp(c.syntax, kJpegLsNear) == 0;
    // Examples: jpeg-ls-near without --near passes max(-1, 0) = 0; j2k without --quality passes 2;
    // jpeg-baseline without it passes 10. A given --quality wins for every syntax except
    // jpeg-ls-near.
    const uint32_t quality = near                                   ? static_cast<uint32_t>(std::max(c.nearLossless, 0))
                             : c.quality != 0                       ? c.quality
                             : std::strcmp(c.syntax, kJ2kLossy) == 0 ? kJ2kQuality
                                                                    : kJpegQuality;
    rc = ds.ChangeTransferSyntax(c.syntax, quality, 0);
    if (rc != DICOM_SUCCESS) {
      progress.Clear();
      return ReportError(in + " to " + c.syntax, rc);
    }
  }
  // Only the compression value is requested from GetTS, and it is read after any syntax change
  // above.
  int32_t compression = COMPRESSION_NONE;
  ds.GetTS(nullptr, &compression, nullptr);
  // This is checked per file, so one compressed input returns 1 while the rest of a batch still
  // converts.
  if (encoding && c.syntax == nullptr && compression != COMPRESSION_NONE) {
    // Changing the encoding of compressed pixel data means decoding it; the
    // pixel data of a syntax we do not know cannot be decoded at all.
    progress.Clear();
    const std::string what = compression == COMPRESSION_UNKNOWN
                                 ? "transfer syntax " + SyntaxUid(ds) + " is unknown here, so its pixel data keeps it"
                                 : std::string("compressed pixel data keeps its transfer syntax");
    std::fprintf(stderr, "zdicom: %s: %s; use --ts to decode it, or convert it without --implicit, --explicit or --big-endian\n", in.c_str(),
                 what.c_str());
    return 1;
  }
  std::error_code ec;
  const fs::path parent = fs::path(out).parent_path();
  // Missing output folders are created, for example out/a for out/a/x.dcm. The error_code overload
  // is used so that a failure does not throw.
  if (!parent.empty()) fs::create_directories(parent, ec);
  rc = ds.SaveDS(out.c_str(), flags);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    return ReportError(out, rc);
  }
  return 0;
}

}  // namespace

// Parses the convert arguments, then converts every expanded input. It returns ReportUsage's
// result for bad arguments, 1 when the inputs cannot be expanded, and otherwise 1 if any file
// failed or 0 if all succeeded.
int RunConvert(std::span<char*> args) {
  Conversion conversion;
  uint16_t& flags = conversion.flags;
  int encodings = 0;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    char* arg = args[i];
    // Save options may repeat: their flags accumulate, and encodings counts the ones that choose
    // an encoding, so conflicts are caught after the loop.
    if (const SaveOption* option = FindSaveOption(arg)) {
      flags |= option->flags;
      encodings += option->encoding;
    } else if (std::strcmp(arg, "--ts") == 0) {
      // The assignment inside the test stores the looked-up UID and checks it in one step. A
      // missing value and an unknown name get the same message.
      if (i + 1 >= args.size() || (conversion.syntax = SyntaxOf(args[i + 1])) == nullptr) {
        return ReportUsage("--ts needs a transfer syntax: a UID or one of implicit, explicit, big-endian, rle, "
                           "jpeg-baseline, jpeg-extended, jpeg-lossless, jpeg-lossless-sv1, j2k-lossless, j2k, "
                           "jpeg-ls, jpeg-ls-near");
      }
      ++i;
    } else if (std::strcmp(arg, "--quality") == 0) {
      char* end = nullptr;
      // strtol runs only when a value follows. An end pointer left at the start or stopping short
      // of the terminator rejects text such as "" or "9x".
      const long q = i + 1 < args.size() ? std::strtol(args[i + 1], &end, 10) : 0;
      if (i + 1 >= args.size() || end == args[i + 1] || *end != '\0' || q < 2 || q > 255) {
        return ReportUsage("--quality needs a quality factor from 2 (best) to 255");
      }
      conversion.quality = static_cast<uint32_t>(q);
      ++i;
    } else if (std::strcmp(arg, "--near") == 0) {
      char* end = nullptr;
      const long n = i + 1 < args.size() ? std::strtol(args[i + 1], &end, 10) : 0;
      if (i + 1 >= args.size() || end == args[i + 1] || *end != '\0' || n < 1 || n > 255) {
        return ReportUsage("--near needs the largest error of a sample, from 1 to 255");
      }
      conversion.nearLossless = static_cast<int32_t>(n);
      ++i;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ReportUsage(std::string("unknown option ") + arg);
    } else {
      paths.push_back(arg);
    }
  }
  // Conflicts are checked only after every argument has been read, so the order of options does
  // not matter.
  if (encodings > 1) return ReportUsage("choose one of --implicit, --explicit and --big-endian");
  if (encodings > 0 && conversion.syntax != nullptr) return ReportUsage("choose --ts or an encoding option");
  // nearLossless keeps its -1 unless --near supplies 1 to 255, so any value of 0 or more means
  // --near was given.
  if (conversion.nearLossless >= 0 && (conversion.syntax == nullptr || std::strcmp(conversion.syntax, kJpegLsNear) != 0)) {
    return ReportUsage("--near goes with --ts jpeg-ls-near");
  }
  conversion.encoding = encodings > 0;
  // The last path is the output; all earlier paths are inputs.
  if (paths.size() < 2) return ReportUsage("convert needs an input and an output");
  const std::string target = paths.back();
  paths.pop_back();
  std::vector<Input> inputs;
  if (!ExpandInputs(paths, &inputs)) return 1;
  std::error_code ec;
  // One input file and a target that is not a folder writes straight to target. Otherwise each
  // input's relative path is joined under target, so a relative path a/b.dcm and target out give
  // out/a/b.dcm.
  const bool single = paths.size() == 1 && !fs::is_directory(paths[0], ec) && !fs::is_directory(target, ec);
  Progress progress(inputs.size());
  int status = 0;
  for (const Input& input : inputs) {
    progress.Step(input.relative);
    const std::string out = single ? target : (fs::path(target) / input.relative).string();
    // A failed file sets status to 1, but the loop continues with the remaining inputs.
    if (ConvertFile(input.path, out, conversion, progress) != 0) status = 1;
  }
  return status;
}

}  // namespace zdtool
