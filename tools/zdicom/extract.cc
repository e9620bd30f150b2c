// zdicom extract: frames of a DICOM file as PNG pictures or as their decoded
// stored samples.
//   zdicom extract ct.dcm ct.png
//   zdicom extract --all --raw mr.dcm frames/mr.raw    (mr-01.raw ... mr-24.raw)
#include <zdicom/zdicom.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/zdicom/command.h"
#include "tools/zdicom/inputs.h"

namespace zdtool {
namespace {

constexpr uint32_t kPixelData = 0x7FE00010;

struct Options {
  bool all = false;
  uint32_t frame = 1;  // 1-based
  bool raw = false;
  const char* in = nullptr;
  const char* out = nullptr;
};

// "dir/name.ext" → "dir/name-07.ext" for frame 7 of up to 99.
std::string FramePath(const std::string& out, uint32_t number, uint32_t count) {
  const size_t slash = out.find_last_of('/');
  size_t dot = out.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot == slash + 1) {
    dot = out.size();
  }
  const int width = static_cast<int>(std::to_string(count).size());
  char digits[16];
  std::snprintf(digits, sizeof digits, "-%0*u", width, number);
  return out.substr(0, dot) + digits + out.substr(dot);
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
  // The output's folder is made as needed, as for a frame series.
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// One frame's stored samples into `path`.
int ExtractRaw(ZDicomDS& ds, DICOMELEMENT* pixels, uint32_t frame, const std::string& what,
               const std::string& path, std::vector<uint8_t>& buffer) {
  uint32_t size = 0;
  uint16_t rc = ds.GetFrameSamples(pixels, frame, nullptr, &size, nullptr);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  buffer.resize(size);
  rc = ds.GetFrameSamples(pixels, frame, buffer.data(), &size, nullptr);
  if (rc != DICOM_SUCCESS) return ReportError(what, rc);
  if (!WriteFile(path, buffer.data(), size)) {
    std::fprintf(stderr, "zdicom: %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  return 0;
}

bool ParseNumber(const char* text, uint32_t* value) {
  char* end = nullptr;
  errno = 0;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v == 0 || v > 0xFFFFFFFFul || text[0] == '-') return false;
  *value = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int RunExtract(std::span<char*> args) {
  Options o;
  bool frameGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string arg = args[i];
    if (arg == "--all") {
      o.all = true;
    } else if (arg == "--raw") {
      o.raw = true;
    } else if (arg == "--frame") {
      if (i + 1 >= args.size() || !ParseNumber(args[i + 1], &o.frame)) {
        return ReportUsage("--frame needs a frame number from 1 on");
      }
      frameGiven = true;
      ++i;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return ReportUsage("unknown option " + arg);
    } else if (o.in == nullptr) {
      o.in = args[i];
    } else if (o.out == nullptr) {
      o.out = args[i];
    } else {
      return ReportUsage("extract takes one input and one output");
    }
  }
  if (o.in == nullptr || o.out == nullptr) return ReportUsage("extract needs an input file and an output");
  if (o.all && frameGiven) return ReportUsage("choose --frame or --all");
  if (!o.raw) return ReportUsage("extract writes --raw samples");

  ZDicomDS ds(nullptr);
  uint16_t rc = ds.LoadDS(o.in, 0);
  if (rc != DICOM_SUCCESS) return ReportError(o.in, rc);
  DICOMELEMENT* pixels = ds.FindFirstElement(nullptr, kPixelData, true);
  if (pixels == nullptr) return ReportError(o.in, DICOM_ERROR_IMAGE);
  const uint32_t count = ds.GetCountImage(pixels);
  if (!o.all && o.frame > count) {
    std::fprintf(stderr, "zdicom: %s: frame %u of %u does not exist\n", o.in, o.frame, count);
    return 1;
  }
  const uint32_t first = o.all ? 0 : o.frame - 1;
  const uint32_t last = o.all ? count : o.frame;
  if (first >= last) return ReportError(o.in, DICOM_ERROR_IMAGE);
  Progress progress(last - first);
  std::vector<uint8_t> buffer;
  int status = 0;
  for (uint32_t f = first; f < last; ++f) {
    const std::string path = o.all ? FramePath(o.out, f + 1, count) : o.out;
    progress.Step(path);
    const std::string what = std::string(o.in) + " frame " + std::to_string(f + 1);
    const int result = ExtractRaw(ds, pixels, f, what, path, buffer);
    if (result != 0) {
      progress.Clear();
      status = result;
    }
  }
  return status;
}

}  // namespace zdtool
