// zdicom convert: rewrite DICOM files in another encoding.
#include <zdicom/zdicom.h>

#include <cstdio>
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
  DICOMELEMENT* e = ds.FindFirstElement(nullptr, 0x00020010, true);
  if (e == nullptr || e->length == 0 || e->length > 64) return "?";
  std::string uid(e->length, '\0');
  if (!ds.GetBinaryValue(e, uid.data(), 0, e->length)) return "?";
  while (!uid.empty() && (uid.back() == '\0' || uid.back() == ' ')) uid.pop_back();
  return uid;
}

int ConvertFile(const std::string& in, const std::string& out, uint16_t flags, bool encoding, Progress& progress) {
  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(in.c_str(), 0);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    return ReportError(in, rc);
  }
  int32_t compression = COMPRESSION_NONE;
  ds.GetTS(nullptr, &compression, nullptr);
  if (encoding && compression != COMPRESSION_NONE) {
    // Changing the encoding of compressed pixel data means decoding it; the
    // pixel data of a syntax we do not know cannot be decoded at all.
    progress.Clear();
    const std::string what = compression == COMPRESSION_UNKNOWN
                                 ? "transfer syntax " + SyntaxUid(ds) + " is unknown here, so its pixel data keeps it"
                                 : std::string("compressed pixel data keeps its transfer syntax");
    std::fprintf(stderr, "zdicom: %s: %s; convert it without --implicit, --explicit or --big-endian\n", in.c_str(),
                 what.c_str());
    return 1;
  }
  std::error_code ec;
  const fs::path parent = fs::path(out).parent_path();
  if (!parent.empty()) fs::create_directories(parent, ec);
  rc = ds.SaveDS(out.c_str(), flags);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    return ReportError(out, rc);
  }
  return 0;
}

}  // namespace

int RunConvert(std::span<char*> args) {
  uint16_t flags = 0;
  int encodings = 0;
  std::vector<std::string> paths;
  for (char* arg : args) {
    if (const SaveOption* option = FindSaveOption(arg)) {
      flags |= option->flags;
      encodings += option->encoding;
    } else if (arg[0] == '-' && arg[1] != '\0') {
      return ReportUsage(std::string("unknown option ") + arg);
    } else {
      paths.push_back(arg);
    }
  }
  if (encodings > 1) return ReportUsage("choose one of --implicit, --explicit and --big-endian");
  if (paths.size() < 2) return ReportUsage("convert needs an input and an output");
  const std::string target = paths.back();
  paths.pop_back();
  std::vector<Input> inputs;
  if (!ExpandInputs(paths, &inputs)) return 1;
  std::error_code ec;
  const bool single = paths.size() == 1 && !fs::is_directory(paths[0], ec) && !fs::is_directory(target, ec);
  Progress progress(inputs.size());
  int status = 0;
  for (const Input& input : inputs) {
    progress.Step(input.relative);
    const std::string out = single ? target : (fs::path(target) / input.relative).string();
    if (ConvertFile(input.path, out, flags, encodings > 0, progress) != 0) status = 1;
  }
  return status;
}

}  // namespace zdtool
