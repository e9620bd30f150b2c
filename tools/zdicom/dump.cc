// zdicom dump: the elements of DICOM files, one line each, like the dump
// tools users know:
//   (0010,0010) PN     22 Patient's Name                   [CompressedSamples^CT1]
// or, with --json, the DICOM JSON model of each file on one line.
#include <zdicom/zdicom.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>


#include "tools/zdicom/command.h"
#include "tools/zdicom/dump_json.h"
#include "tools/zdicom/inputs.h"
#include "tools/zdicom/print_elements.h"
#include "tools/zdicom/system.h"

namespace zdtool {
namespace {

// RunDump fills these settings, and every DumpFile call shares them.
struct DumpOptions {
  // Passed to PrintElements for the listing; it stays 64 unless --width is given.
  size_t width = 64;
  bool raw = false;
  bool json = false;
  JsonOptions jsonOptions;
};

// Loads one file and writes either one JSON line or a "# path" header followed by the element
// listing, both to stdout. It returns 0, or ReportError's result when loading or reading fails.
int DumpFile(const char* path, const DumpOptions& options, Progress& progress) {
  ZDicomDS ds(nullptr);
  const uint16_t rc = ds.LoadDS(path, 0);
  if (rc != DICOM_SUCCESS) {
    progress.Clear();
    return ReportError(path, rc);
  }
  if (options.json) {
    // The options are copied so this file's path can be set without changing the shared options.
    JsonOptions json = options.jsonOptions;
    json.path = path;
    std::string line;
    if (!DatasetJson(ds, json, &line)) {
      progress.Clear();
      // DatasetJson returns false only when some value could not be read, so the failure is
      // reported as a read error and the line is discarded.
      return ReportError(path, DICOM_ERROR_READ);
    }
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    return 0;
  }
  std::printf("# %s\n", path);
  PrintElements(ds, options.width, options.raw);
  return 0;
}

// Accepts only a whole unsigned decimal string. A leading '-' is refused because strtoull would
// otherwise wrap a text such as "-1" to a huge count.
bool ParseCount(const char* text, size_t* out) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0' || text[0] == '-') return false;
  *out = static_cast<size_t>(v);
  return true;
}

}  // namespace

// Parses the dump options and paths, then dumps every expanded input. It returns 1 if any file
// failed, and ReportUsage's result for bad arguments.
int RunDump(std::span<char*> args) {
  DumpOptions options;
  std::vector<std::string> paths;
  for (size_t i = 0; i < args.size(); ++i) {
    if (std::strcmp(args[i], "--width") == 0) {
      if (i + 1 == args.size()) return ReportUsage("--width needs a number");
      options.width = std::strtoul(args[++i], nullptr, 10);
    } else if (std::strcmp(args[i], "--raw") == 0) {
      options.raw = true;
    } else if (std::strcmp(args[i], "--json") == 0) {
      options.json = true;
    } else if (std::strcmp(args[i], "--bulk-uri") == 0) {
      options.jsonOptions.bulkUri = true;
    } else if (std::strcmp(args[i], "--bulk-min") == 0) {
      size_t bytes = 0;
      // The upper limit keeps the count within the uint32_t bulkMin it is stored in.
      if (i + 1 == args.size() || !ParseCount(args[++i], &bytes) || bytes > 0xFFFFFFFFu) {
        return ReportUsage("--bulk-min needs a number of bytes");
      }
      options.jsonOptions.bulkMin = static_cast<uint32_t>(bytes);
    } else if (args[i][0] == '-' && args[i][1] != '\0') {
      return ReportUsage(std::string("unknown option ") + args[i]);
    } else {
      paths.push_back(args[i]);
    }
  }
  if (paths.empty()) return ReportUsage("dump needs at least one file or folder");
  // These combinations are checked only after every argument has been read, so the order of
  // options does not matter.
  if (options.jsonOptions.bulkUri && !options.json) return ReportUsage("--bulk-uri goes with --json");
  if (options.raw && options.json) return ReportUsage("--raw is for the listing; --json always writes stored values");
  std::vector<Input> inputs;
  if (!ExpandInputs(paths, &inputs)) return 1;
  // The bar only when the listing goes elsewhere than the terminal.
  Progress progress(IsTerminal(stdout) ? 0 : inputs.size());
  int status = 0;
  for (const Input& input : inputs) {
    progress.Step(input.relative);
    if (DumpFile(input.path.c_str(), options, progress) != 0) status = 1;
  }
  return status;
}

}  // namespace zdtool
